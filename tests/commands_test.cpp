/*
 * Exercises the application's menu commands through the test fixture: row deletion rules,
 * plain-text and CSV export, and launching the chat client. Most tests fill the table with AddRows
 * or Sellers, run a MenuItem through RunCommand, then read back table columns, text boxes and the
 * fake ports for files, save dialog and shell. Commands that hand their work to worker threads are
 * awaited with Eventually, until no worker runs, before anything is checked. On POSIX hosts,
 * further tests fork child processes over real files to show that an export killed or failing
 * midway never leaves a partial file in place of the export.
 */
#include <atomic>
#include <future>

#include "app_fixture.h"
#include "commands/export.h"
#include "commands/row_deletion.h"
#include "commands/seller_chat.h"
#include "commands/table_export.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "posix/file_port_posix.h"
#endif

namespace varlen {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Adds to AppTest a shorthand for filling the table with one row per seller name.
class CommandsTest : public AppTest {
 protected:
  // Appends one row per name, in the given order, with only ColSeller given.
  void Sellers(const Strings& names) {
    for (const auto& n : names) AddRows({{{ColSeller, n}}});
  }
};

// ---- deletion ----

TEST_F(CommandsTest, DeleteWithGoodsRenumbersAndCounts) {
  // Rows one and three hold "有", so only the middle row "b" survives. It is renumbered to 1, and
  // 编辑框7 reads 1.
  AddRows({{{ColGoods, "有"}, {ColSeller, "a"}}, {{ColGoods, "无"}, {ColSeller, "b"}}, {{ColGoods, "有"}, {ColSeller, "c"}}});
  // Puts the checker-suspended text in 编辑框1, which the deletion is expected to clear.
  app.State().SetText(Box::编辑框1, Text(kCheckerSuspended));
  RunCommand(app, MenuItem::DeleteWithGoods);
  EXPECT_EQ(Column(ColSeller), Strings{"b"});
  EXPECT_EQ(Column(ColSeq), Strings{"1"});
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "1");
  EXPECT_EQ(app.State().GetText(Box::编辑框1), "");
}

// One deletion rule: the command, the column it tests, the cells put in one per row, and the cells
// expected to remain, in order.
struct RuleCase {
  const char* name;
  MenuItem item;
  int column;
  Strings cells, kept;
  // Lets gtest print the case by its name instead of its raw bytes.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class DeletionRuleTest : public CommandsTest, public testing::WithParamInterface<RuleCase> {};

// Each rule must remove only cells equal to its value, while near misses stay. The survivors are
// renumbered from 1, and 编辑框7 gets their count.
TEST_P(DeletionRuleTest, DeletesExactMatchesOnly) {
  for (const auto& cell : GetParam().cells) AddRows({{{GetParam().column, cell}}});
  RunCommand(app, GetParam().item);
  EXPECT_EQ(Column(GetParam().column), GetParam().kept);
  Strings seq;
  // Builds the expected sequence from 1 to n; two kept rows give {"1", "2"}.
  for (size_t i = 0; i < GetParam().kept.size(); ++i) seq.push_back(std::to_string(i + 1));
  EXPECT_EQ(Column(ColSeq), seq);
  EXPECT_EQ(app.State().GetText(Box::编辑框7), std::to_string(GetParam().kept.size()));
}

// Protected shows that the match is exact: "是 " with a trailing space is kept, while both plain
// "是" rows go. EmptyTable shows that a command on no rows leaves the table empty and writes "0" to
// 编辑框7.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionRuleTest,
    testing::Values(RuleCase{"Offline", MenuItem::DeleteOffline, ColOnline, {"在线", "离线", "", "离线"}, {"在线", ""}},
                    RuleCase{"Protected", MenuItem::DeleteProtected, ColProtection, {"是", "否", "是 ", "是"}, {"否", "是 "}},
                    RuleCase{"GoodsNoMatch", MenuItem::DeleteWithGoods, ColGoods, {"无", "未识别", ""}, {"无", "未识别", ""}},
                    RuleCase{"EmptyTable", MenuItem::DeleteOffline, ColOnline, {}, {}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Deleting the one offline row leaves two online rows, so 编辑框3 is rewritten from 7 to 2. After
// ClearAll and a lone offline row, the deletion leaves no online row, and the box keeps the
// earlier 2 rather than showing 0.
TEST_F(CommandsTest, OnlineBoxKeepsItsTextWhenNoOnlineRowRemains) {
  AddRows({{{ColOnline, "离线"}}, {{ColOnline, "在线"}}, {{ColOnline, "在线"}}});
  app.State().SetText(Box::编辑框3, "7");
  RunCommand(app, MenuItem::DeleteOffline);
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "2");
  RunCommand(app, MenuItem::ClearAll);
  AddRows({{{ColOnline, "离线"}}});
  RunCommand(app, MenuItem::DeleteOffline);
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "2");
}

// Row 2 is selected, so its date is the one deleted. Rows 0 and 2 share that date and both go,
// leaving the other dated row and the undated row, renumbered 1 and 2.
TEST_F(CommandsTest, DeleteDayUsesTheSelectedRowsDate) {
  AddRows({{{ColOpenDate, "2024-5-8"}}, {{ColOpenDate, "2024-5-9"}}, {{ColOpenDate, "2024-5-8"}}, {{ColOpenDate, ""}}});
  app.Table().SelectRow(2);
  app.State().SetText(Box::编辑框1, Text(kCheckerSuspended));
  RunCommand(app, MenuItem::DeleteDay);
  // The deletion ends on a worker, so the test waits for both the row count and the count box
  // before it checks anything.
  ASSERT_TRUE(Eventually([&] { return app.Table().RowCount() == 2; }));
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框7) == "2"; }));
  EXPECT_EQ(Column(ColOpenDate), (Strings{"2024-5-9", ""}));
  EXPECT_EQ(Column(ColSeq), (Strings{"1", "2"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框1), "");
}

// With no row selected, the date taken is empty, so only the undated row matches and is deleted.
TEST_F(CommandsTest, DeleteDayWithoutSelectionDeletesUndatedRows) {
  AddRows({{{ColOpenDate, "2024-5-8"}}, {{ColOpenDate, ""}}});
  RunCommand(app, MenuItem::DeleteDay);
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框7) == "1"; }));
  EXPECT_EQ(Column(ColOpenDate), Strings{"2024-5-8"});
}

TEST_F(CommandsTest, DeleteSelected) {
  // Deleting row 0 by hand leaves sequence numbers that no longer start at 1; DeleteSelected must
  // renumber them even with no selection.
  Sellers({"a", "b", "c"});
  app.Table().DeleteRow(0);  // rows now read "2", "3"
  RunCommand(app, MenuItem::DeleteSelected);  // nothing selected: renumber only
  EXPECT_EQ(Column(ColSeq), (Strings{"1", "2"}));
  app.Table().SelectRow(0);
  // Puts a value in 编辑框7 that the count could not be, to show that this command leaves the box
  // alone.
  app.State().SetText(Box::编辑框7, "3");
  // Deletes the selected row 0, which holds "b" after the earlier removal, leaving "c" as sequence
  // 1.
  RunCommand(app, MenuItem::DeleteSelected);
  EXPECT_EQ(Column(ColSeller), Strings{"c"});
  EXPECT_EQ(Column(ColSeq), Strings{"1"});
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "3");  // not rewritten
}

TEST_F(CommandsTest, ClearAllEndsAPausedOnlineCheck) {
  Sellers({"a", "b", "c"});
  // Every web fetch blocks at the gate, so the online check started by the first header click
  // stays in flight; the second click pauses it.
  fakes.web.fallback = [&](const std::string&) { gate.Wait(); return Bytes(); };
  app.OnHeaderClicked(ColOnline);
  app.OnHeaderClicked(ColOnline);  // paused
  // Keeps the checker's handle before ClearAll so the test can wait for that very worker to end.
  const WorkerHandle checker = app.Globals().OnlineCheckerThread;
  app.State().SetOnlineLabelVisible(true);
  RunCommand(app, MenuItem::ClearAll);
  EXPECT_EQ(app.Table().RowCount(), 0);
  // ClearAll blanks the count box with five spaces rather than writing 0.
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "     ");
  EXPECT_FALSE(app.State().IsOnlineLabelVisible());
  EXPECT_EQ(app.State().GetText(Box::编辑框1), "");
  // The blocked fetch can return only once the gate opens. The paused checker must then end within
  // ten seconds instead of lingering.
  gate.Open();
  EXPECT_TRUE(app.Threads().WaitForWorker(checker, 10s));
}

// An extraction appends a row between a deletion (or an undo) and its
// count: 编辑框7 ends with the table's count, not the command's older one.
struct CountCase {
  const char* name;
  MenuItem item;
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class CountBoxTest : public CommandsTest, public testing::WithParamInterface<CountCase> {};

TEST_P(CountBoxTest, EndsWithTheRowAnExtractionAppendedMeanwhile) {
  AddRows({{{ColOnline, "离线"}, {ColOpenDate, "2024-5-8"}}, {{ColOnline, "在线"}}, {{ColOnline, "离线"}}});
  app.Table().SelectRow(0);
  // UndoDeletion first needs a deletion to undo, so that case deletes the offline rows before the
  // command under test runs.
  if (GetParam().item == MenuItem::UndoDeletion) RunCommand(app, MenuItem::DeleteOffline);
  std::atomic<bool> appended{false};
  // The handler runs on the first row change the command makes. Under the extraction lock it
  // appends a numbered row and writes the new count, as an extraction working in between would.
  const int token = app.Table().RowsChanged().Subscribe([&] {
    // The exchange lets the append happen once, even though the append itself raises RowsChanged
    // again.
    if (appended.exchange(true)) return;
    // As the fast worker appends and counts: one step under the extraction's lock.
    std::lock_guard<std::mutex> lock(app.Globals().extractionMutex);
    app.Table().AppendFilledRow([](int index, ShopRow& row) { row[ColSeq] = DecimalText(index + 1); });
    app.State().SetText(Box::编辑框7, DecimalText(app.Table().RowCount()));
  });
  RunCommand(app, GetParam().item);
  // Waits for every worker, so a count the command writes late has landed before the check.
  ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; }));
  app.Table().RowsChanged().Unsubscribe(token);
  ASSERT_TRUE(appended);
  // Had the command written its own earlier count after the append, the box would read one below
  // the row count.
  EXPECT_EQ(app.State().GetText(Box::编辑框7), DecimalText(app.Table().RowCount()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CountBoxTest,
                         testing::Values(CountCase{"DeleteOffline", MenuItem::DeleteOffline},
                                         CountCase{"DeleteDay", MenuItem::DeleteDay},
                                         CountCase{"UndoDeletion", MenuItem::UndoDeletion}),
                         [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// The 100000 rows alternate online and offline, so half survive. The last survivor, at index
// 49999, must be numbered 50000, and 编辑框3 shows the 50000 online rows.
TEST_F(CommandsTest, PruningManyRowsIsOnePass) {
  for (int i = 0; i < 100000; ++i) AddRows({{{ColOnline, i % 2 ? "离线" : "在线"}}});
  RunCommand(app, MenuItem::DeleteOffline);
  EXPECT_EQ(app.Table().RowCount(), 50000);
  EXPECT_EQ(app.Table().GetCell(49999, ColSeq), "50000");
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "50000");
}

// ---- export ----

const std::string kExportPath = "C:\\export.txt";
// The contact log's file path, held as a std::string for lookups in the fake files.
const std::string kLog(ContactLogFile);

class ExportTest : public CommandsTest {
 protected:
  // Loads the contact log before each test, so exports add to a known log.
  void SetUp() override { app.Log().LoadContactLog(); }
  // Blocks until no worker runs, so the export's file, marks and status have all landed.
  void WaitExports() { ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; })); }
};

// Each name becomes one CRLF-ended line, with the non-ASCII name's expected narrow bytes written
// as escapes. Every row becomes 已导出, including the one already marked 已联系, and the log holds the
// names joined with no separator.
TEST_F(ExportTest, AllRowsExactBytesMarksAndLog) {
  Sellers({"abc", "掌柜", "x"});
  app.Table().SetCell(1, ColContact, "已联系");
  RunCommand(app, MenuItem::ExportAll);
  WaitExports();
  EXPECT_EQ(fakes.files.Get(kExportPath), "abc\r\n\xD5\xC6\xB9\xF1\r\nx\r\n");
  EXPECT_EQ(Column(ColContact), (Strings{"已导出", "已导出", "已导出"}));
  EXPECT_EQ(fakes.files.Get(kLog), "abc\xD5\xC6\xB9\xF1x");
  EXPECT_EQ(Status(), "数据导出完毕");
}

// Batch export starts at the selected row 3 and takes its count from 编辑框6, so only r4 and r5 are
// written and marked. Unlike ExportAll, it leaves 标签5 reading "before".
TEST_F(ExportTest, BatchFromTheFourthRow) {
  Sellers({"r1", "r2", "r3", "r4", "r5", "r6"});
  app.Table().SelectRow(3);
  app.State().SetText(Box::编辑框6, "2");
  app.State().SetText(Box::标签5, "before");
  RunCommand(app, MenuItem::ExportBatch);
  WaitExports();
  EXPECT_EQ(fakes.files.Get(kExportPath), "r4\r\nr5\r\n");
  EXPECT_EQ(Column(ColContact), (Strings{"", "", "", "已导出", "已导出", ""}));
  EXPECT_EQ(fakes.files.Get(kLog), "r4r5");
  EXPECT_EQ(Status(), "before");
}

// Rows past the table's end are dropped rather than written blank: from row 2 with a count of 5,
// only r3 is written. The file is replaced, not appended to, since r1 and r2 are gone from it.
TEST_F(ExportTest, BatchPassesOutsideTheTableAreSkipped) {
  Sellers({"r1", "r2", "r3"});
  app.State().SetText(Box::编辑框6, "3");
  RunCommand(app, MenuItem::ExportBatch);  // no selection: rows 0 and 1
  WaitExports();
  EXPECT_EQ(fakes.files.Get(kExportPath), "r1\r\nr2\r\n");
  app.Table().SelectRow(2);
  app.State().SetText(Box::编辑框6, "5");
  RunCommand(app, MenuItem::ExportBatch);
  WaitExports();
  EXPECT_EQ(fakes.files.Get(kExportPath), "r3\r\n");
}

// With the save dialog cancelled, both export commands show the dialog and then stop: no file, no
// contact marks and no status text.
TEST_F(ExportTest, CancelledDialogChangesNothing) {
  Sellers({"a"});
  fakes.saveDialog.cancel = true;
  RunCommand(app, MenuItem::ExportAll);
  RunCommand(app, MenuItem::ExportBatch);
  WaitExports();
  EXPECT_EQ(fakes.saveDialog.shown, 2);
  EXPECT_EQ(fakes.files.Get(kExportPath), "<missing>");
  EXPECT_EQ(Column(ColContact), Strings{""});
  EXPECT_EQ(Status(), "");
}

// The names were logged before the write was tried (see ExportOrderTest):
// the rows stay unmarked, to be exported again, and the failure is said.
TEST_F(ExportTest, UnwritableFileMarksNothingAndSaysSo) {
  Sellers({"a", "b"});
  fakes.files.unwritable = true;
  RunCommand(app, MenuItem::ExportAll);
  WaitExports();
  EXPECT_EQ(Column(ColContact), (Strings{"", ""}));
  EXPECT_TRUE(app.Log().IsSellerKnown("a"));
  EXPECT_EQ(Status(), kExportFailed);
}

// Zero rows still give an empty file and the done message.
TEST_F(ExportTest, EmptyTableGivesAnEmptyFile) {
  RunCommand(app, MenuItem::ExportAll);
  WaitExports();
  EXPECT_EQ(fakes.files.Get(kExportPath), "");
  EXPECT_EQ(Status(), "数据导出完毕");
  app.State().SetText(Box::编辑框6, "0");
  // Seeds the file with old text, to show that a batch of 0 overwrites it with nothing instead of
  // leaving it.
  fakes.files.files[kExportPath] = "old";
  RunCommand(app, MenuItem::ExportBatch);
  WaitExports();
  EXPECT_EQ(fakes.files.Get(kExportPath), "");
}

// Exporting the same seller twice adds its name to the log both times; the log does not skip a
// name it already holds.
TEST_F(ExportTest, SameSellerTwiceIsLoggedTwice) {
  Sellers({"dup"});
  RunCommand(app, MenuItem::ExportAll);
  WaitExports();
  RunCommand(app, MenuItem::ExportAll);
  WaitExports();
  EXPECT_EQ(app.Log().CurrentText(), "dupdup");
}

// The fake files, with a hook before the export file is written and an
// export file that cannot be written while the contact log can.
class WatchedFiles final : public ForwardingFiles {
 public:
  explicit WatchedFiles(FakeFiles& inner) : ForwardingFiles(inner) {}
  // Only writes to the export path are intercepted. The hook runs first, so a test can read the
  // log at that instant or hold the writer, and then the write may be refused. Every other path,
  // the contact log included, goes straight to the inner fakes.
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override {
    if (path == kExportPath) {
      if (beforeExport) beforeExport();
      if (exportUnwritable) return false;
    }
    return inner_.ReplaceWholeFile(path, bytes);
  }
  // Forwarded unchanged, so conditional writes reach the same inner store as whole-file writes.
  bool ReplaceUnchangedFile(std::string_view path, std::string_view expected, std::string_view bytes) override {
    return inner_.ReplaceUnchangedFile(path, expected, bytes);
  }
  std::function<void()> beforeExport;
  // Atomic because the export worker reads it on its own thread.
  std::atomic<bool> exportUnwritable{false};
};

// One export command, paired with the status text it should leave after a good write.
struct OrderCase {
  const char* name;
  MenuItem item;
  const char* status;  // 标签5 after a good export ("批量导出" writes none)
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

// Built without AppTest so the Application can take WatchedFiles in place of the plain fake files.
// The members are declared in build order: fakes, then the wrapper, then ports, then app.
class ExportOrderTest : public testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override {
    app.Log().LoadContactLog();
    app.State().SetText(Box::编辑框6, "2");
    // Two rows with row 0 selected and a batch of 2 make All and Batch export the same two names,
    // so one set of expectations serves both commands.
    for (const char* name : {"abc", "掌柜"})
      app.Table().AppendFilledRow([&](int, ShopRow& row) { row[ColSeller] = name; });
    app.Table().SelectRow(0);
  }
  // Opens the gate before the members are destroyed, so a worker still held in beforeExport can
  // finish.
  ~ExportOrderTest() override { gate.Open(); }
  Strings Marks() { return {app.Table().GetCell(0, ColContact), app.Table().GetCell(1, ColContact)}; }
  void WaitExports() { ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; })); }

  FakePorts fakes;
  WatchedFiles files{fakes.files};
  // Only the files port is the watching wrapper; every other port is the plain fake.
  Ports ports{files, fakes.clock, fakes.shell, fakes.webHttp, fakes.configPage, fakes.web, fakes.saveDialog};
  Gate gate;  // outlives the workers that wait at it
  Application app{ports};
};

// The contact log holds every name before the file does, so a process that
// ends at any moment of an export (killed, or closed while it ran) never
// leaves names exported that would be offered again.
TEST_P(ExportOrderTest, NamesAreLoggedBeforeTheFileIsWritten) {
  // The sentinel stays if the export file is never written, which makes that failure show in the
  // first check.
  std::string logAtWrite = "<not written>";
  // Captures the log's contents at the instant the export write starts.
  files.beforeExport = [&] { logAtWrite = fakes.files.Get(kLog); };
  RunCommand(app, GetParam().item);
  WaitExports();
  EXPECT_EQ(logAtWrite, "abc掌柜");
  EXPECT_EQ(fakes.files.Get(kExportPath), "abc\r\n掌柜\r\n");
  EXPECT_EQ(Marks(), (Strings{"已导出", "已导出"}));
  EXPECT_EQ(app.State().GetText(Box::标签5), GetParam().status);
}

// A file that cannot be written: the names are logged all the same, the rows
// stay unmarked (they can be exported again) and the failure is said.
TEST_P(ExportOrderTest, AFailedWriteMarksNothingAndSaysSo) {
  files.exportUnwritable = true;
  RunCommand(app, GetParam().item);
  WaitExports();
  // "<missing>" is what the fake reports for a path it never wrote.
  EXPECT_EQ(fakes.files.Get(kExportPath), "<missing>");
  EXPECT_EQ(fakes.files.Get(kLog), "abc掌柜");
  EXPECT_EQ(Marks(), (Strings{"", ""}));
  EXPECT_EQ(app.State().GetText(Box::标签5), kExportFailed);
}

// The close waits for an export still writing, then writes what the log
// missed: the file is whole and every name logged when the process ends.
TEST_P(ExportOrderTest, TheCloseWaitsForARunningExport) {
  // The export worker blocks inside its write, so the close begins while the export is mid-write.
  files.beforeExport = [&] { gate.Wait(); };
  RunCommand(app, GetParam().item);
  // Waits until the worker is actually parked at the gate before closing.
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  // Closes on another thread, so this thread can observe that the close blocks.
  auto closed = std::async(std::launch::async, [&] { app.ShutDownMainWindow(); });
  // A close still running after 300 ms is taken as waiting for the export.
  EXPECT_EQ(closed.wait_for(300ms), std::future_status::timeout) << "the close did not wait for the export";
  gate.Open();
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fakes.files.Get(kExportPath), "abc\r\n掌柜\r\n");
  // The log holds each name once, not twice, after the close has added whatever it missed.
  EXPECT_EQ(fakes.files.Get(kLog), "abc掌柜");
}

INSTANTIATE_TEST_SUITE_P(Exports, ExportOrderTest,
                         testing::Values(OrderCase{"All", MenuItem::ExportAll, "数据导出完毕"},
                                         OrderCase{"Batch", MenuItem::ExportBatch, ""}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---- the table as CSV ----

// UTF-8 bytes written in the source as UTF-8 (narrow literals are GBK).
std::string U8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

class TableExportTest : public ExportTest {
 protected:
  // Adds the startup columns, so the CSV header carries every title, and points the save dialog at
  // the .csv path that Written reads back.
  void SetUp() override {
    ExportTest::SetUp();
    for (const ColumnSpec& c : kStartupColumns) app.Table().AddColumn(c.title, c.width);
    fakes.saveDialog.chosen = "C:\\table.csv";
  }
  std::string Written() { return fakes.files.Get("C:\\table.csv"); }
};

// A byte order mark, then the nine column titles, ending in CRLF like each row.
const std::string kCsvHeader =
    U8(u8"\uFEFF序号,店铺名称,旺旺名称,开店日期,是否在线,是否消保,店铺网址,联系/导出,有无商品\r\n");

// Cells holding a comma or a quote are wrapped in quotes, with inner quotes doubled, and empty
// cells leave adjacent commas. In row 3, cells starting with -, =, @ or + get a leading
// apostrophe. The apostrophe is added before quoting, so it lands inside the quotes of the
// HYPERLINK cell.
TEST_F(TableExportTest, EveryRowAndColumnAsUtf8CsvWithoutMarkingOrLogging) {
  AddRows({{{ColShopName, "小店, 大货"}, {ColSeller, "掌柜"}, {ColOpenDate, "2024-5-7"}, {ColOnline, "在线"},
            {ColProtection, "是"}, {ColShopUrl, "https://shop1"}, {ColContact, "已联系"}, {ColGoods, "有"}},
           {{ColShopName, "他说\"好\""}, {ColSeller, "a\"b,c"}},
           {{ColSeller, "=HYPERLINK(\"x\")"}, {ColShopName, "-1"}, {ColOpenDate, "@a"}, {ColShopUrl, "+1"}}});
  RunCommand(app, MenuItem::ExportTable);
  WaitExports();
  EXPECT_EQ(fakes.saveDialog.lastExtension, "csv");
  EXPECT_EQ(Written(),
            kCsvHeader +
                U8(u8"1,\"小店, 大货\",掌柜,2024-5-7,在线,是,https://shop1,已联系,有\r\n") +
                U8(u8"2,\"他说\"\"好\"\"\",\"a\"\"b,c\",,,,,,\r\n") +
                // Cells a spreadsheet would run as formulas are kept as text.
                "3,'-1,\"'=HYPERLINK(\"\"x\"\")\",'@a,,,'+1,,\r\n");
  // Unlike the plain exports, the CSV leaves the contact column as it was. It adds nothing to the
  // log in memory, creates no log file and makes no append call.
  EXPECT_EQ(Column(ColContact), (Strings{"已联系", "", ""}));
  EXPECT_EQ(app.Log().CurrentText(), "");
  EXPECT_EQ(fakes.files.Get(kLog), "<missing>");
  EXPECT_EQ(fakes.files.appends, 0);
  EXPECT_EQ(Status(), "数据导出完毕");
}

// Reading the table for the file is not a change: the list is not drawn
// again and the online check's dispatcher is not woken.
TEST_F(TableExportTest, ReadingTheTableChangesNothing) {
  AddRows({{{ColSeller, "a"}}, {{ColSeller, "b"}}});
  // Atomic, since a handler could be raised on the export worker's thread.
  std::atomic<int> raised{0};
  const int changed = app.Table().Changed().Subscribe([&] { ++raised; });
  const int rows = app.Table().RowsChanged().Subscribe([&] { ++raised; });
  // The counter is sampled before the export and must read the same after it.
  const std::uint64_t alterations = app.Table().Alterations();
  RunCommand(app, MenuItem::ExportTable);
  WaitExports();
  app.Table().Changed().Unsubscribe(changed);
  app.Table().RowsChanged().Unsubscribe(rows);
  EXPECT_EQ(Written(), kCsvHeader + "1,,a,,,,,,\r\n2,,b,,,,,,\r\n");
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(app.Table().Alterations(), alterations);
}

// Even with no rows, the header line is written.
TEST_F(TableExportTest, EmptyTableGivesTheHeaderAlone) {
  RunCommand(app, MenuItem::ExportTable);
  WaitExports();
  EXPECT_EQ(Written(), kCsvHeader);
}

// A cancel writes nothing and leaves the status empty. A refused write then sets kExportFailed. In
// neither case is a contact mark or a log name added.
TEST_F(TableExportTest, FailedWriteSaysSoAndCancelWritesNothing) {
  Sellers({"a"});
  fakes.saveDialog.cancel = true;
  RunCommand(app, MenuItem::ExportTable);
  WaitExports();
  EXPECT_EQ(Written(), "<missing>");
  EXPECT_EQ(Status(), "");
  fakes.saveDialog.cancel = false;
  fakes.files.unwritable = true;
  RunCommand(app, MenuItem::ExportTable);
  WaitExports();
  EXPECT_EQ(Status(), kExportFailed);
  EXPECT_EQ(Column(ColContact), Strings{""});
  EXPECT_EQ(app.Log().CurrentText(), "");
}

#ifndef _WIN32
// Whether a file whose name starts with `prefix` is in the folder.
bool HasFileStartingWith(const std::string& folder, const std::string& prefix) {
  // Only entries directly in the folder are checked, not those in subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(prefix)) return true;
  return false;
}

// Reads the whole file in binary mode, so CRLF line ends come back unchanged; a file that cannot
// be opened yields an empty string.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The fake ports around a file port on real files, for a program that
// writes to the disk.
struct OverRealFiles {
  // Builds the Ports bundle from the given file port plus its own fakes. ports is declared last,
  // so every member it refers to is built first.
  explicit OverRealFiles(FilePort& files) : ports{files, clock, shell, http, config, web, dialog} {}
  FakeClock clock;
  FakeShell shell;
  WebByUrl web;
  // The HTTP port is layered over the web fake declared just before it.
  WinInetHttp http{web};
  FakeConfigPage config;
  FakeSaveDialog dialog;
  Ports ports;
};

// A process killed while it exports: the export file is either absent or
// whole, never a partial file that looks like a finished export, and a file
// that is there never holds a name the contact log lacks. The kill is timed
// from the moment the first file of the export appears (the names are logged
// by then), so it lands inside the write.
TEST(ExportKilled, NoPartialFileIsLeftAsTheExport) {
  // The parent's pid is part of the folder name, so concurrent runs use separate folders.
  const std::string root = testing::TempDir() + "varlen_export_kill_" + std::to_string(getpid());
  // About 307 bytes per line over 30000 rows make a file of roughly nine megabytes, so the write
  // takes long enough for a kill to land inside it.
  const std::string name(300, 'n');
  constexpr int kRows = 30000;
  std::string expected, names;
  for (int i = 0; i < kRows; ++i) {
    expected += name + std::to_string(i) + "\r\n";
    names += name + std::to_string(i);
  }
  int partial = 0, unlogged = 0;
  // Five runs, killed 0, 0, 200, 1000 and 3000 microseconds after the first export file appears,
  // to strike at different points of the write.
  for (int delayUs : {0, 0, 200, 1000, 3000}) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/drive_c");
    int ready[2];
    // The pipe lets the parent wait until the child has filled its table, so building the rows is
    // not counted in the kill timing.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      PosixFilePort files(root);
      OverRealFiles around(files);
      Application app(around.ports);
      for (int i = 0; i < kRows; ++i)
        app.Table().AppendFilledRow([&](int, ShopRow& row) { row[ColSeller] = name + std::to_string(i); });
      // Tells the parent that the rows are in place, just before the export starts.
      if (write(ready[1], "r", 1) != 1) _exit(1);
      // Runs ExportAllWorker directly on a worker with a fixed path, so no save dialog is
      // involved.
      const WorkerHandle h = app.Threads().StartWorker(
          [&](WorkerContext& self) { ExportAllWorker(app.Shared(), self, "C:\\export.txt"); });
      app.Threads().WaitForWorker(h, std::chrono::minutes(1));
      // _exit leaves the forked child without running destructors or atexit handlers.
      _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Busy-waits, without sleeping, for any name starting with export.txt, which may be a
    // temporary file beside the target. It gives up after 60 seconds.
    while (!HasFileStartingWith(root + "/drive_c", "export.txt") && std::chrono::steady_clock::now() < deadline) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    // SIGKILL cannot be caught, so the child gets no chance to tidy up or finish the write.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string path = root + "/drive_c/export.txt";
    // An absent file is accepted. A present one must equal the full expected text, and the contact
    // log under the same root must then hold every name.
    if (std::filesystem::exists(path)) {
      const std::string content = ReadHostFile(path);
      partial += content != expected;
      EXPECT_EQ(content.size(), expected.size()) << "killed " << delayUs << " us into the write";
      unlogged += ReadHostFile(root + "/drive_c/wangwang.txt") != names;
    }
  }
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(unlogged, 0);
  std::filesystem::remove_all(root);
}

// The real files, but a CSV written in pieces fails at its second piece, as a
// disk that fills up midway does.
class FailingSecondPiece final : public ForwardingFiles {
 public:
  explicit FailingSecondPiece(PosixFilePort& files) : ForwardingFiles(files) {}
  std::unique_ptr<FileReplacement> ReplaceInPieces(std::string_view path) override {
    class Failing final : public FileReplacement {
     public:
      explicit Failing(std::unique_ptr<FileReplacement> real) : real_(std::move(real)) {}
      // The first Write goes through; every later one fails without reaching the real file, since
      // ++pieces_ reaches 2 and the && stops there.
      bool Write(std::string_view bytes) override { return ++pieces_ < 2 && real_->Write(bytes); }
      bool Commit() override { return real_->Commit(); }

     private:
      std::unique_ptr<FileReplacement> real_;
      int pieces_ = 0;
    };
    // Wraps the real replacement only while failing is set. Otherwise, or when the real port
    // returns none, the real one is returned as is.
    std::unique_ptr<FileReplacement> real = inner_.ReplaceInPieces(path);
    if (!failing || !real) return real;
    return std::make_unique<Failing>(std::move(real));
  }
  bool failing = false;
};

// A big table is written in pieces: the file is every row, exactly; a write
// that fails midway leaves the earlier export as it was and nothing beside it.
TEST(TableExportInPieces, WholeOrTheOldFileUntouched) {
  const std::string root = testing::TempDir() + "varlen_csv_pieces_" + std::to_string(getpid());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  PosixFilePort real(root);
  FailingSecondPiece files(real);
  OverRealFiles around(files);
  around.dialog.chosen = "C:\\table.csv";
  Application app(around.ports);
  for (const ColumnSpec& c : kStartupColumns) app.Table().AddColumn(c.title, c.width);
  std::string expected = kCsvHeader;
  for (int i = 0; i < 10000; ++i) {
    // Odd rows hold a non-ASCII name, even rows a name with a comma that the CSV must quote.
    const std::string seller = i % 2 ? "掌柜" + std::to_string(i) : "seller," + std::to_string(i);
    app.Table().AppendFilledRow([&](int index, ShopRow& row) {
      row[ColSeq] = DecimalText(index + 1);
      row[ColSeller] = seller;
      row[ColOnline] = "在线";
    });
    // The expected field: the same non-ASCII name in UTF-8, or the comma name wrapped in quotes.
    const std::string field = i % 2 ? U8(u8"掌柜") + std::to_string(i) : "\"seller," + std::to_string(i) + "\"";
    // Each row holds the sequence, an empty shop name, the seller, an empty date, the online mark,
    // then four empty cells.
    expected += std::to_string(i + 1) + ",," + field + ",," + U8(u8"在线") + ",,,,\r\n";
  }
  const std::string path = root + "/drive_c/table.csv";
  RunCommand(app, MenuItem::ExportTable);
  // Waits on the exports' own registry rather than on the thread count.
  ASSERT_TRUE(app.Globals().Exports.WaitForAll(std::chrono::seconds(20)));
  EXPECT_EQ(app.State().GetText(Box::标签5), "数据导出完毕");
  ASSERT_EQ(ReadHostFile(path), expected);

  // Changes one cell, so a second export that succeeded would differ from the first file.
  app.Table().SetCell(0, ColGoods, "有");
  files.failing = true;
  RunCommand(app, MenuItem::ExportTable);
  ASSERT_TRUE(app.Globals().Exports.WaitForAll(std::chrono::seconds(20)));
  EXPECT_EQ(app.State().GetText(Box::标签5), kExportFailed);
  // The failed export leaves the earlier file exactly as it was, byte for byte.
  EXPECT_EQ(ReadHostFile(path), expected);
  // No temporary file named table.csv. followed by anything is left beside it.
  EXPECT_FALSE(HasFileStartingWith(root + "/drive_c", "table.csv."));
  std::filesystem::remove_all(root);
}

// Temporary files of an export whose process ended (killed in the write) are
// removed by the next export to that file; those of a process still running
// (another window writing that file now, or this one) and every file named
// otherwise stay.
TEST(ExportKilled, PartialFilesOfEndedProcessesGoAtTheNextExport) {
  const std::string root = testing::TempDir() + "varlen_export_orphans_" + std::to_string(getpid());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  // A child that exits at once supplies a pid known to belong to an ended process.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  // A second child blocks in pause, supplying the pid of a process that is still running during
  // the export.
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    pause();
    _exit(0);
  }
  const std::string self = std::to_string(getpid()), dead = std::to_string(ended), live = std::to_string(running);
  // Names of the form target.pid-n.partial carrying the ended pid must be removed.
  const std::vector<std::string> gone{"export.txt." + dead + "-0.partial", "export.txt." + dead + "-17.partial"};
  // Near misses must all stay: the live pid or this process's pid, no -n part, extra text before
  // the pid or after .partial, or another target name.
  const std::vector<std::string> kept{"export.txt." + live + "-0.partial", "export.txt." + self + "-3.partial",
                                      "export.txt.partial",               "export.txt." + dead + ".partial",
                                      "export.txt.x" + dead + "-0.partial", "other.txt." + dead + "-0.partial",
                                      "export.txt." + dead + "-0.partial.bak"};
  for (const std::string& file : gone) std::ofstream(root + "/drive_c/" + file) << "old";
  for (const std::string& file : kept) std::ofstream(root + "/drive_c/" + file) << "old";
  PosixFilePort files(root);
  OverRealFiles around(files);
  {
    Application app(around.ports);
    app.Table().AppendFilledRow([&](int, ShopRow& row) { row[ColSeller] = "abc"; });
    RunCommand(app, MenuItem::ExportAll);
    EXPECT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; }));
  }
  // The running child is ended only after the export, so it was alive throughout.
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(ReadHostFile(root + "/drive_c/export.txt"), "abc\r\n");
  for (const std::string& file : gone) EXPECT_FALSE(std::filesystem::exists(root + "/drive_c/" + file)) << file;
  for (const std::string& file : kept) EXPECT_TRUE(std::filesystem::exists(root + "/drive_c/" + file)) << file;
  std::filesystem::remove_all(root);
}
#endif

// ---- chat ----

class ChatTest : public CommandsTest {
 protected:
  // Sets a batch of 1 and registers a chat handler whose command is a quoted program path followed
  // by %1.
  void SetUp() override {
    app.Log().LoadContactLog();
    app.State().SetText(Box::编辑框6, "1");
    fakes.shell.registry[std::string(ChatHandlerKey) + "|"] = "\"C:\\Program Files\\AliIM\\AliIM.exe\" %1";
  }
  // Gathers the parameters of each started process, while checking that each one used the program
  // taken from the registry command.
  Strings Launched() {
    Strings out;
    for (const auto& [program, params] : fakes.shell.started) {
      EXPECT_EQ(program, "C:\\Program Files\\AliIM\\AliIM.exe");
      out.push_back(params);
    }
    return out;
  }
  // The argument each launch is expected to get: the chat address wrapped in double quotes.
  static std::string Quoted(const std::string& seller) { return "\"" + ChatAddress(seller) + "\""; }
};

// The selected row 1 with a batch of 1 launches one chat. That row's mark changes from 已导出 to 已联系,
// and only that name is logged.
TEST_F(ChatTest, BatchOfOneChatsWithTheSelectedSeller) {
  Sellers({"a", "张三", "c"});
  app.Table().SelectRow(1);
  app.Table().SetCell(1, ColContact, "已导出");
  app.State().SetText(Box::编辑框6, "1");
  app.ChatWithSellers();
  EXPECT_EQ(Launched(), Strings{Quoted("张三")});
  EXPECT_EQ(ChatAddress("张三"), "aliim:sendmsg?uid=cntaobao&touid=cntaobao\xD5\xC5\xC8\xFD&siteid=cntaobao&status=1");
  EXPECT_EQ(Column(ColContact), (Strings{"", "已联系", ""}));
  EXPECT_EQ(fakes.files.Get(kLog), "张三");
}

// From the selected row 4, a batch of 3 reaches r5 to r7. A batch of 0 then launches nothing more,
// so three launches remain.
TEST_F(ChatTest, BatchOfThreeAndZero) {
  Sellers({"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"});
  app.Table().SelectRow(4);
  app.State().SetText(Box::编辑框6, "3");
  app.ChatWithSellers();
  EXPECT_EQ(Launched(), (Strings{Quoted("r5"), Quoted("r6"), Quoted("r7")}));
  EXPECT_EQ(app.Log().CurrentText(), "r5r6r7");
  app.State().SetText(Box::编辑框6, "0");
  app.ChatWithSellers();
  EXPECT_EQ(fakes.shell.started.size(), 3u);
}

// Without a registry entry, nothing launches, nothing is marked or logged, and the status shows
// kNoChatClient.
TEST_F(ChatTest, NoHandlerMeansNoChatAndNoRecord) {
  Sellers({"a"});
  app.Table().SelectRow(0);
  fakes.shell.registry.clear();
  app.ChatWithSellers();
  EXPECT_TRUE(fakes.shell.started.empty());
  EXPECT_EQ(Column(ColContact), Strings{""});
  EXPECT_EQ(app.Log().CurrentText(), "");
  EXPECT_EQ(Status(), kNoChatClient);
}

// Names holding a double quote or a line break, and an empty name, are passed over without a mark
// or a log entry. The batch of four still goes on to "ok", the only one launched.
TEST_F(ChatTest, NamesThatCouldInjectArgumentsAreNotLaunched) {
  Sellers({"a\" -evil", "b\nc", "", "ok"});
  app.State().SetText(Box::编辑框6, "4");
  app.Table().SelectRow(0);
  app.ChatWithSellers();
  EXPECT_EQ(Launched(), Strings{Quoted("ok")});
  EXPECT_EQ(Column(ColContact), (Strings{"", "", "", "已联系"}));
  EXPECT_EQ(app.Log().CurrentText(), "ok");
}

// ChatProgram drops the last three characters, a space and %1 in the registry form, and then a
// pair of enclosing quotes. Input of three characters or fewer yields an empty result.
TEST(ChatProgram, CutsTheLastThreeBytes) {
  EXPECT_EQ(ChatProgram("\"C:\\A B\\AliIM.exe\" %1"), "C:\\A B\\AliIM.exe");
  EXPECT_EQ(ChatProgram("C:\\AliIM.exe %1"), "C:\\AliIM.exe");
  EXPECT_EQ(ChatProgram("abc"), "");
  EXPECT_EQ(ChatProgram(""), "");
  EXPECT_EQ(ChatProgram("\"\" %1"), "");
}

// With no selection, nothing opens. A selected row whose address is a local program path is not
// opened either; only the web address reaches the shell.
TEST_F(CommandsTest, OpenShopPageOnlyOpensWebAddresses) {
  AddRows({{{ColShopUrl, "https://shop77.example"}}, {{ColShopUrl, "C:\\Windows\\notepad.exe"}}});
  RunCommand(app, MenuItem::OpenShop);  // nothing selected
  app.Table().SelectRow(0);
  RunCommand(app, MenuItem::OpenShop);
  app.Table().SelectRow(1);
  RunCommand(app, MenuItem::OpenShop);
  EXPECT_EQ(fakes.shell.opened, Strings{"https://shop77.example"});
}

}  // namespace
}  // namespace varlen
