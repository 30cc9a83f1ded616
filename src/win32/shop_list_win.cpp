#include "win32/shop_list_win.h"

#include <windowsx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/row_search.h"
#include "win32/control_ids.h"
#include "win32/handles_win.h"

namespace varlen {

HWND ShopListView::Create(HWND parent, HINSTANCE instance, int id) {
  list_ = CreateWindowExW(
      WS_EX_STATICEDGE, WC_LISTVIEWW, L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
      0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  if (list_) SetWindowSubclass(list_, &ShopListView::ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
  return list_;
}

// Wine's virtual list clears a selection by visiting every row: each key that
// moved the selection, each click on another row took half a second with a
// million rows. With the one selected row cleared first by its index, the
// list has nothing to clear, and the move is as quick as on Windows.
LRESULT CALLBACK ShopListView::ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
  auto& view = *reinterpret_cast<ShopListView*>(self);
  switch (msg) {
    case WM_KEYDOWN:
      if (GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0 && view.MoveByKey(static_cast<UINT>(wp))) return 0;
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: {
      LVHITTESTINFO hit{};
      hit.pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const int row = static_cast<int>(SendMessageW(hwnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      view.ClearSelectionExcept(row);
      break;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &ShopListView::ListProc, 1);
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// The arrows, Home, End and the page keys, as a report list moves its one
// selected row: a page key first goes to the last (first) row in view, then
// a page further. Shift moves the same in a list of one selected row.
bool ShopListView::MoveByKey(UINT key) {
  // Rows appended and not yet listed count too: End goes to the last one.
  if (table_.RowCount() > listedRows_) ListAllRows(table_.RowCount());
  const int rows = static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
  if (rows <= 0) return false;
  const int current = ViewSelectedRow();
  const int page = std::max(1, static_cast<int>(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0)));
  const int top = static_cast<int>(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
  int target;
  switch (key) {
    case VK_HOME: target = 0; break;
    case VK_END: target = rows - 1; break;
    case VK_UP: target = current < 0 ? 0 : current - 1; break;
    case VK_DOWN: target = current < 0 ? 0 : current + 1; break;
    case VK_NEXT: {
      const int bottom = top + page - 1;
      target = current < bottom ? bottom : current + page;
      break;
    }
    case VK_PRIOR: target = current > top ? top : current - page; break;
    default: return false;
  }
  SelectRow(std::clamp(target, 0, rows - 1));
  return true;
}

void ShopListView::ClearSelectionExcept(int row) {
  const int current = ViewSelectedRow();
  if (current < 0 || current == row) return;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED;
  SendMessageW(list_, LVM_SETITEMSTATE, current, reinterpret_cast<LPARAM>(&state));
}

// One row selected, focused and in view; the list tells of the change as for
// its own keys, and the table follows.
void ShopListView::SelectRow(int row) {
  ClearSelectionExcept(row);
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
  SendMessageW(list_, LVM_SETSELECTIONMARK, 0, row);
  viewSelected_ = row;
  SendMessageW(list_, LVM_ENSUREVISIBLE, row, FALSE);
}

bool ShopListView::OnNotify(const NMHDR* header, LRESULT& result) {
  result = 0;
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header));
      if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
        const std::wstring text = Wide(table_.GetCell(info->item.iItem, info->item.iSubItem));
        const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(info->item.cchTextMax) - 1);
        text.copy(info->item.pszText, n);
        info->item.pszText[n] = L'\0';
      }
      return true;
    }
    case LVN_ITEMCHANGED: {
      // The row being selected: the list sets its selection mark only after telling.
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
      if (change->iItem >= 0 && (change->uChanged & LVIF_STATE) && (change->uNewState & LVIS_SELECTED))
        viewSelected_ = change->iItem;
      if (!syncingSelection_) SyncSelectionToModel();
      return true;
    }
    case LVN_ODFINDITEMW:
      // Type-ahead in the virtual list: the row found, or -1 to keep the selection.
      result = FindRow(*reinterpret_cast<const NMLVFINDITEMW*>(header));
      if (result >= 0) ClearSelectionExcept(static_cast<int>(result));
      return true;
  }
  return false;
}

// As a list-view searches its first column (序号): from the row after iStart,
// wrapping round; by prefix with LVFI_PARTIAL, else the whole text; case
// does not matter.
LRESULT ShopListView::FindRow(const NMLVFINDITEMW& find) const {
  const LVFINDINFOW& what = find.lvfi;
  if (!(what.flags & (LVFI_STRING | LVFI_PARTIAL)) || !what.psz || !what.psz[0]) return -1;
  const std::wstring wanted = what.psz;
  const int rows = table_.RowCount();
  const int first = find.iStart >= 0 && find.iStart < rows ? find.iStart + 1 : 0;
  for (int k = 0; k < rows; ++k) {
    const int row = (first + k) % rows;
    const std::wstring cell = Wide(table_.GetCell(row, ColSeq));
    const bool match = (what.flags & LVFI_PARTIAL)
                           ? cell.size() >= wanted.size() && _wcsnicmp(cell.c_str(), wanted.c_str(), wanted.size()) == 0
                           : _wcsicmp(cell.c_str(), wanted.c_str()) == 0;
    if (match) return row;
  }
  return -1;
}

void ShopListView::SyncSelectionToModel() {
  const int selected = ViewSelectedRow();
  if (selected != table_.SelectedRow()) table_.SelectRow(selected);
}

// The list's one selected row, or -1. LVM_GETNEXTITEM from the top asks every
// row above the selected one (Wine's virtual list does, one by one): with a
// million rows and the last one selected, each call took a good part of a
// second, at every selection change and every refresh. So the row known
// selected before and the selection mark are tried first.
int ShopListView::ViewSelectedRow() {
  if (SendMessageW(list_, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return viewSelected_ = -1;
  const int rows = static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
  for (const int candidate : {viewSelected_, static_cast<int>(SendMessageW(list_, LVM_GETSELECTIONMARK, 0, 0))}) {
    if (candidate >= 0 && candidate < rows &&
        (SendMessageW(list_, LVM_GETITEMSTATE, candidate, LVIS_SELECTED) & LVIS_SELECTED))
      return viewSelected_ = candidate;
  }
  return viewSelected_ = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ShopListView::SyncColumns(int dpi) {
  HWND headerCtl = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
  const std::vector<ColumnInfo> columns = table_.Columns();
  int existing = static_cast<int>(SendMessageW(headerCtl, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < static_cast<int>(columns.size()) && i < kColumnCount; ++i) {
    if (i >= existing) {
      std::wstring title = Wide(columns[i].title);
      LVCOLUMNW col{};
      col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
      col.fmt = LVCFMT_LEFT;
      col.cx = MulDiv(columns[i].width, dpi, 96);
      col.pszText = title.data();
      col.iSubItem = i;
      SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
      appliedWidthSets_[i] = columns[i].widthSets;
      ++existing;
    } else if (appliedWidthSets_[i] != columns[i].widthSets) {
      // Every width the program sets is applied, even one equal to the last:
      // it overrides a width dragged by hand. Other refreshes leave a drag.
      SendMessageW(list_, LVM_SETCOLUMNWIDTH, i, MulDiv(columns[i].width, dpi, 96));
      appliedWidthSets_[i] = columns[i].widthSets;
    }
  }
}

// Rows appended below the view change nothing in the list but its scroll
// bar, which Wine's list redraws at each count (some milliseconds of the
// window's thread, most of its work while a big listing streams in). While a
// run goes on such rows are counted kListCountGapMs after the first of them
// came, so at most every kListCountGapMs; rows that come into view, a shrunk
// or altered table, a selected row beyond the count and the end of the run
// are listed at once.
int ShopListView::Refresh(int dpi, bool rowsStreaming) {
  SyncColumns(dpi);
  // Read before the count: a change after it is drawn by the next refresh.
  const std::uint64_t alterations = table_.Alterations();
  const int rows = table_.RowCount();
  const int shownRows = listedRows_;
  const int modelSelected = table_.SelectedRow();
  int countDue = 0;
  if (rows != listedRows_) {
    const ULONGLONG now = GetTickCount64();
    if (rowsStreaming && shownRows >= 0 && rows > shownRows && alterations == shownAlterations_ &&
        modelSelected < shownRows && !IsInView(shownRows)) {
      if (countDueAt_ == 0) countDueAt_ = now + ids::kListCountGapMs;
      if (now < countDueAt_) countDue = static_cast<int>(countDueAt_ - now);
    }
    if (countDue == 0) ListAllRows(rows);
  }
  const int viewSelected = ViewSelectedRow();
  if (modelSelected != viewSelected) {
    syncingSelection_ = true;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    // By its index: clearing "every row" visits every row in Wine's list.
    if (viewSelected >= 0) SendMessageW(list_, LVM_SETITEMSTATE, viewSelected, reinterpret_cast<LPARAM>(&state));
    if (modelSelected >= 0) {
      state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list_, LVM_SETITEMSTATE, modelSelected, reinterpret_cast<LPARAM>(&state));
    }
    viewSelected_ = modelSelected;
    syncingSelection_ = false;
  }
  // The list is drawn again only when rows it shows may have changed. Rows
  // that merely came at the end are drawn by the list itself where they are
  // in view (LVSICF_NOINVALIDATEALL), so a long extraction does not repaint
  // every shown row at each refresh.
  if (alterations != shownAlterations_ || shownRows < 0) {
    shownAlterations_ = alterations;
    InvalidateRect(list_, nullptr, FALSE);
  }
  return countDue;
}

// Whether the list's row `row` is (even partly) in view, were it listed.
bool ShopListView::IsInView(int row) const {
  const int top = static_cast<int>(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
  const int page = static_cast<int>(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
  return row <= top + page;
}

void ShopListView::ListAllRows(int rows) {
  countDueAt_ = 0;
  if (rows == listedRows_) return;
  SendMessageW(list_, LVM_SETITEMCOUNT, rows, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  listedRows_ = rows;
}

void ShopListView::ApplyDpi(HFONT font, int before, int dpi) {
  // The list's font also sets its header's and, with it, the row height.
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  HWND header = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < columns; ++i) {
    const int width = static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, i, 0));
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, i, MulDiv(width, dpi, before));
  }
}

bool ShopListView::FindNext(std::string_view gbk, bool forward) {
  const int row = FindMatchingRow(table_, gbk, table_.SelectedRow(), forward);
  if (row < 0) return false;
  ShowRow(row);
  return true;
}

void ShopListView::ShowRow(int row) {
  table_.SelectRow(row);
  syncingSelection_ = true;
  ClearSelectionExcept(row);
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // A row a worker appended since the last refresh is counted first.
  ListAllRows(table_.RowCount());
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
  SendMessageW(list_, LVM_SETSELECTIONMARK, 0, row);
  viewSelected_ = row;
  syncingSelection_ = false;
  SendMessageW(list_, LVM_ENSUREVISIBLE, row, FALSE);
}

bool ShopListView::CopySelected(HWND owner) const {
  const Text names = SellersToCopy(table_);
  if (table_.SelectedRow() < 0) return false;
  const std::wstring text = Wide(names);
  // Another program may hold the clipboard for a moment.
  bool opened = false;
  for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(owner)); ++attempt) Sleep(20);
  if (!opened) return false;
  bool copied = false;
  if (EmptyClipboard()) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* p = GlobalLock(memory)) {
        std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(p));
        GlobalUnlock(memory);
        copied = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      if (!copied) GlobalFree(memory);  // the clipboard owns it only once set
    }
  }
  CloseClipboard();
  return copied;
}

POINT ShopListView::MenuPoint(int dpi) {
  const int row = table_.SelectedRow();
  POINT at{MulDiv(3, dpi, 96), MulDiv(3, dpi, 96)};
  RECT header{};
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0)), &header);
  at.y += header.bottom - header.top;
  if (row >= 0) {
    SendMessageW(list_, LVM_ENSUREVISIBLE, row, FALSE);
    RECT rc{};
    rc.left = LVIR_BOUNDS;
    if (SendMessageW(list_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rc))) {
      // Past the row's number, at the middle of the row.
      at = {rc.left + static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, ColSeq, 0)), (rc.top + rc.bottom) / 2};
    }
  }
  ClientToScreen(list_, &at);
  return at;
}

}  // namespace varlen
