#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "extract/listing_feed.h"

namespace varlen {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A download the test steers: it sends what the test releases, then ends
// whole or broken; it records whether the reader told it to stop.
class ScriptedDownload {
 public:
  void Send(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ += bytes;
    changed_.notify_all();
  }
  void End(bool whole) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    whole_ = whole;
    changed_.notify_all();
  }
  ListingFeed::Download Function() {
    return [this](BodySink& sink) {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
        if (queue_.empty()) return whole_;
        const std::string bytes = std::move(queue_);
        queue_.clear();
        lock.unlock();
        // Chunks of 7 bytes: entries straddle them.
        for (size_t at = 0; at < bytes.size(); at += 7)
          if (!sink.Receive(std::string_view(bytes).substr(at, 7))) {
            stopped = true;
            return false;
          }
        lock.lock();
      }
    };
  }
  std::atomic<bool> stopped{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string queue_;
  bool ended_ = false, whole_ = false;
};

class ListingFeedTest : public testing::Test {
 protected:
  ~ListingFeedTest() override { workers.TerminateAllAndWait(10s); }
  Strings Rest(ListingFeed& feed) {
    Strings out;
    Text entry;
    while (feed.Next(wanted, entry)) out.push_back(entry);
    return out;
  }
  ScriptedDownload download;
  Workers workers;
  ListingFeed::StillWanted wanted = [] { return true; };
};

TEST_F(ListingFeedTest, EntriesComeWhileTheBodyIsStillArriving) {
  ListingFeed feed(workers, download.Function());
  download.Send("heading\r\n<p>a<p>\r\n<p>b<p>\r\n");
  ASSERT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Accepted);
  Text entry;
  ASSERT_TRUE(feed.Next(wanted, entry));
  EXPECT_EQ(entry, "<p>a<p>");
  // The download goes on: the listing's length is not known yet.
  EXPECT_EQ(feed.TotalEntries(), std::nullopt);
  // "<p>b<p>" may still be the last entry: it waits for the next line.
  download.Send("<p>c<p>\r\nend\r\n");
  download.End(true);
  EXPECT_EQ(Rest(feed), (Strings{"<p>b<p>", "<p>c<p>"}));
  EXPECT_EQ(feed.TotalEntries(), 4u);
  EXPECT_FALSE(feed.BrokenOff());
}

// The download's thread cuts the entries and their fields: each entry comes
// whole, with the fields SplitListingFields finds in it, however the chunks
// (of 7 bytes here) cut its line, and whether it waited in memory or in the
// spool's file.
TEST_F(ListingFeedTest, EntriesComeWithTheirFieldsHoweverTheChunksCutThem) {
  const Strings lines = {"<p>a<p>2024-5-9<p>\xb7\xf1<p>http://s/1<p>", "<p>\xa1\xa1" "b <p>2024-5-9<p>p<p>u<p>more<p>",
                         "<p>short<p>2024-5-9<p>", "no fields at all", "<p><p>2024-5-9<p><p>u<p>",
                         "<p>\xd5\xc5\xc8\xfd<p>2024-5-9<p>p<p>u2<p>"};
  std::string body = "heading\r\n";
  for (const std::string& line : lines) body += line + "\r\n";
  body += "end\r\n";
  for (size_t memoryBytes : {size_t{1} << 20, size_t{16}}) {
    SCOPED_TRACE(memoryBytes);
    ScriptedDownload d;
    ListingFeed feed(workers, d.Function(), ListingFeed::Counting::On, PlatformScratch(), {.memoryBytes = memoryBytes});
    d.Send(body);
    d.End(true);
    ASSERT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Accepted);
    Text entry;
    ListingFields fields;
    for (const std::string& line : lines) {
      ASSERT_TRUE(feed.Next(wanted, entry, fields));
      EXPECT_EQ(entry, line);
      std::vector<std::string_view> expected;
      SplitListingFields(entry, expected);
      ASSERT_EQ(fields.count, std::min<size_t>(expected.size(), 4)) << line;
      for (int f = 0; f < fields.count; ++f) EXPECT_EQ(fields.Field(entry, f), expected[f]) << line;
    }
    EXPECT_FALSE(feed.Next(wanted, entry, fields));
    EXPECT_FALSE(feed.BrokenOff());
    EXPECT_EQ(feed.TotalEntries(), lines.size() + 1);
  }
}

TEST_F(ListingFeedTest, ARefusedListingStopsTheDownload) {
  ListingFeed feed(workers, download.Function());
  download.Send("heading\r\nno listing\r\n" + std::string(100, 'x'));
  EXPECT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Refused);
  download.Send("more");
  EXPECT_TRUE(workers.TerminateAllAndWait(10s));
  EXPECT_TRUE(download.stopped);
}

TEST_F(ListingFeedTest, ABodyEndingBeforeTheSecondEntryIsRefused) {
  for (bool whole : {true, false}) {
    ScriptedDownload d;
    ListingFeed feed(workers, d.Function());
    d.Send("heading\r\n<p>a<p>\r\n<p>b");
    d.End(whole);
    EXPECT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Refused) << whole;
    EXPECT_TRUE(workers.TerminateAllAndWait(10s));
  }
}

TEST_F(ListingFeedTest, ABreakLaterKeepsTheEntriesBeforeIt) {
  ListingFeed feed(workers, download.Function());
  download.Send("h\r\n<p>a<p>\r\n<p>b<p>\r\n<p>c<p>\r\n<p>cut sho");
  download.End(false);
  ASSERT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Accepted);
  // The last entry before the break is held back like a closing line.
  EXPECT_EQ(Rest(feed), (Strings{"<p>a<p>", "<p>b<p>"}));
  EXPECT_TRUE(feed.BrokenOff());
  EXPECT_EQ(feed.TotalEntries(), 3u);  // what came before the break
}

// The text ends at a zero byte after the listing was accepted: the download
// is told to stop at once, while the feed still lives (a run may keep it for
// a long while after its last row).
TEST_F(ListingFeedTest, AZeroByteAfterTheAcceptanceStopsTheDownload) {
  ListingFeed feed(workers, download.Function());
  download.Send("h\r\n<p>a<p>\r\n<p>b<p>\r\n<p>c<p>\r\n");
  ASSERT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Accepted);
  download.Send(std::string("<p>d<p>\r\n\0<p>e<p>\r\n", 19));
  // d was the last entry before the zero byte: like a closing line, no row.
  EXPECT_EQ(Rest(feed), (Strings{"<p>a<p>", "<p>b<p>", "<p>c<p>"}));
  EXPECT_FALSE(feed.BrokenOff());
  download.Send("<p>f<p>\r\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!download.stopped && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(download.stopped);
  download.End(true);  // lets the download end even when it was not stopped
}

TEST_F(ListingFeedTest, ADownloadThatFailsHandsItsFailureToTheReader) {
  ListingFeed feed(workers, [](BodySink& sink) -> bool {
    sink.Receive("h\r\n<p>a<p>\r\n<p>b<p>\r\n<p>c<p>\r\n");
    throw std::bad_alloc();
  });
  ASSERT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Accepted);
  Text entry;
  ASSERT_TRUE(feed.Next(wanted, entry));
  ASSERT_TRUE(feed.Next(wanted, entry));
  EXPECT_EQ(entry, "<p>b<p>");
  EXPECT_THROW(feed.Next(wanted, entry), std::bad_alloc);
}

TEST_F(ListingFeedTest, APausedReaderLeavesTheDownloadRunningToItsEnd) {
  // 4 KiB of memory: the rest of a 2 MB listing waits in the temporary file.
  ListingFeed feed(workers, download.Function(), ListingFeed::Counting::On, PlatformScratch(), {.memoryBytes = 4096});
  std::string body = "h\r\n";
  Strings expected;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("<p>seller" + std::to_string(i) + "<p>2024-5-8<p>x<p>http://s/" + std::to_string(i) + "<p>");
    body += expected.back() + "\r\n";
  }
  body += "end\r\n";
  download.Send(body);
  download.End(true);
  // Nothing is read until the download has finished: it never waits for us.
  EXPECT_TRUE(workers.TerminateAllAndWait(30s));
  EXPECT_FALSE(download.stopped);
  ASSERT_EQ(feed.WaitForAcceptance(wanted), ListingFeed::Start::Accepted);
  // The whole length is known though the reader has cut only the first entries.
  EXPECT_EQ(feed.TotalEntries(), 20001u);
  EXPECT_EQ(Rest(feed), expected);
  EXPECT_FALSE(feed.BrokenOff());
}

TEST_F(ListingFeedTest, AnUnwantedRunStopsWaitingOnAStalledDownload) {
  std::atomic<bool> isWanted{true};
  ListingFeed::StillWanted asked = [&] { return isWanted.load(); };
  {
    ListingFeed feed(workers, download.Function());
    download.Send("h\r\n<p>a<p>\r\n<p>b<p>\r\n");
    ASSERT_EQ(feed.WaitForAcceptance(asked), ListingFeed::Start::Accepted);
    Text entry;
    ASSERT_TRUE(feed.Next(asked, entry));
    isWanted = false;
    EXPECT_FALSE(feed.Next(asked, entry));
    EXPECT_FALSE(feed.BrokenOff());
  }
  // The feed is gone: the download's next chunk is refused.
  download.Send("<p>c<p>\r\n");
  EXPECT_TRUE(workers.TerminateAllAndWait(10s));
  EXPECT_TRUE(download.stopped);
}

}  // namespace
}  // namespace varlen
