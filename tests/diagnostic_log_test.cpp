/*
 * Tests four things: DiagnosticLog's two-file rotation under a byte bound, its silence when files
 * cannot be written, the shape of its local time text, and DescribeRequestFailure's wording. A
 * whole session's log is also checked to name no seller and carry no cookie or query.
 * CapturedDiagnostics stands in as the process-wide sink for the fixture's lifetime, collecting
 * every line the application notes.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "fake_wininet.h"
#include "model/diagnostic_log.h"
#include "net/request_failure.h"
#include "net/web_request.h"

namespace varlen {
namespace {

using namespace testing_support;

// Only CR LF-terminated lines count: "a\r\nb" yields just "a", so a partly written last line is
// left out.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(DiagnosticLog, KeepsTwoFilesOfItsBoundAndDropsWhatItCannotWrite) {
  FakeFiles files;
  DiagnosticLog log(files, "d\\varlen.log", [] { return Text("T"); }, 40);
  for (int i = 1; i <= 9; ++i) log.Note("event " + std::to_string(i));  // "T event N\r\n": 11 bytes
  // Three lines fit a file of 40 bytes; the older file holds the three before.
  EXPECT_EQ(Lines(files.Get("d\\varlen.log")), (std::vector<std::string>{"T event 7", "T event 8", "T event 9"}));
  EXPECT_EQ(Lines(files.Get("d\\varlen.log.1")), (std::vector<std::string>{"T event 4", "T event 5", "T event 6"}));

  // While writes fail, Note must neither throw nor keep the line for later: "lost" must be in
  // neither file once writes work again.
  files.unwritable = true;
  EXPECT_NO_THROW(log.Note("lost"));
  files.unwritable = false;
  log.Note("event 10");
  // Both files are joined because event 10 may rotate: the current file holds 33 bytes of events 7
  // to 9, and 11 more would pass 40.
  const std::string both = files.Get("d\\varlen.log.1") + files.Get("d\\varlen.log");
  EXPECT_EQ(both.find("lost"), std::string::npos);
  EXPECT_NE(both.find("T event 10\r\n"), std::string::npos);
}

TEST(DiagnosticLog, TimeIsLocalWithMilliseconds) {
  const Text t = DiagnosticLog::LocalTimeText();
  // 23 characters, with a dash at 4, a space at 10 and a dot at 19, the shape of date, time and
  // three-digit milliseconds.
  ASSERT_EQ(t.size(), 23u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[19], '.');
}

TEST(RequestFailure, SaysWhyInWordsAndNeverTheQuery) {
  const struct {
    RequestFailure failure;
    std::vector<std::string> says;
  } cases[] = {
      {{"GET", "https://shop.example/listing.txt", "send", 12045, "The certificate authority is invalid", 0, 0},
       {"GET https://shop.example:443/listing.txt (send)", "error 12045", "certificate fault: issued by an authority",
        "The certificate authority is invalid", "0 bytes read"}},
      {{"GET", "https://other.example/x", "send", 12038, "", 0, 0}, {"issued for another host name"}},
      {{"GET", "https://h/x", "send", 12037, "", 0, 0}, {"expired or not yet valid"}},
      {{"GET", "http://nowhere.example/", "connect", 12007, "", 0, 0}, {"the host name does not resolve"}},
      {{"GET", "http://h:81/listing.txt", "status", 0, "", 407, 0},
       {"http://h:81/listing.txt", "HTTP 407", "the proxy wants authentication"}},
      {{"GET", "http://h/f/x/listing.txt", "read", 12030, "", 200, 5120}, {"HTTP 200", "5120 bytes read"}},
  };
  // Each description must contain every listed fragment; the first case shows the default port 443
  // added to the https address and the stage in parentheses.
  for (const auto& c : cases) {
    const Text line = DescribeRequestFailure(c.failure);
    for (const auto& part : c.says) EXPECT_NE(line.find(part), std::string::npos) << line << " lacks " << part;
  }
  // With a query string, the description keeps scheme, host, default port 80 and path but drops
  // everything from the question mark, so the seller's uid never shows.
  RequestFailure presence;
  presence.url = "http://im.example/online.aw?v=2&uid=%E5%BC%A0seller&site=cntaobao";
  presence.stage = "read";
  const Text line = DescribeRequestFailure(presence);
  EXPECT_NE(line.find("http://im.example:80/online.aw (read)"), std::string::npos) << line;
  EXPECT_EQ(line.find("uid"), std::string::npos) << line;
}

// What goes into the log in a day's work: its events are there, and no
// seller name and no cookie is in any line.
class CapturedDiagnostics final : public DiagnosticSink {
 public:
  void Note(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class DiagnosticsTest : public AppTest {
 protected:
  // Installed for the test's lifetime and removed in the destructor, so no line reaches captured
  // once it is gone.
  DiagnosticsTest() { SetDiagnosticSink(&captured); }
  ~DiagnosticsTest() override { SetDiagnosticSink(nullptr); }
  CapturedDiagnostics captured;
};

TEST_F(DiagnosticsTest, EventsAreLoggedWithoutSellerNamesOrCookies) {
  const std::vector<std::string> sellers = {"张三的店abc", "seller_Q7", "王五"};
  ServeListing(ListingBody({{sellers[0], "2030-1-1", "否", "http://127.0.0.1:8931/shop/1"},
                            {sellers[1], "2030-1-2", "否", "http://127.0.0.1:8931/shop/2"},
                            {sellers[2], "2030-1-3", "否", "http://127.0.0.1:8931/shop/3"}}));
  // Presence answers break off; the contact log cannot be written.
  fakes.web.readHook = [](const std::string& address, size_t) -> size_t {
    // Presence reads yield 0 bytes, which fails them; every other read may hand over up to 1 MiB
    // at once.
    return address.find("/online.aw") != std::string::npos ? 0 : 1 << 20;
  };
  RunExtraction();
  ASSERT_EQ(app.Table().RowCount(), 3);
  app.OnHeaderClicked(ColOnline);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(app.State().GetText(Box::编辑框1).empty() && app.Globals().ChecksInFlight == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(app.State().GetText(Box::编辑框1).empty());
  // From here on file writes fail, so the contact log append and the export below each note a
  // failure.
  fakes.files.unwritable = true;
  app.Log().AppendToContactLog(sellers[0]);
  // A request carrying cookies that fails.
  Text cookies = "sid=SECRET-COOKIE";
  WebRequestArgs args;
  args.url = "http://127.0.0.1:1/cookies?who=" + sellers[1];
  args.cookies = &cookies;
  WebRequest(fakes.web, args);
  // The first request's outcome is not checked; with every read now yielding 0 bytes, the second
  // fails at its read stage and is logged without its query.
  fakes.web.readHook = [](const std::string&, size_t) -> size_t { return 0; };
  WebRequest(fakes.web, args);

  // An export into a file that cannot be written.
  fakes.saveDialog.chosen = "D:\\out.txt";
  app.RunMenuCommand(MenuItem::ExportAll);
  ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; }));

  const std::string all = captured.All();
  for (const char* event : {"extraction began", "extraction ended after", ": 3 rows", "online check began",
                            "online check ended after", "request failed: GET http://127.0.0.1:8931/online.aw (read)",
                            "contact log write failed: C:\\wangwang.txt", "export failed (names, 3 rows): D:\\out.txt: error", "request failed: GET http://127.0.0.1:1/cookies (read)"})
    EXPECT_NE(all.find(event), std::string::npos) << "no \"" << event << "\" in\n" << all;
  // The sellers' names appear in the listing and the request's query, and the cookie in its
  // arguments; none may reach a line.
  for (const auto& seller : sellers) EXPECT_EQ(all.find(seller), std::string::npos) << seller << " in\n" << all;
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  EXPECT_EQ(all.find("uid="), std::string::npos) << all;
}

}  // namespace
}  // namespace varlen
