#pragma once
// The shop list: a virtual list-view over ShopTable. It answers the control's
// owner-data questions from the table, keeps the selection and the table's
// selected row in step, and draws again what changed. It touches the table
// and its own control only.
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "model/shop_table.h"

namespace varlen {

class ShopListView {
 public:
  explicit ShopListView(ShopTable& table) : table_(table) {}
  ShopListView(const ShopListView&) = delete;
  ShopListView& operator=(const ShopListView&) = delete;

  // Creates the control as child `id` of `parent`; it is placed later.
  HWND Create(HWND parent, HINSTANCE instance, int id);
  HWND Handle() const { return list_; }

  // Answers the list's owner-data and selection notifications: true when
  // `header` was one of them, with the answer in `result`.
  bool OnNotify(const NMHDR* header, LRESULT& result);
  // Takes the list's selection into the table (before a click's handler runs).
  void SyncSelectionToModel();
  // Columns, row count, selection and what must be drawn again, from the
  // table. While `rowsStreaming` (a run appends rows) rows appended out of
  // view may be listed later: then the milliseconds until they are due (a
  // refresh by then lists them), else 0.
  int Refresh(int dpi, bool rowsStreaming);
  // The font (with it the row height) and the column widths for a new DPI.
  void ApplyDpi(HFONT font, int before, int dpi);

  // F3 and Shift+F3: the next (or previous) row after the selected one whose
  // seller or shop name contains `gbk`, wrapping round, is selected, focused
  // and scrolled into view. False when no row matches.
  bool FindNext(std::string_view gbk, bool forward);
  // Ctrl+C: the selected row's seller name on the clipboard as Unicode text,
  // owned by `owner`. False when no row is selected or the clipboard is held.
  bool CopySelected(HWND owner) const;
  // Where a popup menu opened from the keyboard stands, in screen
  // coordinates: beside the selected row (scrolled into view), or at the
  // list's top left when no row is selected.
  POINT MenuPoint(int dpi);

 private:
  static LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
  bool MoveByKey(UINT key);
  // Clears the list's selected row unless it is `row`, before the list
  // selects another.
  void ClearSelectionExcept(int row);
  void SelectRow(int row);
  LRESULT FindRow(const NMLVFINDITEMW& find) const;
  int ViewSelectedRow();
  void ShowRow(int row);
  bool IsInView(int row) const;
  // Sets the list's count to `rows` (the table's count).
  void ListAllRows(int rows);
  void SyncColumns(int dpi);

  ShopTable& table_;
  HWND list_ = nullptr;
  std::array<unsigned, kColumnCount> appliedWidthSets_{};
  int listedRows_ = -1;
  ULONGLONG countDueAt_ = 0;  // when rows left unlisted must be listed (GetTickCount64), 0: none
  std::uint64_t shownAlterations_ = 0;  // the table's alterations the list last drew
  bool syncingSelection_ = false;
  int viewSelected_ = -1;  // the list's selected row when last asked or set
};

}  // namespace varlen
