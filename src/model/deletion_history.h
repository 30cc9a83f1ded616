#pragma once
// What the deletion commands removed, newest last, kept so that "撤销删除"
// can put it back. Rows move in and out whole and are never copied: a cleared
// table held for undo costs its rows once, wherever they are.
#include <cstddef>
#include <deque>

#include "model/table_row.h"

namespace varlen {

// What a deletion changed beside the rows, for its undo to give back.
struct DeletionNote {
  bool onlineLabelShown = false;  // 标签3 was shown before the deletion
};

class DeletionHistory {
 public:
  // The last 20 deletions; fewer only while together they hold more rows
  // than the budget: then the oldest go, but the newest is always kept whole.
  static constexpr std::size_t kMaxSteps = 20;
  static constexpr std::size_t kRowBudget = 1'000'000;

  struct Step {
    TableRows rows;  // ascending ids
    DeletionNote note;
  };

  explicit DeletionHistory(std::size_t rowBudget = kRowBudget) : rowBudget_(rowBudget) {}

  // Keeps a deletion's rows (ascending ids); one that removed nothing is no step.
  void Push(TableRows rows, DeletionNote note);
  // The newest step, taken out of the history. Empty() must be false.
  Step TakeNewest();
  void Clear();

  bool Empty() const { return steps_.empty(); }
  std::size_t Steps() const { return steps_.size(); }
  std::size_t RowsKept() const { return rowsKept_; }
  // The kept row with this id, or null: a result computed for a row that was
  // deleted meanwhile lands on it, and comes back with it.
  PackedCells* Find(RowId id);

 private:
  std::deque<Step> steps_;
  std::size_t rowsKept_ = 0;
  std::size_t rowBudget_;
};

}  // namespace varlen
