/*
 * Tests the Application's start-up, close and shell-facing behaviour over fake ports. Each test
 * builds an Application on a FakePorts set, drives it with the calls the window would make
 * (InitMainWindow, menu and focus handlers, ShutDownMainWindow), then reads back the window state
 * and what the fakes recorded: files, shell openings and registry entries. Two parameterised
 * suites cover the update notice taken from the start-up page and a close where any of its three
 * steps may throw. ShellThatMayThrow wraps the fake shell so that registry writes can throw on
 * demand.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "app/application.h"
#include "extract/config_page.h"
#include "fakes.h"

namespace varlen {
namespace {

using testing_support::FakePorts;

// The fakes are declared before the Application, so they are built first and destroyed last, and
// the ports it holds outlive it.
class ApplicationTest : public testing::Test {
 protected:
  FakePorts fakes;
  Application app{fakes.ports};
};

TEST_F(ApplicationTest, StartUpFillsColumnsDateBatchAndLog) {
  // A name already in the contact log, so IsSellerKnown below shows that start-up read the log.
  fakes.files.files[std::string(ContactLogFile)] = "abc";
  // A start-up page without the update markers, so no notice is expected.
  fakes.configPage.page = "xmingurlming";
  app.InitMainWindow();
  const auto columns = app.Table().Columns();
  ASSERT_EQ(columns.size(), 9u);
  const std::pair<const char*, int> expected[] = {
      {"序号", 40},     {"店铺名称", 120}, {"旺旺名称", 120}, {"开店日期", 80},  {"是否在线", 60},
      {"是否消保", 60}, {"店铺网址", 182}, {"联系/导出", 70}, {"有无商品", 60}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(columns[i].title, expected[i].first);
    EXPECT_EQ(columns[i].width, expected[i].second);
  }
  EXPECT_EQ(app.Table().RowCount(), 0);
  EXPECT_EQ(app.State().GetText(Box::编辑框8), "2024-5-7");
  EXPECT_EQ(app.State().GetText(Box::编辑框6), "1");
  EXPECT_EQ(app.BatchCount(), 1);
  EXPECT_EQ(fakes.configPage.fetchedUrl, Deployment().configEndpoint);
  EXPECT_FALSE(app.State().IsUpdateNoticeShown());
  EXPECT_TRUE(app.Log().IsSellerKnown("abc"));
  for (Box b : {Box::标签5, Box::编辑框7, Box::编辑框3}) EXPECT_EQ(app.State().GetText(b), "");
  EXPECT_FALSE(app.State().IsOnlineLabelVisible());
}

TEST_F(ApplicationTest, EarlyDaysOfAMonthPrefillTheTrueDate) {
  // A day early in the month must still give a real date: from 2024-3-1 the box gets 2024-2-27, a
  // day in the month before.
  fakes.clock.today = {2024, 3, 1};
  app.InitMainWindow();
  EXPECT_EQ(app.State().GetText(Box::编辑框8), "2024-2-27");
}

// One start-up page, the notice and link it should yield, and whether a press on the notice opens
// that link.
struct UpdateCase {
  const char* name;
  std::string page;
  bool shown;
  std::string link;
  bool opens;  // a press on the notice reaches the browser
  friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateNoticeTest : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateNoticeTest, FromTheStartUpPage) {
  FakePorts fakes;
  fakes.configPage.page = GetParam().page;
  Application app(fakes.ports);
  app.InitMainWindow();
  EXPECT_EQ(app.State().IsUpdateNoticeShown(), GetParam().shown);
  EXPECT_EQ(app.State().UpdateLink(), GetParam().link);
  app.OpenUpdateLink();
  if (GetParam().opens)
    EXPECT_EQ(fakes.shell.opened, std::vector<std::string>{GetParam().link});
  else
    EXPECT_TRUE(fakes.shell.opened.empty());
}

// The link sits between two lowercase "kkkkkk" markers. With one marker the notice shows without a
// link, uppercase markers are not matched, and a zero byte ends the page before the markers. A
// file: link is shown but never opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateNoticeTest,
    testing::Values(
        UpdateCase{"WithLink", "minguming kkkkkkhttp://dl/kkkkkk", true, "http://dl/", true},
        UpdateCase{"OneMarker", "kkkkkk only", true, "", false},
        UpdateCase{"None", "ming u ming", false, "", false},
        UpdateCase{"Unreachable", "", false, "", false},
        UpdateCase{"UpperCase", "KKKKKKhttp://x/KKKKKK", false, "", false},
        UpdateCase{"AfterZeroByte", std::string("a\0kkkkkkx", 9), false, "", false},
        UpdateCase{"NotWeb", "kkkkkkfile:///c:/x.exekkkkkk", true, "file:///c:/x.exe", false}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Only http and https addresses reach the shell, with the scheme matched in any case. Empty text,
// a bare program, a file address, a path and "httpx" are all dropped.
TEST_F(ApplicationTest, OnlyWebAddressesReachTheShell) {
  app.OpenInBrowser("http://shop.example/1");
  app.OpenInBrowser("HTTPS://shop.example/2");
  app.OpenInBrowser("");
  app.OpenInBrowser("calc.exe");
  app.OpenInBrowser("file:///C:/Windows/notepad.exe");
  app.OpenInBrowser("C:\\wangwang.txt");
  app.OpenInBrowser("httpx://a");
  EXPECT_EQ(fakes.shell.opened,
            (std::vector<std::string>{"http://shop.example/1", "HTTPS://shop.example/2"}));
}

TEST_F(ApplicationTest, HelpPageIsAPlainHttpRootAddress) {
  app.OpenHelpPage();
  ASSERT_EQ(fakes.shell.opened.size(), 1u);
  EXPECT_TRUE(fakes.shell.opened[0].starts_with("http://"));
  EXPECT_TRUE(fakes.shell.opened[0].ends_with("/"));
  // Three slashes are the two after "http:" and the closing one, so the address is a host root
  // with no path.
  EXPECT_EQ(std::count(fakes.shell.opened[0].begin(), fakes.shell.opened[0].end(), '/'), 3);
}

// Leading zeros are stripped. Text that is no number empties the box, and the batch count becomes
// 0.
TEST_F(ApplicationTest, BatchBoxLosingFocusIsNormalised) {
  app.State().SetText(Box::编辑框6, "0012");
  app.NormaliseBatchBox();
  EXPECT_EQ(app.State().GetText(Box::编辑框6), "12");
  app.State().SetText(Box::编辑框6, "-");
  app.NormaliseBatchBox();
  EXPECT_EQ(app.State().GetText(Box::编辑框6), "");
  EXPECT_EQ(app.BatchCount(), 0);
}

// A failed contact-log write cannot go unnoticed: one message box a run, the
// title marked while writes fail; the status line keeps its own texts.
TEST_F(ApplicationTest, UnwritableContactLogAsksForOneAlertAndMarksTheTitle) {
  app.InitMainWindow();
  app.State().SetText(Box::标签5, "正在提取中……");
  // The first failed write raises one alert and adds a title suffix, while the status box keeps
  // the text set above.
  fakes.files.unwritable = true;
  app.Log().AppendToContactLog("abc");
  WindowView v = app.State().Snapshot();
  EXPECT_EQ(v.contactLogAlerts, 1);
  EXPECT_EQ(WindowTitle("Varlen ", v), "Varlen （联系记录未保存）");
  EXPECT_EQ(v.boxes[static_cast<int>(Box::标签5)], "正在提取中……");
  // Once writes succeed the mark goes, and the file holds "abcdef": the name whose write failed
  // was kept and written along with the next.
  fakes.files.unwritable = false;
  app.Log().AppendToContactLog("def");
  v = app.State().Snapshot();
  EXPECT_EQ(WindowTitle("Varlen ", v), "Varlen ");
  EXPECT_EQ(fakes.files.Get(std::string(ContactLogFile)), "abcdef");
  fakes.files.unwritable = true;
  app.Log().AppendToContactLog("ghi");  // failing again: marked, no second box
  v = app.State().Snapshot();
  EXPECT_TRUE(v.contactLogUnsaved);
  EXPECT_EQ(v.contactLogAlerts, 1);
}

// Unknown is not empty: the log that could not be read is said so, and the
// close appends this run's names to what the file held.
TEST_F(ApplicationTest, UnreadableContactLogAtStartUpIsShownAndLosesNothingAtClose) {
  fakes.files.files[std::string(ContactLogFile)] = "old1old2";
  // The file has content but cannot be read, so the status shows it as unreadable rather than
  // treating the log as empty.
  fakes.files.unreadable = true;
  app.InitMainWindow();
  EXPECT_EQ(app.State().GetText(Box::标签5), kContactLogUnreadable);
  app.Log().AppendToContactLog("new1");
  // Readable again before the close, so the close can add this run's names to the old content.
  fakes.files.unreadable = false;
  app.ShutDownMainWindow();
  EXPECT_EQ(fakes.files.Get(std::string(ContactLogFile)), "old1old2new1");
}

// The registry as the fakes keep it, or failing with a throw.
class ShellThatMayThrow final : public ShellPort {
 public:
  // Forwards every call to the wrapped fake shell. Only WriteUserRegistryString can throw, and
  // only while `fails` is set.
  explicit ShellThatMayThrow(ShellPort& inner) : inner_(inner) {}
  void OpenAddress(std::string_view address) override { inner_.OpenAddress(address); }
  Text ReadUserRegistryString(std::string_view key, std::string_view value) override {
    return inner_.ReadUserRegistryString(key, value);
  }
  bool WriteUserRegistryString(std::string_view key, std::string_view value, std::string_view text) override {
    if (fails) throw std::runtime_error("registry gone");
    return inner_.WriteUserRegistryString(key, value, text);
  }
  void StartProgram(std::string_view program, std::string_view parameters) override {
    inner_.StartProgram(program, parameters);
  }
  bool fails = false;

 private:
  ShellPort& inner_;
};

struct CloseCase {
  const char* name;
  bool registryThrows, logThrows, placementThrows;
  friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class CloseTest : public testing::TestWithParam<CloseCase> {
 protected:
  FakePorts fakes;
  ShellThatMayThrow shell{fakes.shell};
  // The wrapper takes the shell's place, and every other port is the plain fake.
  Ports ports{fakes.files, fakes.clock, shell, fakes.webHttp, fakes.configPage, fakes.web, fakes.saveDialog};
  Application app{ports};
};

// Each step of the close is done whatever became of the others: a step that
// throws skips none after it, and the contacts go before the placement.
TEST_P(CloseTest, AStepThatThrowsSkipsNoOther) {
  const CloseCase& c = GetParam();
  const std::string log(ContactLogFile), placementKey = std::string(kSettingsKey) + "|" + std::string(kPlacementValue);
  const WindowPlacement placement{{10, 20, 850, 470}, false};
  // A write that fails leaves "abc" waiting, so the close has a contact-log step of its own to
  // perform.
  fakes.files.unwritable = true;
  app.Log().AppendToContactLog("abc");  // waits for the close
  fakes.files.unwritable = false;
  shell.fails = c.registryThrows;
  // The hook throws when the close comes to append to the contact log.
  if (c.logThrows) fakes.files.beforeAppend = [] { throw std::runtime_error("disk gone"); };
  // The placement callback may throw std::bad_alloc before any placement exists to store.
  app.ShutDownMainWindow([&] {
    if (c.placementThrows) throw std::bad_alloc();
    return placement;
  });
  // When the append throws, the file is expected to read as "<missing>"; otherwise it holds the
  // waiting name.
  EXPECT_EQ(fakes.files.Get(log), c.logThrows ? "<missing>" : "abc");
  // The placement is stored under "key|value" only when neither the callback nor the registry
  // write threw; otherwise the entry reads empty.
  const bool placementKept = !c.registryThrows && !c.placementThrows;
  EXPECT_EQ(fakes.shell.registry[placementKey], placementKept ? PlacementText(placement) : "");
}

// No step throwing, each step throwing alone, and all three throwing together.
INSTANTIATE_TEST_SUITE_P(Steps, CloseTest,
                         testing::Values(CloseCase{"NothingThrows", false, false, false},
                                         CloseCase{"RegistryThrows", true, false, false},
                                         CloseCase{"PlacementThrows", false, false, true},
                                         CloseCase{"ContactLogThrows", false, true, false},
                                         CloseCase{"EveryStepThrows", true, true, true}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varlen
