// What the taskbar button is told during the long jobs, through a port that
// records the calls.
#include <set>

#include "app_fixture.h"
#include "net/presence.h"

namespace varlen {
namespace {

using namespace testing_support;
using Calls = std::vector<std::string>;

class RecordingTaskbar final : public TaskbarPort {
 public:
  void SetState(TaskbarState state) override {
    static const char* const names[] = {"none", "indeterminate", "normal", "paused", "error"};
    Record(names[static_cast<int>(state)]);
  }
  void SetValue(std::uint64_t done, std::uint64_t total) override {
    Record(std::to_string(done) + "/" + std::to_string(total));
  }
  Calls Recorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t Count() { return Recorded().size(); }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  Calls calls_;
};

class TaskbarProgressTest : public AppTest {
 protected:
  void SetUp() override {
    app.InitMainWindow();
    app.State().SetText(Box::编辑框8, "2024-5-8");
    app.Progress().SetPort(&taskbar);
  }
  void TearDown() override {
    // Whatever a failed check left waiting ends before the gates go.
    listingRest.Open();
    gate.Open();
    EXPECT_TRUE(app.Threads().TerminateAllAndWait(std::chrono::seconds(20)));
    app.Progress().SetPort(nullptr);
  }
  std::string Shop(int n) { return "http://" + kSim + "/shop/" + std::to_string(n); }
  size_t ShopPagesAsked() {
    size_t n = 0;
    for (const std::string& address : fakes.web.Requested()) n += address.find("/shop/") != std::string::npos;
    return n;
  }

  RecordingTaskbar taskbar;
  Gate listingRest;
};

struct StreamCase {
  const char* name;
  int linesWhileDownloading;  // lines done before the rest of the listing comes
  Calls calls;
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class SlowRunTaskbarTest : public TaskbarProgressTest, public testing::WithParamInterface<StreamCase> {};

// A slow run shows lines done of the listing's lines, and nothing of a
// length while the listing still downloads: the entries cut so far are not it.
TEST_P(SlowRunTaskbarTest, ShowsLinesDoneOnceTheListingsLengthIsKnown) {
  const int done = GetParam().linesWhileDownloading;
  app.State().SetTicked(Option::选择框3, true);
  std::vector<ListingShop> shops;
  for (int i = 0; i < 4; ++i) shops.push_back({"s" + std::to_string(i), "2024-5-9", "否", Shop(i)});
  const std::string body = ListingBody(shops);
  ServeListing(body);
  // The listing up to the line after the one the run waits in; the rest when let.
  const std::string after = "/shop/" + std::to_string(done + 1) + "<p>\r\n";
  const size_t cut = body.find(after) + after.size();
  fakes.web.readHook = [&, cut](const std::string& address, size_t offset) -> size_t {
    if (address != kSim + "/listing.txt") return SIZE_MAX;
    if (offset < cut) return cut - offset;
    listingRest.Wait();
    return SIZE_MAX;
  };
  fakes.web.fallback = [&](const std::string&) -> Bytes {
    gate.Wait();
    return ShopPage("s");
  };
  app.StartExtraction();
  for (int line = 0; line <= done; ++line) {
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1 && ShopPagesAsked() == size_t(line) + 1; }));
    if (line < done) gate.Release();
  }
  EXPECT_EQ(taskbar.Recorded(), Calls{"indeterminate"});
  // The download ends: its worker is gone, the extraction's waits for a page.
  listingRest.Open();
  ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 1; }));
  gate.Open();
  ASSERT_TRUE(app.Threads().WaitForWorker(app.Globals().ExtractionThread, std::chrono::seconds(20)));
  EXPECT_EQ(taskbar.Recorded(), GetParam().calls);
  EXPECT_EQ(app.Table().RowCount(), 4);
  EXPECT_EQ(Status(), "目前数据提取完毕，请稍后几个小时提取");  // the window's texts are its own
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowRunTaskbarTest,
    testing::Values(StreamCase{"ListingInBeforeALineIsDone", 0,
                               {"indeterminate", "normal", "1/4", "2/4", "3/4", "4/4", "none"}},
                    StreamCase{"LinesDoneWhileTheListingDownloads", 2,
                               {"indeterminate", "normal", "3/4", "4/4", "none"}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(TaskbarProgressTest, RefusedListingEndsInTheErrorState) {
  ServeListing("no listing here");
  RunExtraction();
  EXPECT_EQ(taskbar.Recorded(), (Calls{"indeterminate", "error", "1/1"}));
  EXPECT_EQ(Status(), "服务器繁忙，请稍后再试");
  // The next job takes over from the failure.
  AddRows({{{ColGoods, "有"}}});
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return taskbar.Count() == 6; }));
  EXPECT_EQ(taskbar.Recorded(), (Calls{"indeterminate", "error", "1/1", "normal", "0/1", "none"}));
}

TEST_F(TaskbarProgressTest, OnlineRunPausedAndResumed) {
  fakes.web.fallback = [this](const std::string&) -> Bytes {
    gate.Wait();
    return "GIF89a" + std::string(OnlineSignature);
  };
  // More rows than checks in flight, so the run cannot end while paused.
  for (int i = 0; i < 150; ++i) AddRows({{{ColSeller, "s" + std::to_string(i)}}});
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 100; }));
  app.OnHeaderClicked(ColOnline);  // pause: the checks under way still finish
  gate.Release(100);
  Calls expected = {"normal", "0/150", "paused"};
  for (int i = 1; i <= 100; ++i) expected.push_back(std::to_string(i) + "/150");
  ASSERT_TRUE(Eventually([&] { return taskbar.Count() == expected.size(); }));
  EXPECT_EQ(taskbar.Recorded(), expected);

  app.OnHeaderClicked(ColOnline);  // resume
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框1).empty(); }));
  ASSERT_TRUE(Eventually([&] { return taskbar.Recorded().back() == "none"; }));
  const Calls calls = taskbar.Recorded();
  ASSERT_GT(calls.size(), expected.size() + 2);
  EXPECT_EQ(calls[expected.size()], "normal");
  // The run ends once the second-to-last row has its state, while other
  // checks may still be out: the count goes on by one up to then.
  for (auto i = expected.size() + 1; i + 1 < calls.size(); ++i)
    EXPECT_EQ(calls[i], std::to_string(i - expected.size() + 100) + "/150");
  EXPECT_EQ(Status(), "");
}

TEST_F(TaskbarProgressTest, GoodsRunShowsRowsJudgedAndStopsRedOnAPageItCannotJudge) {
  const std::vector<std::string> pages = {std::string(76000, 'a'), "x-ua-compatible", std::string(90000, 'a')};
  for (size_t i = 0; i < pages.size(); ++i) {
    fakes.web.Serve(kSim + "/shop/" + std::to_string(i), pages[i]);
    AddRows({{{ColShopUrl, Shop(static_cast<int>(i))}}});
  }
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框9) == kCheckerSuspended; }));
  EXPECT_EQ(taskbar.Recorded(), (Calls{"normal", "0/3", "1/3", "error"}));
  app.OnHeaderClicked(ColGoods);  // resumes
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框9).empty() && taskbar.Count() == 8; }));
  EXPECT_EQ(taskbar.Recorded(), (Calls{"normal", "0/3", "1/3", "error", "normal", "2/3", "3/3", "none"}));
}

// Two jobs at once: the one begun last is shown, the other comes back after it.
TEST(JobProgress, LatestJobShownThenTheOther) {
  RecordingTaskbar taskbar;
  JobProgress progress;
  progress.SetPort(&taskbar);
  progress.Begin(Job::Extraction);
  progress.Advance(Job::Extraction, 5, 10);
  progress.Begin(Job::Online, 4);
  progress.Advance(Job::Extraction, 6, 10);  // not shown: the online check is
  progress.Pause(Job::Extraction);
  progress.End(Job::Online);
  progress.Resume(Job::Extraction);
  progress.Advance(Job::Extraction, 0, 0);  // a listing of unknown length
  progress.End(Job::Extraction);
  EXPECT_EQ(taskbar.Recorded(), (Calls{"indeterminate", "normal", "5/10", "0/4", "paused", "6/10", "normal",
                                       "indeterminate", "none"}));
}

}  // namespace
}  // namespace varlen
