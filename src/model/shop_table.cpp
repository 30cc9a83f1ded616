/*
 * Keeps the shop rows, their ids, the column list, the selection and the undo history behind one
 * mutex, and tells an observer of each change while that mutex is still held. Public members lock,
 * change, call Tell and unlock, and only then raise Changed or RowsChanged, so handlers of those
 * signals can call back into the table. Editor gives unlocked access to code that is already
 * inside the lock: Edit, Read and the observer callback. Ids come from nextId_ in append order,
 * which keeps rows_ sorted by id; lookups by id binary-search on that order, and an undo merges
 * rows back by it.
 */
#include "model/shop_table.h"

#include <algorithm>
#include <utility>

namespace varlen {
namespace {
bool InRange(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }
bool ValidColumn(int column) { return column >= 0 && column < kColumnCount; }
}  // namespace

void ShopTable::Tell(const Change& change) {
  // Every caller holds the lock, and the Editor handed to the observer reads the table without
  // locking again.
  if (observer_) observer_->OnTableChange(change, Editor(*this));
}

void ShopTable::SetObserver(Observer* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void ShopTable::AddColumn(Text title, int width) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    // A new column is not told to the observer as a Change; views learn of it only from the
    // Changed signal.
    columns_.push_back({std::move(title), width});
  }
  changed_.Raise();
}

void ShopTable::SetColumnWidth(int column, int width) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is counted even when the column is out of range, and that early return raises nothing.
    ++alterations_;
    if (!InRange(column, columns_.size())) return;
    columns_[column].width = width;
    ++columns_[column].widthSets;
    Change c(Change::Kind::Column);
    c.column = column;
    c.width = width;
    Tell(c);
  }
  changed_.Raise();
}

std::uint64_t ShopTable::Alterations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alterations_;
}

std::vector<ColumnInfo> ShopTable::Columns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return columns_;
}

int ShopTable::AppendRow() {
  int index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = static_cast<int>(rows_.size());
    // Unlike the other row changes, an append at the end counts no alteration.
    rows_.push_back({nextId_++, PackedCells()});
    Change c(Change::Kind::Append);
    c.id = rows_.back().id;
    c.cells = &rows_.back().cells;
    Tell(c);
  }
  RaiseRows();
  return index;
}

RowId ShopTable::AppendFilledRow(const std::function<void(int, ShopRow&)>& fill, std::uint64_t tag) {
  RowId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ShopRow cells;
    // `fill` runs under the lock, so it sees the index the row will get. It must not call the
    // table, because its std::mutex is not recursive.
    fill(static_cast<int>(rows_.size()), cells);
    id = AppendLocked(PackedCells(cells), tag);
  }
  RaiseRows();
  return id;
}

RowId ShopTable::AppendLocked(PackedCells cells, std::uint64_t tag) {
  // Ids only grow, so pushing at the end keeps rows_ ascending by id.
  const RowId id = nextId_++;
  rows_.push_back({id, std::move(cells)});
  Change c(Change::Kind::Append);
  c.id = id;
  c.cells = &rows_.back().cells;
  c.line = tag;
  Tell(c);
  return id;
}

void ShopTable::AppendFilledRows(int count,
                                 const std::function<std::uint64_t(int k, int index, CellViews& cells)>& fill) {
  if (count <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int k = 0; k < count; ++k) {
      // The views are reset each time, so a cell that `fill` leaves unset is empty rather than the
      // previous row's.
      CellViews cells{};
      const std::uint64_t tag = fill(k, static_cast<int>(rows_.size()), cells);
      AppendLocked(PackedCells(cells), tag);
    }
  }
  RaiseRows();
}

void ShopTable::SetCell(int row, int column, Text text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    if (!InRange(row, rows_.size()) || !ValidColumn(column)) return;
    // Editor::SetCell tells the observer only when the text differs, but Changed is raised either
    // way.
    Editor(*this).SetCell(row, column, text);
  }
  changed_.Raise();
}

Text ShopTable::GetCell(int row, int column) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!InRange(row, rows_.size()) || !ValidColumn(column)) return {};
  // The text is copied out under the lock, because the view from Get is invalid once another
  // thread changes the row.
  return Text(rows_[row].cells.Get(column));
}

int ShopTable::RowCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(rows_.size());
}

void ShopTable::DeleteRow(int row) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    if (!InRange(row, rows_.size())) return;
    // This vector lives until after Tell, since the Change only points at it.
    const std::vector<RowId> ids{rows_[row].id};
    Change c(Change::Kind::Delete);
    c.ids = &ids;
    // The size is measured before the erase destroys the row.
    c.removedText = rows_[row].cells.TextSize();
    rows_.erase(rows_.begin() + row);
    Tell(c);
  }
  RaiseRows();
}

void ShopTable::ClearRows() {
  // The rows and the history are freed after the lock: a million rows take a while.
  TableRows gone;
  DeletionHistory forgotten;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    gone.swap(rows_);  // the memory goes back too
    std::swap(forgotten, history_);
    // 0 means no selection, since no row ever has id 0.
    selected_ = 0;
    Tell(Change(Change::Kind::Clear));
  }
  RaiseRows();
}

void ShopTable::ReplaceRows(TableRows fresh) {
  TableRows gone;
  DeletionHistory forgotten;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    // Fresh ids continue from nextId_, so they ascend in the given order above every id handed out
    // before.
    for (TableRow& row : fresh) row.id = nextId_++;
    gone.swap(rows_);
    rows_.swap(fresh);
    std::swap(forgotten, history_);
    selected_ = 0;
    Tell(Change(Change::Kind::Replace));
  }
  RaiseRows();
}

void ShopTable::DeleteAllRows(DeletionNote note) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    TableRows removed;
    // selected_ is not reset: it still names its row's id, so SelectedRow returns -1 until an undo
    // brings that row back.
    removed.swap(rows_);
    history_.Push(std::move(removed), note);
    Tell(Change(Change::Kind::Clear));
  }
  RaiseRows();
}

int ShopTable::UndoSteps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(history_.Steps());
}

RowId ShopTable::RowIdAt(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return InRange(row, rows_.size()) ? rows_[row].id : 0;
}

int ShopTable::IndexOfLocked(RowId id) const {
  // nextId_ starts at 1, so id 0 is never given out and stands for no row.
  if (id == 0) return -1;
  // This binary search is only valid while rows_ ascends by id.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const TableRow& r, RowId value) { return r.id < value; });
  return (it != rows_.end() && it->id == id) ? static_cast<int>(it - rows_.begin()) : -1;
}

int ShopTable::IndexOfRow(RowId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IndexOfLocked(id);
}

bool ShopTable::SetCellById(RowId id, int column, Text text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    if (!ValidColumn(column)) return false;
    const int row = IndexOfLocked(id);
    if (row < 0) {
      // A kept row takes the text here, but this return skips the raise below, so no view is
      // woken.
      if (PackedCells* kept = id ? history_.Find(id) : nullptr) kept->Set(column, text);
      return false;
    }
    Editor(*this).SetCell(row, column, text);
  }
  changed_.Raise();
  return true;
}

void ShopTable::SetCellsById(const std::vector<RowId>& ids, int column, std::string_view text) {
  if (!ValidColumn(column) || ids.empty()) return;
  // Each chunk of 4096 ids takes and drops the lock on its own. Other threads may change the rows
  // between chunks, which is why `from` is found again for each chunk.
  constexpr size_t kRowsALock = 4096;
  for (size_t begin = 0; begin < ids.size(); begin += kRowsALock) {
    const size_t end = std::min(ids.size(), begin + kRowsALock);
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    Editor editor(*this);
    // Both ascend: the rows are found in one walk down the table.
    int from = editor.FirstIndexFrom(ids[begin]);
    for (size_t k = begin; k < end; ++k) {
      const RowId id = ids[k];
      while (from < static_cast<int>(rows_.size()) && rows_[from].id < id) ++from;
      if (from < static_cast<int>(rows_.size()) && rows_[from].id == id) {
        editor.SetCell(from, column, text);
      } else if (PackedCells* kept = id ? history_.Find(id) : nullptr) {
        kept->Set(column, text);
      }
    }
  }
  // Raised once for all chunks, after the last lock is released.
  changed_.Raise();
}

Text ShopTable::GetCellById(RowId id, int column) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int row = IndexOfLocked(id);
  return (row < 0 || !ValidColumn(column)) ? Text() : Text(rows_[row].cells.Get(column));
}

int ShopTable::SelectedRow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The selection is stored as an id, so it follows its row past deletions above it, and this
  // returns -1 once that row is gone.
  return IndexOfLocked(selected_);
}

// Not an alteration: the list redraws the rows whose selection it changes,
// and a whole redraw after each click or key in the list took as long again.
void ShopTable::SelectRow(int row) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    selected_ = InRange(row, rows_.size()) ? rows_[row].id : 0;
  }
  changed_.Raise();
}

void ShopTable::Edit(const std::function<void(Editor&)>& edit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++alterations_;
    Editor editor(*this);
    // EditBegin and EditEnd go out even when `edit` changes nothing; alterations_ rises once for
    // the whole edit.
    Tell(Change(Change::Kind::EditBegin));
    edit(editor);
    Tell(Change(Change::Kind::EditEnd));
  }
  RaiseRows();
}

void ShopTable::Read(const std::function<void(const Editor&)>& read) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The editor's writing members are out of reach through a const reference.
  const Editor reader(const_cast<ShopTable&>(*this));
  read(reader);
}

int ShopTable::Editor::FirstIndexFrom(RowId id) const {
  const auto& rows = t_.rows_;
  auto it = std::lower_bound(rows.begin(), rows.end(), id,
                             [](const TableRow& r, RowId value) { return r.id < value; });
  return static_cast<int>(it - rows.begin());
}

void ShopTable::Editor::SetCell(int row, int column, std::string_view text) {
  PackedCells& cells = t_.rows_[row].cells;
  const std::string_view old = cells.Get(column);
  if (old == text) return;
  // The size is kept before Set, because Set may rebuild the buffer and leave `old` pointing at
  // freed bytes.
  const size_t oldSize = old.size();
  cells.Set(column, text);
  Change c(Change::Kind::SetCell);
  c.id = t_.rows_[row].id;
  c.column = column;
  // The text is read again after Set, so the observer's view points into the current buffer.
  c.text = cells.Get(column);
  c.oldSize = oldSize;
  t_.Tell(c);
}

void ShopTable::Editor::Renumber() {
  // This keeps ColSeq the cell that NumberRows writes.
  static_assert(ColSeq == kNumberCell);
  Change c(Change::Kind::Renumber);
  bool changed = false;
  // Each callback adds its old and new byte sizes to the one Renumber change, which is told only
  // if a callback ran.
  NumberRows(t_.rows_, [&](size_t oldBytes, size_t newBytes) {
    c.removedText += oldBytes;
    c.addedText += newBytes;
    changed = true;
  });
  if (changed) t_.Tell(c);
}

int ShopTable::Editor::ColumnWidth(int column) const {
  return InRange(column, t_.columns_.size()) ? t_.columns_[column].width : -1;
}

void ShopTable::Editor::DeleteRowsWhere(const std::function<bool(int, const ShopRowView&)>& doomed,
                                        DeletionNote note) {
  auto& rows = t_.rows_;
  TableRows removed;
  size_t kept = 0;
  // Stable compaction: kept rows slide down in order and removed rows are collected in order, so
  // both stay ascending by id, as the history and RestoreLastDeletion need. `doomed` gets each
  // row's index from before the deletion.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (doomed(static_cast<int>(i), ShopRowView(rows[i].cells))) {
      removed.push_back(std::move(rows[i]));
      continue;
    }
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  // Ids and sizes are gathered only when an observer will hear of them.
  if (t_.observer_ && !removed.empty()) {
    std::vector<RowId> ids;
    ids.reserve(removed.size());
    size_t removedText = 0;
    for (const TableRow& row : removed) {
      ids.push_back(row.id);
      removedText += row.cells.TextSize();
    }
    Change c(Change::Kind::Delete);
    c.ids = &ids;
    c.removedText = removedText;
    t_.Tell(c);
  }
  t_.history_.Push(std::move(removed), note);
}

bool ShopTable::Editor::RestoreLastDeletion(DeletionNote& note) {
  if (t_.history_.Empty()) return false;
  DeletionHistory::Step step = t_.history_.TakeNewest();
  note = step.note;
  ++t_.restorations_;
  auto& rows = t_.rows_;
  TableRows& back = step.rows;
  // The saved table learns which rows came back; their cells are read in place.
  std::vector<RowId> ids;
  // The ids are taken before the merge moves the rows out of `back`.
  if (t_.observer_) {
    ids.reserve(back.size());
    for (const TableRow& row : back) ids.push_back(row.id);
  }
  if (rows.empty()) {
    rows.swap(back);
  } else {
    // Both ascend by id: merged from the end, every row moves at most once.
    size_t i = rows.size(), j = back.size(), w = rows.size() + back.size();
    rows.resize(w);
    while (j > 0) {
      if (i > 0 && rows[i - 1].id > back[j - 1].id)
        rows[--w] = std::move(rows[--i]);
      else
        rows[--w] = std::move(back[--j]);
    }
  }
  if (!ids.empty()) {
    Change c(Change::Kind::PutBack);
    c.ids = &ids;
    t_.Tell(c);
  }
  return true;
}

}  // namespace varlen
