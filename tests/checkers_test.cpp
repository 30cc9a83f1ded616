#include <set>
#include <system_error>

#include "app_fixture.h"
#include "net/presence.h"
#include "workers/checkers.h"
#include "workers/detached_thread.h"

namespace varlen {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;


class OnlineCheckerTest : public AppTest {
 protected:
  // Presence answers wait at the gate; sellers in `online` are online.
  void SetUp() override {
    fakes.web.fallback = [this](const std::string& address) -> Bytes {
      gate.Wait();
      std::lock_guard<std::mutex> lock(onlineMutex);
      return online.count(address) ? "GIF89a" + std::string(OnlineSignature) : "GIF89a-no";
    };
  }
  void Sellers(int n, const std::string& prefix = "s") {
    for (int i = 0; i < n; ++i) AddRows({{{ColSeller, prefix + std::to_string(i)}}});
  }
  void SetOnline(const std::string& seller) {
    std::lock_guard<std::mutex> lock(onlineMutex);
    online.insert(PresenceKey(seller));
  }
  // The run's last writes are the state box, then the status label: it has
  // ended once no worker is left, not when the box is empty.
  bool RunEnded() { return app.State().GetText(Box::编辑框1).empty() && app.Threads().RunningCount() == 0; }
  int Requests() { return static_cast<int>(fakes.web.Requested().size()); }

  std::mutex onlineMutex;
  std::set<std::string> online;
};

TEST_F(OnlineCheckerTest, OneRowEndsAtOnce) {
  Sellers(1);
  app.OnHeaderClicked(ColOnline);
  // The run clears its state box, then the status label.
  ASSERT_TRUE(Eventually([&] { return RunEnded() && Status().empty(); }));
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Column(ColOnline), Strings{""});
  EXPECT_EQ(Requests(), 0);
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::ClearAll));
}

TEST_F(OnlineCheckerTest, TwoRowsEndWhenTheFirstHasItsState) {
  Sellers(2);
  SetOnline("s0");
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 2; }));
  EXPECT_EQ(Status(), "正在判断在线状态…");
  EXPECT_FALSE(app.State().IsMenuEnabled(MenuItem::DeleteOffline));
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::ExportAll));
  gate.Release(1);  // one answer: whichever row it is, the run waits for row 0
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return RunEnded() && app.Globals().ChecksInFlight == 0; }));
  EXPECT_EQ(Column(ColOnline), (Strings{"在线", "离线"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "1");
  EXPECT_TRUE(app.State().IsOnlineLabelVisible());
  EXPECT_EQ(Status(), "");
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::DeleteOffline));
}

TEST_F(OnlineCheckerTest, AtMostOneHundredInFlightAndEndsAtRow248) {
  Sellers(250);
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 100; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Requests(), 100);
  EXPECT_EQ(app.Globals().ChecksInFlight, 100);
  gate.Release(1);
  ASSERT_TRUE(Eventually([&] { return Requests() == 101; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(app.Globals().ChecksInFlight, 100);
  // Rows are launched strictly in order: the first hundred rows at once, then
  // row 100 when one of them ended.
  const Strings requested = fakes.web.Requested();
  std::set<std::string> first(requested.begin(), requested.begin() + 100), expected;
  for (int i = 0; i < 100; ++i) expected.insert(PresenceKey("s" + std::to_string(i)));
  EXPECT_EQ(first, expected);
  EXPECT_EQ(requested[100], PresenceKey("s100"));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return RunEnded(); }));
  EXPECT_FALSE(app.Table().GetCell(248, ColOnline).empty());
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == 0; }));
  EXPECT_GE(Requests(), 249);  // the last row only if launched before the end
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "");  // nobody online: untouched
  EXPECT_FALSE(app.State().IsOnlineLabelVisible());
}

TEST_F(OnlineCheckerTest, SecondRunOverCheckedRowsEndsAtOnce) {
  Sellers(3);
  SetOnline("s1");
  gate.Open();
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return RunEnded() && app.Globals().ChecksInFlight == 0; }));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "1");
  const int before = Requests();
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return RunEnded(); }));
  EXPECT_EQ(Requests(), before);
  EXPECT_EQ(app.Globals().OnlineCount, 0);
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "1");
}

TEST_F(OnlineCheckerTest, PauseStopsLaunchesWhileRunningChecksFinish) {
  Sellers(150);
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 100; }));
  app.OnHeaderClicked(ColOnline);  // pause
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::DeleteOffline));
  gate.Release(100);
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == 0; }));
  std::this_thread::sleep_for(50ms);
  // The checks finished and wrote; at most the launch under way when the
  // pause came got through.
  EXPECT_LE(Requests(), 101);
  EXPECT_EQ(app.Table().GetCell(99, ColOnline), "离线");
  app.OnHeaderClicked(ColOnline);  // resume
  EXPECT_FALSE(app.State().IsMenuEnabled(MenuItem::DeleteOffline));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return RunEnded(); }));
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == 0; }));
  // The last row is launched only if the run had not ended before it.
  EXPECT_GE(Requests(), 149);
}

// Each check thread keeps its connection between checks; a pause closes
// them once idle, and so does the run's end. After the resume, twice as many
// rows as threads: some thread checks two in a row however slowly the
// threads are scheduled (with fewer, each might take one).
TEST_F(OnlineCheckerTest, CheckThreadsKeepConnectionsAndCloseThemAll) {
  Sellers(300);
  SetOnline("s120");
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 100; }));
  app.OnHeaderClicked(ColOnline);  // pause
  gate.Release(100);
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == 0; }));
  EXPECT_TRUE(Eventually([&] { return fakes.web.OpenHandles() == 0; }));
  app.OnHeaderClicked(ColOnline);  // resume
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return RunEnded(); }));
  EXPECT_TRUE(Eventually([&] { return fakes.web.OpenHandles() == 0; }));
  EXPECT_LT(fakes.web.Opened(), Requests());
  EXPECT_EQ(app.Table().GetCell(120, ColOnline), "在线");
}

TEST_F(OnlineCheckerTest, LateAnswerLandsOnItsOwnRowAfterADeletion) {
  AddRows({{{ColSeller, "gone"}, {ColGoods, "有"}}, {{ColSeller, "kept"}}, {{ColSeller, "third"}}});
  SetOnline("kept");
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 3; }));
  app.OnHeaderClicked(ColOnline);  // pause, so deletions are allowed
  RunCommand(app, MenuItem::DeleteWithGoods);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == 0; }));
  EXPECT_EQ(Column(ColSeller), (Strings{"kept", "third"}));
  EXPECT_EQ(Column(ColOnline), (Strings{"在线", "离线"}));
  EXPECT_EQ(app.Globals().OnlineCount, 1);
}

struct ThreadCase {
  const char* name;
  int made;  // check threads made before every further one fails
  friend void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }
};

class CheckThreadsFailTest : public OnlineCheckerTest, public testing::WithParamInterface<ThreadCase> {};

// Check threads that cannot be made (no memory or address space left for
// their stacks): the run still checks every row it launches and ends, never
// waiting for threads that do not exist.
TEST_P(CheckThreadsFailTest, TheRunStillEnds) {
  std::atomic<int> made{0}, refused{0};
  Workers threads;
  threads.SetThreadStarter([&](std::function<void()> body) {
    if (made >= GetParam().made) {
      ++refused;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ++made;
    StartDetachedThread(std::move(body));
  });
  const std::chrono::milliseconds pause{1};
  Context ctx({app.Table(), app.Log(), app.State(), threads, app.Globals(), app.Control(), app.Progress(),
               app.Keeper(), app.Platform(), app.Settings(), pause});
  WorkerHandle dispatcher = 0;
  // Whatever the outcome, nothing of the run outlives what it uses.
  struct EndAll {
    Workers& app;
    Workers& checks;
    WorkerHandle& dispatcher;
    ~EndAll() {
      app.TerminateWorker(dispatcher);
      app.WaitForWorker(dispatcher, 10s);
      checks.TerminateAllAndWait(10s);
    }
  } endAll{app.Threads(), threads, dispatcher};
  Sellers(6);
  SetOnline("s1");
  SetOnline("s4");
  gate.Open();
  app.State().SetText(Box::编辑框1, Text(kCheckerRunning));  // as the header click leaves it
  dispatcher = app.Threads().StartWorker([&](WorkerContext& self) { OnlineChecker(ctx, self); });
  ASSERT_TRUE(app.Threads().WaitForWorker(dispatcher, 10s))
      << "the dispatcher still waits with " << app.Globals().ChecksInFlight << " checks in flight";
  ASSERT_TRUE(Eventually([&] { return threads.RunningCount() == 0; }));
  // Fast answers may leave the run fewer threads than it could have made.
  EXPECT_LE(made, GetParam().made);
  if (GetParam().made == 0) {
    EXPECT_GT(refused, 0);
  }
  // The run ends once the second-to-last row has its state: the last may be left.
  Strings states = Column(ColOnline);
  states.pop_back();
  EXPECT_EQ(states, (Strings{"离线", "在线", "离线", "离线", "在线"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "2");
  EXPECT_EQ(app.Globals().ChecksInFlight, 0);
  EXPECT_EQ(app.State().GetText(Box::编辑框1), "");
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::DeleteOffline));
}

INSTANTIATE_TEST_SUITE_P(Threads, CheckThreadsFailTest,
                         testing::Values(ThreadCase{"None", 0}, ThreadCase{"One", 1}, ThreadCase{"Three", 3}),
                         [](const testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

class GoodsCheckerTest : public AppTest {
 protected:
  void Shops(const std::vector<std::string>& pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
      const std::string path = "/shop/" + std::to_string(i);
      fakes.web.Serve(kSim + path, pages[i]);
      AddRows({{{ColShopUrl, "http://" + kSim + path}}});
    }
  }
  // The checker's last writes are the state box, then the status label: it
  // has ended once its thread is gone, not when the box is empty.
  bool Ended() {
    return app.State().GetText(Box::编辑框9).empty() && Status().empty() &&
           app.Threads().RunningCount() == 0;
  }
};

TEST(GoodsVerdict, LengthWindow) {
  const std::pair<int, const char*> cases[] = {{0, "有"}, {75000, "有"}, {75001, "无"},
                                               {79999, "无"}, {80000, "有"}};
  for (const auto& [length, verdict] : cases) EXPECT_EQ(GoodsVerdict(length), verdict) << length;
}

TEST_F(GoodsCheckerTest, JudgesEveryEmptyRowByLength) {
  Shops({std::string(75001, 'a'), std::string(80000, 'a'), "X-UA-Compatible" + std::string(76000, 'a')});
  AddRows({{{ColShopUrl, "http://" + kSim + "/missing"}}});  // failed download: length 0
  AddRows({{{ColShopUrl, "http://" + kSim + "/judged"}, {ColGoods, "未识别"}}});
  fakes.web.fallback = [this](const std::string&) -> Bytes {
    gate.Wait();  // holds the check at the failed download
    return Bytes();
  };
  // Verdicts change cells, not rows: they must not wake the online dispatcher.
  std::atomic<int> rowChanges{0};
  const int subscription = app.Table().RowsChanged().Subscribe([&] { ++rowChanges; });
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  EXPECT_EQ(Status(), "正在判断有无商品");
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return Ended(); }));
  EXPECT_EQ(Column(ColGoods), (Strings{"无", "有", "无", "有", "未识别"}));
  EXPECT_EQ(Status(), "");
  app.Table().RowsChanged().Unsubscribe(subscription);
  EXPECT_EQ(rowChanges, 0);
  for (const auto& r : fakes.web.Requested()) EXPECT_EQ(r.find("/judged"), std::string::npos);
}

TEST_F(GoodsCheckerTest, AllJudgedEndsAtOnce) {
  AddRows({{{ColGoods, "有"}}});
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return Ended(); }));
  EXPECT_TRUE(fakes.web.Requested().empty());
}

TEST_F(GoodsCheckerTest, PausesItselfOnAPageItCannotJudge) {
  Shops({"<meta http-equiv=\"x-ua-compatible\">", std::string(76000, 'a')});
  // The second page waits, so the resumed checker cannot end before the status is read.
  fakes.web.readHook = [&](const std::string& address, size_t) -> size_t {
    if (address.ends_with("/shop/1")) gate.Wait();
    return SIZE_MAX;
  };
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框9) == kCheckerSuspended; }));
  EXPECT_EQ(Status(), "判断是否有商品已停止。");
  EXPECT_EQ(Column(ColGoods), (Strings{"未识别", ""}));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fakes.web.Requested().size(), 1u);
  app.OnHeaderClicked(ColGoods);  // resumes
  EXPECT_EQ(Status(), "正在判断有无商品");
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return Ended(); }));
  EXPECT_EQ(Column(ColGoods), (Strings{"未识别", "无"}));
}

TEST_F(GoodsCheckerTest, PicksUpRowsAppendedDuringTheCheck) {
  fakes.web.fallback = [&](const std::string&) {
    gate.Wait();
    return Bytes(77000, 'a');
  };
  AddRows({{{ColShopUrl, "http://" + kSim + "/a"}}});
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  AddRows({{{ColShopUrl, "http://" + kSim + "/b"}}});
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return Ended(); }));
  EXPECT_EQ(Column(ColGoods), (Strings{"无", "无"}));
}

TEST_F(GoodsCheckerTest, ResultOfADeletedRowIsDropped) {
  fakes.web.fallback = [&](const std::string&) {
    gate.Wait();
    return Bytes(77000, 'a');
  };
  AddRows({{{ColShopUrl, "http://" + kSim + "/a"}, {ColOnline, "离线"}}, {{ColGoods, "有"}}});
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  RunCommand(app, MenuItem::DeleteOffline);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return Ended(); }));
  EXPECT_EQ(Column(ColGoods), Strings{"有"});
}

}  // namespace
}  // namespace varlen
