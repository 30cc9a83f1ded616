#pragma once
// The application object: owns the models, the worker globals and the ports,
// runs start-up and shutdown, and offers every handler of the window as a
// method. The Win32 shell turns events into these calls and draws the models.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "app/window_placement.h"
#include "commands/table_restore.h"
#include "context/context.h"
#include "workers/worker_control.h"
#include "workers/workers.h"

namespace varlen {

struct ColumnSpec {
  const char* title;
  int width;
};
// The nine columns in their order, as created at start-up.
inline constexpr ColumnSpec kStartupColumns[kColumnCount] = {
    {"序号", 40},     {"店铺名称", 120}, {"旺旺名称", 120}, {"开店日期", 80},  {"是否在线", 60},
    {"是否消保", 60}, {"店铺网址", 182}, {"联系/导出", 70}, {"有无商品", 60},
};

inline constexpr std::string_view kContactLogUnreadable = "联系记录无法读取 C:\\wangwang.txt";
// How long the close waits for running exports: long enough for a big export
// to end, short enough for a logoff that will not wait for ever.
inline constexpr std::chrono::milliseconds kExportWaitAtClose{5000};

class Application {
 public:
  explicit Application(Ports ports, Deployment deployment = {}, ContactLogLookup lookup = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  ShopTable& Table() { return table_; }
  ContactLog& Log() { return log_; }
  WindowState& State() { return state_; }
  Workers& Threads() { return workers_; }
  WorkerGlobals& Globals() { return globals_; }
  WorkerControl& Control() { return control_; }
  Ports& Platform() { return ports_; }
  JobProgress& Progress() { return globals_.Progress; }
  const Deployment& Settings() const { return deployment_; }
  // All of the above, as the workers and commands are given it.
  Context& Shared() { return context_; }

  // Start-up: columns, date prefill, configuration page and update notice,
  // batch count "1", then the contact log.
  void InitMainWindow();
  // The close's work, each step done whatever became of the ones before (one
  // that throws never skips the next): the extraction worker is ended, running
  // exports and an undo get up to kExportWaitAtClose to finish, what the
  // contact log could not write yet is appended, and last the window's
  // placement is kept.
  void ShutDownMainWindow(const std::function<WindowPlacement()>& placement = nullptr);

  // Handlers of the window's events.
  void StartExtraction();
  void ChatWithSellers();
  void RunMenuCommand(MenuItem item);
  // Whether the popup menu offers the item now.
  bool IsMenuItemEnabled(MenuItem item) const;
  void OnHeaderClicked(int column);
  void StopExtraction() { control_.StopExtraction(); }
  // "继续提取": a stopped run goes on, or a restored one that had not ended.
  void ContinueExtraction();
  void OpenHelpPage();
  void OpenUpdateLink();
  // The start-up question about the table the last run left: 是 or 否.
  void AnswerRestoreQuestion(bool restore);
  // "恢复上次表格".
  void RestoreLastTable();
  TableKeeper& Keeper() { return keeper_; }
  // The batch box lost the focus.
  void NormaliseBatchBox();
  int BatchCount() const;

  // The slow worker's pause after every downloaded page.
  std::chrono::milliseconds SlowPause() const { return slowPause_; }
  void SetSlowPause(std::chrono::milliseconds pause) { slowPause_ = pause; }

  void OpenInBrowser(std::string_view address) { context_.OpenInBrowser(address); }

 private:
  // Brings `saved` (read from the journal `name` in `reading`) back, and
  // notes how long it took.
  void Restore(const Text& name, SavedTableState saved, std::chrono::steady_clock::duration reading,
               const RestoreVerdicts* judged = nullptr);

  // The window's commands wait for a running "撤销删除" or rule deletion
  // (each on a worker) to end.
  void WaitForUndos();
  void WaitForRules() const;

  Ports ports_;
  Deployment deployment_;
  ShopTable table_;
  WindowState state_;
  ContactLog log_;
  Workers workers_;
  WorkerGlobals globals_;
  WorkerControl control_;
  std::chrono::milliseconds slowPause_{1000};
  TableKeeper keeper_;
  // The earlier table the start-up question is about, read while asking.
  std::mutex offeredMutex_;
  std::optional<TableKeeper::Earlier> offered_;
  RestoreVerdicts offeredVerdicts_;  // its rows judged while asking
  std::atomic<bool> restoring_{false};
  Context context_;  // after everything it names
};

}  // namespace varlen
