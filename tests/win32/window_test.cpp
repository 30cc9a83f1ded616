// The real main window under Wine, driven with the messages a user's clicks,
// keys and menu choices produce, and read back from its controls.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "window_harness.h"
#include <oleacc.h>
#include <cstdio>
#include "extract/extraction.h"
#include "win32/kept_files_win.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string_view>

namespace varlen {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct Expected {
  int id;
  const char* text;
  int x, y, w, h;
  bool visible, enabled;
};

// Places relative to the client area, which the tab control fills from (0,0).
const Expected kLayout[] = {
    {ids::标签7, "日期", 11, 27, 24, 24, true, true},
    {ids::开始id2, "只提在线", 154, 25, 56, 24, true, true},
    {ids::选择框1, "", 210, 30, 16, 16, true, true},
    {ids::开始id3, "消保显示", 246, 25, 48, 24, true, true},
    {ids::选择框2, "", 297, 30, 16, 16, true, true},
    {ids::开始id4, "过滤商品", 334, 25, 56, 24, true, true},
    {ids::选择框4, "", 390, 30, 16, 16, true, true},
    {ids::开始id1, "慢速提取", 433, 25, 51, 24, true, true},
    {ids::选择框3, "", 485, 30, 16, 16, true, true},
    {ids::继续提取, "继续提取", 539, 26, 64, 24, true, true},
    {ids::停止提取, "停止提取", 639, 26, 64, 24, true, true},
    {ids::开始提取, "开始提取", 731, 26, 64, 24, true, true},
    {ids::标签4, "批量聊天/导出", 11, 54, 80, 24, true, true},
    {ids::编辑框6, "1", 94, 57, 34, 18, true, true},
    {ids::标签5, "", 205, 53, 267, 24, true, true},
    {ids::超级列表框1, "", 0, 80, 815, 304, true, true},
    {ids::超级链接框1, "简单的使用说明", 0, 384, 120, 24, true, true},
    {ids::超级链接框2, "", 272, 384, 280, 24, true, true},
    {ids::标签1, "采集数量", 587, 385, 48, 24, true, true},
    {ids::编辑框7, "", 637, 385, 48, 24, true, false},
    {ids::标签3, "在线数量", 687, 385, 48, 24, false, true},
    {ids::编辑框3, "", 738, 386, 48, 24, true, false},
    {ids::Tab, "", 0, 0, 821, 416, true, true},
};

class WindowTest : public WindowFixture {};

// The code page each locale a run can ask for must give.
struct LocaleCodePage {
  std::string_view locale;
  UINT codePage;
};
const LocaleCodePage kLocaleCodePages[] = {{"zh_CN", 936}, {"en_US", 1252}};

// The window's look: run again under code page 1252 and at 144 DPI (the
// runs scripts/wine-run sets up from VARLEN_WINE_LC_ALL and VARLEN_WINE_DPI).
class WindowLook : public WindowFixture {
 protected:
  void SetUp() override {
    // The run is what it claims to be: a locale Wine cannot set up falls
    // back to code page 936 without a word.
    const char* lc = std::getenv("VARLEN_WINE_LC_ALL");
    const std::string_view locale = lc && *lc ? lc : "zh_CN";
    const auto known = std::find_if(std::begin(kLocaleCodePages), std::end(kLocaleCodePages),
                                    [&](const LocaleCodePage& k) { return locale.starts_with(k.locale); });
    ASSERT_NE(known, std::end(kLocaleCodePages)) << "no code page known for " << locale;
    ASSERT_EQ(GetACP(), known->codePage) << locale;
    StartWindow();
    const char* dpi = std::getenv("VARLEN_WINE_DPI");
    expectedDpi = dpi && *dpi ? std::atoi(dpi) : 96;
    ASSERT_EQ(window->Dpi(), expectedDpi);
  }
  int S(int pixels96) const { return MulDiv(pixels96, expectedDpi, 96); }
  std::string RunName() const { return std::to_string(GetACP()) + "-" + std::to_string(expectedDpi) + "dpi"; }
  int expectedDpi = 96;
};

// Dark pixels of a screen rectangle, cropped to where they are.
struct Ink {
  int w = 0, h = 0;
  std::vector<bool> dark;
};

Ink InkOf(const std::vector<COLORREF>& pixels, int width, int height) {
  int left = width, top = height, right = -1, bottom = -1;
  auto darkAt = [&](int x, int y) {
    const COLORREF c = pixels[static_cast<size_t>(y) * width + x];
    return GetRValue(c) * 3 + GetGValue(c) * 6 + GetBValue(c) < 10 * 128;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (darkAt(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  Ink ink;
  if (right < 0) return ink;
  ink.w = right - left + 1;
  ink.h = bottom - top + 1;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) ink.dark.push_back(darkAt(x, y));
  return ink;
}

// Pixels of a DC area, read through a 32-bit DIB.
std::vector<COLORREF> PixelsOf(HDC source, int x, int y, int w, int h) {
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, source, x, y, SRCCOPY);
  GdiFlush();
  std::vector<COLORREF> pixels(static_cast<size_t>(w) * h);
  const auto* p = static_cast<const BYTE*>(bits);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = RGB(p[4 * i + 2], p[4 * i + 1], p[4 * i]);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return pixels;
}

// The ink of `text` as GDI draws it with `font`, black on white.
Ink InkOfText(HFONT font, const std::wstring& text, int w, int h) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  HGDIOBJ oldFont = SelectObject(memory, font);
  RECT all{0, 0, w, h};
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(memory, RGB(0, 0, 0));
  SetBkMode(memory, TRANSPARENT);
  TextOutW(memory, 0, 0, text.c_str(), static_cast<int>(text.size()));
  Ink ink = InkOf(PixelsOf(memory, 0, 0, w, h), w, h);
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ink;
}

// What a window shows inside `inner` (client coordinates) has the ink of
// `text` drawn with the window's font: boxes in place of glyphs differ.
void ExpectDrawnText(HWND h, RECT inner, const std::string& gbk) {
  SCOPED_TRACE(gbk);
  const int w = inner.right - inner.left, hgt = inner.bottom - inner.top;
  HDC dc = GetDC(h);
  const Ink shown = InkOf(PixelsOf(dc, inner.left, inner.top, w, hgt), w, hgt);
  ReleaseDC(h, dc);
  const Ink wanted = InkOfText(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)), Wide(gbk), w, 2 * hgt);  // room below for descenders
  ASSERT_GT(wanted.w, 0) << "the font has no glyphs for it";
  ASSERT_EQ(shown.w, wanted.w);
  ASSERT_EQ(shown.h, wanted.h);
  size_t differ = 0;
  for (size_t i = 0; i < shown.dark.size(); ++i) differ += shown.dark[i] != wanted.dark[i];
  EXPECT_LE(differ * 20, shown.dark.size()) << differ << " of " << shown.dark.size() << " pixels differ";
}

TEST_F(WindowLook, EveryControlAfterStartUp) {
  HWND main = window->Handle();
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_EQ(Gbk(TextOf(main)), kWindowCaption);
  EXPECT_TRUE(Gbk(TextOf(main)).starts_with("Varlenv3.1 "));
  EXPECT_TRUE(Gbk(TextOf(main)).ends_with(" "));

  for (const Expected& e : kLayout) {
    SCOPED_TRACE(e.id);
    HWND h = Ctl(e.id);
    ASSERT_NE(h, nullptr);
    RECT rc;
    GetWindowRect(h, &rc);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rc), 2);
    EXPECT_EQ(rc.left, S(e.x));
    EXPECT_EQ(rc.top, S(e.y));
    EXPECT_EQ(rc.right - rc.left, S(e.w));
    EXPECT_EQ(rc.bottom - rc.top, S(e.h));
    EXPECT_EQ(IsWindowVisible(h) != 0, e.visible);
    EXPECT_EQ(IsWindowEnabled(h) != 0, e.enabled);
    if (e.id != ids::超级列表框1 && e.id != ids::Tab) {
      EXPECT_EQ(GbkText(e.id), e.text);
    }
    // No caption is clipped: its text fits the control in the control's font.
    const std::wstring caption = TextOf(h);
    if (!caption.empty() && e.id != ids::编辑框6 && e.id != ids::编辑框8) {
      HDC dc = GetDC(h);
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
      SIZE size{};
      GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      RECT client;
      GetClientRect(h, &client);
      EXPECT_LE(size.cx, client.right) << Gbk(caption);
      EXPECT_LE(size.cy, client.bottom) << Gbk(caption);
    }
  }
  // Fonts are 9 points at the window's DPI.
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(List(), WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -S(12));
  for (int id : {ids::选择框1, ids::选择框2, ids::选择框3, ids::选择框4})
    EXPECT_EQ(SendMessageW(Ctl(id), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The date box: today minus three days, no leading zeros.
  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_EQ(GbkText(ids::编辑框8), PrefillDateText({t.wYear, t.wMonth, t.wDay}));
  // The tab control's one page.
  EXPECT_EQ(SendMessageW(Ctl(ids::Tab), TCM_GETITEMCOUNT, 0, 0), 1);
  SaveScreenshot(main, "window-start-" + RunName());
}

// The window opens with the client area the layout needs, whatever its frame
// at the DPI: every control lies whole inside it, the tab control behind them
// covers it.
TEST_F(WindowLook, EveryControlLiesInsideTheClientAreaAtTheDefaultSize) {
  HWND main = window->Handle();
  RECT client;
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, S(kClientWidth));
  EXPECT_EQ(client.bottom, S(kClientHeight));
  std::set<int> seen;
  for (HWND h = GetWindow(main, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    seen.insert(GetDlgCtrlID(h));
    RECT rc, common;
    GetWindowRect(h, &rc);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rc), 2);
    const RECT& inner = GetDlgCtrlID(h) == ids::Tab ? client : rc;
    IntersectRect(&common, &rc, &client);
    EXPECT_TRUE(EqualRect(&common, &inner))
        << "control " << GetDlgCtrlID(h) << " (" << rc.left << "," << rc.top << ")-(" << rc.right << ","
        << rc.bottom << ") in a client area of " << client.right << " x " << client.bottom;
  }
  for (const Expected& e : kLayout) EXPECT_TRUE(seen.count(e.id)) << "control " << e.id << " not checked";
}

// How the controls follow the window as it grows; the others stay put.
const std::set<int> kFollowRightEdge{ids::继续提取, ids::停止提取, ids::开始提取};
const std::set<int> kFollowBottomEdge{ids::超级链接框1, ids::超级链接框2, ids::标签1,
                                      ids::编辑框7,     ids::标签3,     ids::编辑框3};
const std::set<int> kGrowWithTheWindow{ids::超级列表框1, ids::Tab};

TEST_F(WindowLook, GrowsWithTheWindowAndNeverBelowTheDefaultSize) {
  HWND main = window->Handle();
  RECT base;
  GetClientRect(main, &base);
  std::vector<int> widths;
  for (int i = 0; i < 9; ++i) widths.push_back(static_cast<int>(SendMessageW(List(), LVM_GETCOLUMNWIDTH, i, 0)));

  // Every control where it belongs once the client area grew by (gx, gy).
  auto expectLayout = [&](const char* state) {
    SCOPED_TRACE(state);
    RECT client;
    GetClientRect(main, &client);
    const int gx = client.right - base.right, gy = client.bottom - base.bottom;
    for (const Expected& e : kLayout) {
      SCOPED_TRACE(e.id);
      RECT rc;
      GetWindowRect(Ctl(e.id), &rc);
      MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rc), 2);
      EXPECT_EQ(rc.left, S(e.x) + (kFollowRightEdge.count(e.id) ? gx : 0));
      EXPECT_EQ(rc.top, S(e.y) + (kFollowBottomEdge.count(e.id) ? gy : 0));
      EXPECT_EQ(rc.right - rc.left, S(e.w) + (kGrowWithTheWindow.count(e.id) ? gx : 0));
      EXPECT_EQ(rc.bottom - rc.top, S(e.h) + (kGrowWithTheWindow.count(e.id) ? gy : 0));
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(SendMessageW(List(), LVM_GETCOLUMNWIDTH, i, 0), widths[i]) << i;
  };

  SetWindowPos(main, nullptr, 0, 0, 1400, 900, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump(window.get(), 300ms);
  RECT outer;
  GetWindowRect(main, &outer);
  EXPECT_EQ(outer.right - outer.left, 1400);
  EXPECT_EQ(outer.bottom - outer.top, 900);
  expectLayout("1400 x 900");
  SaveScreenshot(main, "window-enlarged-" + RunName());

  ShowWindow(main, SW_MAXIMIZE);
  Pump(window.get(), 300ms);
  ASSERT_TRUE(IsZoomed(main));
  RECT client;
  GetClientRect(main, &client);
  EXPECT_GT(client.right, base.right);
  EXPECT_GT(client.bottom, base.bottom);
  expectLayout("maximized");
  SaveScreenshot(main, "window-maximized-" + RunName());

  ShowWindow(main, SW_RESTORE);
  SetWindowPos(main, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump(window.get(), 100ms);
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, S(kClientWidth));
  EXPECT_EQ(client.bottom, S(kClientHeight));
  expectLayout("shrunk to the least");
}

TEST_F(WindowLook, ListColumnsAndStyles) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 9);
  for (int i = 0; i < 9; ++i) {
    wchar_t title[64] = {};
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = title;
    col.cchTextMax = 64;
    SendMessageW(List(), LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    EXPECT_EQ(Gbk(title), kStartupColumns[i].title);
    EXPECT_EQ(col.cx, S(kStartupColumns[i].width));
  }
  const LONG style = GetWindowLongW(List(), GWL_STYLE);
  EXPECT_TRUE(style & LVS_OWNERDATA);
  EXPECT_TRUE(style & LVS_SINGLESEL);
  EXPECT_TRUE(style & LVS_REPORT);
  EXPECT_FALSE(style & LVS_EDITLABELS);
  EXPECT_FALSE(style & LVS_NOSORTHEADER);
  const LRESULT ex = SendMessageW(List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  EXPECT_TRUE(ex & LVS_EX_FULLROWSELECT);
  EXPECT_TRUE(ex & LVS_EX_GRIDLINES);
  EXPECT_FALSE(ex & LVS_EX_CHECKBOXES);
  EXPECT_TRUE(GetWindowLongW(List(), GWL_EXSTYLE) & WS_EX_STATICEDGE);
}

// Every cell shows its text's glyphs, under any code page: the digits, dates
// and Latin letters as well as the Chinese.
TEST_F(WindowLook, CellsAndCaptionsDrawTheirGlyphs) {
  const char* const sellers[] = {"掌柜abc", "Shop_9", "旺旺"};
  for (int i = 0; i < 12; ++i) {
    const int r = app->Table().AppendRow();
    app->Table().SetCell(r, ColSeq, std::to_string(r + 1));
    app->Table().SetCell(r, ColSeller, sellers[i % 3]);
    app->Table().SetCell(r, ColOpenDate, "2024-5-" + std::to_string(7 + i));
    app->Table().SetCell(r, ColOnline, i % 2 ? "离线" : "在线");
  }
  Pump(window.get(), 100ms);
  UpdateWindow(window->Handle());
  Pump(window.get(), 100ms);
  struct Cell {
    int row, column;
  };
  for (Cell c : {Cell{0, ColSeq}, Cell{11, ColSeq}, Cell{0, ColSeller}, Cell{1, ColSeller}, Cell{2, ColOpenDate},
                 Cell{3, ColOnline}}) {
    RECT rc{};
    rc.top = c.column;
    rc.left = LVIR_LABEL;
    SendMessageW(List(), LVM_GETSUBITEMRECT, c.row, reinterpret_cast<LPARAM>(&rc));
    InflateRect(&rc, -1, -1);  // inside the grid lines
    ExpectDrawnText(List(), rc, app->Table().GetCell(c.row, c.column));
  }
  RECT label;
  GetClientRect(Ctl(ids::标签4), &label);
  ExpectDrawnText(Ctl(ids::标签4), label, "批量聊天/导出");
  // Rows grow with the font.
  RECT row{};
  row.left = LVIR_BOUNDS;
  SendMessageW(List(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  EXPECT_GE(row.bottom - row.top, S(14));
  SaveScreenshot(window->Handle(), "window-cells-" + RunName());
}

// Rows that only come at the end are drawn as they come (the list is not
// redrawn whole then), and a cell changed in place is drawn again.
// A resize draws the page again where controls moved off it, not the whole
// window: the buttons that keep to the right edge leave nothing of themselves
// behind and look where they went as they looked before (a small step moves
// each onto the place of the next, whose old picture must not come along),
// and the list's header shows no edge of its old width.
TEST_F(WindowTest, ControlsMovedByAResizeLeaveNoPictureBehind) {
  StartWindow();
  HWND main = window->Handle();
  Pump(window.get(), 200ms);
  auto clientRect = [&](HWND control) {
    RECT rc;
    GetWindowRect(control, &rc);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
  };
  HDC dc = GetDC(main);
  auto pixels = [&](const RECT& rc) { return PixelsOf(dc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); };
  const int buttons[] = {ids::继续提取, ids::停止提取, ids::开始提取};
  std::vector<std::vector<COLORREF>> looks;
  for (int id : buttons) looks.push_back(pixels(clientRect(Ctl(id))));
  const RECT first = clientRect(Ctl(ids::继续提取)), last = clientRect(Ctl(ids::开始提取));
  RECT stood;
  UnionRect(&stood, &first, &last);
  // Bare page, between the last check box and the first of the buttons.
  const COLORREF page = PixelsOf(dc, stood.left - 12, stood.top + 12, 1, 1)[0];
  HWND header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));

  RECT outer;
  GetWindowRect(main, &outer);
  // First a step that puts each button where the next one stood.
  const int step = clientRect(Ctl(ids::停止提取)).left - first.left;
  for (const SIZE size : {SIZE{outer.right - outer.left + step, outer.bottom - outer.top}, SIZE{1400, 900}}) {
    SCOPED_TRACE(size.cx);
    SetWindowPos(main, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    Pump(window.get(), 300ms);
    for (size_t i = 0; i < std::size(buttons); ++i)
      EXPECT_EQ(pixels(clientRect(Ctl(buttons[i]))), looks[i]) << "button " << i << " drawn otherwise where it went";
    // Where the buttons stood and nothing stands now: the bare page.
    RECT bare = stood;
    bare.right = std::min(bare.right, clientRect(Ctl(ids::继续提取)).left);
    if (bare.right > bare.left) {
      const std::vector<COLORREF> left = pixels(bare);
      EXPECT_EQ(std::count(left.begin(), left.end(), page), static_cast<long>(left.size()))
          << "pixels left of the buttons where they stood";
    }
    // The header past its last column: one colour, no edge of an old width.
    RECT lastColumn;
    Header_GetItemRect(header, Header_GetItemCount(header) - 1, &lastColumn);
    RECT filler;
    GetClientRect(header, &filler);
    filler.left = lastColumn.right + 4;
    filler.top += 3;
    filler.bottom -= 3;
    HDC headerDc = GetDC(header);
    const std::vector<COLORREF> rest =
        PixelsOf(headerDc, filler.left, filler.top, filler.right - filler.left - 4, filler.bottom - filler.top);
    ReleaseDC(header, headerDc);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), rest.front()), static_cast<long>(rest.size()))
        << "an edge drawn in the header past its last column";
  }
  SaveScreenshot(main, "window-resized-buttons");
  ReleaseDC(main, dc);
}

TEST_F(WindowTest, AppendedRowsAndChangedCellsAreDrawn) {
  StartWindow();
  const auto append = [&](const char* seller) {
    app->Table().AppendFilledRow([&](int index, ShopRow& row) {
      row[ColSeq] = std::to_string(index + 1);
      row[ColSeller] = seller;
    });
  };
  const auto cell = [&](int row, int column) {
    RECT rc{};
    rc.top = column;
    rc.left = LVIR_LABEL;
    SendMessageW(List(), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rc));
    InflateRect(&rc, -1, -1);  // inside the grid lines
    return rc;
  };
  append("掌柜abc");
  Pump(window.get(), 100ms);
  UpdateWindow(window->Handle());
  for (const char* seller : {"Shop_9", "旺旺", "新店"}) append(seller);
  Pump(window.get(), 100ms);
  for (int row = 1; row < 4; ++row) ExpectDrawnText(List(), cell(row, ColSeller), app->Table().GetCell(row, ColSeller));
  app->Table().SetCellById(app->Table().RowIdAt(2), ColSeller, "改名");
  Pump(window.get(), 100ms);
  ExpectDrawnText(List(), cell(2, ColSeller), "改名");
}

// Moved to a screen of another DPI: laid out again at the new scale in the
// rectangle the system suggests, but never below the default size there.
TEST_F(WindowTest, DpiChangeReLaysTheWindowAtTheNewScale) {
  struct Case {
    const char* name;
    bool scaled;  // the old outer size scaled by the DPIs, or kept as it was
  };
  for (const Case c : {Case{"scaled", true}, Case{"kept", false}}) {
    SCOPED_TRACE(c.name);
    StartWindow();
    app->Table().SetColumnWidth(ColShopName, 0);
    Pump(window.get(), 50ms);
    HWND main = window->Handle();
    const int from = window->Dpi(), to = from * 3 / 2;
    RECT outer;
    GetWindowRect(main, &outer);
    const int w = c.scaled ? MulDiv(outer.right - outer.left, to, from) : outer.right - outer.left;
    const int h = c.scaled ? MulDiv(outer.bottom - outer.top, to, from) : outer.bottom - outer.top;
    RECT suggested{100, 50, 100 + w, 50 + h};
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    const SIZE least = window->DefaultOuterSize();
    GetWindowRect(main, &outer);
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 50);
    EXPECT_EQ(outer.right - outer.left, std::max<int>(w, least.cx));
    EXPECT_EQ(outer.bottom - outer.top, std::max<int>(h, least.cy));
    RECT client;
    GetClientRect(main, &client);
    const int grownX = client.right - MulDiv(kClientWidth, to, 96);
    EXPECT_GE(grownX, 0);
    EXPECT_GE(client.bottom, MulDiv(kClientHeight, to, 96));
    RECT rc;
    GetWindowRect(Ctl(ids::开始提取), &rc);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rc), 2);
    EXPECT_EQ(rc.left, MulDiv(731, to, 96) + grownX);
    EXPECT_EQ(rc.right - rc.left, MulDiv(64, to, 96));
    EXPECT_EQ(SendMessageW(List(), LVM_GETCOLUMNWIDTH, ColSeller, 0), MulDiv(120, to, 96));
    EXPECT_EQ(SendMessageW(List(), LVM_GETCOLUMNWIDTH, ColShopName, 0), 0);  // stays hidden
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(List(), WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(12, to, 96));
    WindowFixture::TearDown();
  }
}

// Every run sets the 店铺名称 width again, over a width the user dragged.
TEST_F(WindowTest, EachRunReappliesTheShopNameWidthOverADrag) {
  StartWindow();
  SetWindowTextW(Ctl(ids::编辑框8), L"2000-1-1");
  HWND header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));
  auto width = [&] { return static_cast<int>(SendMessageW(List(), LVM_GETCOLUMNWIDTH, ColShopName, 0)); };
  // The user drags the column's right divider 50 pixels to the right.
  auto drag = [&] {
    RECT rc{};
    SendMessageW(header, HDM_GETITEMRECT, ColShopName, reinterpret_cast<LPARAM>(&rc));
    const int y = (rc.top + rc.bottom) / 2;
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right - 1, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.right + 20, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.right + 49, y));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(rc.right + 49, y));
    Pump(window.get(), 30ms);
  };
  auto run = [&](bool slow, int expected) {
    if (app->State().IsTicked(Option::选择框3) != slow) Click(ids::选择框3);
    Click(ids::开始提取);
    EXPECT_TRUE(WaitFor([&] { return width() == window->Scale(expected); }, 30s)) << width();
    Click(ids::停止提取);
  };
  const int before = width();
  drag();
  ASSERT_EQ(width(), before + 50);  // the drag took
  run(false, 0);
  run(true, 120);
  drag();
  ASSERT_EQ(width(), window->Scale(120) + 50);
  run(true, 120);   // the same width as the last run's, still applied
}

// Type-ahead in the virtual list searches 序号 and never jumps elsewhere.
TEST_F(WindowTest, TypingInTheListFindsARowByItsNumber) {
  StartWindow();
  for (int i = 0; i < 60; ++i) {
    const int r = app->Table().AppendRow();
    app->Table().SetCell(r, ColSeq, std::to_string(r + 1));
    app->Table().SetCell(r, ColSeller, "q" + std::to_string(r));  // "q" only outside 序号
  }
  Pump(window.get(), 50ms);
  MouseClick(List(), RowPoint(5));
  ASSERT_EQ(app->Table().SelectedRow(), 5);
  SendMessageW(List(), LVM_ENSUREVISIBLE, 59, FALSE);
  const LRESULT top = SendMessageW(List(), LVM_GETTOPINDEX, 0, 0);
  ASSERT_GT(top, 5);  // row 5 is scrolled out of view
  SetFocus(List());
  auto type = [&](const wchar_t* keys) {
    for (const wchar_t* k = keys; *k; ++k) SendMessageW(List(), WM_CHAR, *k, 1);
    Pump(window.get(), 50ms);
  };
  type(L"q");
  EXPECT_EQ(app->Table().SelectedRow(), 5);
  EXPECT_EQ(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 5);
  EXPECT_EQ(SendMessageW(List(), LVM_GETTOPINDEX, 0, 0), top);
  EXPECT_EQ(app->Table().RowCount(), 60);
  for (int r = 0; r < 60; ++r) EXPECT_EQ(app->Table().GetCell(r, ColSeller), "q" + std::to_string(r));
  Pump(window.get(), 1500ms);  // the control's type-ahead forgets "q"
  type(L"12");
  EXPECT_EQ(app->Table().SelectedRow(), 11);
  EXPECT_EQ(app->Table().GetCell(11, ColSeq), "12");
  RECT row{}, client;
  row.left = LVIR_BOUNDS;
  SendMessageW(List(), LVM_GETITEMRECT, 11, reinterpret_cast<LPARAM>(&row));
  GetClientRect(List(), &client);
  EXPECT_GE(row.top, 0);
  EXPECT_LE(row.bottom, client.bottom);  // scrolled into view
}

TEST_F(WindowTest, PopupMenuItems) {
  StartWindow();
  HMENU menu = window->ListMenu();
  // The nine with 复制旺旺名 after 进入店铺, a separator, then the table
  // export, the restore and the undo; each item's id is its MenuItem's.
  const std::pair<const char*, MenuItem> expected[] = {
      {"进入店铺\tCtrl+A", MenuItem::OpenShop},         {"复制旺旺名", MenuItem::CopySeller},
      {"批量导出", MenuItem::ExportBatch},               {"全部导出", MenuItem::ExportAll},
      {"删除选中", MenuItem::DeleteSelected},            {"删除该天", MenuItem::DeleteDay},
      {"删有商品", MenuItem::DeleteWithGoods},           {"删有消保", MenuItem::DeleteProtected},
      {"删除离线\tCtrl+C", MenuItem::DeleteOffline},     {"清空所有\tCtrl+C", MenuItem::ClearAll},
      {nullptr, MenuItem::OpenShop},
      {"导出表格（CSV）…", MenuItem::ExportTable},       {"恢复上次表格", MenuItem::RestoreTable},
      {"撤销删除\tCtrl+Z", MenuItem::UndoDeletion}};
  ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(std::size(expected)));
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
    if (!expected[i].first) {
      EXPECT_TRUE(GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) << i;
      continue;
    }
    wchar_t text[64] = {};
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    EXPECT_EQ(Gbk(text), expected[i].first);
    EXPECT_FALSE(GetMenuState(menu, i, MF_BYPOSITION) & (MF_SEPARATOR | MF_CHECKED));
    EXPECT_EQ(GetMenuItemID(menu, i), static_cast<UINT>(ids::kMenuBase + static_cast<int>(expected[i].second)));
  }
  EXPECT_EQ(GetMenu(window->Handle()), nullptr);  // never a menu bar
  // Ctrl+C and Ctrl+A run no command.
  app->Table().AppendRow();
  for (WPARAM key : {WPARAM('C'), WPARAM('A')}) {
    PostMessageW(List(), WM_KEYDOWN, VK_CONTROL, 0);
    PostMessageW(List(), WM_KEYDOWN, key, 0);
    PostMessageW(List(), WM_KEYUP, key, 0);
    PostMessageW(List(), WM_KEYUP, VK_CONTROL, 0);
  }
  Pump(window.get(), 100ms);
  EXPECT_EQ(app->Table().RowCount(), 1);
  EXPECT_EQ(app->State().GetText(Box::编辑框7), "");
}

void CALLBACK CloseMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}

// A right click: the button-up posted first, then the
// button-down sent; a timer closes the menu the control opened.
void RightClick(HWND list, POINT at) {
  POINT screen = at;
  ClientToScreen(list, &screen);
  SetCursorPos(screen.x, screen.y);
  SetTimer(nullptr, 0, 300, &CloseMenu);
  PostMessageW(list, WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  SendMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
}

TEST_F(WindowTest, RightClickPopsUpTheMenuOnRowsAndOnEmptySpace) {
  StartWindow();
  RightClick(List(), {400, 250});  // empty list, nothing selected
  Pump(window.get(), 400ms);
  EXPECT_EQ(window->MenuShownCount(), 1);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(window->LastMenuPosition().x, cursor.x + 3);
  EXPECT_EQ(window->LastMenuPosition().y, cursor.y + 3);

  app->Table().AppendRow();
  app->Table().AppendRow();
  Pump(window.get(), 50ms);
  RightClick(List(), RowPoint(1));
  Pump(window.get(), 400ms);
  EXPECT_EQ(window->MenuShownCount(), 2);
  EXPECT_EQ(app->Table().SelectedRow(), 1);
  // Deletion items follow the model while the online check runs.
  DisableDeletionItems(app->State());
  RightClick(List(), RowPoint(0));
  Pump(window.get(), 400ms);
  HMENU menu = window->ListMenu();
  EXPECT_TRUE(GetMenuState(menu, ids::kMenuBase + static_cast<int>(MenuItem::ClearAll), MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_FALSE(GetMenuState(menu, ids::kMenuBase + static_cast<int>(MenuItem::ExportAll), MF_BYCOMMAND) & MF_GRAYED);
}

// Presses Ctrl+Z as a keyboard does: real key input to the focused control.
void PressCtrlZ() {
  keybd_event(VK_CONTROL, 0, 0, 0);
  keybd_event('Z', 0, 0, 0);
  keybd_event('Z', 0, KEYEVENTF_KEYUP, 0);
  keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
}

// A deletion chosen in the menu is undone by Ctrl+Z in the list: the rows
// come back at their places, numbered, with their marks; the menu offers
// "撤销删除" only while there is something to undo. In the date box Ctrl+Z
// stays the box's own.
TEST_F(WindowTest, CtrlZPutsBackWhatTheMenusDeletionRemoved) {
  StartWindow();
  const char* sellers[] = {"s1", "掌柜2", "s3", "s4"};
  const char* contacts[] = {"", "已联系", "", "已导出"};
  for (int i = 0; i < 4; ++i)
    app->Table().AppendFilledRow([&](int index, ShopRow& row) {
      row[ColSeq] = std::to_string(index + 1);
      row[ColSeller] = sellers[i];
      row[ColContact] = contacts[i];
      row[ColOnline] = i % 2 ? "离线" : "在线";
    });
  app->State().SetText(Box::编辑框7, "4");
  Pump(window.get(), kAfterInput);
  const auto cell = [&](int row, int column) {
    wchar_t text[64] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(List(), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return Gbk(text);
  };
  const auto rows = [&] {
    std::vector<std::string> shown;
    const int n = static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < n; ++r) shown.push_back(cell(r, ColSeq) + " " + cell(r, ColSeller) + " " + cell(r, ColContact));
    return shown;
  };
  const std::vector<std::string> all = {"1 s1 ", "2 掌柜2 已联系", "3 s3 ", "4 s4 已导出"};
  ASSERT_EQ(rows(), all);
  const UINT undoItem = ids::kMenuBase + static_cast<int>(MenuItem::UndoDeletion);
  RightClick(List(), RowPoint(0));
  Pump(window.get(), 400ms);
  EXPECT_TRUE(GetMenuState(window->ListMenu(), undoItem, MF_BYCOMMAND) & MF_GRAYED);

  SendMessageW(window->Handle(), WM_COMMAND, ids::kMenuBase + static_cast<int>(MenuItem::DeleteOffline), 0);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0) == 2; }, 5s));  // on a worker
  Pump(window.get(), kAfterInput);
  ASSERT_EQ(rows(), (std::vector<std::string>{"1 s1 ", "2 s3 "}));
  EXPECT_EQ(GbkText(ids::编辑框7), "2");
  RightClick(List(), RowPoint(0));
  Pump(window.get(), 400ms);
  EXPECT_FALSE(GetMenuState(window->ListMenu(), undoItem, MF_BYCOMMAND) & MF_GRAYED);

  SetForegroundWindow(window->Handle());
  SetFocus(Ctl(ids::编辑框8));
  ASSERT_EQ(GetFocus(), Ctl(ids::编辑框8));
  PressCtrlZ();
  Pump(window.get(), 100ms);
  EXPECT_EQ(rows().size(), 2u);  // the date box's own undo

  SetFocus(List());
  PressCtrlZ();
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0) == 4; }, 5s));
  Pump(window.get(), kAfterInput);
  EXPECT_EQ(rows(), all);
  EXPECT_EQ(GbkText(ids::编辑框7), "4");
  RightClick(List(), RowPoint(0));
  Pump(window.get(), 400ms);
  EXPECT_TRUE(GetMenuState(window->ListMenu(), undoItem, MF_BYCOMMAND) & MF_GRAYED);
  SaveScreenshot(window->Handle(), "window-undo");
}

// Real key input to the focused control: `key` with the modifiers held.
void PressKey(WORD key, std::initializer_list<WORD> held = {}) {
  for (WORD h : held) keybd_event(static_cast<BYTE>(h), 0, 0, 0);
  keybd_event(static_cast<BYTE>(key), 0, 0, 0);
  keybd_event(static_cast<BYTE>(key), 0, KEYEVENTF_KEYUP, 0);
  for (WORD h : held) keybd_event(static_cast<BYTE>(h), 0, KEYEVENTF_KEYUP, 0);
}

// Types text as a keyboard with an input method does: one Unicode character a key.
void TypeText(std::wstring_view text) {
  for (wchar_t c : text) {
    INPUT in[2]{};
    for (INPUT& i : in) {
      i.type = INPUT_KEYBOARD;
      i.ki.wScan = c;
      i.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
  }
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return L"<clipboard held>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

void SetClipboardText(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

class KeysTest : public WindowFixture {
 protected:
  // 3,000 rows; four of them hold "target" in their seller or shop name.
  void StartWithRows() {
    StartWindow();
    for (int i = 0; i < 3000; ++i)
      app->Table().AppendFilledRow([&](int index, ShopRow& row) {
        row[ColSeq] = std::to_string(index + 1);
        row[ColSeller] = i == 100    ? "Target_一号"
                         : i == 2000 ? "小target二"
                         : i == 2900 ? "卖家2900"
                                     : "seller" + std::to_string(i);
        if (i == 2500) row[ColShopName] = "TARGET店";
      });
    Pump(window.get(), kAfterInput);
    SetForegroundWindow(window->Handle());
  }
  int Selected() {
    return static_cast<int>(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  int Focused() {
    return static_cast<int>(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  }
  bool InView(int row) {
    RECT rc{}, client;
    rc.left = LVIR_BOUNDS;
    SendMessageW(List(), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rc));
    GetClientRect(List(), &client);
    return rc.top >= 0 && rc.bottom <= client.bottom;
  }
  void Press(WORD key, std::initializer_list<WORD> held = {}) {
    PressKey(key, held);
    Pump(window.get(), kAfterInput);
  }
};

// Ctrl+F, a text with Latin and Chinese letters, Enter, F3 and Shift+F3:
// each goes to the next (or previous) row holding it in 旺旺名称 or 店铺名称,
// wrapping round; "找不到" in the find row itself; Esc gives the list the
// keyboard on the row found, and Ctrl+C copies its seller.
TEST_F(KeysTest, FindGoesFromRowToRowAndSaysWhenNoneMatches) {
  StartWithRows();
  app->State().SetText(Box::标签5, "正在提取中……");
  SetFocus(List());
  Press('F', {VK_CONTROL});
  ASSERT_TRUE(window->IsFindOpen());
  ASSERT_EQ(GetFocus(), Ctl(ids::查找框));
  TypeText(L"TARGET");
  Pump(window.get(), kAfterInput);
  EXPECT_EQ(TextOf(Ctl(ids::查找框)), L"TARGET");
  struct Step {
    WORD key;
    std::initializer_list<WORD> held;
    int row;
  };
  for (const Step& step : {Step{VK_RETURN, {}, 100}, Step{VK_F3, {}, 2000}, Step{VK_F3, {}, 2500},
                           Step{VK_F3, {}, 100} /* round */, Step{VK_F3, {VK_SHIFT}, 2500},
                           Step{VK_F3, {VK_SHIFT}, 2000}}) {
    Press(step.key, step.held);
    EXPECT_EQ(Selected(), step.row);
    EXPECT_EQ(Focused(), step.row);
    EXPECT_EQ(app->Table().SelectedRow(), step.row);
    EXPECT_TRUE(InView(step.row)) << step.row;
    EXPECT_EQ(GbkText(ids::查找结果), "");
  }
  EXPECT_EQ(GetFocus(), Ctl(ids::查找框));  // the box keeps the keyboard for the next F3

  SendMessageW(Ctl(ids::查找框), EM_SETSEL, 0, -1);
  TypeText(L"卖家29");
  Press(VK_RETURN);
  EXPECT_EQ(Selected(), 2900);
  SaveScreenshot(window->Handle(), "window-find");

  SendMessageW(Ctl(ids::查找框), EM_SETSEL, 0, -1);
  TypeText(L"nobody");
  Press(VK_RETURN);
  EXPECT_EQ(GbkText(ids::查找结果), "找不到");
  EXPECT_TRUE(IsWindowVisible(Ctl(ids::查找结果)));
  EXPECT_EQ(Selected(), 2900);  // the selection stays
  EXPECT_EQ(app->State().GetText(Box::标签5), "正在提取中……");
  SaveScreenshot(window->Handle(), "window-find-none");

  Press(VK_ESCAPE);
  EXPECT_TRUE(IsWindow(window->Handle()));  // the find row closed, not the window
  EXPECT_FALSE(window->IsFindOpen());
  EXPECT_FALSE(IsWindowVisible(Ctl(ids::查找框)));
  EXPECT_EQ(GetFocus(), List());
  EXPECT_EQ(Focused(), 2900);
  SetClipboardText(L"before");
  Press('C', {VK_CONTROL});
  EXPECT_EQ(ClipboardText(), L"卖家2900");
  EXPECT_EQ(app->Table().RowCount(), 3000);  // Ctrl+C deletes nothing

  // F3 with the find row closed goes on with the last text... which finds
  // nothing now; a found text clears "找不到" again.
  Press(VK_F3);
  EXPECT_TRUE(window->IsFindOpen());
  SendMessageW(Ctl(ids::查找框), EM_SETSEL, 0, -1);
  TypeText(L"target二");
  Press(VK_RETURN);
  EXPECT_EQ(Selected(), 2000);
  EXPECT_EQ(GbkText(ids::查找结果), "");
  // Esc in the list closes the window.
  SetFocus(List());
  Press(VK_ESCAPE);
  EXPECT_TRUE(WaitFor([&] { return !window->Handle(); }, 5s));
}

// A find while a worker appends rows finds the rows that came meanwhile.
TEST_F(KeysTest, FindWorksWhileRowsArrive) {
  StartWindow();
  SetForegroundWindow(window->Handle());
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; !stop && i < 20000; ++i)
      app->Table().AppendFilledRow([&](int, ShopRow& row) { row[ColSeller] = i == 5000 ? "late_seller" : "s" + std::to_string(i); });
  });
  ASSERT_TRUE(WaitFor([&] { return app->Table().RowCount() > 5000; }, 20s));
  SetFocus(List());
  PressKey('F', {VK_CONTROL});
  Pump(window.get(), kAfterInput);
  TypeText(L"LATE_");
  PressKey(VK_RETURN);
  Pump(window.get(), kAfterInput);
  stop = true;
  worker.join();
  EXPECT_EQ(app->Table().SelectedRow(), 5000);
  Pump(window.get(), kAfterInput);
  EXPECT_EQ(Selected(), 5000);
}

// Delete in the list is 删除选中 as the menu runs it: undone by Ctrl+Z, and
// refused while the menu greys it. Shift+F10 and the menu key open the menu
// beside the selected row, not at the mouse; the copy item copies.
TEST_F(KeysTest, DeleteAndTheMenuKeysActOnTheSelectedRow) {
  StartWithRows();
  MouseClick(List(), RowPoint(3));
  ASSERT_EQ(app->Table().SelectedRow(), 3);
  SetFocus(List());
  Press(VK_DELETE);
  EXPECT_EQ(app->Table().RowCount(), 2999);
  EXPECT_EQ(app->Table().GetCell(3, ColSeller), "seller4");
  Press('Z', {VK_CONTROL});
  EXPECT_TRUE(WaitFor([&] { return app->Table().RowCount() == 3000; }, 5s));
  EXPECT_EQ(app->Table().GetCell(3, ColSeller), "seller3");
  DisableDeletionItems(app->State());
  Press(VK_DELETE);
  EXPECT_EQ(app->Table().RowCount(), 3000);
  EnableDeletionItems(app->State());

  // Row 2500 scrolled into view by the menu key; the mouse stays elsewhere.
  app->Table().SelectRow(2500);
  Pump(window.get(), kAfterInput);
  SetCursorPos(5, 5);
  for (WORD key : {WORD(VK_F10), WORD(VK_APPS)}) {
    const int shown = window->MenuShownCount();
    SetTimer(nullptr, 0, 300, &CloseMenu);
    if (key == VK_F10)
      PressKey(VK_F10, {VK_SHIFT});
    else
      PressKey(VK_APPS);
    Pump(window.get(), 500ms);
    EXPECT_EQ(window->MenuShownCount(), shown + 1) << key;
    RECT rc{};
    rc.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(List(), LVM_GETITEMRECT, 2500, reinterpret_cast<LPARAM>(&rc)));
    POINT row{rc.left + static_cast<int>(SendMessageW(List(), LVM_GETCOLUMNWIDTH, ColSeq, 0)), (rc.top + rc.bottom) / 2};
    ClientToScreen(List(), &row);
    EXPECT_EQ(window->LastMenuPosition().x, row.x) << key;
    EXPECT_EQ(window->LastMenuPosition().y, row.y) << key;
    EXPECT_TRUE(InView(2500));
  }
  Pump(window.get(), 200ms);
  EXPECT_EQ(window->MenuShownCount(), 2);  // no second menu from the keys' release

  SetClipboardText(L"before");
  SendMessageW(window->Handle(), WM_COMMAND, ids::kMenuBase + static_cast<int>(MenuItem::CopySeller), 0);
  EXPECT_EQ(ClipboardText(), L"seller2500");
  // With no row selected the item is greyed and copies nothing.
  app->Table().SelectRow(-1);
  Pump(window.get(), kAfterInput);
  SetClipboardText(L"before");
  SetTimer(nullptr, 0, 300, &CloseMenu);
  PressKey(VK_APPS);
  Pump(window.get(), 500ms);
  EXPECT_TRUE(GetMenuState(window->ListMenu(), ids::kMenuBase + static_cast<int>(MenuItem::CopySeller), MF_BYCOMMAND) &
              MF_GRAYED);
  SendMessageW(window->Handle(), WM_COMMAND, ids::kMenuBase + static_cast<int>(MenuItem::CopySeller), 0);
  EXPECT_EQ(ClipboardText(), L"before");
}

// The arrows, Home, End and the page keys move the one selected row as a
// report list does (a page key first to the edge of the view, then a page
// on), and a click on another row leaves one row selected; the table follows.
TEST_F(KeysTest, TheMovingKeysAndClicksKeepOneRowSelected) {
  StartWithRows();
  MouseClick(List(), RowPoint(3));
  SetFocus(List());
  const int page = static_cast<int>(SendMessageW(List(), LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 2);
  struct Case {
    WORD key;
    std::initializer_list<WORD> held;
    std::function<int(int current, int top)> expected;
  };
  const Case cases[] = {
      {VK_DOWN, {}, [](int c, int) { return c + 1; }},
      {VK_DOWN, {VK_SHIFT}, [](int c, int) { return c + 1; }},
      {VK_UP, {}, [](int c, int) { return c - 1; }},
      {VK_END, {}, [](int, int) { return 2999; }},
      {VK_DOWN, {}, [](int, int) { return 2999; }},
      {VK_PRIOR, {}, [](int, int top) { return top; }},
      {VK_PRIOR, {}, [&](int c, int) { return c - page; }},
      {VK_HOME, {}, [](int, int) { return 0; }},
      {VK_UP, {}, [](int, int) { return 0; }},
      {VK_NEXT, {}, [&](int, int top) { return top + page - 1; }},
      {VK_NEXT, {}, [&](int c, int) { return c + page; }},
  };
  for (const Case& k : cases) {
    const int current = app->Table().SelectedRow();
    const int top = static_cast<int>(SendMessageW(List(), LVM_GETTOPINDEX, 0, 0));
    const int want = k.expected(current, top);
    Press(k.key, k.held);
    EXPECT_EQ(Selected(), want) << k.key << " from " << current;
    EXPECT_EQ(Focused(), want) << k.key;
    EXPECT_EQ(app->Table().SelectedRow(), want) << k.key;
    EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0), 1) << k.key;
    EXPECT_TRUE(InView(want)) << k.key;
  }
  const int top = static_cast<int>(SendMessageW(List(), LVM_GETTOPINDEX, 0, 0));
  MouseClick(List(), RowPoint(top + 1));
  EXPECT_EQ(Selected(), top + 1);
  EXPECT_EQ(app->Table().SelectedRow(), top + 1);
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0), 1);
}

// Tab and Shift+Tab walk the controls in reading order, round and back;
// the find row joins in while it is open.
TEST_F(KeysTest, TabWalksTheControlsInReadingOrder) {
  StartWindow("/with-update/");
  ASSERT_TRUE(app->State().IsUpdateNoticeShown());
  SetForegroundWindow(window->Handle());
  SetFocus(Ctl(ids::编辑框8));
  const std::vector<int> order = {ids::选择框1, ids::选择框2, ids::选择框4, ids::选择框3, ids::编辑框6,
                                  ids::开始提取, ids::继续提取, ids::停止提取, ids::超级列表框1,
                                  ids::超级链接框1, ids::超级链接框2, ids::编辑框8};
  std::vector<int> walked;
  for (size_t i = 0; i < order.size(); ++i) {
    PressKey(VK_TAB);
    Pump(window.get(), 30ms);
    walked.push_back(GetDlgCtrlID(GetFocus()));
  }
  EXPECT_EQ(walked, order);
  PressKey(VK_TAB, {VK_SHIFT});
  Pump(window.get(), 30ms);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), ids::超级链接框2);
  SaveScreenshot(window->Handle(), "window-tab-focus");
  // Enter on a focused link opens it.
  PressKey(VK_RETURN);
  Pump(window.get(), kAfterInput);
  EXPECT_EQ(fakeShell.opened.size(), 1u);

  PressKey('F', {VK_CONTROL});
  Pump(window.get(), 30ms);
  ASSERT_EQ(GetFocus(), Ctl(ids::查找框));
  PressKey(VK_TAB);
  Pump(window.get(), 30ms);
  EXPECT_EQ(GetFocus(), Ctl(ids::查找关闭));
  PressKey(VK_TAB);
  Pump(window.get(), 30ms);
  EXPECT_EQ(GetFocus(), List());
  // An edit box entered by Tab has its text selected.
  SetFocus(Ctl(ids::编辑框6));
  PressKey(VK_TAB, {VK_SHIFT});
  Pump(window.get(), 30ms);
  ASSERT_EQ(GetFocus(), Ctl(ids::选择框3));
  PressKey(VK_TAB);
  Pump(window.get(), 30ms);
  DWORD from = 0, to = 0;
  SendMessageW(Ctl(ids::编辑框6), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 1u);  // "1"
}

std::wstring AccessibleName(IAccessible* object, LONG child = CHILDID_SELF) {
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I4;
  id.lVal = child;
  BSTR name = nullptr;
  if (FAILED(object->get_accName(id, &name)) || !name) return L"<none>";
  std::wstring text(name, SysStringLen(name));
  SysFreeString(name);
  return text;
}

// What a screen reader asks each control through oleacc: the edit boxes and
// the captionless check boxes name themselves after the label beside them,
// the buttons and links by their captions.
TEST_F(WindowTest, EveryControlHasAnAccessibleName) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  StartWindow();
  PressKey('F', {VK_CONTROL});  // the find row too
  Pump(window.get(), kAfterInput);
  const std::pair<int, const char*> names[] = {
      {ids::编辑框8, "日期"},         {ids::选择框1, "只提在线"},   {ids::选择框2, "消保显示"},
      {ids::选择框4, "过滤商品"},     {ids::选择框3, "慢速提取"},   {ids::编辑框6, "批量聊天/导出"},
      {ids::编辑框7, "采集数量"},     {ids::编辑框3, "在线数量"},   {ids::继续提取, "继续提取"},
      {ids::停止提取, "停止提取"},     {ids::开始提取, "开始提取"},   {ids::超级链接框1, "简单的使用说明"},
      {ids::查找框, "查找"},           {ids::超级列表框1, "店铺采集"}};
  for (const auto& [id, expected] : names) {
    IAccessible* object = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(Ctl(id), OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object)),
              S_OK)
        << expected;
    EXPECT_EQ(Gbk(AccessibleName(object)), expected);
    object->Release();
    // What the system's own object would say, for the docs.
    if (SUCCEEDED(CreateStdAccessibleObject(Ctl(id), OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object)))) {
      std::printf("oleacc's own name for %s: [%s]\n", expected, Gbk(AccessibleName(object)).c_str());
      object->Release();
    }
  }
  // The list's columns by their titles, as its header tells them.
  HWND header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));
  IAccessible* object = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(header, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object)), S_OK);
  LONG children = -1;
  object->get_accChildCount(&children);
  std::vector<std::string> titles;
  for (LONG i = 1; i <= children; ++i) titles.push_back(Gbk(AccessibleName(object, i)));
  object->Release();
  std::printf("oleacc: the list's header shows %ld children:", static_cast<long>(children));
  for (const std::string& t : titles) std::printf(" [%s]", Wide(t).size() ? t.c_str() : "");
  std::printf("\n");
  if (children > 0) {
    std::vector<std::string> expected;
    for (const ColumnSpec& c : kStartupColumns) expected.push_back(c.title);
    EXPECT_EQ(titles, expected);
  }
  window.reset();
  app.reset();
  CoUninitialize();
}

TEST_F(WindowTest, ClickSelectsAWholeRowAndTheModelFollows) {
  StartWindow();
  for (int i = 0; i < 3; ++i) app->Table().SetCell(app->Table().AppendRow(), ColSeller, "s" + std::to_string(i));
  Pump(window.get(), 50ms);
  MouseClick(List(), RowPoint(2));
  EXPECT_EQ(app->Table().SelectedRow(), 2);
  MouseClick(List(), RowPoint(0));
  EXPECT_EQ(app->Table().SelectedRow(), 0);
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0), 1);
  // A deletion above the selection moves it, in the model and on screen.
  app->Table().SelectRow(2);
  app->Table().DeleteRow(0);
  Pump(window.get(), 50ms);
  EXPECT_EQ(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  // Cells come from the model.
  wchar_t text[32] = {};
  LVITEMW item{};
  item.iSubItem = ColSeller;
  item.pszText = text;
  item.cchTextMax = 32;
  SendMessageW(List(), LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(Gbk(text), "s2");
}

// Answers the message boxes the window shows, from a thread of its own (the
// window's thread is inside the box's modal loop), keeping their texts.
// With no owner, any box of this process; `answer` is the button pressed.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(HWND owner, int answer = IDOK) : owner_(owner), answer_(answer), thread_([this] { Run(); }) {}
  ~BoxAnswerer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  static BOOL CALLBACK CollectStaticText(HWND child, LPARAM out) {
    wchar_t cls[32] = {}, buf[512] = {};
    GetClassNameW(child, cls, 32);
    GetWindowTextW(child, buf, 512);
    if (lstrcmpiW(cls, L"Static") == 0 && buf[0]) *reinterpret_cast<std::wstring*>(out) += buf;
    return TRUE;
  }
  // The first visible box of this process (of the owner, when given).
  static BOOL CALLBACK FindBox(HWND h, LPARAM self) {
    auto* me = reinterpret_cast<BoxAnswerer*>(self);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    DWORD process = 0;
    GetWindowThreadProcessId(h, &process);
    if (lstrcmpW(cls, L"#32770") != 0 || process != GetCurrentProcessId() || !IsWindowVisible(h) ||
        (me->owner_ && GetWindow(h, GW_OWNER) != me->owner_))
      return TRUE;
    me->found_ = h;
    return FALSE;
  }
  void Run() {
    while (!stop_) {
      // Visible only once WM_INITDIALOG has set its texts.
      found_ = nullptr;
      EnumWindows(FindBox, reinterpret_cast<LPARAM>(this));
      if (HWND box = found_) {
        std::wstring text;
        EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
        {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(text);
        }
        SendMessageW(box, WM_COMMAND, answer_, 0);
        // Answered once: the box goes while its owner's thread runs on.
        for (int i = 0; i < 200 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(10);
      }
      Sleep(10);
    }
  }
  HWND owner_;
  int answer_;
  HWND found_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::wstring> texts_;
  std::thread thread_;
};

// Held without sharing by the test, as another program may hold it.
FileHandle HoldContactLog() {
  return FileHandle(CreateFileW(Wide(std::string(ContactLogFile)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_ALWAYS, 0, nullptr));
}

TEST_F(WindowTest, EscClosesTheWindowAndAppendsWhatTheLogMissed) {
  StartWindow();
  BoxAnswerer boxes(window->Handle());
  {
    FileHandle held = HoldContactLog();
    ASSERT_TRUE(held.valid());
    app->Log().AppendToContactLog("abc");  // cannot reach the file yet
  }
  ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 1; }, 10s));
  SetFocus(Ctl(ids::编辑框8));
  PostMessageW(Ctl(ids::编辑框8), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(WaitFor([&] { return window->Handle() == nullptr; }, 5s));
  EXPECT_EQ(ContactLogOnDisk(), "abc");
}

// A contact log that cannot be written: one message box a run, the title
// marked while writes fail, the status line left to its own texts.
TEST_F(WindowTest, UnwritableContactLogShowsOneBoxAndMarksTheTitle) {
  StartWindow();
  const std::wstring caption = TextOf(window->Handle());
  const std::wstring status = TextOf(Ctl(ids::标签5));
  BoxAnswerer boxes(window->Handle());
  {
    FileHandle held = HoldContactLog();
    ASSERT_TRUE(held.valid());
    app->Log().AppendToContactLog("abc");
    ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 1; }, 10s));
    EXPECT_EQ(boxes.Texts()[0], Wide(kContactLogUnwritableAlert));
    EXPECT_EQ(TextOf(window->Handle()), caption + Wide(kContactLogUnsavedMark));
    EXPECT_EQ(TextOf(Ctl(ids::标签5)), status);
    app->Log().AppendToContactLog("def");  // failing again: no second box
    Pump(window.get(), 300ms);
    EXPECT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(TextOf(window->Handle()), caption + Wide(kContactLogUnsavedMark));
  }
  app->Log().AppendToContactLog("ghi");
  ASSERT_TRUE(WaitFor([&] { return TextOf(window->Handle()) == caption; }, 5s));
  EXPECT_EQ(ContactLogOnDisk(), "abcdefghi");
  EXPECT_EQ(boxes.Texts().size(), 1u);
}

// A folder of the test's own for the kept table, emptied first.
std::wstring KeptFolder(const wchar_t* name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  return folder.wstring();
}

TEST_F(WindowTest, AnUnkeptTableShowsOneBoxAndMarksTheTitle) {
  WindowsKeptFiles folder(KeptFolder(L"varlen_window_unkept"));
  FailingKept failing(folder);
  failing.failing = true;
  keptFiles = &failing;
  BoxAnswerer boxes(nullptr);
  StartWindow();
  const std::wstring caption = Wide(kWindowCaption);
  ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 1; }, 10s)) << boxes.Texts().size();
  EXPECT_EQ(boxes.Texts()[0], Wide(kTableUnsavedAlertHead) + WidePath(folder.FolderName()) + Wide(kTableUnsavedAlertTail));
  ASSERT_TRUE(WaitFor([&] { return TextOf(window->Handle()) == caption + Wide(kTableUnsavedMark); }, 5s));
  // The work goes on; failing again shows no second box.
  for (int i = 0; i < 3; ++i) app->Table().SetCell(app->Table().AppendRow(), ColSeller, "s" + std::to_string(i));
  Pump(window.get(), 2500ms);
  EXPECT_EQ(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(boxes.Texts().size(), 1u);
  failing.failing = false;
  ASSERT_TRUE(WaitFor([&] { return TextOf(window->Handle()) == caption; }, 10s));
  EXPECT_EQ(boxes.Texts().size(), 1u);
}

TEST_F(WindowTest, AfterACrashTheStartUpQuestionBringsTheTableBack) {
  const std::wstring folder = KeptFolder(L"varlen_window_kept");
  {
    // A run that ends without a close.
    WindowsKeptFiles kept(folder);
    FakePorts fakes;
    fakes.ports.keep = &kept;
    Application earlier(fakes.ports);
    earlier.InitMainWindow();
    for (const char* seller : {"甲店主", "seller_b", "丙"})
      earlier.Table().AppendFilledRow([&](int index, ShopRow& row) {
        row[ColSeq] = DecimalText(index + 1);
        row[ColSeller] = seller;
      });
    earlier.State().SetText(Box::编辑框7, "3");
    ASSERT_TRUE(earlier.Keeper().FlushNow());
  }
  WindowsKeptFiles kept(folder);
  keptFiles = &kept;
  BoxAnswerer boxes(nullptr, IDYES);
  StartWindow();
  ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 1; }, 20s));
  EXPECT_EQ(boxes.Texts()[0], Wide(RestoreQuestion(3)));
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0) == 3; }, 10s));
  wchar_t text[32] = {};
  LVITEMW item{};
  item.iSubItem = ColSeller;
  item.pszText = text;
  item.cchTextMax = 32;
  SendMessageW(List(), LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(Gbk(text), "甲店主");
  ASSERT_TRUE(WaitFor([&] { return GbkText(ids::编辑框7) == "3"; }, 5s))
      << GbkText(ids::编辑框7);
  EXPECT_FALSE(app->State().IsMenuEnabled(MenuItem::RestoreTable));  // nothing more to bring back
}

TEST_F(WindowTest, BatchBoxAcceptsDigitsAndMinusAndNormalisesOnFocusLoss) {
  StartWindow();
  HWND box = Ctl(ids::编辑框6);
  SetFocus(box);
  SetWindowTextW(box, L"");
  for (wchar_t c : std::wstring(L"a0x7-+3\x4E00"))
    SendMessageW(box, WM_CHAR, c, 0);
  EXPECT_EQ(TextOf(box), L"07-3");
  SendMessageW(box, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(TextOf(box), L"07-");
  SetFocus(Ctl(ids::编辑框8));
  Pump(window.get(), 50ms);
  EXPECT_EQ(TextOf(box), L"7");
  EXPECT_EQ(app->BatchCount(), 7);
  SetWindowTextW(box, L"99999999999");
  SetFocus(box);
  SetFocus(Ctl(ids::编辑框8));
  Pump(window.get(), 50ms);
  EXPECT_EQ(TextOf(box), L"2147483647");
  SetWindowTextW(box, L"-0");
  SetFocus(box);
  SetFocus(Ctl(ids::编辑框8));
  Pump(window.get(), 50ms);
  EXPECT_EQ(TextOf(box), L"");
}

TEST_F(WindowTest, NoUpdateNoticeAndItsAreaDoesNothing) {
  StartWindow("/");
  EXPECT_EQ(GbkText(ids::超级链接框2), "");
  MouseClick(Ctl(ids::超级链接框2), {10, 10});
  EXPECT_TRUE(fakeShell.opened.empty());
  MouseClick(Ctl(ids::超级链接框1), {10, 10});
  EXPECT_EQ(fakeShell.opened, std::vector<std::string>{TestDeployment().helpPageUrl});
}

TEST_F(WindowTest, UpdateNoticeOpensTheLink) {
  StartWindow("/with-update/");
  EXPECT_EQ(GbkText(ids::超级链接框2), "新版软件已更新，点此下载。");
  MouseClick(Ctl(ids::超级链接框2), {10, 10});
  EXPECT_EQ(fakeShell.opened, std::vector<std::string>{"http://" + kTestSim + "/download"});
  SaveScreenshot(window->Handle(), "window-update-notice");
}

TEST_F(WindowTest, UnreachableConfigurationServerStillStartsTheWindow) {
  Deployment d = TestDeployment();
  d.configEndpoint = "http://127.0.0.1:9/";
  const auto start = std::chrono::steady_clock::now();
  StartWith(d);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  EXPECT_EQ(GbkText(ids::编辑框6), "1");
  EXPECT_EQ(GbkText(ids::超级链接框2), "");
}

// The list follows the rows while a worker still appends them, and the
// refreshes are coalesced. How long a dispatch takes is a benchmark figure
// (scripts/bench-e2e, the window's round trips), not a test.
TEST_F(WindowTest, StaysResponsiveWhileAWorkerAppendsManyRows) {
  StartWindow();
  std::atomic<bool> halfwaySeen{false}, done{false};
  app->Threads().StartWorker([&](WorkerContext& self) {
    for (int i = 0; i < 100000; ++i) {
      app->Table().AppendFilledRow([i](int, ShopRow& row) { row[ColSeller] = "s" + std::to_string(i); });
      // Halfway, the worker waits until the window has shown its rows.
      while (i == 49999 && !halfwaySeen && self.Sleep(1ms)) {
      }
    }
    done = true;
  });
  int refreshes = 0;
  ASSERT_TRUE(PumpUntil(nullptr, [&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      refreshes += msg.message == ids::kRefreshMessage;
      DispatchMessageW(&msg);
    }
    if (!done && SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0) == 50000) halfwaySeen = true;
    return done.load();
  }, 60s));
  EXPECT_TRUE(halfwaySeen) << "the list never showed the rows while the worker was running";
  Pump(window.get(), 100ms);
  EXPECT_EQ(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0), 100000);
  EXPECT_LT(refreshes, 100000 / 10);  // coalesced
}

// Dispatches what is queued for the thread but never a timer's message:
// what shows then was shown without waiting for a timer.
void DispatchAllButTimers() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, WM_TIMER - 1, PM_REMOVE) ||
         PeekMessageW(&msg, nullptr, WM_TIMER + 1, 0xFFFFFFFF, PM_REMOVE))
    DispatchMessageW(&msg);
}

// A run's start and end (the start button taken and given back) show at once,
// the end with its status and every row, even while a refresh of the rows
// before waits for its timer.
TEST_F(WindowTest, TheStartAndTheEndOfARunShowAtOnce) {
  StartWindow();
  HWND start = Ctl(ids::开始提取);
  const auto appendRow = [&] {
    app->Table().AppendFilledRow([](int index, ShopRow& row) { row[ColSeq] = std::to_string(index + 1); });
    app->State().SetText(Box::编辑框7, std::to_string(app->Table().RowCount()));
  };
  appendRow();
  Pump(window.get(), kAfterInput);  // the last refresh is past its gap
  app->State().SetStartEnabled(false);
  app->State().SetText(Box::标签5, "正在提取中…");
  DispatchAllButTimers();
  EXPECT_FALSE(IsWindowEnabled(start));
  // Rows and counts come until a refresh waits for its timer (within the
  // gap of the one before): the count box lags the model.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    appendRow();
    DispatchAllButTimers();
  } while (GbkText(ids::编辑框7) == std::to_string(app->Table().RowCount()) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_NE(GbkText(ids::编辑框7), std::to_string(app->Table().RowCount())) << "no refresh ever waited for its timer";
  // The run ends as the extraction ends it: the status, then the button.
  app->State().SetText(Box::标签5, Text(kExtractionDone));
  app->State().SetStartEnabled(true);
  DispatchAllButTimers();
  EXPECT_TRUE(IsWindowEnabled(start));
  EXPECT_EQ(GbkText(ids::标签5), kExtractionDone);
  EXPECT_EQ(GbkText(ids::编辑框7), std::to_string(app->Table().RowCount()));
  EXPECT_EQ(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0), app->Table().RowCount());
}

// While a run appends rows below the view, the list may count them later, but
// without any further change they are listed within the list's count gap,
// and End in the list goes to the last row appended even before.
TEST_F(WindowTest, RowsARunAppendsOutOfViewAreListedAndReachedByEnd) {
  StartWindow();
  const auto appendRows = [&](int n) {
    for (int i = 0; i < n; ++i)
      app->Table().AppendFilledRow([](int index, ShopRow& row) { row[ColSeq] = std::to_string(index + 1); });
  };
  app->State().SetStartEnabled(false);
  appendRows(100);
  DispatchAllButTimers();
  const int page = static_cast<int>(SendMessageW(List(), LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_LT(page, 100);
  // The rows in view are listed at once, with or without the rest.
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0) > page; }, 5s));
  // Rows come below the view until the list lags the table.
  const auto appendUntilTheListLags = [&] {
    int listed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      appendRows(100);
      DispatchAllButTimers();
      listed = static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0));
    } while (listed == app->Table().RowCount() && std::chrono::steady_clock::now() < deadline);
    return listed < app->Table().RowCount();
  };
  ASSERT_TRUE(appendUntilTheListLags()) << "every count was listed at once";
  SetFocus(List());
  SendMessageW(List(), WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(app->Table().SelectedRow(), app->Table().RowCount() - 1);
  EXPECT_EQ(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0), app->Table().RowCount());
  // Back at the top, rows come below the view and nothing after them: the
  // list's own timer lists them.
  SendMessageW(List(), WM_KEYDOWN, VK_HOME, 0);
  Pump(window.get(), kAfterInput);  // the selection drawn
  ASSERT_TRUE(appendUntilTheListLags()) << "every count was listed at once";
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0) == app->Table().RowCount(); },
                      std::chrono::milliseconds(5 * ids::kListCountGapMs)));
  app->State().SetStartEnabled(true);
}

// Placement through the real registry of the test prefix.
class PlacementTest : public WindowFixture {
 protected:
  void SetUp() override { RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Varlen"); }
  void TearDown() override {
    WindowFixture::TearDown();
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Varlen");
  }
  void Start() { StartWindow("/", &shell); }
  // Closed as the user closes it, then started again.
  void Restart() {
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    ASSERT_EQ(window->Handle(), nullptr);
    window.reset();
    app.reset();
    Start();
  }
  // Left, top, right, bottom.
  std::vector<LONG> Outer() {
    RECT rc;
    GetWindowRect(window->Handle(), &rc);
    return {rc.left, rc.top, rc.right, rc.bottom};
  }
  std::string Saved() { return shell.ReadUserRegistryString("Software\\Varlen", "WindowPlacement"); }
  WindowsShell shell;
};


TEST_F(PlacementTest, SizePositionAndMaximizedStateComeBack) {
  Start();  // first start: centred at the default size
  const SIZE d = window->DefaultOuterSize();
  const int cx = (GetSystemMetrics(SM_CXSCREEN) - d.cx) / 2;
  const int cy = (GetSystemMetrics(SM_CYSCREEN) - d.cy) / 2;
  EXPECT_EQ(Outer(), (std::vector<LONG>{cx, cy, cx + d.cx, cy + d.cy}));
  RECT client;
  GetClientRect(window->Handle(), &client);
  EXPECT_EQ(client.right, window->Scale(kClientWidth));
  EXPECT_EQ(client.bottom, window->Scale(kClientHeight));

  SetWindowPos(window->Handle(), nullptr, 40, 50, 900, 500, SWP_NOZORDER | SWP_NOACTIVATE);
  Restart();
  EXPECT_EQ(Saved(), "40,50,900,500,0");
  EXPECT_EQ(Outer(), (std::vector<LONG>{40, 50, 940, 550}));
  EXPECT_FALSE(IsZoomed(window->Handle()));

  ShowWindow(window->Handle(), SW_MAXIMIZE);
  Restart();
  EXPECT_EQ(Saved(), "40,50,900,500,1");
  EXPECT_TRUE(IsZoomed(window->Handle()));
  ShowWindow(window->Handle(), SW_RESTORE);  // back to the remembered normal place
  EXPECT_EQ(Outer(), (std::vector<LONG>{40, 50, 940, 550}));

  // Minimized from maximized: still maximized at the next start.
  ShowWindow(window->Handle(), SW_MAXIMIZE);
  ShowWindow(window->Handle(), SW_MINIMIZE);
  Restart();
  EXPECT_EQ(Saved(), "40,50,900,500,1");
  EXPECT_TRUE(IsZoomed(window->Handle()));
}

TEST_F(PlacementTest, APlaceOffEveryScreenComesBackVisible) {
  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
  const RECT work = primary.rcWork;
  Start();
  const SIZE d = window->DefaultOuterSize();
  WindowFixture::TearDown();
  struct Case {
    const wchar_t* saved;
    std::vector<LONG> expected;
  };
  const Case cases[] = {
      {L"5000,4000,900,500,0", {work.right - 900, work.bottom - 500, work.right, work.bottom}},
      {L"-3000,-3000,900,500,0", {work.left, work.top, work.left + 900, work.top + 500}},
      {L"100,-400,900,500,0", {100, work.top, 1000, work.top + 500}},
      {L"100,100,300,200,0", {100, 100, 100 + d.cx, 100 + d.cy}},  // never below the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Gbk(c.saved));
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Varlen", L"WindowPlacement", REG_SZ, c.saved,
                    static_cast<DWORD>((wcslen(c.saved) + 1) * sizeof(wchar_t)));
    Start();
    EXPECT_EQ(Outer(), c.expected);
    WindowFixture::TearDown();
  }
}

}  // namespace
}  // namespace varlen
