#include "app/window_placement.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace varlen {
namespace {

using testing_support::FakeShell;

// A 1920 x 1040 primary work area (taskbar below) and a second screen to its right.
const ScreenRect kPrimary{0, 0, 1920, 1040};
const ScreenRect kRight{1920, 0, 3200, 1024};
const std::vector<ScreenRect> kTwo{kPrimary, kRight};
const std::vector<ScreenRect> kOne{kPrimary};
constexpr int kMinW = 821, kMinH = 437;

struct FitCase {
  const char* name;
  ScreenRect wanted;
  std::vector<ScreenRect> areas;
  ScreenRect fitted;
  friend void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }
};

class FitTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitTest, LandsWhollyOnAScreen) {
  const FitCase& c = GetParam();
  EXPECT_EQ(FitOnScreens(c.wanted, c.areas, kMinW, kMinH), c.fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitTest,
    testing::Values(
        FitCase{"InsideStaysPut", {100, 80, 1000, 600}, kTwo, {100, 80, 1000, 600}},
        FitCase{"OnTheSecondScreenStaysPut", {2000, 100, 2900, 700}, kTwo, {2000, 100, 2900, 700}},
        // The second screen was removed: the window comes to the primary one, size kept.
        FitCase{"SecondScreenGone", {2000, 100, 2900, 700}, kOne, {1020, 100, 1920, 700}},
        FitCase{"FarAwayBelowLeft", {-5000, 9000, -4100, 9600}, kTwo, {0, 440, 900, 1040}},
        FitCase{"NearerTheSecondScreen", {5000, -3000, 5900, -2400}, kTwo, {2300, 0, 3200, 600}},
        // Straddling two screens: onto the one it covers most.
        FitCase{"StraddlingGoesToTheLargerPart", {1700, 100, 2600, 700}, kTwo, {1920, 100, 2820, 700}},
        FitCase{"TitleBarAboveTheScreen", {300, -200, 1200, 400}, kOne, {300, 0, 1200, 600}},
        FitCase{"LargerThanTheScreenShrinks", {-50, -50, 2500, 1500}, kOne, {0, 0, 1920, 1040}},
        FitCase{"NeverBelowTheDefaultSize", {10, 10, 300, 200}, kOne, {10, 10, 10 + kMinW, 10 + kMinH}},
        FitCase{"ScreenSmallerThanTheDefault", {50, 50, 900, 500}, {{0, 0, 800, 400}}, {0, 0, kMinW, kMinH}},
        FitCase{"NoScreenKnown", {50, 60, 900, 500}, {}, {50, 60, 900, 500}}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(PlacementText, RoundTripsAndRejectsDamagedValues) {
  const WindowPlacement p{{-1200, 30, -379, 467}, true};
  EXPECT_EQ(PlacementText(p), "-1200,30,821,437,1");
  EXPECT_EQ(ParsePlacement(PlacementText(p)), p);
  EXPECT_EQ(ParsePlacement("100,80,821,437,0"), (WindowPlacement{{100, 80, 921, 517}, false}));
  for (const char* bad : {"", "1,2,3,4", "1,2,3,4,0,", "1,2,0,4,0", "1,2,3,-4,0", "1,2,3,4,2", "a,2,3,4,0",
                          " 1,2,3,4,0", "1,2,3,4,0 ", "99999999999,0,800,400,0", "0,0,2000000,400,0"})
    EXPECT_EQ(ParsePlacement(bad), std::nullopt) << bad;
}

TEST(PlacementStore, SavedUnderTheProgramsKeyAndLoadedBack) {
  FakeShell shell;
  EXPECT_EQ(LoadPlacement(shell), std::nullopt);
  SavePlacement(shell, {{10, 20, 1410, 920}, false});
  EXPECT_EQ(shell.registry.at("Software\\Varlen|WindowPlacement"), "10,20,1400,900,0");
  EXPECT_EQ(LoadPlacement(shell), (WindowPlacement{{10, 20, 1410, 920}, false}));
}

}  // namespace
}  // namespace varlen
