#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/row_search.h"

namespace varlen {
namespace {

struct MatchCase {
  const char* name;
  std::string seller, shopName, text;
  bool expected;
  friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }
};

class RowMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(RowMatchTest, SellerOrShopNameContainsTheText) {
  const MatchCase& c = GetParam();
  ShopRow cells;
  cells[ColSeq] = "1";
  cells[ColSeller] = c.seller;
  cells[ColShopName] = c.shopName;
  cells[ColShopUrl] = "http://shop.example/abc";
  const PackedCells packed(cells);
  EXPECT_EQ(RowMatchesFind(ShopRowView(packed), c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowMatchTest,
    testing::Values(
        MatchCase{"SellerPart", "tb_shop88", "", "shop8", true},
        MatchCase{"ShopNamePart", "x", "小王的店", "王的", true},
        MatchCase{"AsciiCaseIgnored", "TB_Shop88", "", "tb_sHOP", true},
        MatchCase{"ChineseExactly", "掌柜abc", "", "掌柜ABC", true},
        MatchCase{"OtherColumnsNotSearched", "x", "y", "example", false},
        MatchCase{"SeqNotSearched", "x", "y", "1", false},
        MatchCase{"EmptyTextFindsNothing", "abc", "def", "", false},
        MatchCase{"Missing", "abc", "def", "xyz", false},
        // 丂 is 81 41: its trail byte is no "A", in either case.
        MatchCase{"TrailByteIsNoLetter", "\x81\x41", "", "A", false},
        MatchCase{"TrailByteIsNoLowerLetter", "\x81\x41", "", "a", false},
        // 81 61 is another character than 81 41, though 61 is 41's lower case.
        MatchCase{"DoubleByteNeverFolded", "\x81\x41", "", "\x81\x61", false},
        MatchCase{"DoubleByteItself", "z\x81\x41z", "", "\x81\x41", true},
        // 中柜 is D6 D0 B9 F1: D0 B9 straddles two characters.
        MatchCase{"NoMatchAcrossCharacters", "\xD6\xD0\xB9\xF1", "", "\xD0\xB9", false},
        MatchCase{"DigitsAndChinese", "王小二2024", "", "二20", true}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

void Fill(ShopTable& t, std::initializer_list<const char*> sellers) {
  for (const char* s : sellers) {
    const int r = t.AppendRow();
    t.SetCell(r, ColSeller, s);
  }
}

TEST(FindMatchingRow, GoesOnFromTheRowGivenAndWrapsRoundBothWays) {
  ShopTable t;
  Fill(t, {"ab", "x", "AB2", "y", "ab3"});
  struct Step {
    int from;
    bool forward;
    int expected;
  };
  for (const Step& s : {Step{-1, true, 0}, Step{0, true, 2}, Step{2, true, 4}, Step{4, true, 0},
                        Step{-1, false, 4}, Step{4, false, 2}, Step{0, false, 4}, Step{1, false, 0},
                        Step{7, true, 0}})
    EXPECT_EQ(FindMatchingRow(t, "ab", s.from, s.forward), s.expected) << s.from << (s.forward ? " F3" : " Shift+F3");
  // The only match is found again from itself, and nothing is no row.
  EXPECT_EQ(FindMatchingRow(t, "y", 3, true), 3);
  EXPECT_EQ(FindMatchingRow(t, "y", 3, false), 3);
  EXPECT_EQ(FindMatchingRow(t, "zz", 0, true), -1);
  EXPECT_EQ(FindMatchingRow(ShopTable(), "ab", -1, true), -1);
}

// Rows appended by a worker while the user searches: each search sees whole
// rows, and finds the one it looks for once it is there.
TEST(FindMatchingRow, SearchesWhileRowsAreAppended) {
  ShopTable t;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i)
      t.AppendFilledRow([&](int, ShopRow& cells) { cells[ColSeller] = i == 2999 ? "last" : "seller" + DecimalText(i); });
    done = true;
  });
  int searches = 0;
  while (!done) {
    const int found = FindMatchingRow(t, "LAST", -1, true);
    EXPECT_TRUE(found == -1 || found == 2999) << found;
    ++searches;
  }
  worker.join();
  EXPECT_GT(searches, 0);
  EXPECT_EQ(FindMatchingRow(t, "LAST", -1, true), 2999);
  EXPECT_EQ(FindMatchingRow(t, "seller12", 2999, true), 12);
}

}  // namespace
}  // namespace varlen
