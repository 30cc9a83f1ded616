// The real WinINet over TLS, against nginx in front of the simulator
// (tests/tls/tls_test.py starts both and trusts its test CA in this prefix).
// A listing and shop pages over https give what they give over http; a
// certificate that is not good is refused before any request is made.
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <map>
#include <sstream>

#include "ports/diagnostics.h"
#include "window_harness.h"

namespace varlen {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string SimHost() { return "127.0.0.1:" + Env("VARLEN_TLS_SIM_PORT"); }
std::string CasePort(const std::string& name) { return Env(("VARLEN_TLS_PORT_" + name).c_str()); }

// What nginx logged for one of its servers: one line a request that reached it.
std::string AccessLog(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::ifstream in(Env("VARLEN_TLS_LOGS") + "\\access-" + lower + ".log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr std::string_view kDone = "目前数据提取完毕，请稍后几个小时提取";
constexpr std::string_view kBusy = "服务器繁忙，请稍后再试";

struct Shop {
  std::string url, date, protection, goods;
};

// The diagnostic log's lines, kept in memory.
class CapturedDiagnostics final : public DiagnosticSink {
 public:
  void Note(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    all_.append(line).append("\n");
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::string all_;
};

class TlsTest : public WindowFixture {
 protected:
  void SetUp() override {
    if (Env("VARLEN_TLS_SIM_PORT").empty()) GTEST_SKIP() << "run through tests/tls/tls_test.py";
    SetDiagnosticSink(&diagnostics);
  }
  void TearDown() override {
    WindowFixture::TearDown();
    SetDiagnosticSink(nullptr);
  }
  CapturedDiagnostics diagnostics;
  // A fast extraction through the configuration page at `configPath` of the
  // simulator; the status it ended with.
  std::string Extract(const std::string& configPath) {
    if (window) WindowFixture::TearDown();
    Deployment d;
    d.configEndpoint = "http://" + SimHost() + configPath;
    d.presenceHost = SimHost();  // presence stays plain http
    d.helpPageUrl = "http://" + SimHost() + "/";
    StartWith(d);
    SetWindowTextW(Ctl(ids::编辑框8), L"2000-1-1");
    Pump(window.get(), 30ms);
    Click(ids::开始提取);
    const auto ended = [&] {
      const std::string status = GbkText(ids::标签5);
      return status == kDone || status == kBusy;
    };
    EXPECT_TRUE(WaitFor(ended, 60s)) << GbkText(ids::标签5);
    Pump(window.get(), 50ms);
    return GbkText(ids::标签5);
  }
  // Runs the goods check to its end; the shops by seller.
  std::map<std::string, Shop> JudgeGoods() {
    ClickHeader(ColGoods);
    // Pages the checker cannot judge pause it; each click resumes it.
    EXPECT_TRUE(WaitFor([&] {
      if (app->State().GetText(Box::编辑框9) == kCheckerSuspended) ClickHeader(ColGoods);
      return app->State().GetText(Box::编辑框9).empty();
    }, 120s));
    std::map<std::string, Shop> shops;
    ShopTable& t = app->Table();
    for (int r = 0; r < t.RowCount(); ++r)
      shops[t.GetCell(r, ColSeller)] = {t.GetCell(r, ColShopUrl), t.GetCell(r, ColOpenDate),
                                       t.GetCell(r, ColProtection), t.GetCell(r, ColGoods)};
    return shops;
  }
};

TEST_F(TlsTest, HttpsListingAndShopPagesGiveWhatHttpGives) {
  ASSERT_EQ(Extract("/"), kDone);
  const auto plain = JudgeGoods();
  ASSERT_GT(plain.size(), 10u);

  const std::string port = CasePort("GOOD");
  ASSERT_EQ(Extract("/via/" + port + "/"), kDone);
  const auto secure = JudgeGoods();
  ASSERT_EQ(secure.size(), plain.size());
  for (const auto& [seller, shop] : plain) {
    const auto it = secure.find(seller);
    ASSERT_NE(it, secure.end()) << seller;
    const std::string path = shop.url.substr(shop.url.find("/shop/"));
    EXPECT_EQ(it->second.url, "https://localhost:" + port + path);
    EXPECT_EQ(it->second.date, shop.date) << seller;
    EXPECT_EQ(it->second.protection, shop.protection) << seller;
    EXPECT_EQ(it->second.goods, shop.goods) << seller;
    EXPECT_NE(shop.goods, "") << seller;
  }
  // Really over TLS: nginx saw the listing and every shop page.
  const std::string log = AccessLog("GOOD");
  EXPECT_NE(log.find("GET /listing.txt"), std::string::npos) << log;
  for (const auto& [seller, shop] : secure)
    EXPECT_NE(log.find("GET " + shop.url.substr(shop.url.find("/shop/")) + " "), std::string::npos) << shop.url;

  // The presence check goes to its own host over http, never through TLS.
  ClickHeader(ColOnline);
  ASSERT_TRUE(WaitFor([&] { return app->State().GetText(Box::编辑框1).empty() && app->Globals().ChecksInFlight == 0; }, 60s));
  EXPECT_EQ(AccessLog("GOOD").find("online.aw"), std::string::npos);
  EXPECT_NE(HttpGetOver(net, "http://" + SimHost() + "/__log").find("/online.aw"), std::string::npos);
}

// Each refused server: no row, the listing's failure text, no request ever
// reached it (the handshake failed before one was sent), and the diagnostic
// log names the cause.
struct Refused {
  const char* server;
  const char* cause;  // what the diagnostic log names
};

class RefusedTlsTest : public TlsTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedTlsTest, NoByteOfTheAnswerIsUsedAndTheLogSaysWhy) {
  const std::string port = CasePort(GetParam().server);
  EXPECT_EQ(Extract("/via/" + port + "/"), kBusy);
  EXPECT_EQ(app->Table().RowCount(), 0);
  EXPECT_EQ(AccessLog(GetParam().server), "");
  const std::string log = diagnostics.All();
  const std::string request = "request failed: GET https://localhost:" + port + "/listing.txt (send): error ";
  const size_t line = log.find(request);
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(GetParam().cause), std::string::npos) << log;
}

// Wine names an untrusted root "revocation check failed" (12057), Windows
// "invalid CA" (12045): both are named certificate faults.
INSTANTIATE_TEST_SUITE_P(Certificates, RefusedTlsTest,
                         testing::Values(Refused{"UNTRUSTED", "certificate fault"},
                                         Refused{"WRONGNAME", "certificate fault: issued for another host name"},
                                         Refused{"EXPIRED", "certificate fault: expired"},
                                         Refused{"TLS10", "the secure channel failed"}),
                         [](const auto& info) { return std::string(info.param.server); });

}  // namespace
}  // namespace varlen
