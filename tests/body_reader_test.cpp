#include <gtest/gtest.h>

#include <thread>

#include "fake_wininet.h"
#include "net/body_reader.h"
#include "net/http_get.h"
#include "net/web_request.h"

namespace varlen {
namespace {

using testing_support::FakeWinInet;

// A sink that records what it was given and refuses after `limit` chunks.
class Recorder final : public BodySink {
 public:
  explicit Recorder(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Receive(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    return chunks.size() < limit_;
  }
  std::vector<std::string> chunks;

 private:
  size_t limit_;
};

TEST(BodyReader, EndsAsTheTransferEnds) {
  FakeWinInet complete;
  complete.chunks = {"ab", "cd"};
  Recorder all;
  EXPECT_EQ(ReadBody(complete, 3, all), BodyEnd::Complete);
  EXPECT_EQ(all.chunks, (std::vector<std::string>{"ab", "cd"}));

  FakeWinInet broken;
  broken.chunks = {"ab", "cd", "ef"};
  broken.failReadAt = 1;
  Recorder before;
  EXPECT_EQ(ReadBody(broken, 3, before), BodyEnd::Broken);
  EXPECT_EQ(before.chunks, std::vector<std::string>{"ab"});

  FakeWinInet endless;
  endless.endless = true;
  Recorder refusing(3);
  EXPECT_EQ(ReadBody(endless, 3, refusing), BodyEnd::Refused);
  EXPECT_EQ(refusing.chunks.size(), 3u);  // no read after the refusal
}

// The tail is the same wherever the body is cut into chunks.
TEST(BodyReader, TailIsTheLastBytesWhateverTheChunks) {
  std::string body;
  for (int i = 0; i < 40; ++i) body.push_back(static_cast<char>('A' + i % 26));
  for (size_t a = 0; a <= body.size(); ++a) {
    for (size_t b = a; b <= body.size(); ++b) {
      BodyTail tail(10);
      for (std::string_view piece : {std::string_view(body).substr(0, a),
                                     std::string_view(body).substr(a, b - a),
                                     std::string_view(body).substr(b)}) {
        if (piece.empty()) continue;
        ASSERT_TRUE(tail.Receive(piece));
      }
      ASSERT_EQ(tail.Tail(), body.substr(30)) << a << "," << b;
    }
  }
  BodyTail shortBody(10);
  shortBody.Receive("abc");
  shortBody.Receive("d");
  EXPECT_EQ(shortBody.Tail(), "abcd");
}

TEST(BodyReader, WholeBodyKeepsItsCapAndTimeLimit) {
  WholeBody atCap(10);
  EXPECT_TRUE(atCap.Receive("12345"));
  EXPECT_TRUE(atCap.Receive("67890"));
  EXPECT_EQ(atCap.Take(), "1234567890");
  WholeBody pastCap(10);
  EXPECT_TRUE(pastCap.Receive("12345"));
  EXPECT_FALSE(pastCap.Receive("678901"));
  EXPECT_EQ(pastCap.Take(), "");

  WholeBody slow(100, std::chrono::milliseconds(0));
  EXPECT_TRUE(slow.Receive("a"));  // the clock starts with the first chunk
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(slow.Receive("b"));
  EXPECT_EQ(slow.Take(), "");
  BodyTail slowTail(10, std::chrono::milliseconds(0));
  EXPECT_TRUE(slowTail.Receive("a"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(slowTail.Receive("b"));
}

struct LengthCase {
  const char* name;
  std::string headers;
  BodyEnd end;
  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class AnnouncedLengthTest : public testing::TestWithParam<LengthCase> {};

// WinINet's last read yields nothing whether the server finished the body or
// closed the connection early: HttpGet tells them apart by the length the
// header block announced. The body here is 6 bytes.
TEST_P(AnnouncedLengthTest, HttpGetCallsAShortBodyBroken) {
  FakeWinInet net;
  net.chunks = {"abc", "def"};
  net.rawHeaders = "HTTP/1.1 200 OK\r\n" + GetParam().headers + "\r\n";
  Recorder body;
  EXPECT_EQ(HttpGetOver(net, "http://h/listing.txt", body), GetParam().end);
  EXPECT_EQ(body.chunks, (std::vector<std::string>{"abc", "def"}));  // kept either way
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncedLengthTest,
    testing::Values(LengthCase{"Whole", "Content-Length: 6\r\n", BodyEnd::Complete},
                    LengthCase{"Short", "Content-Length: 7\r\n", BodyEnd::Broken},
                    LengthCase{"NameInAnyCase", "content-LENGTH:  100000 \r\n", BodyEnd::Broken},
                    LengthCase{"NoLength", "Connection: close\r\n", BodyEnd::Complete},
                    LengthCase{"ChunkedTakesNoLength", "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n",
                               BodyEnd::Complete},
                    LengthCase{"Unreadable", "Content-Length: 7x\r\n", BodyEnd::Complete}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// HttpGet and WebRequest run one sequence: the same handles, closed in the
// same order, whatever the step that fails.
TEST(BodyReader, BothRequestsShareTheSequence) {
  for (int failAt = 0; failAt < 3; ++failAt) {
    FakeWinInet get, web;
    for (FakeWinInet* f : {&get, &web}) {
      f->failOpen = failAt == 0;
      f->failConnect = failAt == 1;
      f->failRequest = failAt == 2;
    }
    HttpGetOver(get, "http://h/");
    WebRequestArgs args;
    args.url = "http://h/";
    WebRequest(web, args);
    std::vector<std::string> closes;
    for (const auto& c : get.calls)
      if (c.starts_with("InternetCloseHandle")) closes.push_back(c);
    std::vector<std::string> webCloses;
    for (const auto& c : web.calls)
      if (c.starts_with("InternetCloseHandle")) webCloses.push_back(c);
    EXPECT_EQ(closes, webCloses) << failAt;
    EXPECT_EQ(closes.size(), static_cast<size_t>(failAt)) << failAt;
  }
  // A body that breaks off keeps what came before it, for both.
  FakeWinInet get, web;
  for (FakeWinInet* f : {&get, &web}) {
    f->chunks = {"ab", "cd"};
    f->failReadAt = 1;
  }
  EXPECT_EQ(HttpGetOver(get, "http://h/"), "ab");
  WebRequestArgs args;
  args.url = "http://h/";
  EXPECT_EQ(WebRequest(web, args), "ab");
}

}  // namespace
}  // namespace varlen
