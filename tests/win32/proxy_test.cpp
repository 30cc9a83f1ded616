// With a system proxy in the user's Internet Options, every request of the
// program goes through it: the start-up page, a fast and a slow run, the
// online and the goods check. Run by tests/proxy/proxy_test.py, which owns the
// Wine prefix whose settings name the recording proxy and passes its log.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "model/diagnostic_log.h"
#include "window_harness.h"

namespace varlen {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

const std::string kSim = "http://127.0.0.1:" + std::to_string(VARLEN_SMALL_SIM_PORT);

class ProxyTest : public WindowFixture {
 protected:
  // The request lines the proxy recorded since the last call.
  std::vector<std::string> NewRequests() {
    std::ifstream in(std::getenv("VARLEN_PROXY_LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + std::min(seen_, lines.size()), lines.end());
    seen_ = lines.size();
    return fresh;
  }
  static long Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  static long CountExact(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }
  bool RunExtraction() {
    Click(ids::开始提取);
    return WaitFor([&] { return GbkText(ids::标签5) == "目前数据提取完毕，请稍后几个小时提取"; }, 120s);
  }

 private:
  size_t seen_ = 0;
};

TEST_F(ProxyTest, EveryRequestGoesThroughTheSystemProxy) {
  ASSERT_NE(std::getenv("VARLEN_PROXY_LOG"), nullptr) << "run through tests/proxy/proxy_test.py";
  Deployment d;
  d.configEndpoint = kSim + "/";
  d.presenceHost = kSim.substr(7);
  d.helpPageUrl = kSim + "/";
  StartWith(d);
  SetWindowTextW(Ctl(ids::编辑框8), L"2000-1-1");
  EXPECT_EQ(CountExact(NewRequests(), "GET " + kSim + "/"), 1) << "the start-up page";

  ASSERT_TRUE(RunExtraction()) << GbkText(ids::标签5);
  const auto fast = NewRequests();
  EXPECT_EQ(CountExact(fast, "GET " + kSim + "/"), 1) << "the configuration page";
  EXPECT_EQ(CountExact(fast, "GET " + kSim + "/listing.txt"), 1);
  const int rows = app->Table().RowCount();
  ASSERT_GT(rows, 2);

  ClickHeader(ColOnline);
  ASSERT_TRUE(WaitFor([&] { return app->State().GetText(Box::编辑框1).empty() && app->Globals().ChecksInFlight == 0; }, 60s));
  int checked = 0, online = 0;
  for (int r = 0; r < rows; ++r) {
    checked += !app->Table().GetCell(r, ColOnline).empty();
    online += app->Table().GetCell(r, ColOnline) == "在线";
  }
  EXPECT_GT(online, 0);
  EXPECT_EQ(Count(NewRequests(), "GET " + kSim + "/online.aw?v=2&uid="), checked);

  ClickHeader(ColGoods);
  // Pages the checker cannot judge pause it; each click resumes it.
  ASSERT_TRUE(WaitFor([&] {
    if (app->State().GetText(Box::编辑框9) == kCheckerSuspended) ClickHeader(ColGoods);
    return app->State().GetText(Box::编辑框9).empty();
  }, 120s));
  const auto goods = NewRequests();
  for (int r = 0; r < rows; ++r) {
    const Text url = app->Table().GetCell(r, ColShopUrl);
    ASSERT_TRUE(url.starts_with(kSim + "/")) << url;  // loopback only
    EXPECT_EQ(CountExact(goods, "GET " + url), 1) << url;
  }

  // Slow, keeping only sellers who are online: shop pages and presence
  // answers. Its rows' addresses are never requested.
  Click(ids::选择框3);
  Click(ids::选择框1);
  ASSERT_TRUE(RunExtraction()) << GbkText(ids::标签5);
  const auto slow = NewRequests();
  EXPECT_EQ(CountExact(slow, "GET " + kSim + "/listing.txt"), 1);
  EXPECT_GT(Count(slow, "GET " + kSim + "/shop/"), 0);
  EXPECT_GT(Count(slow, "GET " + kSim + "/online.aw?"), 0);
  EXPECT_GT(app->Table().RowCount(), 0);
}

// A proxy that wants a password: the request fails like any other, and the
// diagnostic log (the real one, on disk) says the proxy wants authentication.
TEST(ProxyAuthentication, IsNamedInTheDiagnosticLog) {
  WindowsFilePort files;
  const std::string path = "proxy-auth-varlen.log";
  DeleteFileA(path.c_str());
  DiagnosticLog log(files, path);
  SetDiagnosticSink(&log);
  WinInetApi net;
  const Bytes body = HttpGetOver(net, kSim + "/__proxy-auth/listing.txt");
  SetDiagnosticSink(nullptr);
  EXPECT_EQ(body, "");
  Bytes text;
  ASSERT_TRUE(files.ReadWholeFile(path, text));
  EXPECT_NE(text.find("request failed: GET http://127.0.0.1:" + std::to_string(VARLEN_SMALL_SIM_PORT) +
                      "/__proxy-auth/listing.txt (status): HTTP 407, the proxy wants authentication"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace varlen
