#include "win32/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "win32/control_ids.h"
#include "win32/handles_win.h"
#include "app/window_layout.h"
#include "win32/placement_win.h"
#include "win32/window_font_win.h"
#include "win32/accessible_name_win.h"

namespace varlen {
namespace {

constexpr wchar_t kClassName[] = L"VarlenMainWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;
constexpr std::string_view kUpdateCaption = "新版软件已更新，点此下载。";

struct ControlSpec {
  int id;
  const wchar_t* cls;
  const char* text;  // GBK
  int x, y, w, h;
  DWORD style;
  DWORD exStyle;
};

constexpr DWORD kLabel = SS_LEFTNOWORDWRAP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX;
constexpr DWORD kButton = BS_PUSHBUTTON;
constexpr DWORD kEdit = ES_AUTOHSCROLL;
constexpr DWORD kLink = SS_LEFTNOWORDWRAP | SS_NOTIFY;

// Places and sizes on the page, in pixels from the tab control's corner.
const ControlSpec kControls[] = {
    {ids::标签7, L"STATIC", "日期", 11, 27, 24, 24, kLabel, 0},
    {ids::编辑框8, L"EDIT", "", 48, 30, 80, 20, kEdit, WS_EX_CLIENTEDGE},
    {ids::开始id2, L"STATIC", "只提在线", 154, 25, 56, 24, kLabel, 0},
    {ids::选择框1, L"BUTTON", "", 210, 30, 16, 16, kCheck, 0},
    {ids::开始id3, L"STATIC", "消保显示", 246, 25, 48, 24, kLabel, 0},
    {ids::选择框2, L"BUTTON", "", 297, 30, 16, 16, kCheck, 0},
    {ids::开始id4, L"STATIC", "过滤商品", 334, 25, 56, 24, kLabel, 0},
    {ids::选择框4, L"BUTTON", "", 390, 30, 16, 16, kCheck, 0},
    {ids::开始id1, L"STATIC", "慢速提取", 433, 25, 51, 24, kLabel, 0},
    {ids::选择框3, L"BUTTON", "", 485, 30, 16, 16, kCheck, 0},
    {ids::继续提取, L"BUTTON", "继续提取", 539, 26, 64, 24, kButton, 0},
    {ids::停止提取, L"BUTTON", "停止提取", 639, 26, 64, 24, kButton, 0},
    {ids::开始提取, L"BUTTON", "开始提取", 731, 26, 64, 24, kButton, 0},
    {ids::标签4, L"STATIC", "批量聊天/导出", 11, 54, 80, 24, kLabel, 0},
    {ids::编辑框6, L"EDIT", "", 94, 57, 34, 18, kEdit | ES_CENTER, WS_EX_CLIENTEDGE},
    {ids::标签5, L"STATIC", "", 205, 53, 267, 24, kLabel, 0},
    // The find row (hidden until Ctrl+F), right of the status line over the list.
    {ids::查找标签, L"STATIC", "查找", 490, 57, 28, 18, kLabel, 0},
    {ids::查找框, L"EDIT", "", 520, 55, 180, 20, kEdit, WS_EX_CLIENTEDGE},
    {ids::查找结果, L"STATIC", "", 706, 57, 60, 18, kLabel, 0},
    {ids::查找关闭, L"BUTTON", "×", 772, 55, 22, 20, kButton, 0},
    {ids::超级链接框1, L"STATIC", "简单的使用说明", 0, 384, 120, 24, kLink, 0},
    {ids::超级链接框2, L"STATIC", "", 272, 384, 280, 24, kLink, 0},
    {ids::标签1, L"STATIC", "采集数量", 587, 385, 48, 24, kLabel, 0},
    {ids::编辑框7, L"EDIT", "", 637, 385, 48, 24, ES_READONLY | WS_DISABLED, 0},
    {ids::标签3, L"STATIC", "在线数量", 687, 385, 48, 24, kLabel, 0},
    {ids::编辑框3, L"EDIT", "", 738, 386, 48, 24, ES_READONLY | WS_DISABLED, 0},
};

struct BoxBinding {
  Box box;
  int id;
};
const BoxBinding kShownBoxes[] = {{Box::标签5, ids::标签5},
                                  {Box::编辑框7, ids::编辑框7},
                                  {Box::编辑框3, ids::编辑框3},
                                  {Box::编辑框8, ids::编辑框8},
                                  {Box::编辑框6, ids::编辑框6}};

struct OptionBinding {
  Option option;
  int id;
};
const OptionBinding kOptions[] = {{Option::选择框1, ids::选择框1},
                                  {Option::选择框2, ids::选择框2},
                                  {Option::选择框3, ids::选择框3},
                                  {Option::选择框4, ids::选择框4}};

// Captions of the popup menu, by MenuItem; the text after a tab is display
// only, but for 撤销删除's Ctrl+Z, which PreTranslate binds. 复制旺旺名 shows
// none: Ctrl+C copies only where the list has the keyboard.
const char* const kMenuTexts[kMenuItemCount] = {
    "进入店铺\tCtrl+A", "批量导出", "全部导出", "删除选中", "删除该天",
    "删有商品",        "删有消保", "删除离线\tCtrl+C", "清空所有\tCtrl+C", "导出表格（CSV）…",
    "恢复上次表格", "撤销删除\tCtrl+Z", "复制旺旺名"};
// The menu's order: the items that act on the selected row first (复制旺旺名
// beside 进入店铺), then the others; a separator before the table's own items.
constexpr MenuItem kMenuOrder[kMenuItemCount] = {
    MenuItem::OpenShop,       MenuItem::CopySeller,      MenuItem::ExportBatch,   MenuItem::ExportAll,
    MenuItem::DeleteSelected, MenuItem::DeleteDay,       MenuItem::DeleteWithGoods, MenuItem::DeleteProtected,
    MenuItem::DeleteOffline,  MenuItem::ClearAll,        MenuItem::ExportTable,   MenuItem::RestoreTable,
    MenuItem::UndoDeletion};

// Tab and Shift+Tab walk these, in reading order, passing over what is
// hidden or disabled (and the update notice while it has no caption).
constexpr int kTabOrder[] = {ids::编辑框8, ids::选择框1, ids::选择框2, ids::选择框4, ids::选择框3,
                             ids::编辑框6, ids::开始提取, ids::继续提取, ids::停止提取, ids::查找框,
                             ids::查找关闭, ids::超级列表框1, ids::超级链接框1, ids::超级链接框2};

// The controls that name themselves for assistive technology after the
// label beside them.
struct NamedControl {
  int id;
  const char* name;  // GBK
};
const NamedControl kAccessibleNames[] = {
    {ids::编辑框8, "日期"},     {ids::选择框1, "只提在线"}, {ids::选择框2, "消保显示"},
    {ids::选择框4, "过滤商品"}, {ids::选择框3, "慢速提取"}, {ids::编辑框6, "批量聊天/导出"},
    {ids::编辑框7, "采集数量"}, {ids::编辑框3, "在线数量"}, {ids::查找框, "查找"},
    {ids::查找关闭, "关闭查找"}, {ids::超级列表框1, "店铺采集"}};

bool IsFindControl(int id) { return id >= ids::查找标签 && id <= ids::查找关闭; }

std::wstring WindowTextOf(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(h, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

// The DPI of the monitor the window is on (per-monitor awareness), or the
// system's before Windows 10 1607.
int DpiOfWindow(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && hwnd) {
    if (const UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
  }
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// The outer size of a window of that style, without a menu bar, whose client
// area is `client` at `dpi`. Frames do not scale linearly with the DPI, so a
// scaled outer size would not give a scaled client area.
SIZE OuterSize(SIZE client, DWORD style, DWORD exStyle, int dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = reinterpret_cast<AdjustForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT rc{0, 0, client.cx, client.cy};
  // Before Windows 10 1607 frames are drawn at the system's DPI anyway.
  if (!adjustForDpi || !adjustForDpi(&rc, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    rc = {0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  }
  return {rc.right - rc.left, rc.bottom - rc.top};
}

SIZE DefaultClientSize(int dpi) { return {MulDiv(kClientWidth, dpi, 96), MulDiv(kClientHeight, dpi, 96)}; }

// The colour the tab control fills its page with (white under some themes,
// the dialog colour under others), read from a rendering of the control.
COLORREF TabPageColor(HWND tab) {
  RECT rc;
  GetClientRect(tab, &rc);
  HDC screen = GetDC(tab);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, rc.right, rc.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(tab, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
  COLORREF color = GetPixel(memory, rc.right / 2, rc.bottom / 2);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(tab, screen);
  return color == CLR_INVALID ? GetSysColor(COLOR_BTNFACE) : color;
}

// How a control follows the window when it grows: the list and the tab fill
// it, the three buttons keep to the right edge, the bottom row to the bottom.
Anchor AnchorOf(int id) {
  switch (id) {
    case ids::继续提取:
    case ids::停止提取:
    case ids::开始提取:
    case ids::查找标签:
    case ids::查找框:
    case ids::查找结果:
    case ids::查找关闭:
      return Anchor::Right;
    case ids::超级链接框1:
    case ids::超级链接框2:
    case ids::标签1:
    case ids::编辑框7:
    case ids::标签3:
    case ids::编辑框3:
      return Anchor::Bottom;
    case ids::超级列表框1:
    case ids::Tab:
      return Anchor::Fill;
    default:
      return Anchor::Fixed;
  }
}

}  // namespace

bool RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(instance, kClassName, &wc)) return true;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MainWindow::Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  // The icon's own images at the sizes the title bar and Alt+Tab ask for.
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_SHARED));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  return RegisterClassExW(&wc) != 0;
}

MainWindow::MainWindow(Application& app) : app_(app) {}

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (menuBar_) DestroyMenu(menuBar_);
  if (font_) DeleteObject(font_);
  if (linkFont_) DeleteObject(linkFont_);
  if (pageBrush_) DeleteObject(pageBrush_);
}

HWND MainWindow::Create(HINSTANCE instance, int show) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  if (!RegisterMainWindowClass(instance)) return nullptr;
  // Centred at the default size on the first start, then where the user
  // left it, never smaller than the default size.
  const std::optional<WindowPlacement> saved = LoadPlacement(app_.Platform().shell);
  auto placeFor = [&saved](int dpi) {
    const SIZE least = OuterSize(DefaultClientSize(dpi), kWindowStyle, kWindowExStyle, dpi);
    if (saved) return FitOnScreens(saved->normal, MonitorWorkAreas(), least.cx, least.cy);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - least.cx) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - least.cy) / 2;
    return ScreenRect{x, y, x + least.cx, y + least.cy};
  };
  const int systemDpi = DpiOfWindow(nullptr);
  ScreenRect place = placeFor(systemDpi);
  CreateWindowExW(kWindowExStyle, kClassName, Wide(kWindowCaption).c_str(), kWindowStyle, place.left, place.top,
                  place.Width(), place.Height(), nullptr, nullptr, instance, this);
  if (hwnd_ && dpi_ != systemDpi) {
    // Opened on a screen of another DPI, which the controls are laid out
    // for: sized for it too, before it is shown.
    place = placeFor(dpi_);
    SetWindowPos(hwnd_, nullptr, place.left, place.top, place.Width(), place.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (hwnd_) {
    GetWindowRect(hwnd_, &normalRect_);
    // A start minimized by the shortcut stays minimized.
    const bool plain = show == SW_SHOWNORMAL || show == SW_SHOWDEFAULT || show == SW_SHOW;
    ShowWindow(hwnd_, saved && saved->maximized && plain ? SW_SHOWMAXIMIZED : show);
    UpdateWindow(hwnd_);
  }
  return hwnd_;
}

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  MainWindow* self = nullptr;
  if (msg == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    return self->OnMessage(msg, wp, lp);
  } catch (...) {
    // Nothing may unwind through the system's frames.
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT MainWindow::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (taskbar_.HandleMessage(msg)) return 0;
  switch (msg) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lp));
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(ColorStatic(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp)));
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wp) == Control(ids::超级链接框1) ||
          (reinterpret_cast<HWND>(wp) == Control(ids::超级链接框2) && app_.State().IsUpdateNoticeShown())) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED && Control(ids::Tab)) {
        LayOut();
        // The tab page is drawn again where controls moved off it (they would
        // leave their old pictures there); the page clips the controls, and
        // only those that moved or grew draw themselves again, so the list's
        // rows and the labels do not flicker while the edges are dragged. The
        // list's header is drawn again too: it would keep the edge of its old
        // width.
        RedrawWindow(Control(ids::Tab), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
        InvalidateRect(reinterpret_cast<HWND>(SendMessageW(Control(ids::超级列表框1), LVM_GETHEADER, 0, 0)), nullptr,
                       TRUE);
      }
      break;
    case WM_GETMINMAXINFO: {
      // Never smaller than the default size at the window's DPI.
      const SIZE least = DefaultOuterSize();
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: re-lay at the new scale inside the
      // rectangle the system suggests. That rectangle scales the old one and
      // may fall a pixel or a frame's growth short of the default size; the
      // new DPI is taken first, so WM_GETMINMAXINFO keeps the size up to it.
      ApplyDpi(LOWORD(wp));
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_WINDOWPOSCHANGED:
      if (!IsIconic(hwnd_) && !IsZoomed(hwnd_)) GetWindowRect(hwnd_, &normalRect_);
      break;
    case ids::kRefreshMessage:
      if (wp != ids::kRefreshAtOnce) {
        // Workers post no more while a refresh is pending, timer or not.
        const ULONGLONG since = GetTickCount64() - lastRefresh_;
        if (since < ids::kRefreshGapMs) {
          SetTimer(hwnd_, ids::kRefreshTimer, static_cast<UINT>(ids::kRefreshGapMs - since), nullptr);
          refreshTimerSet_ = true;
          return 0;
        }
      }
      RefreshPosted();
      return 0;
    case WM_TIMER:
      if (wp != ids::kRefreshTimer && wp != ids::kListCountTimer) break;
      KillTimer(hwnd_, wp);
      (wp == ids::kRefreshTimer ? refreshTimerSet_ : countTimerSet_) = false;
      RefreshPosted();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void MainWindow::CreateControls() {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE));

  // The tab control fills the client area; the page's controls sit on top of it.
  // Controls are created empty; ApplyDpi places them and sets their fonts.
  HWND tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                             0, 0, hwnd_, reinterpret_cast<HMENU>(ids::Tab), instance, nullptr);
  std::wstring tabTitle = Wide("店铺采集");
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = tabTitle.data();
  SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));

  for (const ControlSpec& c : kControls)
    CreateWindowExW(c.exStyle, c.cls, Wide(c.text).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | c.style, 0, 0, 0,
                    0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
  ShowWindow(Control(ids::标签3), SW_HIDE);
  for (const ControlSpec& c : kControls)
    if (IsFindControl(c.id)) ShowWindow(Control(c.id), SW_HIDE);
  SetWindowSubclass(Control(ids::编辑框6), &MainWindow::BatchBoxProc, 1, 0);
  for (int id : {ids::选择框1, ids::选择框2, ids::选择框4, ids::选择框3, ids::超级链接框1, ids::超级链接框2})
    SetWindowSubclass(Control(id), &MainWindow::FocusFrameProc, 2, 0);

  list_.Create(hwnd_, instance, ids::超级列表框1);
  ApplyDpi(DpiOfWindow(hwnd_));
  SetWindowPos(tab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  pageColor_ = TabPageColor(tab);
  pageBrush_ = CreateSolidBrush(pageColor_);

  // "菜单": never a menu bar, only popped up over the list.
  menuBar_ = CreateMenu();
  HMENU popup = CreatePopupMenu();
  for (MenuItem item : kMenuOrder) {
    const int i = static_cast<int>(item);
    if (item == MenuItem::ExportTable) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING, ids::kMenuBase + i, Wide(kMenuTexts[i]).c_str());
  }
  AppendMenuW(menuBar_, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), Wide("菜单").c_str());
  for (const NamedControl& n : kAccessibleNames) GiveAccessibleName(Control(n.id), Wide(n.name));
}

void MainWindow::ApplyDpi(int dpi) {
  const int before = dpi_;
  dpi_ = dpi;
  HFONT oldFont = font_, oldLinkFont = linkFont_;
  font_ = WindowFont(dpi_, false);
  linkFont_ = WindowFont(dpi_, true);
  LayOut();
  auto setFont = [&](int id, HFONT font) {
    SendMessageW(Control(id), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  };
  setFont(ids::Tab, font_);
  for (const ControlSpec& c : kControls) {
    const bool link = c.id == ids::超级链接框1 || c.id == ids::超级链接框2;
    setFont(c.id, link ? linkFont_ : font_);
  }
  list_.ApplyDpi(font_, before, dpi_);
  if (oldFont) DeleteObject(oldFont);
  if (oldLinkFont) DeleteObject(oldLinkFont);
}

SIZE MainWindow::DefaultOuterSize() const {
  return OuterSize(DefaultClientSize(dpi_), static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)),
                   static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)), dpi_);
}

void MainWindow::LayOut() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const SIZE base = DefaultClientSize(dpi_);
  const int grownX = Growth(client.right, base.cx);
  const int grownY = Growth(client.bottom, base.cy);
  struct Placed {
    HWND control;
    LayoutBox box;
    UINT flags;
  };
  std::vector<Placed> placed;
  placed.reserve(std::size(kControls) + 2);
  auto place = [&](int id, int x, int y, int w, int h) {
    const Anchor anchor = AnchorOf(id);
    // A control that moves is drawn anew where it goes: moved in one batch,
    // the copied picture of one could be taken from where another now stands.
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (anchor == Anchor::Fill ? 0 : SWP_NOCOPYBITS);
    placed.push_back({Control(id), Anchored({Scale(x), Scale(y), Scale(w), Scale(h)}, anchor, grownX, grownY), flags});
  };
  place(ids::Tab, 0, 0, 821, 416);
  for (const ControlSpec& c : kControls) place(c.id, c.x, c.y, c.w, c.h);
  place(ids::超级列表框1, 0, 80, 815, 304);
  // Every control moves in one step, so a live resize redraws the window
  // once, not once a control. Without the resources for it (the batch is
  // then lost), they move one by one.
  HDWP batch = BeginDeferWindowPos(static_cast<int>(placed.size()));
  for (const Placed& p : placed) {
    if (!batch) break;
    batch = DeferWindowPos(batch, p.control, nullptr, p.box.x, p.box.y, p.box.w, p.box.h, p.flags);
  }
  if (batch && EndDeferWindowPos(batch)) return;
  for (const Placed& p : placed) SetWindowPos(p.control, nullptr, p.box.x, p.box.y, p.box.w, p.box.h, p.flags);
}

void MainWindow::OnCreate() {
  CreateControls();
  taskbar_.Attach(hwnd_);
  app_.Progress().SetPort(&taskbar_);
  target_->hwnd = hwnd_;
  auto notify = [target = target_] {
    HWND h = target->hwnd.load();
    if (h && !target->pending.exchange(true)) PostMessageW(h, ids::kRefreshMessage, 0, 0);
  };
  app_.Table().Changed().SetListener(notify);
  // A run begun or ended shows at once, its last rows and status with it; a
  // refresh pending on its timer would keep them for up to kRefreshGapMs.
  // With such a message already posted, the change goes the usual way too.
  app_.State().Changed().SetListener([target = target_, &state = app_.State(), notify] {
    HWND h = target->hwnd.load();
    if (h && state.IsStartEnabled() != target->startShown.load() && !target->atOnce.exchange(true)) {
      PostMessageW(h, ids::kRefreshMessage, ids::kRefreshAtOnce, 0);
      return;
    }
    notify();
  });
  // The keyboard's focus is always drawn, not only after a first key.
  SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  app_.InitMainWindow();
  Refresh();
}

void MainWindow::OnDestroy() {
  app_.Progress().SetPort(nullptr);
  taskbar_.Detach();
  app_.ShutDownMainWindow([this] { return PlacementOf(hwnd_, normalRect_); });
  target_->hwnd = nullptr;
  app_.Table().Changed().SetListener(nullptr);
  app_.State().Changed().SetListener(nullptr);
  PostQuitMessage(0);
}

void MainWindow::ShutDownForExit() {
  app_.ShutDownMainWindow([this] { return PlacementOf(hwnd_, normalRect_); });
}

bool MainWindow::PreTranslate(const MSG& msg) {
  // With no control focused (a clicked "开始提取" is disabled under the mouse)
  // keys reach the active window as WM_SYSKEYDOWN, Alt not held (bit 29).
  const bool down = msg.message == WM_KEYDOWN || (msg.message == WM_SYSKEYDOWN && !(msg.lParam & (1 << 29)));
  const bool up = msg.message == WM_KEYUP || (msg.message == WM_SYSKEYUP && !(msg.lParam & (1 << 29)));
  if (!hwnd_ || !(down || up)) return false;
  if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
  const bool inList = msg.hwnd == list_.Handle();
  const bool inFind = msg.hwnd == Control(ids::查找框) || msg.hwnd == Control(ids::查找关闭);
  // The menu keys open the menu at the selected row; their key-up is
  // swallowed too, or the list would ask for the menu a second time.
  const bool menuKey = inList && ((msg.wParam == VK_APPS && !shift) || (msg.wParam == VK_F10 && shift)) && !ctrl;
  if (up) return menuKey;
  if (menuKey) {
    ShowListMenu(list_.MenuPoint(dpi_), false);
    return true;
  }
  switch (msg.wParam) {
    case VK_ESCAPE:
      // In the find row Esc closes the find row; anywhere else the window.
      if (findOpen_ && inFind) {
        CloseFind();
      } else {
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      }
      return true;
    case VK_TAB:
      if (ctrl || alt) return false;
      MoveFocus(shift);
      return true;
    case VK_F3:
      if (ctrl || alt) return false;
      FindNext(!shift);
      return true;
    case VK_RETURN:
      if (msg.hwnd == Control(ids::查找框)) {
        FindNext(!shift);
        return true;
      }
      [[fallthrough]];
    case VK_SPACE:
      if (msg.hwnd == Control(ids::超级链接框1) || msg.hwnd == Control(ids::超级链接框2)) {
        OnCommand(GetDlgCtrlID(msg.hwnd), STN_CLICKED);
        return true;
      }
      // Enter presses a focused button, as in a dialog; Space does by itself.
      if (msg.wParam == VK_RETURN && !ctrl && !alt &&
          (SendMessageW(msg.hwnd, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)) {
        SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        return true;
      }
      return false;
    case VK_DELETE:
      // 删除选中, as the menu runs it (so an undo can put the row back).
      if (!inList || ctrl || shift || alt) return false;
      RunMenuItem(MenuItem::DeleteSelected);
      return true;
    case 'F':
      if (!ctrl || shift || alt) return false;
      OpenFind();
      return true;
    case 'C':
      // In the edit boxes Ctrl+C stays their own copy.
      if (!inList || !ctrl || shift || alt) return false;
      RunMenuItem(MenuItem::CopySeller);
      return true;
    case 'Z':
      // Ctrl+Z undoes the last deletion; in the edit boxes it stays their
      // own undo of typing.
      if (!ctrl || shift || alt || msg.hwnd == Control(ids::编辑框8) || msg.hwnd == Control(ids::编辑框6) ||
          msg.hwnd == Control(ids::查找框))
        return false;
      app_.RunMenuCommand(MenuItem::UndoDeletion);
      return true;
  }
  return false;
}

// A menu item chosen, or its key pressed: only while the menu would offer it.
void MainWindow::RunMenuItem(MenuItem item) {
  if (!app_.IsMenuItemEnabled(item)) return;
  if (item == MenuItem::CopySeller) {
    list_.CopySelected(hwnd_);
    return;
  }
  app_.RunMenuCommand(item);
}

void MainWindow::MoveFocus(bool back) {
  std::vector<HWND> stops;
  for (int id : kTabOrder) {
    HWND h = Control(id);
    if (!h || !IsWindowVisible(h) || !IsWindowEnabled(h)) continue;
    if (id == ids::超级链接框2 && !app_.State().IsUpdateNoticeShown()) continue;
    stops.push_back(h);
  }
  if (stops.empty()) return;
  HWND focus = GetFocus();
  const auto at = std::find(stops.begin(), stops.end(), focus);
  const int n = static_cast<int>(stops.size());
  int next = back ? n - 1 : 0;
  if (at != stops.end()) next = (static_cast<int>(at - stops.begin()) + (back ? n - 1 : 1)) % n;
  HWND target = stops[static_cast<size_t>(next)];
  SetFocus(target);
  // An edit box entered by Tab has its text selected, as in a dialog.
  if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
}

void MainWindow::OpenFind() {
  if (!findOpen_) {
    findOpen_ = true;
    for (const ControlSpec& c : kControls)
      if (IsFindControl(c.id)) ShowWindow(Control(c.id), SW_SHOWNA);
  }
  HWND box = Control(ids::查找框);
  SetFocus(box);
  SendMessageW(box, EM_SETSEL, 0, -1);
}

void MainWindow::CloseFind() {
  findOpen_ = false;
  for (const ControlSpec& c : kControls)
    if (IsFindControl(c.id)) ShowWindow(Control(c.id), SW_HIDE);
  // The list gets the keyboard on the row found, so Ctrl+C copies it.
  SetFocus(list_.Handle());
}

void MainWindow::FindNext(bool forward) {
  const std::wstring typed = WindowTextOf(Control(ids::查找框));
  if (!findOpen_ || typed.empty()) {
    OpenFind();
    if (typed.empty()) return;
  }
  // A character outside GBK is in no cell: it would come back as "?".
  const std::string gbk = Gbk(typed);
  const bool found = Wide(gbk) == typed && list_.FindNext(gbk, forward);
  SetText(ids::查找结果, found ? "" : kNotFound);
}

// Check boxes without a caption and the links draw no focus of their own
// that a user could see: a dotted frame shows which has the keyboard.
LRESULT CALLBACK MainWindow::FocusFrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case BM_SETCHECK:
    case BM_SETSTATE:
    case WM_KEYUP:
    case WM_LBUTTONUP:
      // These may draw the control outside WM_PAINT, over the frame.
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_PAINT:
      if (GetFocus() == hwnd) {
        RECT frame;
        GetClientRect(hwnd, &frame);
        HDC dc = GetDC(hwnd);
        const std::wstring text = WindowTextOf(hwnd);
        if (!text.empty()) {
          // A link: around its text.
          HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
          SIZE size{};
          GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
          SelectObject(dc, old);
          frame.right = std::min<LONG>(frame.right, size.cx + 2);
          frame.bottom = std::min<LONG>(frame.bottom, size.cy + 2);
        }
        DrawFocusRect(dc, &frame);
        ReleaseDC(hwnd, dc);
      }
      break;
  }
  return result;
}

LRESULT CALLBACK MainWindow::BatchBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                          DWORD_PTR) {
  // Typed characters other than digits and "-" are ignored; control keys work.
  if (msg == WM_CHAR && wp >= 0x20 && !IsBatchKeyAccepted(static_cast<char16_t>(wp))) return 0;
  return DefSubclassProc(hwnd, msg, wp, lp);
}

void MainWindow::OnCommand(int id, int code) {
  if (id >= ids::kMenuBase && id < ids::kMenuBase + kMenuItemCount) {
    const auto item = static_cast<MenuItem>(id - ids::kMenuBase);
    if (item == MenuItem::CopySeller)
      RunMenuItem(item);
    else
      app_.RunMenuCommand(item);
    return;
  }
  switch (id) {
    case ids::开始提取:
      if (code == BN_CLICKED) app_.StartExtraction();
      break;
    case ids::停止提取:
      if (code == BN_CLICKED) app_.StopExtraction();
      break;
    case ids::继续提取:
      if (code == BN_CLICKED) app_.ContinueExtraction();
      break;
    case ids::超级链接框1:
      if (code == STN_CLICKED) app_.OpenHelpPage();
      break;
    case ids::超级链接框2:
      if (code == STN_CLICKED) app_.OpenUpdateLink();
      break;
    case ids::查找框:
      if (code == EN_CHANGE) SetText(ids::查找结果, "");
      break;
    case ids::查找关闭:
      if (code == BN_CLICKED) CloseFind();
      break;
    case ids::编辑框8:
    case ids::编辑框6:
      if (code == EN_CHANGE) {
        const Box box = id == ids::编辑框8 ? Box::编辑框8 : Box::编辑框6;
        app_.State().SetText(box, Gbk(WindowTextOf(Control(id))));
      } else if (code == EN_KILLFOCUS && id == ids::编辑框6) {
        app_.NormaliseBatchBox();
      }
      break;
    default:
      for (const OptionBinding& o : kOptions)
        if (o.id == id && code == BN_CLICKED)
          app_.State().SetTicked(o.option, SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED);
  }
}

LRESULT MainWindow::OnNotify(NMHDR* header) {
  if (header->idFrom != static_cast<UINT_PTR>(ids::超级列表框1)) return 0;
  LRESULT answer = 0;
  if (list_.OnNotify(header, answer)) return answer;
  switch (header->code) {
    case LVN_COLUMNCLICK:
      app_.OnHeaderClicked(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      return 0;
    case NM_DBLCLK:
      list_.SyncSelectionToModel();
      app_.ChatWithSellers();
      return 0;
    case NM_RCLICK: {
      list_.SyncSelectionToModel();
      POINT at;
      GetCursorPos(&at);
      ShowListMenu({at.x + Scale(3), at.y + Scale(3)}, true);
      return 0;
    }
  }
  // Everything else takes the default answer: 0 lets the list go on as it
  // does by itself (LVN_ITEMCHANGING allows the change, NM_CUSTOMDRAW is
  // CDRF_DODEFAULT, LVN_BEGINLABELEDIT never comes without LVS_EDITLABELS,
  // LVN_INCREMENTALSEARCHW leaves the search to the control, which then
  // asks LVN_ODFINDITEMW; LVN_ODCACHEHINT and LVN_ODSTATECHANGED ignore it).
  return DefWindowProcW(hwnd_, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

void MainWindow::ShowListMenu(POINT at, bool mouse) {
  HMENU popup = ListMenu();
  for (int i = 0; i < kMenuItemCount; ++i)
    EnableMenuItem(popup, ids::kMenuBase + i,
                   MF_BYCOMMAND | (app_.IsMenuItemEnabled(static_cast<MenuItem>(i)) ? MF_ENABLED : MF_GRAYED));
  lastMenuAt_ = at;
  ++menuShown_;
  SetForegroundWindow(hwnd_);
  TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN | (mouse ? TPM_RIGHTBUTTON : 0), at.x, at.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
}

void MainWindow::SetText(int id, std::string_view gbk) {
  HWND h = Control(id);
  const std::wstring wanted = Wide(gbk);
  if (WindowTextOf(h) != wanted) SetWindowTextW(h, wanted.c_str());
}

// A refresh asked for by the models: whatever is pending or posted is done
// by it (a posted message a box's modal loop dropped included).
void MainWindow::RefreshPosted() {
  target_->pending = false;
  target_->atOnce = false;
  if (refreshTimerSet_) {
    KillTimer(hwnd_, ids::kRefreshTimer);
    refreshTimerSet_ = false;
  }
  lastRefresh_ = GetTickCount64();
  Refresh();
}

void MainWindow::Refresh() {
  if (!hwnd_) return;
  const WindowView v = app_.State().Snapshot();
  target_->startShown = v.startEnabled;
  for (const BoxBinding& b : kShownBoxes) SetText(b.id, v.boxes[static_cast<int>(b.box)]);
  for (const OptionBinding& o : kOptions) {
    const WPARAM want = v.options[static_cast<int>(o.option)] ? BST_CHECKED : BST_UNCHECKED;
    if (static_cast<WPARAM>(SendMessageW(Control(o.id), BM_GETCHECK, 0, 0)) != want)
      SendMessageW(Control(o.id), BM_SETCHECK, want, 0);
  }
  ShowWindow(Control(ids::标签3), v.onlineLabelVisible ? SW_SHOWNA : SW_HIDE);
  SetText(ids::开始提取, v.startCaption);
  EnableWindow(Control(ids::开始提取), v.startEnabled);
  SetText(ids::超级链接框2, v.updateNoticeShown ? kUpdateCaption : "");
  ShowContactLogTrouble(v);
  ShowTableTrouble(v);

  // Rows the list left unlisted are listed by the next refresh once due, or
  // by the list's timer when none comes.
  if (const int due = list_.Refresh(dpi_, !v.startEnabled); due > 0 && !countTimerSet_) {
    SetTimer(hwnd_, ids::kListCountTimer, static_cast<UINT>(due), nullptr);
    countTimerSet_ = true;
  }
}

// Failed contact-log writes: one message box a run, the title marked while
// they last.
void MainWindow::ShowContactLogTrouble(const WindowView& v) {
  const std::wstring title = Wide(WindowTitle(kWindowCaption, v));
  if (WindowTextOf(hwnd_) != title) SetWindowTextW(hwnd_, title.c_str());
  if (v.contactLogAlerts <= contactLogAlertsShown_) return;
  contactLogAlertsShown_ = v.contactLogAlerts;
  MessageBoxW(hwnd_, Wide(kContactLogUnwritableAlert).c_str(), Wide(kWindowCaption).c_str(),
              MB_OK | MB_ICONWARNING);
  RefreshAfterBox();
}

// A box's modal loop that was ended from another thread drops the message
// that wakes it (Wine does): were it the pending refresh, the window would
// never refresh again. So one more is asked for.
void MainWindow::RefreshAfterBox() {
  target_->pending = true;
  PostMessageW(hwnd_, ids::kRefreshMessage, 0, 0);
}

// The table not kept: one message box a run (the title is marked meanwhile);
// then the start-up question about the table the last run left.
void MainWindow::ShowTableTrouble(const WindowView& v) {
  if (v.tableAlerts > tableAlertsShown_) {
    tableAlertsShown_ = v.tableAlerts;
    const std::wstring text = Wide(kTableUnsavedAlertHead) + WidePath(v.tableFolder) + Wide(kTableUnsavedAlertTail);
    MessageBoxW(hwnd_, text.c_str(), Wide(kWindowCaption).c_str(), MB_OK | MB_ICONWARNING);
    RefreshAfterBox();
  }
  if (v.restoreQuestions > restoreQuestionsShown_) {
    restoreQuestionsShown_ = v.restoreQuestions;
    const int answer = MessageBoxW(hwnd_, Wide(RestoreQuestion(v.restoreRows)).c_str(), Wide(kWindowCaption).c_str(),
                                   MB_YESNO | MB_ICONQUESTION);
    RefreshAfterBox();
    app_.AnswerRestoreQuestion(answer == IDYES);
  }
}

HBRUSH MainWindow::ColorStatic(HDC dc, HWND control) {
  const bool link = control == Control(ids::超级链接框1) || control == Control(ids::超级链接框2);
  SetTextColor(dc, link ? RGB(0, 0, 204) : GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, pageColor_);
  return pageBrush_;
}

}  // namespace varlen
