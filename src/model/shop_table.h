#pragma once
// The table of collected shops: nine text cells a row, addressed by 0-based
// row index (display order) and column. Every row also has a stable id, so a
// result computed for a row lands on that row even when rows above it were
// deleted meanwhile. Each operation is atomic under the table's own lock.
// What the deletion commands remove is kept, a step a command, until it is
// put back by an undo or can no longer be.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "model/change_signal.h"
#include "model/deletion_history.h"
#include "model/packed_cells.h"
#include "model/table_row.h"
#include "text/byte_text.h"

namespace varlen {

enum Column : int {
  ColSeq = 0,
  ColShopName,
  ColSeller,
  ColOpenDate,
  ColOnline,
  ColProtection,
  ColShopUrl,
  ColContact,
  ColGoods,
};

struct ColumnInfo {
  Text title;
  int width = 0;
  // Counts every SetColumnWidth, so a view re-applies a width set again to
  // the same value (over one the user dragged).
  unsigned widthSets = 0;
};

// A stored row's cells, read in place under the table's lock.
class ShopRowView {
 public:
  explicit ShopRowView(const PackedCells& cells) : cells_(cells) {}
  std::string_view operator[](int column) const { return cells_.Get(column); }

 private:
  const PackedCells& cells_;
};

class ShopTable {
 public:
  class Editor;
  // A change of the rows or of a column's width, handed to the observer.
  struct Change {
    // EditBegin and EditEnd enclose the changes of one Edit.
    enum class Kind { Append, SetCell, Delete, Clear, Column, Replace, PutBack, Renumber, EditBegin, EditEnd };
    explicit Change(Kind k) : kind(k) {}
    Kind kind;
    RowId id = 0;                        // Append, SetCell
    int column = 0;                      // SetCell, Column
    int width = 0;                       // Column
    std::string_view text;               // SetCell: the new text
    std::size_t oldSize = 0;             // SetCell: bytes of the text it replaced
    const PackedCells* cells = nullptr;  // Append
    std::uint64_t line = 0;              // Append: the tag it was appended with
    const std::vector<RowId>* ids = nullptr;  // Delete, PutBack: ascending
    std::size_t removedText = 0;         // Delete: bytes of the rows' texts; Renumber: of the old numbers
    std::size_t addedText = 0;           // Renumber: bytes of the new numbers
  };
  // Told every change under the table's lock, right after it: it must be
  // quick and must not call the table.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnTableChange(const Change& change, const Editor& table) = 0;
  };
  // nullptr: nobody. Changes made while setting it go to the old one.
  void SetObserver(Observer* observer);

  // Columns.
  void AddColumn(Text title, int width);
  void SetColumnWidth(int column, int width);
  std::vector<ColumnInfo> Columns() const;

  // Rows by index.
  int AppendRow();
  // Appends a row whose cells `fill` writes under the lock, knowing the new
  // row's index: the row appears whole. Returns its id. `tag` goes to the
  // observer with the row (an extraction passes its place in the listing).
  RowId AppendFilledRow(const std::function<void(int index, ShopRow& cells)>& fill, std::uint64_t tag = 0);
  // Appends `count` rows in order under one lock, as many AppendFilledRow
  // calls would, and raises the change once. `fill` writes the k-th row's
  // cells as views (copied before it is called again), knowing the row's
  // index, and returns its tag.
  using CellViews = std::array<std::string_view, kColumnCount>;
  void AppendFilledRows(int count, const std::function<std::uint64_t(int k, int index, CellViews& cells)>& fill);
  void SetCell(int row, int column, Text text);
  Text GetCell(int row, int column) const;  // "" outside the table
  int RowCount() const;
  void DeleteRow(int row);                   // out of range: nothing; not kept for undo
  // A table started afresh (a new extraction): no row, nothing to undo.
  void ClearRows();
  // A table started afresh with these rows, in order, with new ids (a saved
  // table restored): no row selected, nothing to undo.
  void ReplaceRows(TableRows rows);
  // "清空所有": every row goes, kept as one step for undo; the selection
  // stays with its row, so an undo brings it back.
  void DeleteAllRows(DeletionNote note);
  // Deletions that an undo can still put back.
  int UndoSteps() const;

  // Rows by id.
  RowId RowIdAt(int row) const;               // 0 outside the table
  int IndexOfRow(RowId id) const;             // -1 when the row is gone
  // False when the row is not in the table. A row deleted but kept for undo
  // still takes the text, and comes back with it.
  bool SetCellById(RowId id, int column, Text text);
  Text GetCellById(RowId id, int column) const;  // "" when not in the table
  // SetCellById for many rows (`ids` ascending), a few thousand a lock, so
  // a million marks neither lock the table at once nor wake a view for each.
  void SetCellsById(const std::vector<RowId>& ids, int column, std::string_view text);

  // Single selection that follows its row, as a list-view's does.
  int SelectedRow() const;                    // -1 when none
  void SelectRow(int row);                    // -1 or out of range: none

  // Runs `edit` under the table's lock, for a collect-and-delete that other
  // threads must not interleave with. Raises one change of the rows afterwards.
  void Edit(const std::function<void(Editor&)>& edit);
  // Runs `read` under the table's lock, for a consistent look at many rows;
  // raises nothing, so readers wake no observer.
  void Read(const std::function<void(const Editor&)>& read) const;

  // Counts every change but appends at the end and the selection: while it
  // stands still, rows already shown are as they were (a view need only draw
  // the new ones, and those whose selection it changes).
  std::uint64_t Alterations() const;

  ChangeSignal& Changed() { return changed_; }
  // Raised only when rows come or go: appends, deletions, clearing, and Edit.
  ChangeSignal& RowsChanged() { return rowsChanged_; }

 private:
  int IndexOfLocked(RowId id) const;
  void Tell(const Change& change);
  // One row at the end, told to the observer; with the lock held.
  RowId AppendLocked(PackedCells cells, std::uint64_t tag);

  mutable std::mutex mutex_;
  Observer* observer_ = nullptr;
  std::vector<ColumnInfo> columns_;
  // Ids ascend with position: rows are never reordered, and a row put back
  // by an undo goes where its id places it.
  TableRows rows_;
  RowId nextId_ = 1;  // never given twice, so a row put back keeps its own
  RowId selected_ = 0;
  std::uint64_t alterations_ = 0;
  DeletionHistory history_;
  std::uint64_t restorations_ = 0;
  ChangeSignal changed_;
  ChangeSignal rowsChanged_;
  void RaiseRows() {
    changed_.Raise();
    rowsChanged_.Raise();
  }

  friend class Editor;
};

// Unlocked access to a table whose lock the caller holds (inside Edit or Read).
class ShopTable::Editor {
 public:
  int RowCount() const { return static_cast<int>(t_.rows_.size()); }
  // Valid until the row changes or goes.
  std::string_view Cell(int row, int column) const { return t_.rows_[row].cells.Get(column); }
  void SetCell(int row, int column, std::string_view text);
  // Every row's ColSeq becomes its position + 1, told as one change.
  void Renumber();
  int SelectedRow() const { return t_.IndexOfLocked(t_.selected_); }
  RowId Id(int row) const { return t_.rows_[row].id; }
  const PackedCells& Cells(int row) const { return t_.rows_[row].cells; }
  int IndexOf(RowId id) const { return t_.IndexOfLocked(id); }
  int ColumnWidth(int column) const;  // -1 for no such column
  // The index of the first row whose id is `id` or later (RowCount if none).
  int FirstIndexFrom(RowId id) const;
  // Deletes, in one pass, every row for which `doomed` is true, and keeps
  // them as one step for undo.
  void DeleteRowsWhere(const std::function<bool(int row, const ShopRowView&)>& doomed,
                       DeletionNote note = {});
  // Puts the rows of the newest deletion step back at their former places
  // among the rows now in the table: by id, so rows appended since stay after
  // them. False when there is nothing to undo. Rows keep their old ColSeq.
  bool RestoreLastDeletion(DeletionNote& note);
  // Counts the undos: a scan that skips the rows above its last one must
  // start again from the top when it changed, as rows came back there.
  std::uint64_t Restorations() const { return t_.restorations_; }

 private:
  friend class ShopTable;
  explicit Editor(ShopTable& t) : t_(t) {}
  ShopTable& t_;
};

}  // namespace varlen
