// One job's failure (no memory, a failing port) ends that job with its failure
// result; the program, its other jobs and its rows go on.
#include <new>
#include <stdexcept>

#include "app_fixture.h"
#include "commands/export.h"
#include "extract/extraction.h"
#include "net/presence.h"

namespace varlen {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

std::string PresenceKey(const std::string& seller) {
  return kSim + PresenceUrl(seller, kSim).substr(7 + kSim.size());
}

class JobFailureTest : public AppTest {
 protected:
  // Addresses with no page served make the port throw.
  void SetUp() override {
    fakes.web.fallback = [](const std::string&) -> Bytes { throw std::bad_alloc(); };
  }
};

TEST_F(JobFailureTest, PresenceCheckThatThrowsIsOffline) {
  for (const char* seller : {"a", "b", "c", "d"}) AddRows({{{ColSeller, seller}}});
  fakes.web.Serve(PresenceKey("b"), "GIF89a" + std::string(OnlineSignature));
  fakes.web.Serve(PresenceKey("d"), "GIF89a" + std::string(OnlineSignature));
  // The throwing answers wait until every row is launched, so the last row is
  // checked too before the second-to-last one ends the run.
  fakes.web.fallback = [this](const std::string&) -> Bytes {
    gate.Wait();
    throw std::bad_alloc();
  };
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return fakes.web.Requested().size() == 4 && gate.Waiting() == 2; }));
  gate.Open();
  ASSERT_TRUE(Eventually([&] {
    return app.State().GetText(Box::编辑框1).empty() && app.Globals().ChecksInFlight == 0;
  })) << app.Globals().ChecksInFlight << " " << app.State().GetText(Box::编辑框1);
  EXPECT_EQ(Column(ColOnline), (Strings{"离线", "在线", "离线", "在线"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "2");
  EXPECT_TRUE(app.State().IsMenuEnabled(MenuItem::DeleteOffline));
}

TEST_F(JobFailureTest, GoodsCheckThatThrowsIsHasGoods) {
  fakes.web.Serve(kSim + "/shop/2", std::string(76000, 'a'));
  for (int i = 1; i <= 3; ++i) AddRows({{{ColShopUrl, "http://" + kSim + "/shop/" + std::to_string(i)}}});
  app.OnHeaderClicked(ColGoods);
  // The checker clears its state box, then the status label.
  ASSERT_TRUE(Eventually([&] { return app.State().GetText(Box::编辑框9).empty() && Status().empty(); }));
  EXPECT_EQ(Column(ColGoods), (Strings{"有", "无", "有"}));
}

TEST_F(JobFailureTest, FastExtractionOutOfMemoryKeepsTheRows) {
  AddRows({{{ColSeller, "earlier"}}});
  fakes.web.Serve(kSim + "/", "<html>minghttp://" + kSim + "/listing.txtming</html>");  // listing: throws
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), Strings{"earlier"});
  EXPECT_EQ(Status(), kOutOfMemory);
  EXPECT_TRUE(app.State().IsStartEnabled());
}

TEST_F(JobFailureTest, SlowExtractionOutOfMemoryKeepsTheRowsMadeSoFar) {
  app.State().SetTicked(Option::选择框3, true);
  fakes.web.Serve(kSim + "/shop/1", ShopPage("甲"));
  fakes.web.Serve(kSim + "/shop/2", ShopPage("乙"));
  ServeListing(ListingBody({{"甲", "2024-5-9", "否", "http://" + kSim + "/shop/1"},
                            {"乙", "2024-5-9", "否", "http://" + kSim + "/shop/2"},
                            {"丙", "2024-5-9", "否", "http://" + kSim + "/shop/3"},
                            {"丁", "2024-5-9", "否", "http://" + kSim + "/shop/4"}}));
  RunExtraction();
  EXPECT_EQ(Column(ColSeller), (Strings{"甲", "乙"}));
  EXPECT_EQ(Status(), kOutOfMemory);
  EXPECT_TRUE(app.State().IsStartEnabled());
  EXPECT_EQ(fakes.web.Requested().back(), kSim + "/shop/3");  // and it stopped there
}

TEST_F(JobFailureTest, ExportThatThrowsShowsTheFailureText) {
  AddRows({{{ColSeller, "a"}}});
  fakes.files.throwOnWrite = true;
  app.RunMenuCommand(MenuItem::ExportAll);
  ASSERT_TRUE(Eventually([&] { return Status() == kExportFailed; }));
  ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; }));
  EXPECT_EQ(Column(ColContact), Strings{""});
  fakes.files.throwOnWrite = false;  // the next export works
  app.RunMenuCommand(MenuItem::ExportAll);
  ASSERT_TRUE(Eventually([&] { return Status() == "数据导出完毕"; }));
  EXPECT_EQ(fakes.files.Get("C:\\export.txt"), "a\r\n");
}

TEST_F(JobFailureTest, WhatEscapesAWorkerEndsOnlyThatWorker) {
  Workers& workers = app.Threads();
  const WorkerHandle bad = workers.StartWorker([](WorkerContext&) { throw std::runtime_error("port"); });
  const WorkerHandle oom = workers.StartWorker([](WorkerContext&) { throw std::bad_alloc(); });
  EXPECT_TRUE(workers.WaitForWorker(bad, std::chrono::seconds(10)));
  EXPECT_TRUE(workers.WaitForWorker(oom, std::chrono::seconds(10)));
  std::atomic<bool> ran{false};
  const WorkerHandle next = workers.StartWorker([&](WorkerContext&) { ran = true; });
  EXPECT_TRUE(workers.WaitForWorker(next, std::chrono::seconds(10)));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace varlen
