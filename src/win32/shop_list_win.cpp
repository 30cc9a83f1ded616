#include "win32/shop_list_win.h"

#include <algorithm>
#include <string>
#include <vector>

#include "model/row_search.h"
#include "win32/handles_win.h"

namespace varlen {

HWND ShopListView::Create(HWND parent, HINSTANCE instance, int id) {
  list_ = CreateWindowExW(
      WS_EX_STATICEDGE, WC_LISTVIEWW, L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
      0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  return list_;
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

void ShopListView::Refresh(int dpi) {
  SyncColumns(dpi);
  // Read before the count: a change after it is drawn by the next refresh.
  const std::uint64_t alterations = table_.Alterations();
  const int rows = table_.RowCount();
  const int shownRows = listedRows_;
  if (rows != listedRows_) {
    SendMessageW(list_, LVM_SETITEMCOUNT, rows, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    listedRows_ = rows;
  }
  const int modelSelected = table_.SelectedRow();
  const int viewSelected = ViewSelectedRow();
  if (modelSelected != viewSelected) {
    syncingSelection_ = true;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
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
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  // A row a worker appended since the last refresh is counted first.
  const int rows = table_.RowCount();
  if (rows != listedRows_) {
    SendMessageW(list_, LVM_SETITEMCOUNT, rows, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    listedRows_ = rows;
  }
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
