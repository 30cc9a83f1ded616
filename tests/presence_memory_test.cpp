// A hundred presence answers of over 32 MiB at once cost no memory: each is
// read as a stream that keeps only its tail. In a program of its own, which
// counts every allocation through a replaced operator new (counting_new.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app_fixture.h"
#include "counting_new.h"
#include "net/presence.h"

namespace varlen {
namespace {

using namespace testing_support;

constexpr int kChecks = 100;

// Presence answers generated as they are read, never held: over 32 MiB each,
// ending in the signature for every third seller ("s0", "s3", ...). The
// answers start only once all hundred requests are in flight.
class HugeAnswers final : public WinInetPort {
 public:
  NetHandle Open(std::string_view, unsigned, std::optional<Text>, std::optional<Text>, std::uint32_t) override {
    return 1;
  }
  NetHandle Connect(NetHandle, std::string_view, int, unsigned) override { return 2; }
  NetHandle OpenRequest(NetHandle, std::string_view, std::string_view path, std::string_view,
                        std::uint32_t) override {
    // uid=%73%31%32 is "s12": every byte escaped.
    int seller = 0;
    const Text digits = TextBetween(path, "uid=%73", "&");
    for (size_t k = 2; k < digits.size(); k += 3) seller = seller * 10 + (digits[k] - '0');
    auto* r = new Answer;
    r->size = (32u << 20) + 1000 + seller;
    r->online = seller % 3 == 0;
    return reinterpret_cast<NetHandle>(r);
  }
  bool SendRequest(NetHandle, std::string_view, std::optional<Bytes>) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sent_;
    maxInFlight = std::max(maxInFlight, sent_ - done_);
    all_.notify_all();
    all_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_ >= kChecks; });
    return true;
  }
  bool Read(NetHandle h, char* buffer, std::uint32_t size, std::uint32_t& read) override {
    auto* r = reinterpret_cast<Answer*>(h);
    read = static_cast<std::uint32_t>(std::min<std::size_t>(size, r->size - r->offset));
    std::memset(buffer, 'x', read);
    const std::size_t tailStart = r->size - OnlineSignature.size(), end = r->offset + read;
    for (std::size_t at = std::max(r->offset, tailStart); r->online && at < end; ++at)
      buffer[at - r->offset] = OnlineSignature[at - tailStart];
    r->offset = end;
    return true;
  }
  bool QueryRawHeaders(NetHandle, std::uint32_t, Text&) override { return false; }
  int StatusCode(NetHandle) override { return 200; }
  void Close(NetHandle h) override {
    if (h > 2) {
      delete reinterpret_cast<Answer*>(h);
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
    }
  }
  int maxInFlight = 0;

 private:
  struct Answer {
    std::size_t size = 0, offset = 0;
    bool online = false;
  };
  std::mutex mutex_;
  std::condition_variable all_;
  int sent_ = 0, done_ = 0;
};

TEST(PresenceMemory, HundredHugeAnswersAtOnceCostNoMemory) {
  HugeAnswers net;
  WinInetHttp http(net);
  FakePorts fakes;
  Ports ports{fakes.files, fakes.clock, fakes.shell, http, fakes.configPage, net, fakes.saveDialog};
  Deployment deployment;
  deployment.presenceHost = kSim;
  Application app(ports, deployment);
  for (int i = 0; i < kChecks; ++i)
    app.Table().AppendFilledRow([&](int, ShopRow& row) { row[ColSeller] = "s" + std::to_string(i); });

  const long long before = liveBytes.load();
  peakBytes = before;
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] {
    return app.State().GetText(Box::编辑框1).empty() && app.Globals().ChecksInFlight == 0;
  }, std::chrono::seconds(300)));
  const long long peak = peakBytes.load() - before;
  std::printf("%d answers of over 32 MiB, %d at once: peak heap growth %lld KiB\n", kChecks,
              net.maxInFlight, peak / 1024);

  EXPECT_EQ(net.maxInFlight, kChecks);
  int online = 0;
  for (int i = 0; i < kChecks; ++i) {
    EXPECT_EQ(app.Table().GetCell(i, ColOnline), i % 3 == 0 ? "在线" : "离线") << i;
    online += i % 3 == 0;
  }
  EXPECT_EQ(app.State().GetText(Box::编辑框3), std::to_string(online));
  EXPECT_LT(peak, 8ll << 20);  // a whole answer alone would be 32 MiB
}

}  // namespace
}  // namespace varlen
