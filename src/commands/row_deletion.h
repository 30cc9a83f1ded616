#pragma once
// Pruning the table: by rule, the selected row, or everything, and putting
// back what the last deletions removed. Each command's collect-and-delete
// runs under the table's lock in one pass, so no other thread's append, write
// or deletion interleaves with it.
#include "model/shop_table.h"

namespace varlen {

class Context;

// Deletes every row whose cell in `column` equals `value` (or, with
// `valueFromSelection`, the selected row's opening date), renumbers, recounts
// and writes the counter boxes.
void DeleteMatchingRows(Context& ctx, int column, std::string_view value,
                        bool valueFromSelection = false);
void DeleteSelectedRow(ShopTable& shops);  // "删除选中"
void ClearAllRows(Context& ctx);        // "清空所有"
void StartDeleteDay(Context& ctx);      // "删除该天", on a worker of its own
// "删除离线", "删有商品", "删有消保": DeleteMatchingRows on a worker, counted
// in WorkerGlobals::Rules until its boxes are written; without a thread to
// be had, at once.
void StartDeleteMatching(Context& ctx, int column, std::string_view value);

// "撤销删除", on a worker: puts back the rows the last deletion command
// removed, at their former places among the rows now in the table,
// renumbers and writes the counter boxes; again, it goes one deletion
// further back. A press while an undo runs is taken by that worker after
// it, so every press undoes one step, in order. WorkerGlobals::Undos counts
// the worker until its boxes are written.
void UndoDeletion(Context& ctx);
// Whether "撤销删除" may run: a deletion to undo, no online run going on (a
// paused one is abandoned by the undo, as by a rule deletion), and no
// "删除该天" still writing its counter boxes.
bool IsUndoAllowed(const Context& ctx);

// The number of "在线" rows (caller holds the lock).
int CountOnlineRows(const ShopTable::Editor& table);

}  // namespace varlen
