#include "app_fixture.h"
#include "extract/extraction.h"
#include "net/presence.h"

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

struct BreakCase {
  const char* name;
  size_t breakAt;  // the read at this offset of the listing fails
  std::vector<std::string> rows;
  friend void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }
};

class ListingBreakTest : public ExtractionTest, public testing::WithParamInterface<BreakCase> {};

// The listing arrives 10 bytes a read; one read fails. Before the second
// entry the earlier rows stay; later, the rows made so far stay. Both end
// "服务器繁忙，请稍后再试" with 开始提取 enabled.
TEST_P(ListingBreakTest, KeepsRowsAndSaysTheServerIsBusy) {
  AddRows({{{ColSeller, "kept"}}});
  // "heading\r\n" is 9 bytes; each shop line of this listing is 30, "end\r\n" 5.
  ServeListing(ListingBody({{"a", "2024-5-9", "否", "u1"}, {"b", "2024-5-9", "否", "u2"},
                            {"c", "2024-5-9", "否", "u3"}}));
  fakes.web.readHook = [&](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt") return SIZE_MAX;
    return offset >= GetParam().breakAt ? 0 : 10;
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
                    BreakCase{"InTheClosingLine", 100, {"a", "b"}}),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace varlen
