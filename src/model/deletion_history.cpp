#include "model/deletion_history.h"

#include <algorithm>
#include <utility>

namespace varlen {

void DeletionHistory::Push(TableRows rows, DeletionNote note) {
  if (rows.empty()) return;
  rowsKept_ += rows.size();
  steps_.push_back({std::move(rows), note});
  while (steps_.size() > kMaxSteps || (rowsKept_ > rowBudget_ && steps_.size() > 1)) {
    rowsKept_ -= steps_.front().rows.size();
    steps_.pop_front();
  }
}

DeletionHistory::Step DeletionHistory::TakeNewest() {
  Step step = std::move(steps_.back());
  steps_.pop_back();
  rowsKept_ -= step.rows.size();
  return step;
}

void DeletionHistory::Clear() {
  steps_.clear();
  rowsKept_ = 0;
}

PackedCells* DeletionHistory::Find(RowId id) {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    TableRows& rows = step->rows;
    auto it = std::lower_bound(rows.begin(), rows.end(), id,
                               [](const TableRow& r, RowId value) { return r.id < value; });
    if (it != rows.end() && it->id == id) return &it->cells;
  }
  return nullptr;
}

}  // namespace varlen
