// Deletions kept for undo cost their rows once: clearing a big table and
// putting it back twenty times over, or pruning it twenty times and undoing
// every step, moves its rows and never copies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app_fixture.h"
#include "commands/row_deletion.h"
#include "counting_new.h"

namespace varlen {
namespace {

using namespace testing_support;

constexpr int kRows = 10000;
constexpr int kSteps = 20;

TEST(UndoMemory, TwentyDeletionsAndUndosOfABigTableHoldItsRowsOnce) {
  FakePorts fakes;
  Application app(fakes.ports);
  const long long empty = liveBytes.load();
  for (int i = 0; i < kRows; ++i)
    app.Table().AppendFilledRow([&](int index, ShopRow& row) {
      row[ColSeq] = DecimalText(index + 1);
      row[ColSeller] = "seller" + std::to_string(i);
      row[ColOpenDate] = "2024-5-" + std::to_string(1 + i % kSteps);
      row[ColProtection] = "否";
      row[ColShopUrl] = "http://shop" + std::to_string(i) + ".example.com/";
    });
  const long long table = liveBytes.load() - empty;
  peakBytes = liveBytes.load();

  for (int k = 0; k < kSteps; ++k) {
    app.RunMenuCommand(MenuItem::ClearAll);
    UndoAndWait(app);
  }
  ASSERT_EQ(app.Table().RowCount(), kRows);
  const long long afterClears = peakBytes.load() - empty;

  for (int k = 0; k < kSteps; ++k)
    DeleteMatchingRows(app.Shared(), ColOpenDate, "2024-5-" + std::to_string(1 + k));
  ASSERT_EQ(app.Table().RowCount(), 0);
  ASSERT_EQ(app.Table().UndoSteps(), kSteps);
  const long long allDeleted = liveBytes.load() - empty;
  for (int k = 0; k < kSteps; ++k) UndoAndWait(app);
  ASSERT_EQ(app.Table().RowCount(), kRows);
  EXPECT_EQ(app.Table().GetCell(kRows - 1, ColSeller), "seller" + std::to_string(kRows - 1));
  const long long peak = peakBytes.load() - empty;

  std::printf("%d rows: table %lld KiB; peak over %d clears and undos %lld KiB; all deleted and kept %lld KiB; "
              "peak over %d prunings and undos %lld KiB\n",
              kRows, table / 1024, kSteps, afterClears / 1024, allDeleted / 1024, kSteps, peak / 1024);
  // A copy of the rows' cells alone would be more than half the table again.
  EXPECT_LT(afterClears, table + table / 4);
  EXPECT_LT(allDeleted, table + table / 4);
  EXPECT_LT(peak, table + table / 2);
}

}  // namespace
}  // namespace varlen
