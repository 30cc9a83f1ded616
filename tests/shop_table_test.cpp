#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "model/shop_table.h"

namespace varlen {
namespace {

void Fill(ShopTable& t, std::initializer_list<const char*> sellers) {
  for (const char* s : sellers) {
    const int r = t.AppendRow();
    t.SetCell(r, ColSeq, DecimalText(r + 1));
    t.SetCell(r, ColSeller, s);
  }
}

TEST(ShopTable, AppendGetSetAndBounds) {
  ShopTable t;
  EXPECT_EQ(t.AppendRow(), 0);
  EXPECT_EQ(t.AppendRow(), 1);
  t.SetCell(0, ColSeq, "1");
  EXPECT_EQ(t.GetCell(0, ColSeq), "1");
  EXPECT_EQ(t.GetCell(0, ColGoods), "");
  EXPECT_EQ(t.GetCell(2, ColSeq), "");   // index equal to RowCount
  EXPECT_EQ(t.GetCell(-1, ColSeq), "");
  EXPECT_EQ(t.GetCell(0, 9), "");
  t.SetCell(5, ColSeq, "x");            // outside: ignored
  t.DeleteRow(-1);
  t.DeleteRow(2);
  EXPECT_EQ(t.RowCount(), 2);
}

TEST(ShopTable, DeleteMovesLaterRowsUpWithoutRenumbering) {
  ShopTable t;
  Fill(t, {"a", "b", "c"});
  t.DeleteRow(0);
  ASSERT_EQ(t.RowCount(), 2);
  EXPECT_EQ(t.GetCell(0, ColSeller), "b");
  EXPECT_EQ(t.GetCell(0, ColSeq), "2");
  EXPECT_EQ(t.GetCell(1, ColSeq), "3");
}

TEST(ShopTable, ColumnsKeepWidthsAndClearKeepsColumns) {
  ShopTable t;
  t.AddColumn("序号", 40);
  t.AddColumn("店铺名称", 120);
  t.SetColumnWidth(1, 0);
  t.SetColumnWidth(7, 10);  // no such column
  t.AppendRow();
  t.ClearRows();
  const auto cols = t.Columns();
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].title, "店铺名称");
  EXPECT_EQ(cols[1].width, 0);
  EXPECT_EQ(t.RowCount(), 0);
  // Setting the same width again is still a new setting for the view.
  t.SetColumnWidth(1, 0);
  EXPECT_EQ(t.Columns()[1].widthSets, cols[1].widthSets + 1);
}

TEST(ShopTable, SelectionFollowsItsRow) {
  ShopTable t;
  Fill(t, {"a", "b", "c", "d"});
  EXPECT_EQ(t.SelectedRow(), -1);
  t.SelectRow(2);
  t.DeleteRow(0);  // above: selection moves up
  EXPECT_EQ(t.SelectedRow(), 1);
  EXPECT_EQ(t.GetCell(t.SelectedRow(), ColSeller), "c");
  t.DeleteRow(2);  // below: unchanged
  EXPECT_EQ(t.SelectedRow(), 1);
  t.DeleteRow(1);  // the selected row itself
  EXPECT_EQ(t.SelectedRow(), -1);
  t.SelectRow(0);
  t.ClearRows();
  EXPECT_EQ(t.SelectedRow(), -1);
  t.AppendRow();
  EXPECT_EQ(t.SelectedRow(), -1);
  t.SelectRow(7);
  EXPECT_EQ(t.SelectedRow(), -1);
}

TEST(ShopTable, ResultsByIdLandOnTheirRowOrNowhere) {
  ShopTable t;
  Fill(t, {"a", "b", "c"});
  const RowId c = t.RowIdAt(2);
  const RowId a = t.RowIdAt(0);
  t.DeleteRow(0);
  EXPECT_TRUE(t.SetCellById(c, ColOnline, "在线"));
  EXPECT_EQ(t.GetCell(1, ColOnline), "在线");
  EXPECT_EQ(t.GetCell(0, ColOnline), "");
  EXPECT_FALSE(t.SetCellById(a, ColOnline, "离线"));
  EXPECT_EQ(t.IndexOfRow(a), -1);
  EXPECT_EQ(t.IndexOfRow(c), 1);
  EXPECT_EQ(t.GetCellById(c, ColSeller), "c");
  EXPECT_EQ(t.RowIdAt(5), 0u);
}

// Marks for many rows at once (an export's): over several locks' worth of
// rows, each lands on its row wherever it now is, a row deleted but kept for
// undo takes it and comes back with it, a row gone for good is passed over,
// and the view is woken once, with no row change.
TEST(ShopTable, ManyResultsByIdLandAsOneByOne) {
  ShopTable t;
  constexpr int kRows = 10000;
  for (int i = 0; i < kRows; ++i) t.AppendFilledRow([i](int, ShopRow& cells) { cells[ColSeller] = DecimalText(i); });
  std::vector<RowId> ids;
  for (int i = 0; i < kRows; i += 3) ids.push_back(t.RowIdAt(i));
  const RowId gone = t.RowIdAt(3);
  t.DeleteRow(3);  // not kept for undo
  // Rows 5000 to 5999 deleted, kept for undo.
  t.Edit([](ShopTable::Editor& e) {
    e.DeleteRowsWhere([](int row, const ShopRowView&) { return row >= 4999 && row < 5999; });
  });
  int changed = 0, rows = 0;
  t.Changed().Subscribe([&] { ++changed; });
  t.RowsChanged().Subscribe([&] { ++rows; });
  t.SetCellsById(ids, ColContact, "已导出");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(t.IndexOfRow(gone), -1);
  DeletionNote note;
  t.Edit([&](ShopTable::Editor& e) { EXPECT_TRUE(e.RestoreLastDeletion(note)); });
  ASSERT_EQ(t.RowCount(), kRows - 1);
  for (int row = 0; row < t.RowCount(); ++row) {
    const int original = row < 3 ? row : row + 1;
    ASSERT_EQ(t.GetCell(row, ColSeller), DecimalText(original));
    ASSERT_EQ(t.GetCell(row, ColContact), original % 3 == 0 ? "已导出" : "") << "row " << original;
  }
}

// Readers of many rows wake nobody; only rows coming or going wake the
// online dispatcher, and a cell's new text only repaints.
TEST(ShopTable, ReadsRaiseNothingAndCellsRaiseNoRowChange) {
  ShopTable t;
  Fill(t, {"a", "b"});
  int changed = 0, rows = 0;
  t.Changed().Subscribe([&] { ++changed; });
  t.RowsChanged().Subscribe([&] { ++rows; });
  int seen = 0;
  t.Read([&](const ShopTable::Editor& r) { seen = r.RowCount(); });
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(t.SetCellById(t.RowIdAt(1), ColGoods, "有"));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(rows, 0);
  t.Edit([](ShopTable::Editor& e) { e.DeleteRowsWhere([](int row, const ShopRowView&) { return row == 0; }); });
  EXPECT_EQ(rows, 1);
}

// A view redraws the rows it shows only when they may have changed: every
// change counts but an append at the end.
TEST(ShopTable, EveryChangeButAnAppendCountsAsAnAlteration) {
  ShopTable t;
  t.AddColumn("序号", 40);
  t.AppendRow();
  t.AppendRow();
  struct Change {
    const char* name;
    std::function<void()> apply;
    bool alters;
  };
  const Change changes[] = {
      {"append a filled row", [&] { t.AppendFilledRow([](int, ShopRow&) {}); }, false},
      {"append a row", [&] { t.AppendRow(); }, false},
      {"set a cell", [&] { t.SetCell(0, 1, "a"); }, true},
      {"set a cell by id", [&] { t.SetCellById(t.RowIdAt(1), 1, "b"); }, true},
      {"select a row", [&] { t.SelectRow(1); }, false},
      {"set a column width", [&] { t.SetColumnWidth(0, 50); }, true},
      {"add a column", [&] { t.AddColumn("店铺名称", 120); }, true},
      {"delete a row", [&] { t.DeleteRow(0); }, true},
      {"edit", [&] { t.Edit([](ShopTable::Editor&) {}); }, true},
      {"clear", [&] { t.ClearRows(); }, true},
  };
  for (const Change& c : changes) {
    const std::uint64_t before = t.Alterations();
    c.apply();
    EXPECT_EQ(t.Alterations() != before, c.alters) << c.name;
  }
}

TEST(ShopTable, BatchDeleteUnderLockKeepsOrderAndSelection) {
  ShopTable t;
  Fill(t, {"a", "b", "c", "d", "e"});
  t.SelectRow(3);
  int changes = 0;
  t.Changed().SetListener([&] { ++changes; });
  t.Edit([](ShopTable::Editor& e) {
    e.DeleteRowsWhere([](int row, const ShopRowView&) { return row % 2 == 0; });
  });
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(t.RowCount(), 2);
  EXPECT_EQ(t.GetCell(0, ColSeller), "b");
  EXPECT_EQ(t.GetCell(1, ColSeller), "d");
  EXPECT_EQ(t.SelectedRow(), 1);
}

TEST(ShopTable, BatchDeleteOfManyRowsIsOnePass) {
  ShopTable t;
  for (int i = 0; i < 100000; ++i) t.SetCell(t.AppendRow(), ColOnline, i % 3 ? "离线" : "在线");
  t.Edit([](ShopTable::Editor& e) {
    e.DeleteRowsWhere([](int, const ShopRowView& row) { return row[ColOnline] == "离线"; });
  });
  EXPECT_EQ(t.RowCount(), 33334);
}

// Rows put back by an undo go where their ids place them: among the rows
// left and before rows appended since. They keep their ids, so the selection
// and a result written for a deleted row come back with them.
TEST(ShopTable, UndoPutsRowsBackByIdWithWhatLandedOnThem) {
  ShopTable t;
  Fill(t, {"a", "b", "c", "d", "e"});
  const RowId c = t.RowIdAt(2);
  t.SelectRow(2);
  t.Edit([](ShopTable::Editor& e) {
    e.DeleteRowsWhere([](int row, const ShopRowView&) { return row % 2 == 0; }, {true});
  });
  Fill(t, {"f"});
  EXPECT_EQ(t.SelectedRow(), -1);
  EXPECT_FALSE(t.SetCellById(c, ColOnline, "在线"));
  EXPECT_EQ(t.GetCellById(c, ColOnline), "");
  EXPECT_EQ(t.UndoSteps(), 1);
  int changes = 0;
  t.RowsChanged().Subscribe([&] { ++changes; });
  const std::uint64_t alterations = t.Alterations();
  DeletionNote note;
  bool restored = false;
  std::uint64_t undos = 0;
  t.Edit([&](ShopTable::Editor& e) {
    undos = e.Restorations();
    restored = e.RestoreLastDeletion(note);
    undos = e.Restorations() - undos;
  });
  EXPECT_TRUE(restored);
  EXPECT_TRUE(note.onlineLabelShown);
  EXPECT_EQ(undos, 1u);
  EXPECT_EQ(changes, 1);
  EXPECT_NE(t.Alterations(), alterations);
  ASSERT_EQ(t.RowCount(), 6);
  const char* sellers[] = {"a", "b", "c", "d", "e", "f"};
  for (int r = 0; r < 6; ++r) EXPECT_EQ(t.GetCell(r, ColSeller), sellers[r]) << r;
  EXPECT_EQ(t.GetCell(5, ColSeq), "3");  // numbers are the deleting command's business
  EXPECT_EQ(t.IndexOfRow(c), 2);
  EXPECT_EQ(t.SelectedRow(), 2);
  EXPECT_EQ(t.GetCell(2, ColOnline), "在线");
  EXPECT_EQ(t.UndoSteps(), 0);
  t.Edit([&](ShopTable::Editor& e) { restored = e.RestoreLastDeletion(note); });
  EXPECT_FALSE(restored);
}

TEST(ShopTable, DeletionsAreKeptAndAFreshTableForgetsThem) {
  ShopTable t;
  Fill(t, {"a", "b", "c"});
  t.DeleteRow(0);  // a single row's removal, no command's: not kept
  EXPECT_EQ(t.UndoSteps(), 0);
  t.SelectRow(1);
  t.DeleteAllRows({});
  EXPECT_EQ(t.RowCount(), 0);
  EXPECT_EQ(t.SelectedRow(), -1);
  EXPECT_EQ(t.UndoSteps(), 1);
  t.DeleteAllRows({});  // nothing removed: no step
  t.Edit([](ShopTable::Editor& e) { e.DeleteRowsWhere([](int, const ShopRowView&) { return true; }); });
  EXPECT_EQ(t.UndoSteps(), 1);
  DeletionNote note;
  t.Edit([&](ShopTable::Editor& e) { e.RestoreLastDeletion(note); });
  EXPECT_EQ(t.GetCell(1, ColSeller), "c");
  EXPECT_EQ(t.SelectedRow(), 1);
  t.DeleteAllRows({});
  t.ClearRows();  // a new extraction's table
  EXPECT_EQ(t.UndoSteps(), 0);
}

// The last twenty steps, fewer only while they hold more rows than the
// budget; the newest step stays whole whatever its size.
TEST(DeletionHistory, TwentyStepsWithinARowBudget) {
  auto rows = [next = RowId(1)](int n) mutable {
    TableRows r;
    for (int i = 0; i < n; ++i) r.push_back({next++, PackedCells()});
    return r;
  };
  struct Case {
    const char* name;
    std::vector<int> pushed;  // rows of each step, oldest first
    std::size_t budget;
    std::vector<int> kept;    // rows of the steps kept, newest first
  };
  const Case cases[] = {
      {"twenty five small steps", std::vector<int>(25, 1), 1000, std::vector<int>(20, 1)},
      {"within the budget", {4, 3, 3}, 10, {3, 3, 4}},
      {"over it: the oldest go", {4, 3, 3, 1}, 10, {1, 3, 3}},
      {"one step over it alone", {2, 3, 30}, 10, {30}},
      {"steps that removed nothing", {0, 2, 0}, 10, {2}},
  };
  for (const Case& c : cases) {
    DeletionHistory h(c.budget);
    for (int n : c.pushed) h.Push(rows(n), {});
    std::vector<int> kept;
    std::size_t held = h.RowsKept();
    while (!h.Empty()) kept.push_back(static_cast<int>(h.TakeNewest().rows.size()));
    EXPECT_EQ(kept, c.kept) << c.name;
    std::size_t sum = 0;
    for (int n : c.kept) sum += static_cast<std::size_t>(n);
    EXPECT_EQ(held, sum) << c.name;
    EXPECT_EQ(h.RowsKept(), 0u) << c.name;
  }
}

// Appends, deletes, cell writes by index and by id, and reads from several
// threads at once: every operation stays whole (run under TSan too).
TEST(ShopTableConcurrency, ManyThreadsAppendDeleteAndWrite) {
  ShopTable t;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const int r = t.AppendRow();
        t.SetCell(r, ColSeller, "seller");
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      t.DeleteRow(0);
      t.Edit([](ShopTable::Editor& e) {
        e.DeleteRowsWhere([](int row, const ShopRowView&) { return row == 1; });
      });
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      const RowId id = t.RowIdAt(t.RowCount() / 2);
      t.SetCellById(id, ColOnline, "在线");
      (void)t.GetCellById(id, ColOnline);
      t.SelectRow(t.RowCount() - 1);
      (void)t.SelectedRow();
    }
  });
  for (int k = 0; k < 3; ++k) threads[k].join();
  stop = true;
  threads[3].join();
  threads[4].join();
  for (int r = 0; r < t.RowCount(); ++r) {
    const Text online = t.GetCell(r, ColOnline);
    EXPECT_TRUE(online.empty() || online == "在线");
  }
}

// An extraction appending while the window deletes and undoes: every row
// stays once, in its place, and the ids keep ascending (run under TSan too).
TEST(ShopTableConcurrency, UndoAmongAppendsKeepsEveryRowOnceInOrder) {
  constexpr int kAppended = 3000;
  ShopTable t;
  std::atomic<bool> appending{true};
  std::thread appender([&] {
    for (int i = 0; i < kAppended; ++i)
      t.AppendFilledRow([i](int, ShopRow& row) { row[ColSeller] = DecimalText(i); });
    appending = false;
  });
  std::thread writer([&] {
    while (appending) t.SetCellById(t.RowIdAt(t.RowCount() / 2), ColOnline, "在线");
  });
  DeletionNote note;
  for (int k = 0; appending || k < 10; ++k) {
    t.Edit([k](ShopTable::Editor& e) {
      e.DeleteRowsWhere([k](int row, const ShopRowView&) { return row % 3 == k % 3; });
    });
    if (k % 2 == 0 || t.UndoSteps() >= 15) t.Edit([&](ShopTable::Editor& e) { e.RestoreLastDeletion(note); });
  }
  appender.join();
  writer.join();
  while (t.UndoSteps() > 0) t.Edit([&](ShopTable::Editor& e) { e.RestoreLastDeletion(note); });
  ASSERT_EQ(t.RowCount(), kAppended);
  for (int r = 0; r < kAppended; ++r) {
    ASSERT_EQ(t.GetCell(r, ColSeller), DecimalText(r)) << r;
    if (r > 0) {
      ASSERT_LT(t.RowIdAt(r - 1), t.RowIdAt(r)) << r;
    }
  }
}

}  // namespace
}  // namespace varlen

namespace varlen {
namespace {

// Cell lengths around the length encoding's steps, zero bytes inside a cell,
// and a cell set from a view of the same row's bytes.
TEST(PackedCells, EveryCellReadsBackAsWritten) {
  const std::vector<std::string> texts = {"", "a", std::string("z\0z", 3), std::string(127, 'x'),
                                          std::string(128, 'y'), std::string(16383, 'p'),
                                          std::string(16384, 'q'), std::string(70000, 'r'), "中文"};
  ShopRow expected;
  for (int c = 0; c < kColumnCount; ++c) expected[c] = texts[c];
  PackedCells cells(expected);
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(cells.Get(c), expected[c]) << c;
  // Rotate every cell through every column, one Set at a time.
  for (int round = 1; round < kColumnCount; ++round) {
    for (int c = 0; c < kColumnCount; ++c) {
      expected[c] = texts[(c + round) % kColumnCount];
      cells.Set(c, expected[c]);
      for (int k = 0; k < kColumnCount; ++k) ASSERT_EQ(cells.Get(k), expected[k]) << round << " " << c;
    }
  }
  cells.Set(0, cells.Get(7));
  expected[0] = expected[7];
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(cells.Get(c), expected[c]) << c;
  for (int c = 0; c < kColumnCount; ++c) cells.Set(c, "");
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(cells.Get(c), "");
  EXPECT_EQ(PackedCells().Get(8), "");
}

}  // namespace
}  // namespace varlen
