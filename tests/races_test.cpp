// Races between the window's thread, the workers and the checks, run many
// times over the fake ports (and under ThreadSanitizer in its build).
#include <algorithm>

#include "app_fixture.h"
#include "net/presence.h"

namespace varlen {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kOnlineAnswer = "GIF89a" + std::string(OnlineSignature);

constexpr MenuItem kDeletionItems[] = {MenuItem::DeleteSelected, MenuItem::DeleteProtected,
                                       MenuItem::DeleteDay,      MenuItem::DeleteWithGoods,
                                       MenuItem::DeleteOffline,  MenuItem::ClearAll};

class RaceTest : public AppTest {
 protected:
  void Sellers(int n) {
    for (int i = 0; i < n; ++i) AddRows({{{ColSeller, "s" + std::to_string(i)}, {ColOpenDate, "2024-5-9"}}});
  }
  bool AllIdle() { return app.Threads().RunningCount() == 0 && app.Globals().ChecksInFlight == 0; }
  int EnabledDeletionItems() {
    int enabled = 0;
    for (MenuItem item : kDeletionItems) enabled += app.State().IsMenuEnabled(item);
    return enabled;
  }
};

// Checks ending together: the online box ends showing how many are online.
TEST_F(RaceTest, OnlineBoxEndsEqualToTheRowsOnline) {
  fakes.web.fallback = [](const std::string&) { return kOnlineAnswer; };
  for (int run = 0; run < 20; ++run) {
    app.RunMenuCommand(MenuItem::ClearAll);
    Sellers(300);
    app.OnHeaderClicked(ColOnline);
    ASSERT_TRUE(Eventually([&] { return AllIdle(); }, 60s));
    const Strings states = Column(ColOnline);
    ASSERT_EQ(app.State().GetText(Box::编辑框3),
              DecimalText(static_cast<int>(std::count(states.begin(), states.end(), "在线"))))
        << "run " << run;
  }
}

thread_local bool tOnCheckThread = false;

// The same race made certain: the first check to count is held between
// raising the count and writing it (where the label is made visible) while
// every other check tries to count, which they cannot while the count and its
// box are one step. Written late, its "1" would stand in the box.
// The answers wait until every row is launched: the run ends once the
// second-to-last row has its state, so on a loaded machine a dispatcher held
// off the processor after launching that row could see it answered before it
// launches the last one, and rightly end one row short.
TEST_F(RaceTest, FirstCountHeldWhileOthersEndStillEndsWithTheirCount) {
  constexpr int kSellers = 40;
  fakes.web.fallback = [this](const std::string&) {
    tOnCheckThread = true;
    gate.Wait();
    return kOnlineAnswer;
  };
  std::atomic<bool> held{false};
  const int token = app.State().Changed().Subscribe([&] {
    if (!tOnCheckThread || !app.State().IsOnlineLabelVisible() || held.exchange(true)) return;
    Eventually([&] { return app.Globals().OnlineCount == kSellers; }, 500ms);
  });
  Sellers(kSellers);
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == kSellers; }, 60s));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return AllIdle(); }, 60s));
  app.State().Changed().Unsubscribe(token);
  EXPECT_TRUE(held);
  EXPECT_EQ(Column(ColOnline), Strings(kSellers, "在线"));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), DecimalText(kSellers));
}

// "删除该天" on its own thread while the user resumes the paused check: the
// check is either abandoned before the resume (which then starts a new run)
// or goes on; either way it ends with the items usable and the texts idle.
TEST_F(RaceTest, DeleteDayAgainstAResumedCheckEndsConsistent) {
  std::mutex gateMutex;
  std::shared_ptr<Gate> runGate;  // a fresh gate for every run
  fakes.web.fallback = [&](const std::string&) -> Bytes {
    std::shared_ptr<Gate> g;
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      g = runGate;
    }
    g->Wait();
    return "GIF89a-no";
  };
  for (int run = 0; run < 30; ++run) {
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      runGate = std::make_shared<Gate>();
    }
    Gate& gate = *runGate;
    app.RunMenuCommand(MenuItem::ClearAll);
    Sellers(5);
    app.OnHeaderClicked(ColOnline);  // start
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 5; }));
    app.OnHeaderClicked(ColOnline);  // pause
    ASSERT_EQ(EnabledDeletionItems(), 6);
    app.RunMenuCommand(MenuItem::DeleteDay);  // nothing selected: no row goes
    if (run % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * run));
    app.OnHeaderClicked(ColOnline);  // resume, or a new run
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return AllIdle(); }, 30s))
        << "run " << run << " running " << app.Threads().RunningCount() << " box "
        << app.State().GetText(Box::编辑框1) << " in flight " << app.Globals().ChecksInFlight;
    EXPECT_EQ(app.State().GetText(Box::编辑框1), "") << "run " << run;
    EXPECT_EQ(Status(), "") << "run " << run;
    ASSERT_EQ(EnabledDeletionItems(), 6) << "run " << run;
  }
}

// "删除该天" while the check is paused, with nothing racing it: the run is
// over, the next click starts a new one from the first row.
TEST_F(RaceTest, DeleteDayWhilePausedAbandonsTheRun) {
  fakes.web.fallback = [this](const std::string&) -> Bytes {
    gate.Wait();
    return "GIF89a-no";
  };
  Sellers(5);
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 5; }));
  app.OnHeaderClicked(ColOnline);
  app.RunMenuCommand(MenuItem::DeleteDay);
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框1).empty(); }));
  EXPECT_EQ(EnabledDeletionItems(), 6);
  EXPECT_EQ(Status(), "暂停判断在线状态");
  app.OnHeaderClicked(ColOnline);  // a new run: every row is launched again
  EXPECT_EQ(app.State().GetText(Box::编辑框1), kCheckerRunning);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 10; }));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return AllIdle() && app.State().GetText(Box::编辑框1).empty(); }));
}

struct HeldCase {
  const char* name;
  bool holdPresence;  // else the shop page
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class ReplacedSlowRunTest : public RaceTest, public testing::WithParamInterface<HeldCase> {};

// A slow run replaced while it waits for the network never adds its shop to
// the new run's table.
TEST_P(ReplacedSlowRunTest, NewTableNeverHoldsTheOldShop) {
  app.InitMainWindow();
  app.State().SetText(Box::编辑框8, "2024-5-8");
  app.State().SetTicked(Option::选择框3, true);
  app.State().SetTicked(Option::选择框1, true);
  const std::string oldShop = "http://" + kSim + "/shop/old";
  fakes.web.Serve(kSim + "/", "minghttp://" + kSim + "/listing.txtming");
  fakes.web.Serve(kSim + "/shop/new", ShopPage("newseller"));
  fakes.web.Serve(PresenceKey("newseller"), kOnlineAnswer);
  int listings = 0;
  const bool holdPresence = GetParam().holdPresence;
  fakes.web.fallback = [&](const std::string& address) -> Bytes {
    if (address == kSim + "/listing.txt")
      return ListingBody({{++listings == 1 ? "oldseller" : "newseller", "2024-5-9", "否",
                           "http://" + kSim + (listings == 1 ? "/shop/old" : "/shop/new")}});
    if (address == kSim + "/shop/old") {
      if (!holdPresence) gate.Wait();
      return ShopPage("oldseller");
    }
    if (address == PresenceKey("oldseller")) {
      if (holdPresence) gate.Wait();
      return kOnlineAnswer;
    }
    return "";
  };
  app.StartExtraction();
  const WorkerHandle first = app.Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  RunExtraction();
  ASSERT_EQ(Column(ColSeller), Strings{"newseller"});
  gate.Open();
  ASSERT_TRUE(app.Threads().WaitForWorker(first, 10s));
  EXPECT_EQ(Column(ColSeller), Strings{"newseller"});
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedSlowRunTest,
                         testing::Values(HeldCase{"HeldPage", false}, HeldCase{"HeldPresence", true}),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// "停止提取" pressed while the fast worker searches the log for a line it
// already decided to read: no row and no status after the press; "继续提取"
// makes that line's row after all. A worker let go while the run is still
// stopped stays stopped: only "继续提取" (or a new run) moves it on.
class StopTest : public RaceTest, public testing::WithParamInterface<bool> {};

TEST_P(StopTest, StopIsAtOnceInTheFastWorker) {
  const bool viaContinue = GetParam();
  app.InitMainWindow();
  app.State().SetText(Box::编辑框8, "2024-5-8");
  ServeListing(ListingBody({{"a", "2024-5-9", "否", "u1"}, {"b", "2024-5-9", "否", "u2"}, {"c", "2024-5-9", "否", "u3"}}));
  // The first row holds the worker (inside its append) until another thread
  // holds the contact log, so the worker's next lookup waits for the log.
  Gate logHeld;
  std::thread holder;
  fakes.files.beforeAppend = [&] {
    logHeld.Release();
    gate.Wait();
  };
  bool first = true;
  app.Table().RowsChanged().Subscribe([&] {
    if (!first || app.Table().RowCount() != 1) return;
    first = false;
    holder = std::thread([&] { app.Log().AppendToContactLog("zzz"); });
    logHeld.Wait();
  });
  app.StartExtraction();
  const WorkerHandle h = app.Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  std::this_thread::sleep_for(50ms);  // the worker reaches the lookup of "b"
  app.StopExtraction();
  gate.Open();
  holder.join();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Column(ColSeller), Strings{"a"});
  EXPECT_EQ(Status(), "软件已停止提取");
  if (!viaContinue) {
    app.Threads().ResumeWorker(h);
    EXPECT_FALSE(app.Threads().WaitForWorker(h, 200ms));
    EXPECT_EQ(Column(ColSeller), Strings{"a"});
    EXPECT_EQ(Status(), "软件已停止提取");
  }
  app.ContinueExtraction();
  ASSERT_TRUE(app.Threads().WaitForWorker(h, 10s));
  EXPECT_EQ(Column(ColSeller), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
  EXPECT_TRUE(app.State().IsStartEnabled());
}

// Lines read before "停止提取" whose rows wait for "继续提取" are looked up
// again then: a seller logged while the run stood still gets no row.
TEST_F(RaceTest, ARowWaitingAtAStopIsLeftOutWhenItsSellerWasLoggedMeanwhile) {
  app.InitMainWindow();
  app.State().SetText(Box::编辑框8, "2024-5-8");
  ServeListing(ListingBody({{"a", "2024-5-9", "否", "u1"}, {"b", "2024-5-9", "否", "u2"}, {"c", "2024-5-9", "否", "u3"},
                            {"d", "2024-5-9", "否", "u4"}}));
  // As in StopTest: the worker waits for the log, held by another thread,
  // after the first row; "停止提取" is pressed meanwhile.
  Gate logHeld;
  std::thread holder;
  fakes.files.beforeAppend = [&] {
    logHeld.Release();
    gate.Wait();
  };
  bool first = true;
  app.Table().RowsChanged().Subscribe([&] {
    if (!first || app.Table().RowCount() != 1) return;
    first = false;
    holder = std::thread([&] { app.Log().AppendToContactLog("zzz"); });
    logHeld.Wait();
  });
  app.StartExtraction();
  const WorkerHandle h = app.Globals().ExtractionThread;
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  std::this_thread::sleep_for(50ms);
  app.StopExtraction();
  gate.Open();
  holder.join();
  fakes.files.beforeAppend = nullptr;
  ASSERT_TRUE(Eventually([&] { return app.Threads().IsWaitingAtCheckpoint(h); }));
  EXPECT_EQ(Column(ColSeller), Strings{"a"});
  // "b" was looked up before the press; its row did not land.
  app.Log().AppendToContactLog("b");
  app.ContinueExtraction();
  ASSERT_TRUE(app.Threads().WaitForWorker(h, 10s));
  EXPECT_EQ(Column(ColSeller), (Strings{"a", "c", "d"}));
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ThenContinue" : "ThenResumedWithTheFlagDown");
                         });

}  // namespace
}  // namespace varlen
