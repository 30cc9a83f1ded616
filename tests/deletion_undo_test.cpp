// "撤销删除": every deletion command put back, one step at a time, with the
// cells, marks, order, numbers and counter boxes it had.
#include <future>
#include <thread>

#include "app_fixture.h"
#include "commands/row_deletion.h"
#include "net/presence.h"
#include "workers/detached_thread.h"

namespace varlen {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// What a deletion changes and its undo must give back.
struct Seen {
  std::vector<Strings> rows;  // every cell of every row
  std::string collected, online;
  bool onlineLabel = false;
  int selected = -1;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* os) {
    for (const Strings& row : s.rows) {
      for (const std::string& cell : row) *os << cell << "|";
      *os << "\n";
    }
    *os << "编辑框7 '" << s.collected << "' 编辑框3 '" << s.online << "' 标签3 " << s.onlineLabel
        << " selected " << s.selected;
  }
};

class UndoTest : public AppTest {
 protected:
  // Rows of every column's vocabulary, marks included (copies after the
  // first differ in a date and a goods state); 编辑框7 and 编辑框3 as the
  // extraction and a finished online check left them.
  void FillShops(int copies = 1) {
    for (int k = 0; k < copies; ++k) {
      const std::string n = std::to_string(k);
      AddRows({{{ColShopName, "店" + n}, {ColSeller, "a" + n}, {ColOpenDate, "2024-5-8"}, {ColOnline, "在线"},
                {ColProtection, "否"}, {ColShopUrl, "http://x/a" + n}, {ColContact, "已联系"},
                {ColGoods, k == 0 ? "有" : "无"}},
               {{ColSeller, "b" + n}, {ColOpenDate, "2024-5-9"}, {ColOnline, "离线"}, {ColProtection, "是"},
                {ColShopUrl, "http://x/b" + n}, {ColGoods, "无"}},
               {{ColSeller, "c" + n}, {ColOpenDate, "2024-5-" + std::to_string(8 + k)}, {ColProtection, "否"},
                {ColShopUrl, "http://x/c" + n}, {ColContact, "已导出"}, {ColGoods, "有"}},
               {{ColSeller, "d" + n}, {ColOpenDate, "2024-5-10"}, {ColOnline, "在线"}, {ColProtection, "是"},
                {ColShopUrl, "http://x/d" + n}},
               {{ColSeller, "e" + n}, {ColOpenDate, "2024-5-9"}, {ColOnline, "离线"}, {ColProtection, "否"},
                {ColShopUrl, "http://x/e" + n}, {ColContact, "已联系"}, {ColGoods, "未识别"}}});
    }
    app.State().SetText(Box::编辑框7, DecimalText(app.Table().RowCount()));
    app.State().SetText(Box::编辑框3, DecimalText(2 * copies));
    app.State().SetOnlineLabelVisible(true);
  }
  Seen Look() {
    Seen s;
    for (int r = 0; r < app.Table().RowCount(); ++r) {
      Strings row;
      for (int c = 0; c < kColumnCount; ++c) row.push_back(app.Table().GetCell(r, c));
      s.rows.push_back(row);
    }
    s.collected = app.State().GetText(Box::编辑框7);
    s.online = app.State().GetText(Box::编辑框3);
    s.onlineLabel = app.State().IsOnlineLabelVisible();
    s.selected = app.Table().SelectedRow();
    return s;
  }
  // Runs a deletion command and waits for its thread, if it has one.
  void Delete(MenuItem item) {
    app.RunMenuCommand(item);
    ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; }));
  }
  bool UndoOffered() { return app.IsMenuItemEnabled(MenuItem::UndoDeletion); }
};

struct UndoCase {
  const char* name;
  MenuItem item;
  int select;           // the row selected before the deletion, or -1
  Strings sellersLeft;  // what the deletion leaves
  friend void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }
};

class UndoEachDeletionTest : public UndoTest, public testing::WithParamInterface<UndoCase> {};

TEST_P(UndoEachDeletionTest, PutsBackWhatItRemoved) {
  FillShops();
  app.Table().SelectRow(GetParam().select);
  const Seen before = Look();
  EXPECT_FALSE(UndoOffered());
  Delete(GetParam().item);
  ASSERT_EQ(Column(ColSeller), GetParam().sellersLeft);
  EXPECT_TRUE(UndoOffered());
  UndoAndWait(app);
  EXPECT_EQ(Look(), before);
  EXPECT_FALSE(UndoOffered());
  // Nothing more to undo: nothing changes.
  UndoAndWait(app);
  EXPECT_EQ(Look(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoEachDeletionTest,
    testing::Values(UndoCase{"DeleteSelected", MenuItem::DeleteSelected, 2, {"a0", "b0", "d0", "e0"}},
                    UndoCase{"DeleteDay", MenuItem::DeleteDay, 0, {"b0", "d0", "e0"}},
                    UndoCase{"DeleteWithGoods", MenuItem::DeleteWithGoods, 3, {"b0", "d0", "e0"}},
                    UndoCase{"DeleteProtected", MenuItem::DeleteProtected, -1, {"a0", "c0", "e0"}},
                    UndoCase{"DeleteOffline", MenuItem::DeleteOffline, 1, {"a0", "c0", "d0"}},
                    UndoCase{"ClearAll", MenuItem::ClearAll, 4, {}}),
    [](const testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });

// Six deletions of every kind, one after another, undone one by one: each
// undo gives back the table and boxes as they were before its deletion.
TEST_F(UndoTest, RepeatedUndoGoesBackOneDeletionAtATime) {
  FillShops(3);
  struct Step {
    MenuItem item;
    int select;
  };
  const Step steps[] = {{MenuItem::DeleteOffline, -1},   {MenuItem::DeleteSelected, 1},
                        {MenuItem::DeleteProtected, -1}, {MenuItem::DeleteDay, 2},
                        {MenuItem::DeleteWithGoods, -1}, {MenuItem::ClearAll, -1}};
  std::vector<Seen> before;
  for (const Step& s : steps) {
    if (s.select >= 0) app.Table().SelectRow(s.select);
    before.push_back(Look());
    // The undo writes the true count, also where "删除选中" left the box as it was.
    before.back().collected = DecimalText(static_cast<int>(before.back().rows.size()));
    Delete(s.item);
    ASSERT_LT(app.Table().RowCount(), static_cast<int>(before.back().rows.size()));
  }
  EXPECT_EQ(app.Table().UndoSteps(), 6);
  for (int k = 5; k >= 0; --k) {
    ASSERT_TRUE(UndoOffered()) << k;
    UndoAndWait(app);
    Seen now = Look();
    now.selected = before[k].selected;  // the selection follows its row, not the undo
    EXPECT_EQ(now, before[k]) << "undo back to before step " << k;
  }
  EXPECT_FALSE(UndoOffered());
}

// Rows an extraction appends after a deletion stay after the rows put back,
// numbered on from them.
TEST_F(UndoTest, RowsAppendedSinceStayAfterTheRowsPutBack) {
  FillShops();
  Delete(MenuItem::DeleteOffline);
  app.Table().AppendFilledRow([](int index, ShopRow& row) {
    row[ColSeq] = DecimalText(index + 1);
    row[ColSeller] = "new";
  });
  UndoAndWait(app);
  EXPECT_EQ(Column(ColSeller), (Strings{"a0", "b0", "c0", "d0", "e0", "new"}));
  EXPECT_EQ(Column(ColSeq), (Strings{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "6");
}

// At least the last twenty deletions come back, newest first.
TEST_F(UndoTest, TheLastTwentyDeletionsCanBeUndone) {
  for (int i = 0; i < 25; ++i) AddRows({{{ColSeller, "s" + std::to_string(i)}}});
  for (int i = 0; i < 25; ++i) {
    app.Table().SelectRow(0);
    Delete(MenuItem::DeleteSelected);
  }
  for (int k = 0; k < 20; ++k) UndoAndWait(app);
  EXPECT_FALSE(UndoOffered());
  Strings expected;
  for (int i = 5; i < 25; ++i) expected.push_back("s" + std::to_string(i));
  EXPECT_EQ(Column(ColSeller), expected);
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "20");
}

// A deletion that removed nothing is no step: the undo goes to the one before.
TEST_F(UndoTest, DeletionsThatRemovedNothingAreNoStep) {
  FillShops();
  Delete(MenuItem::DeleteOffline);
  Delete(MenuItem::DeleteOffline);
  Delete(MenuItem::DeleteSelected);  // nothing selected
  EXPECT_EQ(app.Table().UndoSteps(), 1);
  UndoAndWait(app);
  EXPECT_EQ(Column(ColSeller), (Strings{"a0", "b0", "c0", "d0", "e0"}));
}

TEST_F(UndoTest, ANewExtractionClearsTheHistory) {
  ServeListing(ListingBody({{"s1", "2024-5-9", "否", "http://x/1"}, {"s2", "2024-5-9", "否", "http://x/2"}}));
  RunExtraction();
  app.Table().SelectRow(0);
  Delete(MenuItem::DeleteSelected);
  EXPECT_TRUE(UndoOffered());
  RunExtraction();
  EXPECT_EQ(app.Table().UndoSteps(), 0);
  EXPECT_FALSE(UndoOffered());
  UndoAndWait(app);
  EXPECT_EQ(Column(ColSeller), (Strings{"s1", "s2"}));
}

// Undo is off while the online check runs, as the deletions are; during a
// pause it abandons the run, as a rule deletion does, and the next click
// starts a new one from the first row.
TEST_F(UndoTest, OffWhileTheOnlineCheckRunsAndEndsAPausedRun) {
  fakes.web.fallback = [this](const std::string&) -> Bytes {
    gate.Wait();
    return "GIF89a-no";
  };
  for (const char* s : {"s0", "s1", "s2", "s3", "s4"}) AddRows({{{ColSeller, s}}});
  app.Table().SelectRow(0);
  Delete(MenuItem::DeleteSelected);
  const Seen deleted = Look();
  app.OnHeaderClicked(ColOnline);
  EXPECT_FALSE(UndoOffered());  // running from the click on, before the checker greys the items
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 4; }));
  EXPECT_FALSE(app.State().IsMenuEnabled(MenuItem::UndoDeletion));
  EXPECT_FALSE(UndoOffered());
  UndoAndWait(app);
  EXPECT_EQ(Look(), deleted);

  app.OnHeaderClicked(ColOnline);  // paused
  const WorkerHandle paused = app.Globals().OnlineCheckerThread;
  EXPECT_TRUE(UndoOffered());
  UndoAndWait(app);
  EXPECT_EQ(Column(ColSeller), (Strings{"s0", "s1", "s2", "s3", "s4"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框1), "");
  EXPECT_TRUE(app.Threads().WaitForWorker(paused, 10s));
  app.OnHeaderClicked(ColOnline);  // a new run: every row is launched again
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 9; }));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0 && app.Globals().ChecksInFlight == 0; }));
  EXPECT_FALSE(UndoOffered());  // nothing left to undo
}

// "撤销删除" runs on a worker. Its worker is held here before it begins, as a
// million rows would hold it, while the user goes on.
class UndoUnderWayTest : public UndoTest {
 protected:
  // Workers started from now on wait for `held`.
  void HoldWorkers() {
    app.Threads().SetThreadStarter([this](std::function<void()> body) {
      StartDetachedThread([this, body = std::move(body)] {
        held.Wait();
        body();
      });
    });
  }
  ~UndoUnderWayTest() override { held.Open(); }
  // Runs `press` on a thread of its own, as the window's thread would, and
  // tells whether it ended while the undo was still held.
  bool EndsBeforeTheUndo(const std::function<void()>& press) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread window([&] {
      press();
      done.set_value();
    });
    const bool before = ended.wait_for(300ms) == std::future_status::ready;
    held.Open();
    window.join();
    return before;
  }
  // `item` given with its worker held, then the close: the rows the close
  // leaves, once it is sure it waited.
  int RowsAtTheCloseWhileHeld(MenuItem item) {
    HoldWorkers();
    app.RunMenuCommand(item);
    int rowsAtClose = -1;
    EXPECT_FALSE(EndsBeforeTheUndo([&] {
      app.ShutDownMainWindow();
      rowsAtClose = app.Table().RowCount();
    }));
    return rowsAtClose;
  }
  Gate held;
};

// Pressed twice before the first undo began: two steps come back, newest first.
TEST_F(UndoUnderWayTest, EveryPressUndoesOneStepInOrder) {
  FillShops();
  const Seen before = Look();
  Delete(MenuItem::DeleteWithGoods);
  Delete(MenuItem::DeleteOffline);
  HoldWorkers();
  app.RunMenuCommand(MenuItem::UndoDeletion);
  app.RunMenuCommand(MenuItem::UndoDeletion);
  EXPECT_EQ(Column(ColSeller), (Strings{"d0"}));  // nothing back yet
  held.Open();
  ASSERT_TRUE(app.Globals().Undos.WaitForAll(10s));
  EXPECT_EQ(Look(), before);
  EXPECT_FALSE(UndoOffered());
}

// A deletion given while the undo runs comes after it, as the user gave them:
// it deletes among the rows put back, and is the next step to undo.
TEST_F(UndoUnderWayTest, ADeletionGivenMeanwhileComesAfterIt) {
  FillShops();
  const Seen before = Look();
  Delete(MenuItem::DeleteWithGoods);  // a0 and c0 go
  HoldWorkers();
  app.RunMenuCommand(MenuItem::UndoDeletion);
  EXPECT_FALSE(EndsBeforeTheUndo([&] { app.RunMenuCommand(MenuItem::DeleteOffline); }));
  ASSERT_TRUE(app.Globals().Rules.WaitForAll(10s));
  EXPECT_EQ(Column(ColSeller), (Strings{"a0", "c0", "d0"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "3");
  UndoAndWait(app);
  EXPECT_EQ(Look(), before);
}

// The close waits for the undo: the table kept is the one the window showed last.
TEST_F(UndoUnderWayTest, TheCloseWaitsForIt) {
  FillShops();
  Delete(MenuItem::DeleteOffline);
  EXPECT_EQ(RowsAtTheCloseWhileHeld(MenuItem::UndoDeletion), 5);
}

// "删除离线", "删有商品" and "删有消保" run on a worker as well, so a million
// rows do not hold the window's thread. What is given meanwhile (another
// rule, an undo, the close) comes after them, in the order given.
TEST_F(UndoUnderWayTest, ARuleRunsOnAWorkerAndWhatFollowsComesAfterIt) {
  FillShops();
  const Seen before = Look();
  HoldWorkers();
  app.RunMenuCommand(MenuItem::DeleteWithGoods);
  EXPECT_EQ(Look(), before);  // the window's thread is back before the rows go
  EXPECT_FALSE(EndsBeforeTheUndo([&] { app.RunMenuCommand(MenuItem::DeleteOffline); }));
  ASSERT_TRUE(app.Globals().Rules.WaitForAll(10s));
  EXPECT_EQ(Column(ColSeller), (Strings{"d0"}));
  EXPECT_EQ(Column(ColSeq), (Strings{"1"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框7), "1");
  UndoAndWait(app);  // the later rule first
  EXPECT_EQ(Column(ColSeller), (Strings{"b0", "d0", "e0"}));
  UndoAndWait(app);
  EXPECT_EQ(Look(), before);
}

TEST_F(UndoUnderWayTest, TheCloseWaitsForARule) {
  FillShops();
  EXPECT_EQ(RowsAtTheCloseWhileHeld(MenuItem::DeleteProtected), 3);
}

thread_local bool tTestThread = false;

// "删除该天" writes its counter boxes after its deletion, on its own thread:
// until they are written the undo waits, so they never overwrite its own.
TEST_F(UndoTest, WaitsUntilTheDayDeletionHasWrittenItsBoxes) {
  tTestThread = true;
  FillShops();
  const Seen before = Look();
  app.Table().SelectRow(0);  // 2024-5-8: rows a0 (online) and c0
  std::atomic<bool> held{false};
  const int token = app.Table().RowsChanged().Subscribe([&] {
    if (tTestThread || held.exchange(true)) return;
    gate.Wait();  // the deletion thread, between its deletion and its boxes
  });
  app.RunMenuCommand(MenuItem::DeleteDay);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  EXPECT_EQ(app.Table().UndoSteps(), 1);
  EXPECT_FALSE(UndoOffered());
  UndoAndWait(app);
  EXPECT_EQ(app.Table().RowCount(), 3);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return UndoOffered(); }));
  app.Table().RowsChanged().Unsubscribe(token);
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "1");
  UndoAndWait(app);
  Seen expected = before;
  expected.selected = 0;
  EXPECT_EQ(Look(), expected);
}

// A result computed for a row that was deleted meanwhile lands on it and
// comes back with it: here a presence answer for a row deleted while the
// check was paused.
TEST_F(UndoTest, AResultForADeletedRowComesBackWithIt) {
  fakes.web.fallback = [this](const std::string&) -> Bytes {
    gate.Wait();
    return "GIF89a" + std::string(OnlineSignature);
  };
  for (const char* s : {"s0", "s1", "s2"}) AddRows({{{ColSeller, s}}});
  app.OnHeaderClicked(ColOnline);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 3; }));
  app.OnHeaderClicked(ColOnline);  // paused: the three checks go on
  app.Table().SelectRow(2);
  app.RunMenuCommand(MenuItem::DeleteSelected);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return app.Globals().ChecksInFlight == 0; }));
  EXPECT_EQ(Column(ColOnline), (Strings{"在线", "在线"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "2");
  UndoAndWait(app);
  EXPECT_EQ(Column(ColOnline), (Strings{"在线", "在线", "在线"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框3), "3");
}

// The goods check goes on past the rows it judged; rows an undo puts back
// above them are judged too.
TEST_F(UndoTest, GoodsCheckJudgesRowsPutBackAboveItsPlace) {
  fakes.web.fallback = [&](const std::string&) {
    gate.Wait();
    return Bytes(77000, 'a');
  };
  AddRows({{{ColShopUrl, "http://" + kSim + "/a"}, {ColOnline, "离线"}},
           {{ColShopUrl, "http://" + kSim + "/b"}},
           {{ColShopUrl, "http://" + kSim + "/c"}}});
  Delete(MenuItem::DeleteOffline);
  app.OnHeaderClicked(ColGoods);
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  gate.Release(1);  // /b judged
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));  // /c in flight
  UndoAndWait(app);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return app.Threads().RunningCount() == 0; }));
  EXPECT_EQ(Column(ColGoods), (Strings{"无", "无", "无"}));
  EXPECT_EQ(app.State().GetText(Box::编辑框9), "");
}

}  // namespace
}  // namespace varlen
