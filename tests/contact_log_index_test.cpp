// The index must answer exactly as the plain scan does: straddling matches,
// the character-boundary rule and appends after the build included.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "app_fixture.h"
#include "fakes.h"
#include "model/contact_log.h"
#include "model/substring_index.h"

namespace varlen {
namespace {

using testing_support::FakeFiles;

// Indexed from the first byte, or never.
ContactLogLookup Lookup(bool useIndex) {
  ContactLogLookup lookup;
  lookup.useIndex = useIndex;
  lookup.indexFrom = 0;
  return lookup;
}

// Names from a small alphabet of ASCII letters and GBK bytes (lead bytes
// and trail-like bytes), so matches inside and across characters abound.
std::string RandomName(std::mt19937& rng, int maxLength) {
  static const unsigned char kBytes[] = {'a', 'b', 'c', 0xD6, 0xD0, 0xB9, 0xF1, 0x41, 0xA1};
  std::uniform_int_distribution<int> length(0, maxLength), pick(0, sizeof kBytes - 1);
  std::string name;
  for (int n = length(rng); n > 0; --n) name.push_back(static_cast<char>(kBytes[pick(rng)]));
  return name;
}

TEST(ContactLogIndex, SameAnswersAsThePlainScan) {
  std::mt19937 rng(20261211);
  for (int round = 0; round < 20; ++round) {
    FakeFiles files;
    std::string initial;
    while (initial.size() < 3000) initial += RandomName(rng, 12);
    files.files[std::string(ContactLogFile)] = initial;
    ContactLogLookup lookup = Lookup(true);
    if (round % 2) lookup.indexMaxBytes = 2048;  // the index in pieces
    ContactLog indexed(files, ContactLogFile, lookup);
    FakeFiles plainFiles;
    plainFiles.files = files.files;
    ContactLog plain(plainFiles, ContactLogFile, Lookup(false));
    indexed.LoadContactLog();
    plain.LoadContactLog();
    for (int step = 0; step < 400; ++step) {
      const int action = std::uniform_int_distribution<int>(0, 9)(rng);
      if (action == 0) {
        const std::string name = RandomName(rng, 20);
        indexed.AppendToContactLog(name);
        plain.AppendToContactLog(name);
        continue;
      }
      std::string query;
      const std::string text = plain.CurrentText();
      if (action < 6 && !text.empty()) {
        // A piece of the log itself, starting anywhere (also mid-character).
        const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
        const size_t len = std::uniform_int_distribution<size_t>(1, 24)(rng);
        query = text.substr(at, len);
      } else {
        query = RandomName(rng, 16);
      }
      ASSERT_EQ(indexed.IsSellerKnown(query), plain.IsSellerKnown(query))
          << "round " << round << " step " << step << " query size " << query.size();
    }
  }
}

// Every boundary position is found, in one block or in pieces: the first and
// last positions of each piece too.
TEST(ContactLogIndex, EveryPositionIsFoundInOneBlockOrInPieces) {
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 20000) text += RandomName(rng, 12);
  for (size_t maxBlockBytes : {std::numeric_limits<size_t>::max(), size_t{32} << 10, size_t{8} << 10}) {
    SCOPED_TRACE(maxBlockBytes);
    SubstringIndex index;
    ASSERT_TRUE(index.Build(text, maxBlockBytes));
    EXPECT_EQ(index.Pieces() > 1, maxBlockBytes != std::numeric_limits<size_t>::max());
    for (size_t p = 0; p < text.size(); p += GbkCharLength(text, p)) {
      for (size_t length : {1, 5, 9, 16, 23}) {
        const std::string name = text.substr(p, length);
        ASSERT_TRUE(index.Contains(text, name) || FindText(text, name, static_cast<int>(index.ScanFrom()) + 1) > 0)
            << "position " << p << " length " << length;
      }
    }
  }
}

// The index takes at most four bytes per log byte, in one allocation, and
// answers as the scan does on a big log.
TEST(ContactLogIndex, SixteenMebibyteLogTakesAtMostFourBytesPerByte) {
  // Names of ASCII letters and GBK characters, one byte drawn at a time.
  std::string log(16u << 20, 'a');
  std::uint32_t x = 16;
  for (size_t i = 0; i < log.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    log[i] = (x >> 28) < 4 ? static_cast<char>(0xB0 + (x >> 24 & 15)) : static_cast<char>('a' + (x >> 24 & 15));
  }
  SubstringIndex index;
  ASSERT_TRUE(index.Build(log));
  EXPECT_LE(index.AllocatedBytes(), 4 * log.size());
  EXPECT_GT(index.AllocatedBytes(), 2 * log.size());  // it does index the log
  const std::string inside = log.substr(log.size() / 2, 12), absent = "zzzzzzzzzz";
  EXPECT_EQ(index.Contains(log, inside), FindText(log, inside) > 0);
  EXPECT_FALSE(index.Contains(log, absent));
}

// An index build that tells it began and waits to be let go.
ContactLogLookup HeldBuild(testing_support::Gate& building, testing_support::Gate& release) {
  ContactLogLookup lookup = Lookup(true);
  lookup.duringBuild = [&] {
    building.Release();
    release.Wait();
  };
  return lookup;
}

// A log of "old" after 100,000 bytes, whose index builds are held.
struct HeldBuildLog {
  HeldBuildLog() { files.files[std::string(ContactLogFile)] = std::string(100000, 'x') + "old"; }
  FakeFiles files;
  testing_support::Gate building, release;
  ContactLog log{files, ContactLogFile, HeldBuild(building, release)};
};

// A chat or an export appends at once while an index is being built: the
// build holds no lock the append needs.
TEST(ContactLogIndex, AppendDuringABuildDoesNotWaitForIt) {
  HeldBuildLog held;
  ContactLog& log = held.log;
  testing_support::Gate &building = held.building, &release = held.release;
  ASSERT_TRUE(log.LoadContactLog());
  std::thread lookupThread([&] { EXPECT_TRUE(log.IsSellerKnown("xold")); });
  building.Wait();
  auto append = std::async(std::launch::async, [&] {
    log.AppendToContactLog("new");
    return log.IsSellerKnown("xoldnew");  // the old index (none) plus a scan
  });
  const bool returned = append.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.Open();
  lookupThread.join();
  ASSERT_TRUE(returned);
  EXPECT_TRUE(append.get());
  EXPECT_TRUE(log.IsSellerKnown("oldnew"));
}

// Preparing the lookups while another thread builds the index waits for that
// build: a big table is read only after it, not beside its copy of the log.
TEST(ContactLogIndex, PreparingWaitsForABuildUnderWay) {
  HeldBuildLog held;
  ContactLog& log = held.log;
  testing_support::Gate &building = held.building, &release = held.release;
  ASSERT_TRUE(log.LoadContactLog());
  std::thread builder([&] { log.PrepareLookups(); });
  building.Wait();
  auto second = std::async(std::launch::async, [&] {
    log.PrepareLookups();
    return log.ScannedBytes();
  });
  // It can only return once the build is let go.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.Open();
  builder.join();
  EXPECT_LE(second.get(), 16u);  // the index built: only its seam is scanned
}

// An index that cannot have its memory leaves the lookups to the scan, with
// the same answers.
TEST(ContactLogIndex, NoMemoryForTheIndexFallsBackToTheScan) {
  std::mt19937 rng(3);
  FakeFiles files;
  std::string initial;
  while (initial.size() < 5000) initial += RandomName(rng, 12);
  files.files[std::string(ContactLogFile)] = initial;
  ContactLogLookup starved = Lookup(true);
  starved.indexMaxBytes = 64;
  ContactLog log(files, ContactLogFile, starved);
  ASSERT_TRUE(log.LoadContactLog());
  for (int i = 0; i < 300; ++i) {
    const std::string query = i % 2 ? RandomName(rng, 10) : initial.substr(i * 13 % 4900, 1 + i % 17);
    ASSERT_EQ(log.IsSellerKnown(query), FindText(initial, query) > 0) << i;
  }
}

// A backup restored over the log: a file of the same length with other
// names. The index built over the old text is not used for the new one.
TEST(ContactLogIndex, AFileReplacedByOneOfTheSameLengthIsIndexedAfresh) {
  // Names <100000> on in order, then names <200000> on in a shuffled order:
  // the same length, and positions in no order the old index knows.
  std::vector<int> order(9000);
  for (int i = 0; i < 9000; ++i) order[i] = i;
  const auto names = [&](int from) {
    std::string log;
    for (int i : order) log += "<" + std::to_string(from + i) + ">";
    return log;
  };
  FakeFiles files;
  files.files[std::string(ContactLogFile)] = names(100000);
  ContactLog log(files, ContactLogFile, Lookup(true));
  ASSERT_TRUE(log.LoadContactLog());
  EXPECT_TRUE(log.IsSellerKnown("<100042>"));  // builds the index
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  files.files[std::string(ContactLogFile)] = names(200000);
  ASSERT_TRUE(log.LoadContactLog());
  ASSERT_EQ(log.CurrentText().size(), names(100000).size());
  for (int i : {0, 42, 5000, 8999}) {
    EXPECT_TRUE(log.IsSellerKnown("<" + std::to_string(200000 + i) + ">")) << i;
    EXPECT_FALSE(log.IsSellerKnown("<" + std::to_string(100000 + i) + ">")) << i;
  }
}

// Names at the edges of the index's key ranges and of the indexed text, in
// logs big enough to be indexed with many groups of keys.
TEST(ContactLogIndex, NamesAtTheEdgesOfTheIndexAreFound) {
  // Filler of letters b..z only, so a name of 'a' or digits occurs where put.
  const auto filler = [](size_t size) {
    std::string text(size, 'b');
    std::uint32_t x = 7;
    for (char& c : text) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>('b' + (x >> 24) % 25);
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string log, name;
  };
  std::string middle = filler(300000);
  middle.insert(150000, "a\xB0\xA1");  // 'a' then a double-byte character
  const Case cases[] = {
      {"one ASCII character before a byte >= 0x80", middle, "a"},
      {"a 16-byte name last", filler(100000) + "0123456789012345", "0123456789012345"},
      {"a 17-byte name last", filler(100000) + "01234567890123456", "01234567890123456"},
      {"a 24-byte name last", filler(100000) + "012345678901234567890123", "012345678901234567890123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFiles files;
    files.files[std::string(ContactLogFile)] = c.log;
    ContactLog log(files, ContactLogFile, Lookup(true));
    ASSERT_TRUE(log.LoadContactLog());
    log.PrepareLookups();
    EXPECT_TRUE(log.IsSellerKnown(c.name));
    EXPECT_FALSE(log.IsSellerKnown(c.name + "a"));
  }
}

// A fragmented 32-bit process may have no single block of memory as big as
// the index of a big log: the index is then built in pieces, and lookups do
// not fall back to scanning the log.
TEST(ContactLogIndex, AnIndexWithNoRoomForOneBlockIsBuiltInPieces) {
  std::mt19937 rng(29);
  FakeFiles files;
  std::string initial;
  while (initial.size() < 100000) initial += RandomName(rng, 12);
  files.files[std::string(ContactLogFile)] = initial;
  ContactLogLookup fragmented = Lookup(true);
  fragmented.indexMaxBytes = 64 * 1024;  // a fifth of what one block would take
  ContactLog log(files, ContactLogFile, fragmented);
  ASSERT_TRUE(log.LoadContactLog());
  log.PrepareLookups();
  EXPECT_LE(log.ScannedBytes(), 16u);
  for (int i = 0; i < 600; ++i) {
    const size_t at = std::uniform_int_distribution<size_t>(0, initial.size() - 1)(rng);
    const std::string query = i % 2 ? RandomName(rng, 10) : initial.substr(at, 1 + i % 23);
    ASSERT_EQ(log.IsSellerKnown(query), FindText(initial, query) > 0) << i;
  }
  EXPECT_LE(log.ScannedBytes(), 16u);
}

// Many sellers looked up at once get the answers each gets alone, with the
// index in one block or in pieces, names sharing long beginnings (whose
// searches go past the first sixteen bytes), empty names, and names at the
// seam and in the tail appended after the build.
TEST(ContactLogIndex, ManyNamesAtOnceAnswerAsTheScan) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 8; ++round) {
    FakeFiles files;
    std::string initial;
    // Names that share their first eight or sixteen bytes, and random ones.
    while (initial.size() < 6000)
      initial += (round % 2 ? "\xD6\xD0\xB9\xFA" "abcd" : "\xD6\xD0\xB9\xFA" "abcdefghijkl") + RandomName(rng, 12);
    files.files[std::string(ContactLogFile)] = initial;
    ContactLogLookup lookup = Lookup(true);
    if (round % 4 >= 2) lookup.indexMaxBytes = 4096;  // the index in pieces
    ContactLog log(files, ContactLogFile, lookup);
    ASSERT_TRUE(log.LoadContactLog());
    log.PrepareLookups();
    if (round % 3 == 0) log.AppendToContactLog("tail" + RandomName(rng, 8));
    const std::string text = log.CurrentText();
    std::vector<std::string> queries;
    for (int q = 0; q < 300; ++q) {
      const int kind = q % 4;
      if (kind == 3) {
        queries.push_back(q % 24 == 3 ? std::string() : RandomName(rng, 30));
      } else {
        const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
        std::string piece = text.substr(at, std::uniform_int_distribution<size_t>(1, 40)(rng));
        if (kind == 2 && !piece.empty()) piece.back() = 'z';  // a near miss
        queries.push_back(piece);
      }
    }
    std::vector<std::string_view> names(queries.begin(), queries.end());
    std::unique_ptr<bool[]> known(new bool[names.size()]);
    log.AreSellersKnown(names.data(), names.size(), known.get(), true);
    for (size_t q = 0; q < names.size(); ++q)
      ASSERT_EQ(known[q], FindText(text, names[q]) > 0) << "round " << round << " query " << q;
  }
}

TEST(ContactLogIndex, SeamAndTailAfterTheBuild) {
  FakeFiles files;
  std::string log(200, 'x');
  log += "abcdefgh";
  files.files[std::string(ContactLogFile)] = log;
  ContactLog indexed(files, ContactLogFile, Lookup(true));
  indexed.LoadContactLog();
  EXPECT_TRUE(indexed.IsSellerKnown("xabcdefgh"));  // builds the index
  indexed.AppendToContactLog("ijkl");
  EXPECT_TRUE(indexed.IsSellerKnown("fghijk"));     // straddles the seam
  EXPECT_TRUE(indexed.IsSellerKnown("ijkl"));
  EXPECT_FALSE(indexed.IsSellerKnown("hgf"));
  // A lone lead byte at the end pairs with what is appended after it.
  ContactLog gbk(files, ContactLogFile, Lookup(true));
  files.files[std::string(ContactLogFile)] = std::string(100, 'y') + "\xD6";
  gbk.LoadContactLog();
  EXPECT_TRUE(gbk.IsSellerKnown("yyy"));
  gbk.AppendToContactLog("\xD0" "A");
  EXPECT_TRUE(gbk.IsSellerKnown("\xD6\xD0" "A"));
  EXPECT_FALSE(gbk.IsSellerKnown("\xD0" "A"));  // inside a character
  EXPECT_TRUE(gbk.IsSellerKnown("A"));
}

}  // namespace
}  // namespace varlen
