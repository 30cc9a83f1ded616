/*
 * Checks ListingStream, which is fed a body in pieces, against a parse of the whole body at once.
 * WholeBody builds the reference Outcome from SplitListingLines, the "<p>" test on the first line
 * and SplitListingFields. Streamed feeds the same body cut at given offsets and records each entry
 * and field that Next hands out between Feeds. The two Outcomes must match for a tricky body at
 * every one and two cuts, for named bodies, for random bodies and for lines over a length bound.
 */
#include <gtest/gtest.h>

#include <random>

#include "extract/listing_stream.h"

namespace varlen {
namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

// The defaulted == compares verdict, entries and fields, so a stream must match the order as well
// as the content; << prints the verdict as its number in failure messages.
struct Outcome {
  ListingVerdict verdict = ListingVerdict::Waiting;
  Strings entries;  // handed out, in order
  std::vector<Strings> fields;  // each entry's first four fields
  bool operator==(const Outcome&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "verdict " << static_cast<int>(o.verdict) << ", entries:";
    for (const auto& e : o.entries) os << " [" << testing::PrintToString(e) << "]";
    os << ", fields:";
    for (const auto& f : o.fields) os << " " << testing::PrintToString(f);
    return os;
  }
};

// What the whole-body parse makes of a listing: the entries a worker
// processes (all but the last), once the listing test passes.
Outcome WholeBody(std::string_view body) {
  const std::vector<Text> lines = SplitListingLines(BytesToText(body));
  Outcome o;
  // A first line with no lowercase "<p>" refuses the body. Fewer than two lines leaves the verdict
  // Waiting with no entries, as in "OneEntryWaits": its one line is held back as a possible last
  // entry.
  if (!lines.empty() && FindText(lines[0], "<p>") < 0) {
    o.verdict = ListingVerdict::Refused;
  } else if (lines.size() >= 2) {
    o.verdict = ListingVerdict::Accepted;
    o.entries.assign(lines.begin(), lines.end() - 1);
    for (const Text& entry : o.entries) {
      Strings fields = SplitListingFields(entry);
      // Only four fields are kept, since ListingFields carries at most four.
      if (fields.size() > 4) fields.resize(4);
      o.fields.push_back(fields);
    }
  }
  return o;
}

// The same body fed in pieces cut at `cuts` (ascending byte offsets).
Outcome Streamed(std::string_view body, const std::vector<size_t>& cuts,
                 size_t maxLine = kMaxListingLineBytes) {
  ListingStream stream(maxLine);
  Outcome o;
  size_t from = 0;
  std::string_view entry;
  ListingFields fields;
  // Every other piece leaves entries untaken for the next Feed.
  auto drain = [&](bool all) {
    // When all is false this takes entries only while the count is odd. With 3 taken it takes one
    // and stops at 4; with 4 it takes none. The rest stay queued in the stream for the next Feed.
    while ((all || o.entries.size() % 2) && stream.Next(entry, fields)) {
      o.entries.emplace_back(entry);
      o.fields.emplace_back();
      for (int f = 0; f < fields.count; ++f) o.fields.back().emplace_back(fields.Field(entry, f));
    }
  };
  for (size_t k = 0; k < cuts.size(); ++k) {
    // Cuts must ascend; equal cuts feed an empty piece, which the stream must accept.
    stream.Feed(body.substr(from, cuts[k] - from));
    drain(k % 2 == 0);
    from = cuts[k];
  }
  stream.Feed(body.substr(from));
  drain(true);
  o.verdict = stream.Verdict();
  return o;
}

// A listing with the bytes that a cut can split badly: double-byte characters
// (one whose trail byte is CR), CR and LF apart, full-width blanks, blank and
// empty lines, and a last entry that ends the body without its closing CR LF.
const std::string kTricky =
    "\xD0\xC2\xBF\xAA\xB5\xEA\xC6\xCC heading\r\n"          // 新开店铺 heading: never an entry
    "<p>\xD5\xC5\xC8\xFD<p>2024-5-8<p>\xCA\xC7<p>u1<p>\r\n"  // 张三 ... 是
    "\xA1\xA1 <p>b\xA1\xA1<p>x\r<p>\xA1\xA1\r\n"              // full-width blanks round it, a lone CR inside
    "\r\n   \r\n\xA1\xA1\xA1\xA1\r\n"                         // empty and blank lines: no entries
    "<p>c\x81\r\n<p>still c<p>\r\r\n"                         // 81 0D is one character: no marker there
    "<p>d\xD6\xD0\r\n"                                        // 中 right before the marker
    "\xC1\xD0\xB1\xED\xBD\xE1\xCA\xF8\r\n"                    // 列表结束: the last entry
    "tail without end";

TEST(ListingStream, EveryCutGivesTheWholeBodyEntries) {
  const Outcome whole = WholeBody(kTricky);
  ASSERT_EQ(whole.verdict, ListingVerdict::Accepted);
  ASSERT_EQ(whole.entries.size(), 4u);
  EXPECT_EQ(whole.entries[2], "<p>c\x81\r\n<p>still c<p>\r");
  // A cut at 0 or at the body's size feeds an empty first or last piece.
  for (size_t a = 0; a <= kTricky.size(); ++a) {
    EXPECT_EQ(Streamed(kTricky, {a}), whole) << "cut at " << a;
    // b starts at a, so the middle piece may be empty; stepping by 3 tries every third second cut.
    for (size_t b = a; b <= kTricky.size(); b += 3)
      ASSERT_EQ(Streamed(kTricky, {a, b}), whole) << "cuts at " << a << ", " << b;
  }
  std::vector<size_t> everyByte;
  for (size_t a = 1; a < kTricky.size(); ++a) everyByte.push_back(a);
  // Every byte goes in its own piece, with alternate Feeds leaving entries untaken.
  EXPECT_EQ(Streamed(kTricky, everyByte), whole);
}

struct BodyCase {
  const char* name;
  std::string body;
  // The case name is what a failing parameter prints.
  friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class ListingStreamBody : public testing::TestWithParam<BodyCase> {};

TEST_P(ListingStreamBody, AgreesWithTheWholeBodyAtEveryCut) {
  const std::string& body = GetParam().body;
  const Outcome whole = WholeBody(body);
  for (size_t a = 0; a <= body.size(); ++a) ASSERT_EQ(Streamed(body, {a}), whole) << "cut at " << a;
}

// The name lambda turns each case's name into the test's name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingStreamBody,
    testing::Values(
        BodyCase{"Empty", ""},
        BodyCase{"HeadingOnly", "heading\r\n"},
        BodyCase{"OneEntryWaits", "h\r\n<p>a<p>\r\n"},
        BodyCase{"TwoEntries", "h\r\n<p>a<p>\r\nend\r\n"},
        BodyCase{"FirstWithoutP", "h\r\nplain\r\n<p>a<p>\r\nz\r\n"},
        BodyCase{"UpperCasePRefused", "h\r\n<P>a<P>\r\n<p>b<p>\r\nz\r\n"},
        BodyCase{"FieldsOfEitherCase", "h\r\n<p>a<P> b <p><p>\xA1\xA1<p>c<p>d<p>e<p>\r\nz\r\n"},
        BodyCase{"MarkerHiddenInACharacter", "h\r\n<p>a\xB0<p>b<p>c\x81<P>d<p>\r\nz\r\n"},
        BodyCase{"PSplitByDoubleByte", "h\r\n\xB0<p>a\r\n<p>b<p>\r\nz\r\n"},
        BodyCase{"ZeroByteEndsTheBody", "h\r\n<p>a<p>\r\n<p>b<p>\r\n<p>c\0<p>\r\nz\r\n"s},
        BodyCase{"ZeroAsTrailByte", "h\r\n<p>a<p>\r\n<p>b\x81\0\r\nz\r\n"s},
        BodyCase{"CrCrLf", "h\r\r\n<p>a\r\r\n<p>b\r\n\r\r\nz\r\n"},
        BodyCase{"LeadBytesStandingAlone", "h\r\n<p>\x80<p>\r\n<p>\xFF\r\n<p>\xFE\r\nz"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(ListingStream, RandomBodiesInRandomPiecesAgreeWithTheWholeBody) {
  std::mt19937 rng(20);
  const std::string alphabet[] = {"\r", "\n", "\r\n", "\r\n", " ", "\xA1", "\xA1\xA1", "\xD6\xD0",
                                  "\x81", "<p>", "<p>", "<P>", "<", "p>", "a", "b", std::string(1, '\0')};
  std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1);
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds start with a heading and a valid first entry, so the accepting path is reached as
    // well as refusal and waiting.
    std::string body = round % 2 ? "h\r\n<p>first<p>\r\n" : "";
    const int pieces = static_cast<int>(rng() % 60);
    for (int k = 0; k < pieces; ++k) {
      const std::string& s = alphabet[pick(rng)];
      // A zero byte is kept only when rng() % 4 is 0, so about one time in four.
      if (s[0] == '\0' && rng() % 4) continue;  // zero bytes rarer
      body += s;
    }
    std::vector<size_t> cuts;
    // Cuts begin at 0 and lie 1 to 5 bytes apart, so the first piece is empty.
    for (size_t at = 0; at < body.size(); at += 1 + rng() % 5) cuts.push_back(at);
    ASSERT_EQ(Streamed(body, cuts), WholeBody(body)) << testing::PrintToString(body);
  }
}

struct OverLongCase {
  const char* name;
  std::string body;
  // Expected outcomes are written out here rather than taken from WholeBody, since the over-long
  // lines are not skipped by the whole-body parse.
  Outcome expected;
  friend void PrintTo(const OverLongCase& c, std::ostream* os) { *os << c.name; }
};

class ListingStreamOverLong : public testing::TestWithParam<OverLongCase> {};

// With a bound of 16 bytes a line: the long line is skipped, yet counted.
TEST_P(ListingStreamOverLong, SkipsTheLineAndReadsOn) {
  const OverLongCase& c = GetParam();
  for (size_t a = 0; a <= c.body.size(); ++a)
    ASSERT_EQ(Streamed(c.body, {a}, 16), c.expected) << "cut at " << a;
}

// 36 bytes, over the 16-byte bound these cases use.
const std::string kLong = "<p>" + std::string(30, 'x') + "<p>";
const std::string kLongBlanks = std::string(12, ' ') + std::string(12, '\xA1');  // 6 full-width blanks
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingStreamOverLong,
    testing::Values(
        OverLongCase{"InTheMiddle", "h\r\n<p>a<p>\r\n" + kLong + "\r\n<p>b<p>\r\nz\r\n",
                     {ListingVerdict::Accepted, {"<p>a<p>", "<p>b<p>"}, {{"a"}, {"b"}}}},
        OverLongCase{"AsTheLastEntry", "h\r\n<p>a<p>\r\n<p>b<p>\r\n" + kLong + "\r\n",
                     {ListingVerdict::Accepted, {"<p>a<p>", "<p>b<p>"}, {{"a"}, {"b"}}}},
        OverLongCase{"AsTheSecondEntry", "h\r\n<p>a<p>\r\n" + kLong + "\r\n",
                     {ListingVerdict::Accepted, {"<p>a<p>"}, {{"a"}}}},
        OverLongCase{"AsTheFirstEntry", "h\r\n" + kLong + "\r\n<p>a<p>\r\nz\r\n",
                     {ListingVerdict::Refused, {}, {}}},
        OverLongCase{"BlankIsNoEntry", "h\r\n<p>a<p>\r\n" + kLongBlanks + "\r\n<p>b<p>\r\nz\r\n",
                     {ListingVerdict::Accepted, {"<p>a<p>", "<p>b<p>"}, {{"a"}, {"b"}}}},
        OverLongCase{"ExactlyAtTheBound", "h\r\n<p>a<p>\r\n" + std::string(16, 'y') + "\r\nz\r\n",
                     {ListingVerdict::Accepted, {"<p>a<p>", std::string(16, 'y')}, {{"a"}, {}}}}),
    [](const testing::TestParamInfo<OverLongCase>& info) { return std::string(info.param.name); });

TEST(ListingStream, AMegabyteLineAtTheRealBoundIsSkipped) {
  const std::string body = "h\r\n<p>a<p>\r\n<p>" + std::string(1 << 20, 'x') + "\r\n<p>b<p>\r\nz\r\n";
  std::vector<size_t> cuts;
  // Pieces of 1024 bytes make the long line span about a thousand Feeds.
  for (size_t at = 1024; at < body.size(); at += 1024) cuts.push_back(at);
  EXPECT_EQ(Streamed(body, cuts), (Outcome{ListingVerdict::Accepted, {"<p>a<p>", "<p>b<p>"}, {{"a"}, {"b"}}}));
}

TEST(ListingStream, RefusalEndsTheStreamAtTheFirstEntry) {
  ListingStream stream;
  // The refusal is known as soon as the first entry's line ends.
  stream.Feed("h\r\nnot a listing\r\n");
  EXPECT_EQ(stream.Verdict(), ListingVerdict::Refused);
  EXPECT_TRUE(stream.Ended());
  // Bytes fed after a refusal give no entries.
  stream.Feed("<p>a<p>\r\n<p>b<p>\r\n");
  std::string_view entry;
  ListingFields fields;
  EXPECT_FALSE(stream.Next(entry, fields));
}

}  // namespace
}  // namespace varlen
