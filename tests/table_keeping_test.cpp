// The table kept on disk: the saved form read back after any cut or damage,
// save and restore through the application, the contact-log filter, two
// windows, failing writes and the journal's bound. Natively over the POSIX
// port, under Wine over the Windows one (its holding and probing).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <thread>
#include <utility>

#include "app_fixture.h"
#include "commands/row_deletion.h"
#include "model/table_keeper.h"
#ifdef _WIN32
#include <windows.h>

#include "win32/kept_files_win.h"
#else
#include <unistd.h>

#include "posix/kept_files_posix.h"
#endif

namespace varlen {
namespace {

using namespace testing_support;
using Rows = std::vector<ShopRow>;

Rows RowsOf(const ShopTable& table) {
  Rows rows;
  table.Read([&](const ShopTable::Editor& t) {
    for (int i = 0; i < t.RowCount(); ++i) {
      ShopRow row;
      for (int c = 0; c < kColumnCount; ++c) row[c] = Text(t.Cell(i, c));
      rows.push_back(row);
    }
  });
  return rows;
}

Rows RowsOf(const SavedTableState* state) {
  Rows rows;
  if (!state) return rows;
  for (const SavedRow& r : state->rows) {
    ShopRow row;
    for (int c = 0; c < kColumnCount; ++c) row[c] = Text(r.cells.Get(c));
    rows.push_back(row);
  }
  return rows;
}

Rows CurrentRows(const SavedTable& t) { return RowsOf(&t.current); }

std::string FreshRoot(const char* what) {
  static std::atomic<int> serial{0};
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  const std::string root =
      testing::TempDir() + "varlen_" + what + "_" + std::to_string(pid) + "_" + std::to_string(serial++);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

// The platform's port over a folder of the test's own.
std::unique_ptr<KeptFilesPort> KeptFilesIn(const std::string& root) {
#ifdef _WIN32
  return std::make_unique<WindowsKeptFiles>(std::filesystem::path(root + "\\Varlen").wstring());
#else
  return std::make_unique<PosixKeptFiles>(root);
#endif
}

// A rule's deletion and "撤销删除", each renumbering the rows, as the commands do.
void DeleteAndRenumber(ShopTable& table, const std::function<bool(const ShopRowView&)>& doomed) {
  table.Edit([&](ShopTable::Editor& t) {
    t.DeleteRowsWhere([&](int, const ShopRowView& r) { return doomed(r); });
    t.Renumber();
  });
}
void UndoAndRenumber(ShopTable& table) {
  table.Edit([](ShopTable::Editor& t) {
    DeletionNote note;
    ASSERT_TRUE(t.RestoreLastDeletion(note));
    t.Renumber();
  });
}

void AddRow(ShopTable& t, std::initializer_list<std::pair<int, const char*>> cells) {
  t.AppendFilledRow([&](int index, ShopRow& row) {
    row[ColSeq] = DecimalText(index + 1);
    for (const auto& [column, text] : cells) row[column] = text;
  });
}

// What the keeper relies on in the platform's port: a kept file is held
// while open (a second holder is refused, a probe tells), readable meanwhile.
TEST(KeptFiles, HeldWhileOpenReadableAlways) {
  const auto port = KeptFilesIn(FreshRoot("port"));
  auto file = port->Create("table-a.journal");
  ASSERT_TRUE(file);
  EXPECT_FALSE(port->Create("table-a.journal"));  // never over an existing file
  ASSERT_TRUE(file->Append("abc"));
  ASSERT_TRUE(file->Append("de"));
  ASSERT_TRUE(file->Flush());
  EXPECT_TRUE(port->IsHeld("table-a.journal"));
  EXPECT_FALSE(port->Hold("table-a.journal"));
  Bytes bytes;
  ASSERT_EQ(port->Read("table-a.journal", bytes), FileRead::Read);
  EXPECT_EQ(bytes, "abcde");
  char buffer[8] = {};
  size_t read = 0;
  ASSERT_TRUE(file->ReadAt(1, buffer, 3, read));
  EXPECT_EQ(std::string(buffer, read), "bcd");
  file.reset();
  EXPECT_FALSE(port->IsHeld("table-a.journal"));
  auto held = port->Hold("table-a.journal");
  ASSERT_TRUE(held);
  EXPECT_TRUE(port->IsHeld("table-a.journal"));
  ASSERT_TRUE(held->ReadAt(3, buffer, 8, read));
  EXPECT_EQ(std::string(buffer, read), "de");
  bool listed = false;
  for (const KeptFileInfo& f : port->List()) listed = listed || (f.name == "table-a.journal" && f.size == 5);
  EXPECT_TRUE(listed);
  held.reset();
  EXPECT_FALSE(port->IsHeld("table-a.journal"));
  EXPECT_TRUE(port->Remove("table-a.journal"));
  EXPECT_TRUE(port->Remove("table-a.journal"));  // gone already
  EXPECT_EQ(port->Read("table-a.journal", bytes), FileRead::Missing);
  EXPECT_NE(port->InstanceTag(), KeptFilesIn(FreshRoot("port"))->InstanceTag());
}

// A table whose every change its recorder records, as the keeper's does;
// with `columns`, the nine columns of the window.
struct RecordedTable {
  explicit RecordedTable(bool columns = false) {
    if (columns)
      for (int c = 0; c < kColumnCount; ++c) table.AddColumn("c", 60);
    recorder.SetActive(true);
    table.SetObserver(&recorder);
  }
  ~RecordedTable() { table.SetObserver(nullptr); }
  ShopTable table;
  TableRecorder recorder;
};

// Each change is taken on its own, so the file's record ends are known.
TEST(SavedTableForm, ReadBackAfterACutAtEveryByteKeepsTheRecordsBeforeIt) {
  RecordedTable recorded(true);
  ShopTable& table = recorded.table;
  TableRecorder& recorder = recorded.recorder;
  AddRow(table, {{ColSeller, "甲店主"}, {ColShopUrl, "http://127.0.0.1/shop/1"}});
  Bytes file;
  table.Read([&](const ShopTable::Editor& t) { recorder.Snapshot(t, "cut", 1, file); });
  std::vector<size_t> ends{file.size()};
  std::vector<Rows> states{RowsOf(table)};
  const std::vector<std::function<void()>> changes = {
      [&] { AddRow(table, {{ColSeller, "seller_b"}, {ColOpenDate, "2024-5-9"}, {ColProtection, "是"}}); },
      [&] { AddRow(table, {}); },  // every cell but 序号 empty
      [&] { AddRow(table, {{ColSeller, "丙"}, {ColShopName, std::string(300, 'x').c_str()}}); },
      [&] { table.SetCell(1, ColOnline, "在线"); },
      [&] { table.SetCell(0, ColContact, "已联系"); },
      [&] { table.DeleteRow(2); },
      [&] { table.Edit([](ShopTable::Editor& t) {
              t.DeleteRowsWhere([](int, const ShopRowView& r) { return r[ColOnline] == "在线"; });
              t.Renumber();
            }); },
      // 撤销删除: the rows come back at their places, numbered again.
      [&] { table.Edit([](ShopTable::Editor& t) {
              DeletionNote note;
              ASSERT_TRUE(t.RestoreLastDeletion(note));
              t.Renumber();
            }); },
      [&] { table.DeleteRow(0); },
      [&] { table.SetColumnWidth(ColShopName, 0); },
      [&] { table.DeleteAllRows({}); },  // 清空所有, then its undo
      [&] { table.Edit([](ShopTable::Editor& t) {
              DeletionNote note;
              ASSERT_TRUE(t.RestoreLastDeletion(note));
            }); },
      [&] { table.ClearRows(); },
      [&] { AddRow(table, {{ColSeller, "丁"}, {ColGoods, "未识别"}}); },
      [&] { table.SetCell(0, ColGoods, ""); },
  };
  for (const auto& change : changes) {
    change();
    recorder.Take(file);
    ASSERT_GT(file.size(), ends.back());
    ends.push_back(file.size());
    states.push_back(RowsOf(table));
  }
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    const SavedTable t = ReadTableJournal(std::string_view(file).substr(0, cut));
    if (cut < ends[0]) {
      EXPECT_FALSE(t.valid) << cut;  // the snapshot is not whole yet
      continue;
    }
    size_t whole = 0;
    while (whole + 1 < ends.size() && ends[whole + 1] <= cut) ++whole;
    ASSERT_TRUE(t.valid) << cut;
    EXPECT_EQ(t.goodBytes, ends[whole]) << cut;
    EXPECT_EQ(CurrentRows(t), states[whole]) << "cut at " << cut << " after change " << whole;
  }
  // A damaged byte anywhere in a record: that record and all after it go.
  for (size_t k = 1; k < ends.size(); ++k) {
    for (size_t at : {ends[k - 1], (ends[k - 1] + ends[k]) / 2, ends[k] - 1}) {
      Bytes damaged = file;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
      EXPECT_EQ(CurrentRows(ReadTableJournal(damaged)), states[k - 1]) << "damage at " << at;
    }
  }
  EXPECT_EQ(ReadTableJournal(file).current.shopNameWidth, 0);
  EXPECT_FALSE(ReadTableJournal(file).closed);
  journal::Closed(file);
  EXPECT_TRUE(ReadTableJournal(file).closed);
}

// A journal read piece by piece, whatever the pieces: records cut across
// them and a record longer than a piece come back whole; a read that fails
// fails the whole read.
TEST(SavedTableForm, ReadInPiecesAsWhole) {
  RecordedTable recorded;
  ShopTable& table = recorded.table;
  TableRecorder& recorder = recorded.recorder;
  const std::string url = "http://127.0.0.1/shop/" + std::string(60, 'x');
  for (int i = 0; i < 45000; ++i) {
    const std::string seller = "seller" + std::to_string(i);
    AddRow(table, {{ColSeller, seller.c_str()}, {ColShopUrl, url.c_str()}});
  }
  Bytes file;
  table.Read([&](const ShopTable::Editor& t) { recorder.Snapshot(t, "pieces", 1, file); });
  table.DeleteAllRows({});
  recorder.Take(file);
  const size_t cleared = file.size();
  table.Edit([](ShopTable::Editor& t) {
    DeletionNote note;
    ASSERT_TRUE(t.RestoreLastDeletion(note));  // one record of about 4.7 MB
  });
  recorder.Take(file);
  table.SetCell(7, ColGoods, "有");
  recorder.Take(file);
  ASSERT_GT(file.size(), 9u << 20);
  const Rows rows = RowsOf(table);
  for (size_t most : {size_t{777}, size_t{1} << 20, file.size()}) {
    size_t from = 0;
    const std::optional<SavedTable> t = ReadTableJournal([&](char* buffer, size_t size, size_t& read) {
      read = std::min({size, most, file.size() - from});
      std::copy_n(file.data() + from, read, buffer);
      from += read;
      return true;
    });
    ASSERT_TRUE(t && t->valid) << most;
    EXPECT_EQ(t->goodBytes, file.size()) << most;
    EXPECT_EQ(CurrentRows(*t), rows) << most;
  }
  // Cut inside the long record: the table as the records before it left it.
  const SavedTable cut = ReadTableJournal(std::string_view(file).substr(0, cleared + (2u << 20)));
  EXPECT_EQ(cut.goodBytes, cleared);
  EXPECT_TRUE(cut.valid && cut.current.rows.empty());
  size_t from = 0;
  EXPECT_FALSE(ReadTableJournal([&](char* buffer, size_t size, size_t& read) {
    read = std::min(size, file.size() - from);
    std::copy_n(file.data() + from, read, buffer);
    from += read;
    return from < (6u << 20);
  }));
}

// The writer takes the records whenever it wakes, an edit under way or not:
// the edit's records still stand or fall together, in the take after it.
TEST(SavedTableForm, ATakeDuringAnEditLeavesTheEditWhole) {
  RecordedTable recorded;
  ShopTable& table = recorded.table;
  TableRecorder& recorder = recorded.recorder;
  AddRow(table, {{ColSeller, "甲"}, {ColOnline, "离线"}});
  AddRow(table, {{ColSeller, "乙"}});
  AddRow(table, {{ColSeller, "丙"}, {ColOnline, "离线"}});
  Bytes file;
  table.Read([&](const ShopTable::Editor& t) { recorder.Snapshot(t, "mid", 1, file); });
  table.SetCell(1, ColGoods, "有");
  const Rows edited = RowsOf(table);
  table.Edit([&](ShopTable::Editor& t) {
    t.DeleteRowsWhere([](int, const ShopRowView& r) { return r[ColOnline] == "离线"; });
    recorder.Take(file);  // the writer, between two records of the edit
    t.Renumber();
  });
  const size_t beforeEdit = file.size();
  recorder.Take(file);
  EXPECT_EQ(CurrentRows(ReadTableJournal(std::string_view(file).substr(0, beforeEdit))), edited);
  for (size_t cut = beforeEdit; cut < file.size(); ++cut)
    EXPECT_EQ(CurrentRows(ReadTableJournal(std::string_view(file).substr(0, cut))), edited) << cut;
  EXPECT_EQ(CurrentRows(ReadTableJournal(file)), RowsOf(table));
}

// A snapshot made a piece at a time, the table changed between the pieces
// in every way it can be: the journal read back is the table as it ends.
TEST(SavedTableForm, ChangesWhileASnapshotIsMadeInPiecesFollowIt) {
  RecordedTable recorded(true);
  ShopTable& table = recorded.table;
  TableRecorder& recorder = recorded.recorder;
  for (int i = 0; i < 60; ++i) {
    const std::string seller = "店主" + std::to_string(i);
    AddRow(table, {{ColSeller, seller.c_str()}, {ColOnline, i % 4 ? "在线" : "离线"}});
  }
  // Something to undo while the pieces are made: a row near each end.
  DeleteAndRenumber(table, [](const ShopRowView& r) { return r[ColSeller] == "店主5" || r[ColSeller] == "店主50"; });
  const auto undo = [&] { UndoAndRenumber(table); };
  const std::vector<std::function<void()>> changes = {
      [&] { table.SetCell(0, ColGoods, "有"); },   // a row written already
      [&] { table.SetCell(57, ColGoods, "无"); },  // a row still to come
      [&] { AddRow(table, {{ColSeller, "新来的"}}); },
      [&] { DeleteAndRenumber(table, [](const ShopRowView& r) { return r[ColOnline] == "离线"; }); },
      undo,
      undo,  // rows 5 and 50: one on each side of the pieces made
      [&] { table.SetColumnWidth(ColShopName, 77); },
      [&] { table.SetCell(table.RowCount() - 1, ColOnline, "在线"); },  // the row appended
      [&] { table.DeleteRow(1); },
      [&] { AddRow(table, {{ColSeller, "又一个"}}); },
  };
  Bytes file;
  table.Read([&](const ShopTable::Editor& t) { recorder.SnapshotBegin(t, "pieces", 1, file); });
  TableRecorder::Piece made = TableRecorder::Piece::More;
  for (size_t k = 0; made == TableRecorder::Piece::More; ++k) {
    table.Read([&](const ShopTable::Editor& t) { made = recorder.SnapshotPiece(t, file, 60); });
    if (k < changes.size()) changes[k]();
  }
  ASSERT_EQ(made, TableRecorder::Piece::Whole);
  EXPECT_FALSE(recorder.SnapshotDue());
  recorder.Take(file);
  const SavedTable t = ReadTableJournal(file);
  ASSERT_TRUE(t.valid);
  EXPECT_EQ(t.goodBytes, file.size());
  EXPECT_EQ(CurrentRows(t), RowsOf(table));
  EXPECT_EQ(t.current.shopNameWidth, 77);

  // A clear while the pieces are made: the pieces are no start of the table
  // (the rows after it would come in the pieces, then go with the clear).
  Bytes again;
  table.Read([&](const ShopTable::Editor& t) { recorder.SnapshotBegin(t, "pieces", 2, again); });
  table.Read([&](const ShopTable::Editor& t) { made = recorder.SnapshotPiece(t, again, 60); });
  table.DeleteAllRows({});
  AddRow(table, {{ColSeller, "清空之后"}});
  while (made == TableRecorder::Piece::More)
    table.Read([&](const ShopTable::Editor& t) { made = recorder.SnapshotPiece(t, again, 60); });
  EXPECT_EQ(made, TableRecorder::Piece::Spoiled);
  EXPECT_TRUE(recorder.SnapshotDue());
  if (made == TableRecorder::Piece::Spoiled) {
    again.clear();
    table.Read([&](const ShopTable::Editor& t) { recorder.Snapshot(t, "pieces", 3, again); });
  }
  recorder.Take(again);
  EXPECT_EQ(CurrentRows(ReadTableJournal(again)), RowsOf(table));
}

TEST(SavedTableForm, TheTableAnExtractionReplacedStaysUntilTheNewOneHasARow) {
  RecordedTable recorded;
  ShopTable& table = recorded.table;
  TableRecorder& recorder = recorded.recorder;
  Bytes file;
  table.Read([&](const ShopTable::Editor& t) { recorder.Snapshot(t, "r", 1, file); });
  AddRow(table, {{ColSeller, "old"}});
  SavedRun run;
  run.kind = RunKind::Slow;
  run.dateText = "2024-5-7";
  run.options = {true, false, true, true};
  recorder.RunBegun(run);
  table.ClearRows();
  recorder.Take(file);
  SavedTable t = ReadTableJournal(file);
  EXPECT_TRUE(t.current.rows.empty());
  ASSERT_TRUE(t.replaced);
  EXPECT_EQ(RowsOf(t.Restorable()), RowsOf(&*t.replaced));
  EXPECT_EQ(RowsOf(t.Restorable())[0][ColSeller], "old");
  EXPECT_EQ(t.current.run, run);
  EXPECT_EQ(recorder.ReplacedRows(), 1);
  AddRow(table, {{ColSeller, "new"}});
  recorder.Take(file);
  t = ReadTableJournal(file);
  EXPECT_FALSE(t.replaced);
  EXPECT_EQ(RowsOf(t.Restorable())[0][ColSeller], "new");
  EXPECT_EQ(recorder.ReplacedRows(), 0);
}

// The journals in the folder, read back.
std::deque<SavedTable> Journals(KeptFilesPort& kept) {
  std::deque<SavedTable> out;  // a deque: its rows move, never copy
  for (const KeptFileInfo& f : kept.List()) {
    Bytes bytes;
    if (f.name.ends_with(".journal") && kept.Read(f.name, bytes) == FileRead::Read)
      out.push_back(ReadTableJournal(bytes));
  }
  return out;
}

KeeperTiming Quick() {
  KeeperTiming t;
  t.flushEvery = std::chrono::hours(1);  // the tests flush
  t.retryFirst = t.retryMost = std::chrono::milliseconds(0);
  t.compactFloor = 512;
  return t;
}

TEST(TableKeeper, AFailingWriteMarksTheWindowOnceAndANewJournalTakesOver) {
  const auto posix = KeptFilesIn(FreshRoot("failing"));
  FailingKept kept(*posix);
  ShopTable table;
  WindowState state;
  auto keeper = std::make_unique<TableKeeper>(table, state, &kept, Quick());
  keeper->Start();
  AddRow(table, {{ColSeller, "a"}});
  ASSERT_TRUE(keeper->FlushNow());
  EXPECT_FALSE(state.Snapshot().tableUnsaved);
  const Text first = keeper->CurrentName();

  kept.failing = true;
  AddRow(table, {{ColSeller, "b"}});
  EXPECT_FALSE(keeper->FlushNow());
  AddRow(table, {{ColSeller, "c"}});  // the table works on in memory
  EXPECT_FALSE(keeper->FlushNow());
  WindowView v = state.Snapshot();
  EXPECT_TRUE(v.tableUnsaved);
  EXPECT_EQ(v.tableAlerts, 1);
  EXPECT_EQ(v.tableFolder, posix->FolderName());  // no folder to be had: its name
  EXPECT_EQ(WindowTitle("Varlenv3.1 ", v), "Varlenv3.1 （表格未保存）");

  kept.failing = false;
  AddRow(table, {{ColSeller, "d"}});
  ASSERT_TRUE(keeper->FlushNow());
  v = state.Snapshot();
  EXPECT_FALSE(v.tableUnsaved);
  EXPECT_EQ(v.tableAlerts, 1);  // one message a run
  EXPECT_NE(keeper->CurrentName(), first);
  keeper.reset();  // as a crash leaves it
  const std::deque<SavedTable> journals = Journals(*posix);
  ASSERT_EQ(journals.size(), 1u);  // the torn one is gone
  EXPECT_EQ(CurrentRows(journals[0]), RowsOf(table));
  EXPECT_FALSE(journals[0].closed);
}

// The snapshot of a big table goes to its file a piece at a time without
// the table's lock: the table changes while it is written, and the file
// ends as the table does. One that breaks off leaves the old file whole.
TEST(TableKeeper, ASnapshotIsWrittenWhileTheTableChanges) {
  const auto posix = KeptFilesIn(FreshRoot("pieces"));
  FailingKept kept(*posix);
  ShopTable table;
  WindowState state;
  KeeperTiming timing = Quick();
  timing.compactFloor = 1u << 30;
  timing.bigPutBack = 1u << 20;
  TableKeeper keeper(table, state, &kept, timing);
  keeper.Start();
  const std::string url = "http://127.0.0.1/shop/" + std::string(80, 'x');
  for (int i = 0; i < 40000; ++i) {  // some four megabytes
    const std::string seller = "seller" + std::to_string(i);
    AddRow(table, {{ColSeller, seller.c_str()}, {ColShopUrl, url.c_str()}});
  }
  ASSERT_TRUE(keeper.FlushNow());
  const Text before = keeper.CurrentName();
  const Rows kept1 = RowsOf(table);

  // Every append to the new file: the table changes (the keeper's own thread
  // holds no lock of the table's there, or this would never return).
  int appends = 0, failAt = 3;
  kept.beforeAppend = [&] {
    ++appends;
    table.SetCell(appends, ColGoods, "有");
    AddRow(table, {{ColSeller, ("during" + std::to_string(appends)).c_str()}});
    if (appends == failAt) kept.failing = true;  // the disk fails midway
  };
  table.DeleteAllRows({});
  table.Edit([](ShopTable::Editor& t) {
    DeletionNote note;
    ASSERT_TRUE(t.RestoreLastDeletion(note));  // a put-back big enough for a new file
  });
  ASSERT_TRUE(keeper.Recorder().SnapshotDue());
  EXPECT_FALSE(keeper.FlushNow());
  EXPECT_EQ(appends, failAt);
  EXPECT_TRUE(state.Snapshot().tableUnsaved);
  EXPECT_TRUE(keeper.Recorder().SnapshotDue());
  EXPECT_EQ(keeper.CurrentName(), before);
  std::deque<SavedTable> journals = Journals(*posix);
  ASSERT_EQ(journals.size(), 1u);  // the torn one is gone, the old one stays
  EXPECT_EQ(CurrentRows(journals[0]), kept1);

  kept.failing = false;
  appends = 0;
  failAt = -1;
  ASSERT_TRUE(keeper.FlushNow());
  EXPECT_GE(appends, 4);
  kept.beforeAppend = nullptr;
  EXPECT_NE(keeper.CurrentName(), before);
  EXPECT_FALSE(state.Snapshot().tableUnsaved);
  ASSERT_TRUE(keeper.FlushNow());  // what changed while it was written follows it
  journals = Journals(*posix);
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(CurrentRows(journals[0]), RowsOf(table));
}

TEST(TableKeeper, TheJournalStaysWithinTwiceTheTablesText) {
  const auto port = KeptFilesIn(FreshRoot("bound"));
  KeptFilesPort& kept = *port;
  ShopTable table;
  WindowState state;
  TableKeeper keeper(table, state, &kept, Quick());
  keeper.Start();
  for (int i = 0; i < 200; ++i)
    AddRow(table, {{ColSeller, "店主名称"}, {ColOpenDate, "2024-5-9"}, {ColShopUrl, "http://127.0.0.1:8931/shop/12345"}});
  ASSERT_TRUE(keeper.FlushNow());
  const std::uint64_t text = keeper.Recorder().TextBytes();
  // The online check writes every row again and again.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 200; ++i) table.SetCell(i, ColOnline, round % 2 ? "在线" : "离线");
    ASSERT_TRUE(keeper.FlushNow());
    std::uint64_t onDisk = 0;
    for (const KeptFileInfo& f : kept.List()) onDisk += f.size;
    EXPECT_LE(onDisk, 2 * keeper.Recorder().TextBytes() + 512) << round;
  }
  EXPECT_GT(keeper.Recorder().TextBytes(), text);
  const std::deque<SavedTable> journals = Journals(kept);
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_GT(journals[0].sequence, 1u);  // written anew
  EXPECT_EQ(CurrentRows(journals[0]), RowsOf(table));
}

// An undo that puts back many rows is not held as a record in memory: the
// table goes to a new file, written a piece at a time; a small one stays a
// record in the same file.
TEST(TableKeeper, ABigPutBackGoesToANewFile) {
  const auto port = KeptFilesIn(FreshRoot("putback"));
  KeptFilesPort& kept = *port;
  ShopTable table;
  WindowState state;
  KeeperTiming timing = Quick();
  timing.compactFloor = 1u << 30;  // no file written anew for its length
  timing.bigPutBack = 2048;  // some forty rows
  TableKeeper keeper(table, state, &kept, timing);
  keeper.Start();
  for (int i = 0; i < 300; ++i) {
    const std::string seller = "店主" + std::to_string(i);
    AddRow(table, {{ColSeller, seller.c_str()},
                   {ColShopUrl, "http://127.0.0.1:8931/shop/12345"},
                   {ColOnline, i % 3 ? "在线" : "离线"}});
  }
  ASSERT_TRUE(keeper.FlushNow());
  const auto sequence = [&] {
    const std::deque<SavedTable> journals = Journals(kept);
    EXPECT_EQ(journals.size(), 1u);
    EXPECT_EQ(CurrentRows(journals.at(0)), RowsOf(table));
    return journals.at(0).sequence;
  };
  const std::uint64_t first = sequence();
  const auto deleteWhere = [&](std::function<bool(const ShopRowView&)> doomed) { DeleteAndRenumber(table, doomed); };
  const auto undo = [&] { UndoAndRenumber(table); };
  struct Case {
    const char* what;
    std::function<void()> deletion;
    bool newFile;
  };
  const std::vector<Case> cases = {
      {"one row", [&] { deleteWhere([](const ShopRowView& r) { return r[ColSeller] == "店主7"; }); }, false},
      {"清空所有", [&] { table.DeleteAllRows({}); }, true},
      {"a third of the rows", [&] { deleteWhere([](const ShopRowView& r) { return r[ColOnline] == "离线"; }); }, true},
  };
  std::uint64_t last = first;
  for (const Case& c : cases) {
    c.deletion();
    ASSERT_TRUE(keeper.FlushNow()) << c.what;
    EXPECT_EQ(sequence(), last) << c.what;
    undo();
    EXPECT_EQ(keeper.Recorder().SnapshotDue(), c.newFile) << c.what;
    ASSERT_TRUE(keeper.FlushNow()) << c.what;
    EXPECT_FALSE(keeper.Recorder().SnapshotDue()) << c.what;
    const std::uint64_t now = sequence();
    EXPECT_EQ(now > last, c.newFile) << c.what;
    last = now;
    table.SetCell(3, ColGoods, "有");  // recorded again after it
    ASSERT_TRUE(keeper.FlushNow()) << c.what;
    EXPECT_EQ(sequence(), last) << c.what;
  }
}

// One program after another on one machine: the contact log and the kept
// folder stay, each run has a kept-files port of its own (its own name).
class KeepTest : public testing::Test {
 public:
  KeepTest() : root_(FreshRoot("keep")) {}
  ~KeepTest() override {
    for (auto& app : apps_) app.reset();
    std::filesystem::remove_all(root_);
  }

  Application& Launch() {
    ports_.push_back(KeptFilesIn(root_));
    ends_.push_back(std::make_unique<FailingKept>(*ports_.back()));
    fakes.ports.keep = ends_.back().get();
    apps_.push_back(std::make_unique<Application>(fakes.ports));
    Application& app = *apps_.back();
    app.SetSlowPause(std::chrono::milliseconds(1));
    app.InitMainWindow();
    app.State().SetText(Box::编辑框8, "2024-5-8");
    return app;
  }
  // The process ends without a close: what was flushed is all that stays
  // (what it tries to write from now on never reaches the disk).
  void Crash(Application& app, bool flushFirst = true) {
    if (flushFirst) {
      ASSERT_TRUE(app.Keeper().FlushNow());
    }
    Killed(app);
    Drop(app);
  }
  // From now on nothing the program writes reaches the disk.
  void Killed(Application& app) {
    for (size_t i = 0; i < apps_.size(); ++i)
      if (apps_[i].get() == &app) ends_[i]->failing = true;
  }
  void Close(Application& app) {
    app.ShutDownMainWindow();
    Drop(app);
  }
  void Drop(Application& app) {
    for (auto& a : apps_)
      if (a.get() == &app) a.reset();
  }
  void ServeListing(const std::string& body) {
    fakes.web.Serve(kSim + "/", "<html>minghttp://" + kSim + "/listing.txtming</html>");
    fakes.web.Serve(kSim + "/listing.txt", body);
  }
  void RunExtraction(Application& app) {
    app.StartExtraction();
    ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
  }
  // Waits for the look for an earlier table to end.
  static bool Looked(Application& app, bool offered) {
    return Eventually([&] {
      return app.Keeper().LookedForEarlier() && app.State().IsMenuEnabled(MenuItem::RestoreTable) == offered;
    });
  }

  // What the window shows of a table, for comparing.
  struct Shown {
    Rows rows;
    Text collected, online;
    bool onlineLabel;
    int shopNameWidth;
    bool operator==(const Shown&) const = default;
  };
  static Shown ShownBy(Application& app) {
    return {RowsOf(app.Table()), app.State().GetText(Box::编辑框7), app.State().GetText(Box::编辑框3),
            app.State().IsOnlineLabelVisible(), app.Table().Columns()[ColShopName].width};
  }

  FakePorts fakes;

 private:
  std::string root_;
  std::vector<std::unique_ptr<KeptFilesPort>> ports_;
  std::vector<std::unique_ptr<FailingKept>> ends_;
  std::vector<std::unique_ptr<Application>> apps_;
};

std::string Shop(int n) { return "http://" + kSim + "/shop/" + std::to_string(n); }

struct TableCase {
  const char* name;
  std::function<void(KeepTest&, Application&)> make;
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTrip : public KeepTest, public testing::WithParamInterface<std::tuple<TableCase, bool>> {
 protected:
  void ServeListingFor(const std::vector<ListingShop>& shops) { ServeListing(ListingBody(shops)); }
};

TEST_P(RoundTrip, TheRestoredTableIsTheSavedOne) {
  const auto& [c, crash] = GetParam();
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  c.make(*this, first);
  const Shown saved = ShownBy(first);
  ASSERT_FALSE(saved.rows.empty());
  if (crash)
    Crash(first);
  else
    Close(first);

  Application& second = Launch();
  // The table still opens empty; the menu item offers the saved one.
  EXPECT_EQ(second.Table().RowCount(), 0);
  ASSERT_TRUE(Looked(second, true));
  if (crash) {
    ASSERT_TRUE(Eventually([&] { return second.State().Snapshot().restoreQuestions == 1; }));
    EXPECT_EQ(second.State().Snapshot().restoreRows, static_cast<int>(saved.rows.size()));
    EXPECT_EQ(RestoreQuestion(second.State().Snapshot().restoreRows),
              "上次的表格没有正常关闭，共 " + std::to_string(saved.rows.size()) + " 行，是否恢复？");
    second.AnswerRestoreQuestion(true);
  } else {
    EXPECT_EQ(second.State().Snapshot().restoreQuestions, 0);  // closed: never asked
    second.RunMenuCommand(MenuItem::RestoreTable);
  }
  ASSERT_TRUE(Eventually([&] { return ShownBy(second) == saved; }));
  ASSERT_TRUE(Looked(second, false));  // nothing more to bring back

  // Restored, the table is this run's: kept again, found again.
  Crash(second);
  Application& third = Launch();
  ASSERT_TRUE(Eventually([&] { return third.State().Snapshot().restoreQuestions == 1; }));
  third.AnswerRestoreQuestion(true);
  ASSERT_TRUE(Eventually([&] { return ShownBy(third) == saved; }));
}

const TableCase kTables[] = {
    {"FastExtraction",
     [](KeepTest& t, Application& app) {
       t.fakes.files.files[std::string(ContactLogFile)] = "known";
       t.ServeListing(ListingBody({{"alice", "2024-5-8", "是", Shop(1)},
                                   {"known", "2024-5-9", "否", Shop(2)},
                                   {"鲍勃的店", "2024-5-9", "消保：否", Shop(3)},
                                   {"late", "2024-5-1", "否", Shop(4)},
                                   {"卡罗尔", "2024-5-10", "消保", Shop(5)}}));
       t.RunExtraction(app);
       ASSERT_EQ(app.Table().RowCount(), 3);
     }},
    {"SlowExtractionWithProtectionShown",
     [](KeepTest& t, Application& app) {
       app.State().SetTicked(Option::选择框3, true);
       app.State().SetTicked(Option::选择框2, true);
       t.ServeListing(ListingBody({{"甲", "2024-5-8", "否", Shop(1)}, {"seller_b", "2024-5-9", "否", Shop(2)}}));
       t.fakes.web.Serve(kSim + "/shop/1", ShopPage("甲", 0, true));
       t.fakes.web.Serve(kSim + "/shop/2", ShopPage("seller_b"));
       t.RunExtraction(app);
       ASSERT_EQ(app.Table().RowCount(), 2);
       ASSERT_EQ(app.Table().Columns()[ColShopName].width, 120);
     }},
    {"EveryColumnsVocabulary",
     [](KeepTest&, Application& app) {
       ShopTable& t = app.Table();
       AddRow(t, {{ColShopName, "小店"}, {ColSeller, "甲"}, {ColOpenDate, "2024-5-9"}, {ColOnline, "在线"},
                  {ColProtection, "是"}, {ColShopUrl, "https://shop1.example"}, {ColContact, "已联系"},
                  {ColGoods, "有"}});
       AddRow(t, {{ColSeller, "乙"}, {ColOnline, "离线"}, {ColProtection, "否"}, {ColContact, "已导出"},
                  {ColGoods, "无"}});
       AddRow(t, {{ColSeller, "丙丁"}, {ColGoods, "未识别"}});
       AddRow(t, {});  // empty cells
       app.State().SetText(Box::编辑框7, "4");
       app.State().SetText(Box::编辑框3, "1");
       app.State().SetOnlineLabelVisible(true);
     }},
    {"DeletionsAndTheirUndo",
     [](KeepTest&, Application& app) {
       ShopTable& t = app.Table();
       AddRow(t, {{ColSeller, "甲"}, {ColOnline, "离线"}});
       AddRow(t, {{ColSeller, "乙"}, {ColOnline, "在线"}, {ColGoods, "有"}});
       AddRow(t, {{ColSeller, "丙"}, {ColOnline, "离线"}});
       AddRow(t, {{ColSeller, "丁"}, {ColOnline, "在线"}, {ColGoods, "无"}});
       app.RunMenuCommand(MenuItem::DeleteOffline);
       app.RunMenuCommand(MenuItem::DeleteWithGoods);
       UndoAndWait(app);  // 乙 back between the others
       ASSERT_EQ(app.Table().RowCount(), 2);
       ASSERT_EQ(app.Table().GetCell(0, ColSeller), "乙");
     }},
    {"CountersAsTheCommandsLeftThem",
     [](KeepTest& t, Application& app) {
       t.ServeListing(ListingBody({{"a", "2024-5-8", "否", Shop(1)}, {"b", "2024-5-8", "否", Shop(2)},
                                   {"c", "2024-5-8", "否", Shop(3)}}));
       t.RunExtraction(app);
       app.Table().SelectRow(0);
       app.RunMenuCommand(MenuItem::DeleteSelected);  // renumbers, leaves 编辑框7 at 3
       ASSERT_EQ(app.State().GetText(Box::编辑框7), "3");
       ASSERT_EQ(app.Table().GetCell(0, ColSeq), "1");
     }},
};

INSTANTIATE_TEST_SUITE_P(Tables, RoundTrip, testing::Combine(testing::ValuesIn(kTables), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "AfterACrash" : "AfterAClose");
                         });

TEST_F(KeepTest, RowsOfSellersContactedSinceAreLeftOut) {
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  AddRow(first.Table(), {{ColSeller, "alice"}});
  AddRow(first.Table(), {{ColSeller, "bob"}, {ColContact, "已联系"}});
  AddRow(first.Table(), {{ColSeller, "carol"}, {ColOnline, "在线"}});
  AddRow(first.Table(), {{ColSeller, "dave"}, {ColOnline, "在线"}});
  first.State().SetText(Box::编辑框7, "4");
  Crash(first);
  // Another window contacted alice, bob and dave meanwhile.
  fakes.files.files[std::string(ContactLogFile)] = "alicebobdave";

  Application& second = Launch();
  ASSERT_TRUE(Eventually([&] { return second.State().Snapshot().restoreQuestions == 1; }));
  EXPECT_EQ(second.State().Snapshot().restoreRows, 2);
  second.AnswerRestoreQuestion(true);
  ASSERT_TRUE(Eventually([&] { return second.Table().RowCount() == 2; }));
  EXPECT_EQ(RowsOf(second.Table())[0][ColSeller], "bob");  // marked: kept
  EXPECT_EQ(RowsOf(second.Table())[1][ColSeller], "carol");
  EXPECT_EQ(RowsOf(second.Table())[1][ColSeq], "2");  // numbered again, as after a deletion
  EXPECT_EQ(second.State().GetText(Box::编辑框7), "2");
  EXPECT_EQ(second.State().GetText(Box::编辑框3), "1");
}

// The rows are judged while the question waits; a seller logged before the
// answer (by another window) still stays out.
TEST_F(KeepTest, ASellerContactedWhileTheQuestionWaitsIsLeftOut) {
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  AddRow(first.Table(), {{ColSeller, "alice"}});
  AddRow(first.Table(), {{ColSeller, "carol"}});
  Crash(first);
  Application& second = Launch();
  ASSERT_TRUE(Eventually([&] { return second.State().Snapshot().restoreQuestions == 1; }));
  EXPECT_EQ(second.State().Snapshot().restoreRows, 2);
  fakes.files.files[std::string(ContactLogFile)] += "carol";
  second.AnswerRestoreQuestion(true);
  ASSERT_TRUE(Eventually([&] { return second.State().GetText(Box::编辑框7) == "1"; }));
  ASSERT_EQ(second.Table().RowCount(), 1);
  EXPECT_EQ(RowsOf(second.Table())[0][ColSeller], "alice");
}

TEST_F(KeepTest, AnsweringNoLeavesTheTableForTheMenuItem) {
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  AddRow(first.Table(), {{ColSeller, "alice"}});
  Crash(first);
  Application& second = Launch();
  ASSERT_TRUE(Eventually([&] { return second.State().Snapshot().restoreQuestions == 1; }));
  second.AnswerRestoreQuestion(false);
  EXPECT_TRUE(second.State().IsMenuEnabled(MenuItem::RestoreTable));
  EXPECT_EQ(second.Table().RowCount(), 0);
  Close(second);
  // The last run closed: the next one does not ask, the item still offers it.
  Application& third = Launch();
  ASSERT_TRUE(Looked(third, true));
  EXPECT_EQ(third.State().Snapshot().restoreQuestions, 0);
  third.RunMenuCommand(MenuItem::RestoreTable);
  ASSERT_TRUE(Eventually([&] { return third.Table().RowCount() == 1; }));
  EXPECT_EQ(third.Table().GetCell(0, ColSeller), "alice");
}

TEST_F(KeepTest, ANewExtractionKeepsTheTableItReplacedUntilItsFirstRow) {
  Application& app = Launch();
  ASSERT_TRUE(Looked(app, false));
  ServeListing(ListingBody({{"a", "2024-5-8", "否", Shop(1)}, {"b", "2024-5-8", "否", Shop(2)}}));
  RunExtraction(app);
  const Rows first = RowsOf(app.Table());
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(app.Keeper().FlushNow());
  EXPECT_FALSE(app.State().IsMenuEnabled(MenuItem::RestoreTable));

  // 重新提取 by mistake: every seller of the listing is in the log now, so
  // the new run makes no row; the table it replaced comes back.
  fakes.files.files[std::string(ContactLogFile)] = "xyz";
  ServeListing(ListingBody({{"x", "2024-5-8", "否", Shop(3)}, {"y", "2024-5-8", "否", Shop(4)}}));
  RunExtraction(app);
  ASSERT_EQ(app.Table().RowCount(), 0);
  ASSERT_TRUE(app.Keeper().FlushNow());
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::RestoreTable));
  // A crash now offers the replaced table at the next start.
  Crash(app);
  Application& next = Launch();
  ASSERT_TRUE(Eventually([&] { return next.State().Snapshot().restoreQuestions == 1; }));
  next.AnswerRestoreQuestion(true);
  ASSERT_TRUE(Eventually([&] { return RowsOf(next.Table()) == first; }));

  // Replaced again, by a run with rows: the old table is gone once a row is saved.
  ServeListing(ListingBody({{"c", "2024-5-8", "否", Shop(5)}}));
  RunExtraction(next);
  ASSERT_TRUE(next.Keeper().FlushNow());
  EXPECT_FALSE(next.State().IsMenuEnabled(MenuItem::RestoreTable));
  Crash(next);
  Application& last = Launch();
  ASSERT_TRUE(Eventually([&] { return last.State().Snapshot().restoreQuestions == 1; }));
  EXPECT_EQ(last.State().Snapshot().restoreRows, 1);
}

TEST_F(KeepTest, TwoWindowsKeepTablesOfTheirOwn) {
  Application& a = Launch();
  Application& b = Launch();
  ASSERT_TRUE(Looked(a, false));
  ASSERT_TRUE(Looked(b, false));
  AddRow(a.Table(), {{ColSeller, "a1"}});
  AddRow(b.Table(), {{ColSeller, "b1"}});
  AddRow(b.Table(), {{ColSeller, "b2"}});
  ASSERT_TRUE(a.Keeper().FlushNow());
  ASSERT_TRUE(b.Keeper().FlushNow());
  EXPECT_NE(a.Keeper().CurrentName(), b.Keeper().CurrentName());
  // A third window sees neither while both run.
  Application& c = Launch();
  ASSERT_TRUE(Looked(c, false));
  Crash(b);
  Application& d = Launch();
  ASSERT_TRUE(Eventually([&] { return d.State().Snapshot().restoreQuestions == 1; }));
  EXPECT_EQ(d.State().Snapshot().restoreRows, 2);  // b's table, not a's
  // a goes on writing its own.
  AddRow(a.Table(), {{ColSeller, "a2"}});
  Crash(a);
  d.AnswerRestoreQuestion(true);
  ASSERT_TRUE(Eventually([&] { return d.Table().RowCount() == 2; }));
  EXPECT_EQ(d.Table().GetCell(1, ColSeller), "b2");
  Application& e = Launch();
  ASSERT_TRUE(Eventually([&] { return e.State().Snapshot().restoreQuestions == 1; }));
  EXPECT_EQ(e.State().Snapshot().restoreRows, 2);  // a's, the last to end
}

TEST_F(KeepTest, AFailingSaveLeavesTheWorkGoingOn) {
  const auto kept = KeptFilesIn(FreshRoot("unwritable"));
  FailingKept failing(*kept);
  failing.failing = true;
  fakes.ports.keep = &failing;
  Application app(fakes.ports);
  app.InitMainWindow();
  app.State().SetText(Box::编辑框8, "2024-5-8");
  ASSERT_TRUE(Eventually([&] { return app.State().Snapshot().tableAlerts == 1; }));
  EXPECT_TRUE(app.State().Snapshot().tableUnsaved);
  ServeListing(ListingBody({{"a", "2024-5-8", "否", Shop(1)}, {"b", "2024-5-8", "否", Shop(2)}}));
  RunExtraction(app);
  EXPECT_EQ(app.Table().RowCount(), 2);
  EXPECT_EQ(app.State().GetText(Box::标签5), "目前数据提取完毕，请稍后几个小时提取");
  EXPECT_EQ(app.State().Snapshot().tableAlerts, 1);
  app.ShutDownMainWindow();
}


// An extraction that had not ended, taken up again after a restore, ends as
// the same run never stopped would have ended.
class ResumeTest : public KeepTest {
 protected:
  // Shops whose sellers and dates pass, but for one day too early; shop 3's
  // page is refused (its line done without a row).
  static std::vector<ListingShop> Shops(int n) {
    std::vector<ListingShop> shops;
    for (int i = 1; i <= n; ++i)
      shops.push_back({(i % 2 ? "卖家" : "seller_") + std::to_string(i), i == 2 ? "2024-5-1" : "2024-5-9",
                       i % 3 ? "否" : "是", Shop(i)});
    return shops;
  }
  static void ServeAll(FakePorts& p, const std::vector<ListingShop>& shops) {
    p.web.Serve(kSim + "/", "<html>minghttp://" + kSim + "/listing.txtming</html>");
    p.web.Serve(kSim + "/listing.txt", ListingBody(shops));
    for (size_t i = 0; i < shops.size(); ++i)
      p.web.Serve(kSim + "/shop/" + std::to_string(i + 1),
                  i + 1 == 3 ? std::string("<html>亲，访问受限了</html>") : ShopPage(shops[i].seller));
  }
  struct Outcome {
    Rows rows;
    Text status, collected;
    bool operator==(const Outcome&) const = default;
  };
  static Outcome OutcomeOf(Application& app) {
    return {RowsOf(app.Table()), app.State().GetText(Box::标签5), app.State().GetText(Box::编辑框7)};
  }
  // The same run, never stopped, in a program of its own.
  static Outcome Uninterrupted(const std::vector<ListingShop>& shops, bool slow, FakePorts& other) {
    ServeAll(other, shops);
    Application ref(other.ports);
    ref.SetSlowPause(std::chrono::milliseconds(1));
    ref.InitMainWindow();
    ref.State().SetText(Box::编辑框8, "2024-5-8");
    ref.State().SetTicked(Option::选择框3, slow);
    ref.StartExtraction();
    EXPECT_TRUE(ref.Threads().WaitForWorker(ref.Globals().ExtractionThread, std::chrono::seconds(20)));
    return OutcomeOf(ref);
  }
  static int Requests(FakePorts& p, const std::string& path) {
    const auto requested = p.web.Requested();
    return static_cast<int>(std::count(requested.begin(), requested.end(), kSim + path));
  }
  // Restored from the start-up question: the run waits, paused.
  void RestoreAfterACrash(Application& app) {
    ASSERT_TRUE(Eventually([&] { return app.State().Snapshot().restoreQuestions == 1; }));
    app.AnswerRestoreQuestion(true);
    ASSERT_TRUE(Eventually([&] { return app.State().StartCaption() == "继续提取"; }));
  }
  void ContinueToTheEnd(Application& app) {
    app.ContinueExtraction();
    ASSERT_TRUE(Eventually([&] { return app.Globals().ExtractionThread != 0; }));
    ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
  }
};

TEST_F(ResumeTest, ASlowRunCutByACrashReadsEachPageOnce) {
  const auto shops = Shops(8);
  FakePorts other;
  const Outcome expected = Uninterrupted(shops, true, other);
  ASSERT_EQ(expected.status, "目前数据提取完毕，请稍后几个小时提取");
  ServeAll(fakes, shops);
  // Shop 5's page is in flight when the program is killed.
  Gate inFlight;
  std::atomic<int> phase{0};  // 0: hold it, 1: killed, 2: let it come
  fakes.web.readHook = [&](const std::string& address, size_t) -> size_t {
    if (address != kSim + "/shop/5" || phase == 2) return SIZE_MAX;
    inFlight.Wait();
    return phase == 1 ? 0 : SIZE_MAX;
  };
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  first.State().SetTicked(Option::选择框3, true);
  first.StartExtraction();
  ASSERT_TRUE(Eventually([&] { return inFlight.Waiting() == 1; }));
  // The download ends on its own thread, maybe before its run is recorded
  // (the listing is short): its end must reach the run all the same.
  const bool recorded = Eventually([&] {
    const std::optional<SavedRun> run = first.Keeper().Recorder().CurrentRun();
    return run && run->listingWhole;
  });
  if (!recorded) {
    phase = 2;
    inFlight.Open();
  }
  ASSERT_TRUE(recorded) << "the copy is not known to be whole";
  const Rows before = RowsOf(first.Table());
  ASSERT_TRUE(first.Keeper().FlushNow());
  Killed(first);
  phase = 1;
  inFlight.Open();
  Drop(first);
  phase = 2;

  Application& second = Launch();
  RestoreAfterACrash(second);
  EXPECT_EQ(RowsOf(second.Table()), before);
  EXPECT_EQ(second.State().GetText(Box::标签5), "软件已停止提取");
  EXPECT_TRUE(second.State().IsTicked(Option::选择框3));
  EXPECT_EQ(second.State().GetText(Box::编辑框8), "2024-5-8");
  ContinueToTheEnd(second);
  EXPECT_EQ(OutcomeOf(second), expected);
  // Every page read once over both runs; the one in flight twice.
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(Requests(fakes, "/shop/" + std::to_string(i)), Requests(other, "/shop/" + std::to_string(i)) + (i == 5))
        << "shop " << i;
  EXPECT_EQ(Requests(fakes, "/listing.txt"), 1);  // the copy held all of it
}

TEST_F(ResumeTest, AFastRunWhoseListingWasStillComingTakesTheRestFromTheServer) {
  const auto shops = Shops(60);
  FakePorts other;
  const Outcome expected = Uninterrupted(shops, false, other);
  ServeAll(fakes, shops);
  const size_t half = ListingBody(shops).size() / 2;
  Gate rest;
  std::atomic<int> phase{0};
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt" || phase == 2) return SIZE_MAX;
    if (offset < half) return half - offset;
    rest.Wait();
    return phase == 1 ? 0 : SIZE_MAX;
  };
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  first.StartExtraction();
  ASSERT_TRUE(Eventually([&] { return rest.Waiting() == 1; }));
  // The rows of the first half are made, then the run waits for bytes.
  int rows = -1;
  ASSERT_TRUE(Eventually([&] {
    const int now = first.Table().RowCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::exchange(rows, now) == now && now > 0;
  }));
  const Rows before = RowsOf(first.Table());
  ASSERT_TRUE(first.Keeper().FlushNow());
  Killed(first);
  phase = 1;
  rest.Open();
  Drop(first);
  phase = 2;

  Application& second = Launch();
  RestoreAfterACrash(second);
  EXPECT_EQ(RowsOf(second.Table()), before);
  ContinueToTheEnd(second);
  EXPECT_EQ(OutcomeOf(second), expected);
  EXPECT_EQ(Requests(fakes, "/listing.txt"), 2);
}

TEST_F(ResumeTest, AStoppedRunClosedAndRestoredFromTheMenuGoesOnFromItsCopy) {
  const auto shops = Shops(60);
  FakePorts other;
  const Outcome expected = Uninterrupted(shops, false, other);
  ServeAll(fakes, shops);
  const size_t half = ListingBody(shops).size() / 2;
  Gate rest;
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt") return SIZE_MAX;
    if (offset < half) return half - offset;
    rest.Wait();
    return SIZE_MAX;
  };
  Application& first = Launch();
  ASSERT_TRUE(Looked(first, false));
  first.StartExtraction();
  ASSERT_TRUE(Eventually([&] { return rest.Waiting() == 1 && first.Table().RowCount() > 0; }));
  first.StopExtraction();
  rest.Open();  // the listing comes whole meanwhile
  ASSERT_TRUE(Eventually([&] {
    const auto run = first.Keeper().Recorder().CurrentRun();
    return run && run->listingWhole;
  })) << [&] { auto r = first.Keeper().Recorder().CurrentRun(); return r ? ("file=" + r->listingFile + " whole=" + std::to_string(r->listingWhole) + " broken=" + std::to_string(r->listingBroken) + " bytes=" + std::to_string(r->listingBytes)+ " ended=" + std::to_string(r->ended)) : std::string("no run"); }();
  Close(first);

  Application& second = Launch();
  ASSERT_TRUE(Looked(second, true));
  EXPECT_EQ(second.State().Snapshot().restoreQuestions, 0);
  second.RunMenuCommand(MenuItem::RestoreTable);
  ASSERT_TRUE(Eventually([&] { return second.State().StartCaption() == "继续提取"; }));
  EXPECT_EQ(second.State().GetText(Box::标签5), "软件已停止提取");
  ContinueToTheEnd(second);
  EXPECT_EQ(OutcomeOf(second), expected);
  EXPECT_EQ(Requests(fakes, "/listing.txt"), 1);
  EXPECT_EQ(second.State().StartCaption(), "重新提取");
}

}  // namespace
}  // namespace varlen
