#include <system_error>

#include "app_fixture.h"
#include "extract/extraction.h"
#include "fake_scratch.h"
#include "net/presence.h"
#include "workers/detached_thread.h"

namespace varlen {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

class ExtractionTest : public AppTest {
 protected:
  void SetUp() override {
    app.InitMainWindow();
    app.State().SetText(Box::编辑框8, "2024-5-8");
  }
  std::string Shop(int n) { return "http://" + kSim + "/shop/" + std::to_string(n); }
  // Serves the listing's first bytes, then holds the rest until the gate
  // opens; `downloaded` is set once every byte was handed over.
  void ServeInTwoParts(const std::string& body, size_t first) {
    ServeListing(body);
    fakes.web.readHook = [this, &body, first](const std::string& address, size_t offset) -> size_t {
      if (address != kSim + "/listing.txt") return SIZE_MAX;
      if (offset == 0) return first;
      if (offset == first) gate.Wait();
      if (offset == body.size()) downloaded = true;
      return SIZE_MAX;
    };
  }
  std::atomic<bool> downloaded{false};
};

TEST_F(ExtractionTest, FastRunMakesRowsFromTheListing) {
  ServeListing(ListingBody({{"alice", "2024-5-8", "是", Shop(1)}, {"鲍勃", "2024-5-9", "否", Shop(2)}}));
  RunExtraction();
  EXPECT_EQ(Column(ColSeq), (Strings{"1", "2"}));
  EXPECT_EQ(Column(ColSeller), (Strings{"alice", "鲍勃"}));
  EXPECT_EQ(Column(ColOpenDate), (Strings{"2024-5-8", "2024-5-9"}));
  EXPECT_EQ(Column(ColProtection), (Strings{"是", "否"}));
  EXPECT_EQ(Column(ColShopUrl), (Strings{Shop(1), Shop(2)}));
  EXPECT_EQ(Column(ColOnline), (Strings{"", ""}));
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "2");
  EXPECT_EQ(app.Table().Columns()[ColShopName].width, 0);
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
  EXPECT_TRUE(app.State().IsStartEnabled());
  EXPECT_EQ(app.State().StartCaption(), "重新提取");
  // The listing address came from a fresh configuration page.
  const auto requested = fakes.web.Requested();
  EXPECT_EQ(requested, (Strings{kSim + "/", kSim + "/listing.txt"}));
}

struct RefusalCase {
  const char* name;
  std::string config, listing;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RefusalTest : public ExtractionTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ServerBusy) {
  AddRows({{{ColSeller, "kept"}}});
  if (!GetParam().config.empty()) fakes.web.Serve(kSim + "/", GetParam().config);
  if (!GetParam().listing.empty()) fakes.web.Serve(kSim + "/listing.txt", GetParam().listing);
  RunExtraction();
  EXPECT_EQ(Status(), "服务器繁忙，请稍后再试");
  EXPECT_TRUE(app.State().IsStartEnabled());
  EXPECT_EQ(app.State().StartCaption(), "重新提取");
  EXPECT_EQ(Column(ColSeller), Strings{"kept"});
  EXPECT_EQ(app.Globals().ExtractionRunning, 1);
}

const std::string kConfig = "minghttp://127.0.0.1:8931/listing.txtming";
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(RefusalCase{"Unreachable", "", ""},
                    RefusalCase{"NoMarkers", "no markers here", "h\r\n<p>a<p>\r\nz\r\n"},
                    RefusalCase{"OneMing", "minghttp://127.0.0.1:8931/listing.txt", "h\r\n<p>a<p>\r\nz\r\n"},
                    RefusalCase{"OneEntry", kConfig, "heading\r\n<p>a<p>2024-5-9<p>p<p>u<p>\r\n"},
                    RefusalCase{"FirstWithoutP", kConfig, "h\r\nplain\r\n<p>a<p>2024-5-9<p>p<p>u<p>\r\nz\r\n"},
                    RefusalCase{"UpperCaseFirst", kConfig, "h\r\n<P>a<P>b<P>c<P>d<P>\r\nz\r\n"},
                    RefusalCase{"Garbage", kConfig, std::string("\xff\xfe\0\x81\r\n\xd6", 8)}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct FilterCase {
  const char* name;
  std::string dateBox, contactLog, line;
  bool kept;
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class FilterTest : public ExtractionTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, KeepsOrDrops) {
  fakes.files.files[std::string(ContactLogFile)] = GetParam().contactLog;
  app.Log().LoadContactLog();
  app.State().SetText(Box::编辑框8, GetParam().dateBox);
  ServeListing("heading\r\n" + GetParam().line + "\r\nend\r\n");
  RunExtraction();
  EXPECT_EQ(app.Table().RowCount(), GetParam().kept ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    testing::Values(
        FilterCase{"ExactlyFromDate", "2024-5-8", "", "<p>s<p>2024-5-8<p>p<p>u<p>", true},
        FilterCase{"DayEarlier", "2024-5-8", "", "<p>s<p>2024-5-7<p>p<p>u<p>", false},
        FilterCase{"UnparsableShopDate", "2024-5-8", "", "<p>s<p>soon<p>p<p>u<p>", false},
        FilterCase{"UnparsableDateBoxKeepsAll", "2024-5-0", "", "<p>s<p>soon<p>p<p>u<p>", true},
        FilterCase{"KnownSeller", "2024-5-8", "xxsellerxx", "<p>seller<p>2024-5-9<p>p<p>u<p>", false},
        FilterCase{"StraddlingKnown", "2024-5-8", "abcdef", "<p>bcd<p>2024-5-9<p>p<p>u<p>", false},
        FilterCase{"CaseDiffers", "2024-5-8", "ABC", "<p>abc<p>2024-5-9<p>p<p>u<p>", true},
        FilterCase{"EmptyFieldVanishes", "2024-5-8", "", "<p>s<p><p>2024-5-9<p>p<p>u<p>", true},
        FilterCase{"UpperCaseMarkers", "2024-5-8", "", "<p>s<P>2024-5-9<P>p<P>u<P>", true},
        FilterCase{"ShortLineSkipped", "2024-5-0", "", "<p>s<p>2024-5-9<p>p<p>", false}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractionTest, StopDuringTheDownloadPausesBeforeTheFirstLine) {
  fakes.web.Serve(kSim + "/", "minghttp://" + kSim + "/listing.txtming");
  const std::string listing = ListingBody({{"a", "2024-5-9", "否", "u"}, {"b", "2024-5-9", "否", "u"}});
  fakes.web.fallback = [&](const std::string&) {
    gate.Wait();
    return listing;
  };
  app.StartExtraction();
  EXPECT_FALSE(app.State().IsStartEnabled());
  EXPECT_EQ(Status(), "正在准备提取中…");
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  app.StopExtraction();
  EXPECT_EQ(Status(), "软件已停止提取");
  EXPECT_TRUE(app.State().IsStartEnabled());
  gate.Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(app.Table().RowCount(), 0);
  app.ContinueExtraction();
  ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(10)));
  EXPECT_EQ(app.Table().RowCount(), 2);
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
}

// Rows a listing's first bytes make: its complete entries but the last,
// which may still be the closing line.
int RowsMadeFrom(const std::string& firstBytes) {
  const int entries = static_cast<int>(SplitListingLines(firstBytes).size());
  return std::max(entries - 1, 0);
}

// The offset just past the listing's n-th CR LF.
size_t AfterLines(const std::string& body, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) at = body.find("\r\n", at) + 2;
  return at;
}

struct StopCase {
  const char* name;
  int shops;
  // What arrives before the stop, in lines (the heading's included) or, when
  // none, in bytes; the rest comes while the run is stopped.
  int firstLines;
  size_t firstBytes;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopWhileWaitingTest : public ExtractionTest, public testing::WithParamInterface<StopCase> {};

// "停止提取" while the walk waits for more of the listing; the rest arrives
// while the run is stopped. The run stands still until "继续提取", then
// makes every row and ends as done.
TEST_P(StopWhileWaitingTest, RestArrivingWhileStoppedIsExtractedAfterContinue) {
  std::vector<ListingShop> shops;
  for (int i = 0; i < GetParam().shops; ++i) shops.push_back({"s" + std::to_string(i), "2024-5-9", "否", Shop(i)});
  const std::string body = ListingBody(shops);
  const size_t first = GetParam().firstLines ? AfterLines(body, GetParam().firstLines) : GetParam().firstBytes;
  ASSERT_LT(first, body.size());
  ServeInTwoParts(body, first);
  const int before = RowsMadeFrom(body.substr(0, first));
  app.StartExtraction();
  const WorkerHandle worker = app.Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1 && app.Table().RowCount() == before; }));
  app.StopExtraction();
  gate.Open();
  // The walk has taken what it could of the new bytes and stands still.
  ASSERT_TRUE(Eventually([&] { return downloaded && app.Threads().IsWaitingAtCheckpoint(worker); }));
  EXPECT_EQ(app.Table().RowCount(), before);
  EXPECT_EQ(Status(), "软件已停止提取");
  app.ContinueExtraction();
  ASSERT_TRUE(app.Threads().WaitForWorker(worker, std::chrono::seconds(20)));
  EXPECT_EQ(app.Table().RowCount(), GetParam().shops);
  EXPECT_EQ(app.Table().GetCell(GetParam().shops - 1, ColSeller), "s" + std::to_string(GetParam().shops - 1));
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
  EXPECT_TRUE(app.State().IsStartEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopWhileWaitingTest,
    testing::Values(StopCase{"AfterTheFirstRow", 3, 3, 0}, StopCase{"ThousandsOfRowsIn", 3000, 0, 64 * 1024}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The last entry of a listing is never a row, even a full, valid shop line.
TEST_F(ExtractionTest, LastEntryIsNeverARowInEitherWorker) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow" : "fast");
    app.State().SetTicked(Option::选择框3, slow);
    fakes.web.Serve(kSim + "/shop/1", ShopPage("first"));
    fakes.web.Serve(kSim + "/shop/2", ShopPage("last"));
    ServeListing("heading\r\n<p>first<p>2024-5-9<p>否<p>" + Shop(1) + "<p>\r\n<p>last<p>2024-5-9<p>否<p>" +
                 Shop(2) + "<p>\r\n");
    RunExtraction();
    EXPECT_EQ(Column(ColSeller), Strings{"first"});
  }
}

// The replaced run's listing differs from the new one: a first worker left
// running would put its own seller into the table after the gate opens.
TEST_F(ExtractionTest, NewPressEndsTheEarlierExtraction) {
  fakes.web.Serve(kSim + "/", "minghttp://" + kSim + "/listing.txtming");
  int calls = 0;
  fakes.web.fallback = [&](const std::string&) {
    if (++calls == 1) {
      gate.Wait();  // the first listing download hangs
      return ListingBody({{"first", "2024-5-9", "否", "u"}});
    }
    return ListingBody({{"second", "2024-5-9", "否", "u"}});
  };
  app.StartExtraction();
  const WorkerHandle first = app.Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), Strings{"second"});
  gate.Open();
  ASSERT_TRUE(app.Threads().WaitForWorker(first, std::chrono::seconds(10)));
  EXPECT_EQ(Column(ColSeller), Strings{"second"});  // the first one ended without a row
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "1");
}

// A seller contacted in another window on the same log, after this window
// read it, is not listed by this window's next extraction.
TEST_F(ExtractionTest, SellerContactedInAnotherWindowIsNotListed) {
  Application other{fakes.ports};
  other.InitMainWindow();
  other.Log().AppendToContactLog("elsewhere");
  ServeListing(ListingBody({{"elsewhere", "2024-5-9", "否", Shop(1)}, {"fresh", "2024-5-9", "否", Shop(2)}}));
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), Strings{"fresh"});
}

TEST_F(ExtractionTest, RowsAppearWhileTheListingStillDownloads) {
  std::vector<ListingShop> shops;
  for (int i = 0; i < 3000; ++i) shops.push_back({"s" + std::to_string(i), "2024-5-9", "否", Shop(i)});
  ServeListing(ListingBody(shops));
  // The body past its first 64 KiB waits until the test has seen rows.
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address == kSim + "/listing.txt" && offset > 0) gate.Wait();
    return SIZE_MAX;
  };
  app.StartExtraction();
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1 && app.Table().RowCount() > 0; }));
  EXPECT_LT(app.Table().RowCount(), 3000);
  gate.Open();
  ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
  EXPECT_EQ(app.Table().RowCount(), 3000);
  EXPECT_EQ(app.Table().GetCell(2999, ColSeller), "s2999");
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
}

// Rows go to the table in batches: a listing of several batches, with known
// sellers and old dates among its lines, makes every row once, in order,
// numbered, with its own cells, and the count shown is the last row's.
TEST_F(ExtractionTest, ManyRowsComeOnceInOrderWithTheirCells) {
  std::vector<ListingShop> shops;
  Strings expected;
  for (int i = 0; i < 7000; ++i) {
    const std::string seller = "s" + std::to_string(i) + "x";
    const bool known = i % 7 == 3, old = i % 11 == 5;
    shops.push_back({seller, old ? "2024-5-7" : "2024-5-9", i % 2 ? "是" : "否", Shop(i)});
    if (known) app.Log().AppendToContactLog(seller);
    if (!known && !old) expected.push_back(seller);
  }
  ServeListing(ListingBody(shops));
  RunExtraction();
  ASSERT_EQ(Column(ColSeller), expected);
  const Strings seq = Column(ColSeq), url = Column(ColShopUrl), protection = Column(ColProtection);
  for (size_t r = 0; r < expected.size(); ++r) {
    const int i = std::stoi(expected[r].substr(1));
    ASSERT_EQ(seq[r], std::to_string(r + 1));
    ASSERT_EQ(url[r], Shop(i));
    ASSERT_EQ(protection[r], i % 2 ? "是" : "否");
  }
  EXPECT_EQ(app.State().GetText(Box::编辑框7), std::to_string(expected.size()));
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
}

// A big contact log is indexed in the background once the window is up: the
// first extraction finds the index built and builds none itself.
TEST(ContactLogAtStartUp, BigLogIsIndexedBeforeTheFirstExtraction) {
  FakePorts fakes;
  fakes.files.files[std::string(ContactLogFile)] = std::string(200000, 'q') + "known";
  std::atomic<int> builds{0};
  ContactLogLookup lookup;
  lookup.duringBuild = [&] { ++builds; };
  Application app(fakes.ports, Deployment{}, lookup);
  app.InitMainWindow();
  ASSERT_TRUE(Eventually([&] { return builds == 1 && !app.Log().IndexWanted(); }));
  app.State().SetText(Box::编辑框8, "2024-5-8");
  const std::string sim = kSim;
  fakes.web.Serve(sim + "/", "<html>minghttp://" + sim + "/listing.txtming</html>");
  fakes.web.Serve(sim + "/listing.txt", ListingBody({{"known", "2024-5-9", "否", "u"}, {"fresh", "2024-5-9", "否", "u"}}));
  app.StartExtraction();
  ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
  EXPECT_EQ(app.Table().RowCount(), 1);
  EXPECT_EQ(app.Table().GetCell(0, ColSeller), "fresh");
  EXPECT_EQ(builds, 1);
}

// A fast run replaced by "重新提取" while it waits on the contact log (its
// first lookup builds the log's index), the new run's listing refused: the
// old run lands no row and no status once the log lets it go.
TEST(ReplacedRun, WaitingOnTheContactLogLandsNothingAfterTheNewRunFailed) {
  FakePorts fakes;
  Gate building;
  std::atomic<bool> hold{false};
  ContactLogLookup lookup;
  lookup.duringBuild = [&] {
    if (hold) building.Wait();
  };
  Application app(fakes.ports, Deployment{}, lookup);
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{building};
  app.InitMainWindow();  // no log yet: nothing to index
  app.State().SetText(Box::编辑框8, "2024-5-8");
  fakes.files.files[std::string(ContactLogFile)] = std::string(200000, 'q');
  hold = true;
  const std::string sim = kSim;
  fakes.web.Serve(sim + "/", "<html>minghttp://" + sim + "/listing.txtming</html>");
  std::atomic<int> listings{0};
  fakes.web.fallback = [&](const std::string&) -> Bytes {
    if (++listings == 1) return ListingBody({{"old1", "2024-5-9", "否", "u"}, {"old2", "2024-5-9", "否", "u"}});
    return "heading\r\nno listing today\r\n<p>x<p>\r\nend\r\n";
  };
  app.StartExtraction();
  const WorkerHandle first = app.Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return building.Waiting() == 1; }));
  app.StartExtraction();
  ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
  EXPECT_EQ(app.State().GetText(Box::标签5), "服务器繁忙，请稍后再试");
  building.Open();
  ASSERT_TRUE(app.Threads().WaitForWorker(first, std::chrono::seconds(20)));
  EXPECT_EQ(app.Table().RowCount(), 0);
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "");
  EXPECT_EQ(app.State().GetText(Box::标签5), "服务器繁忙，请稍后再试");
  EXPECT_TRUE(app.State().IsStartEnabled());
}

struct BreakCase {
  const char* name;
  size_t breakAt;  // the read at this offset of the listing fails
  std::vector<std::string> rows;
  // Instead, the server closes the connection cleanly there, short of the
  // length it announced: WinINet's reads then yield nothing, as at the end.
  bool cleanClose = false;
  friend void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }
};

class ListingBreakTest : public ExtractionTest, public testing::WithParamInterface<BreakCase> {};

// The listing arrives 10 bytes a read; one read fails, or the connection
// closes early. Before the second entry the earlier rows stay; later, the
// rows made so far stay. All end "服务器繁忙，请稍后再试" with 开始提取 enabled.
TEST_P(ListingBreakTest, KeepsRowsAndSaysTheServerIsBusy) {
  AddRows({{{ColSeller, "kept"}}});
  // "heading\r\n" is 9 bytes; each shop line of this listing is 30, "end\r\n" 5.
  ServeListing(ListingBody({{"a", "2024-5-9", "否", "u1"}, {"b", "2024-5-9", "否", "u2"},
                            {"c", "2024-5-9", "否", "u3"}}));
  if (GetParam().cleanClose) fakes.web.CloseAfter(kSim + "/listing.txt", GetParam().breakAt);
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt") return SIZE_MAX;
    return offset >= GetParam().breakAt && !GetParam().cleanClose ? 0 : 10;
  };
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), GetParam().rows);
  EXPECT_EQ(Status(), "服务器繁忙，请稍后再试");
  EXPECT_TRUE(app.State().IsStartEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingBreakTest,
    testing::Values(BreakCase{"AtTheFirstRead", 0, {"kept"}},
                    BreakCase{"InTheFirstEntry", 20, {"kept"}},
                    BreakCase{"InTheSecondEntry", 50, {"kept"}},
                    // a and b complete, c cut: b might have been the closing line.
                    BreakCase{"InTheThirdEntry", 70, {"a"}},
                    BreakCase{"InTheClosingLine", 100, {"a", "b"}},
                    BreakCase{"ClosedInTheThirdEntry", 70, {"a"}, true},
                    // Cut right after a line: what came looks like a whole listing.
                    BreakCase{"ClosedAfterTheSecondEntry", 69, {"a"}, true},
                    BreakCase{"ClosedBeforeTheClosingLine", 99, {"a", "b"}, true}),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

struct ScratchCase {
  const char* name;
  std::function<void(FakeScratch&, ListingLimits&)> machine;
  std::string_view status;
  friend void PrintTo(const ScratchCase& c, std::ostream* os) { *os << c.name; }
};

// This machine cannot keep the listing while the run is stopped: the rows
// made stay, and the status says what went wrong, not that the server is busy.
class ScratchTest : public testing::TestWithParam<ScratchCase> {
 protected:
  ScratchTest() {
    ListingLimits limits;
    limits.memoryBytes = 4096;
    GetParam().machine(scratch, limits);
    Ports ports = fakes.ports;
    ports.scratch = &scratch;
    Deployment deployment;
    deployment.listing = limits;
    app = std::make_unique<Application>(ports, deployment);
    app->InitMainWindow();
    app->State().SetText(Box::编辑框8, "2024-5-8");
  }
  ~ScratchTest() override {
    gate.Open();
    app.reset();
  }
  FakePorts fakes;
  FakeScratch scratch;
  Gate gate;
  std::unique_ptr<Application> app;
};

TEST_P(ScratchTest, KeepsTheRowsAndSaysWhatWentWrong) {
  // Some 30 KB: the paused run takes at most the 4 KiB its listing test
  // read, and memory and file hold less than the rest.
  std::vector<ListingShop> shops;
  for (int i = 0; i < 1000; ++i) shops.push_back({"s" + std::to_string(i), "2024-5-9", "否", "u"});
  const std::string sim = kSim;
  fakes.web.Serve(sim + "/", "<html>minghttp://" + sim + "/listing.txtming</html>");
  fakes.web.Serve(sim + "/listing.txt", ListingBody(shops));
  // The body waits for the stop, then comes 1000 bytes a read: what the
  // paused run has not read goes past the 4 KiB of memory.
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != sim + "/listing.txt") return SIZE_MAX;
    if (offset == 0) gate.Wait();
    return 1000;
  };
  app->StartExtraction();
  const WorkerHandle worker = app->Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  app->StopExtraction();
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return app->Threads().RunningCount() == 1; }));  // the download ended
  EXPECT_EQ(app->State().GetText(Box::标签5), "软件已停止提取");
  app->ContinueExtraction();
  ASSERT_TRUE(app->Threads().WaitForWorker(worker, std::chrono::seconds(20)));
  EXPECT_EQ(app->State().GetText(Box::标签5), GetParam().status);
  EXPECT_GT(app->Table().RowCount(), 0);
  EXPECT_LT(app->Table().RowCount(), 999);
  EXPECT_EQ(app->Table().GetCell(0, ColSeller), "s0");
  EXPECT_TRUE(app->State().IsStartEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchTest,
    testing::Values(ScratchCase{"NoTemporaryFile", [](FakeScratch& s, ListingLimits&) { s.make = nullptr; },
                                kScratchUnwritable},
                    ScratchCase{"DiskFills",
                                [](FakeScratch& s, ListingLimits&) {
                                  s.make = [] { return std::make_unique<SmallFile>(2000); };
                                },
                                kScratchUnwritable},
                    ScratchCase{"DiskNearlyFull",
                                [](FakeScratch& s, ListingLimits& l) { s.SetFree(l.reserveBytes + 1000); },
                                kScratchDiskLow},
                    ScratchCase{"EndlessListing", [](FakeScratch&, ListingLimits& l) { l.maxBytes = 20000; },
                                kListingTooLong}),
    [](const testing::TestParamInfo<ScratchCase>& info) { return std::string(info.param.name); });

// No thread for the run, or for its listing's download: "开始提取" comes back
// with a text that says so, and the rows stay.
TEST_F(ExtractionTest, AThreadThatCannotBeMadeGivesTheButtonBack) {
  ServeListing(ListingBody({{"a", "2024-5-9", "否", "u"}, {"b", "2024-5-9", "否", "u"}}));
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    AddRows({{{ColSeller, "kept"}}});
    std::atomic<int> made{0};
    app.Threads().SetThreadStarter([&](std::function<void()> body) {
      if (++made == failing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      StartDetachedThread(std::move(body));
    });
    app.StartExtraction();
    ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
    EXPECT_EQ(Status(), kNoThread);
    EXPECT_TRUE(app.State().IsStartEnabled());
    EXPECT_EQ(Column(ColSeller), Strings{"kept"});
    app.Threads().SetThreadStarter(nullptr);
    app.Table().ClearRows();
  }
  RunExtraction();  // the next press works
  EXPECT_EQ(Column(ColSeller), (Strings{"a", "b"}));
}

class SlowExtractionTest : public ExtractionTest {
 protected:
  void SetUp() override {
    ExtractionTest::SetUp();
    app.State().SetTicked(Option::选择框3, true);
  }
  // One listing line pointing at a page served as given (nothing: a failed download).
  void RunWithPage(const std::optional<std::string>& page, const std::string& seller = "s") {
    if (page) fakes.web.Serve(kSim + "/shop/1", *page);
    ServeListing(ListingBody({{seller, "2024-5-9", "否", Shop(1)}}));
    RunExtraction();
  }
  void ServePresence(const std::string& seller, bool online) {
    fakes.web.Serve(PresenceKey(seller), online ? "GIF89a" + std::string(OnlineSignature) : "GIF89a-offline");
  }
};

TEST_F(SlowExtractionTest, RowFromThePage) {
  RunWithPage(ShopPage("掌柜甲", 0, true));
  ASSERT_EQ(app.Table().RowCount(), 1);
  EXPECT_EQ(app.Table().GetCell(0, ColSeq), "1");
  EXPECT_EQ(app.Table().GetCell(0, ColShopName), "Shop of 掌柜甲");
  EXPECT_EQ(app.Table().GetCell(0, ColSeller), "掌柜甲");
  EXPECT_EQ(app.Table().GetCell(0, ColOpenDate), "2024-5-9");
  EXPECT_EQ(app.Table().GetCell(0, ColShopUrl), "https://shop77.example");
  EXPECT_EQ(app.Table().GetCell(0, ColProtection), "否");  // "消保显示" not ticked
  EXPECT_EQ(app.Table().GetCell(0, ColOnline), "");
  EXPECT_EQ(app.Table().Columns()[ColShopName].width, 120);
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "1");
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
  EXPECT_TRUE(app.State().IsStartEnabled());
}

TEST_F(SlowExtractionTest, ProtectionShownWhenTicked) {
  app.State().SetTicked(Option::选择框2, true);
  RunWithPage(ShopPage("s", 0, true));
  EXPECT_EQ(app.Table().GetCell(0, ColProtection), "是");
}

TEST_F(SlowExtractionTest, MissingPatternsGiveEmptyCells) {
  RunWithPage(ShopPage("s", 0, false, false));
  ASSERT_EQ(app.Table().RowCount(), 1);
  EXPECT_EQ(app.Table().GetCell(0, ColShopName), "");
  EXPECT_EQ(app.Table().GetCell(0, ColOpenDate), "");
  EXPECT_EQ(app.Table().GetCell(0, ColShopUrl), "https://shop");
}

struct PageCase {
  const char* name;
  std::optional<std::string> page;
  bool filterGoods;
  bool row;
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class SlowPageTest : public SlowExtractionTest, public testing::WithParamInterface<PageCase> {};

TEST_P(SlowPageTest, Decides) {
  app.State().SetTicked(Option::选择框4, GetParam().filterGoods);
  RunWithPage(GetParam().page);
  EXPECT_EQ(app.Table().RowCount(), GetParam().row ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowPageTest,
    testing::Values(PageCase{"FailedDownload", std::nullopt, false, false},
                    PageCase{"AccessLimited", ShopPage("s") + "亲，访问受限了", false, false},
                    PageCase{"NoSellerLine", std::string("<html> 掌柜：s</a><br></html>"), false, false},
                    PageCase{"Length76000", ShopPage("s", 76000), true, false},
                    PageCase{"Length76001", ShopPage("s", 76001), true, true},
                    PageCase{"Length78499", ShopPage("s", 78499), true, true},
                    PageCase{"Length78500", ShopPage("s", 78500), true, false},
                    PageCase{"LengthIgnoredUnticked", ShopPage("s", 90000), false, true},
                    PageCase{"ZeroByteCutsThePage", std::string("<a>\0>掌柜：s</a><br>", 17), false, false}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST_F(SlowExtractionTest, OnlineOnly) {
  app.State().SetTicked(Option::选择框1, true);
  ServePresence("on", true);
  ServePresence("off", false);
  fakes.web.Serve(kSim + "/shop/1", ShopPage("on"));
  fakes.web.Serve(kSim + "/shop/2", ShopPage("off"));
  fakes.web.Serve(kSim + "/shop/3", "<b>>掌柜：</a><br>");  // empty seller: no request
  ServeListing(ListingBody({{"l1", "2024-5-9", "否", Shop(1)},
                            {"l2", "2024-5-9", "否", Shop(2)},
                            {"l3", "2024-5-9", "否", Shop(3)}}));
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), Strings{"on"});
  EXPECT_EQ(Column(ColOnline), Strings{"在线"});
  int presenceRequests = 0;
  for (const auto& r : fakes.web.Requested()) presenceRequests += r.find("/online.aw") != std::string::npos;
  EXPECT_EQ(presenceRequests, 2);
}

TEST_F(SlowExtractionTest, KnownSellerAndOldShopCostNoDownload) {
  fakes.files.files[std::string(ContactLogFile)] = "known";
  app.Log().LoadContactLog();
  ServeListing(ListingBody({{"known", "2024-5-9", "否", Shop(1)}, {"old", "2024-5-1", "否", Shop(2)}}));
  RunExtraction();
  EXPECT_EQ(fakes.web.Requested(), (Strings{kSim + "/", kSim + "/listing.txt"}));
}

TEST_F(SlowExtractionTest, PausesOneSecondAfterEveryDownloadedPage) {
  app.SetSlowPause(std::chrono::milliseconds(1000));
  ServeListing(ListingBody({{"a", "2024-5-9", "否", Shop(1)}, {"b", "2024-5-9", "否", Shop(2)}}));
  const auto start = std::chrono::steady_clock::now();
  RunExtraction();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// The slow run's counterpart: no shop page is downloaded after the press and
// the status stays "软件已停止提取" until "继续提取". Three stops, each while
// the walk waits for the listing's next part.
TEST_F(SlowExtractionTest, StopWhileWaitingForTheListingDownloadsNoPageUntilContinue) {
  app.SetSlowPause(std::chrono::milliseconds(0));
  std::vector<ListingShop> shops;
  Strings sellers;
  for (int i = 1; i <= 5; ++i) {
    sellers.push_back("s" + std::to_string(i));
    shops.push_back({sellers.back(), "2024-5-9", "否", Shop(i)});
    fakes.web.Serve(kSim + "/shop/" + std::to_string(i), ShopPage(sellers.back()));
  }
  const std::string body = ListingBody(shops);
  // The parts end after s2, s3 and s4; each waits for the gate.
  const std::vector<size_t> cuts{AfterLines(body, 3), AfterLines(body, 4), AfterLines(body, 5)};
  std::atomic<size_t> reached{0};  // every byte before it was handed over
  ServeListing(body);
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt") return SIZE_MAX;
    reached = offset;
    if (std::find(cuts.begin(), cuts.end(), offset) != cuts.end()) gate.Wait();
    for (size_t cut : cuts)
      if (offset < cut) return cut - offset;
    return SIZE_MAX;
  };
  app.StartExtraction();
  const WorkerHandle worker = app.Globals().ExtractionThread;
  Strings requested{kSim + "/", kSim + "/listing.txt"};
  for (int stop = 1; stop <= 3; ++stop) {
    SCOPED_TRACE(stop);
    requested.push_back(kSim + "/shop/" + std::to_string(stop));
    ASSERT_TRUE(Eventually([&] { return reached == cuts[stop - 1] && app.Table().RowCount() == stop; }));
    app.StopExtraction();
    gate.Release();
    const size_t next = stop < 3 ? cuts[stop] : body.size();
    ASSERT_TRUE(Eventually([&] { return reached == next && app.Threads().IsWaitingAtCheckpoint(worker); }));
    EXPECT_EQ(fakes.web.Requested(), requested);
    EXPECT_EQ(Status(), "软件已停止提取");
    EXPECT_EQ(app.Table().RowCount(), stop);
    app.ContinueExtraction();
  }
  ASSERT_TRUE(app.Threads().WaitForWorker(worker, std::chrono::seconds(20)));
  EXPECT_EQ(Column(ColSeller), sellers);
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
}

// A slow run whose listing breaks off keeps its rows and says the server is
// busy, as the fast run does.
TEST_F(SlowExtractionTest, ListingThatBreaksOffKeepsTheRowsAndSaysTheServerIsBusy) {
  for (int i = 1; i <= 3; ++i) fakes.web.Serve(kSim + "/shop/" + std::to_string(i), ShopPage("s" + std::to_string(i)));
  const std::string body =
      ListingBody({{"s1", "2024-5-9", "否", Shop(1)}, {"s2", "2024-5-9", "否", Shop(2)}, {"s3", "2024-5-9", "否", Shop(3)}});
  ServeListing(body);
  // s3's line is cut: s2 might have been the closing line.
  const size_t breakAt = AfterLines(body, 3) + 10;
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt") return SIZE_MAX;
    return offset >= breakAt ? 0 : breakAt - offset;
  };
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), Strings{"s1"});
  EXPECT_EQ(Status(), "服务器繁忙，请稍后再试");
  EXPECT_TRUE(app.State().IsStartEnabled());
}

}  // namespace
}  // namespace varlen
