#pragma once
// The user-interface side of the long-lived workers: the globals through which
// they are reached, the header clicks that start, pause and resume the two
// checkers, and the "停止提取" / "继续提取" buttons.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "model/job_progress.h"
#include "model/shop_table.h"
#include "model/table_journal.h"
#include "model/window_state.h"
#include "ports/kept_files.h"
#include "workers/workers.h"

namespace varlen {

// Jobs the close waits for: the exports, which write a file the user chose,
// the undos and the rule deletions.
// A job holds a ticket from before its thread starts to its end.
class JobsToFinish {
 public:
  using Ticket = std::shared_ptr<void>;
  // The job counts until the last copy of its ticket is gone.
  Ticket Enter();
  // True once none is running, waiting up to `timeout`.
  bool WaitForAll(std::chrono::milliseconds timeout) const;

 private:
  struct Count {
    std::mutex mutex;
    std::condition_variable none;
    int running = 0;
  };
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

// A restored extraction that had not ended, waiting for "继续提取": the run
// as the saved table knew it, and its listing's kept copy.
struct PausedRun {
  SavedRun run;
  std::shared_ptr<KeptFile> listing;
};

struct WorkerGlobals {
  std::atomic<WorkerHandle> ExtractionThread{0};
  std::atomic<int> ExtractionRunning{0};
  // Raised by every "开始提取": a worker whose run is no longer the current
  // one writes nothing. The generation and ExtractionRunning change under
  // extractionMutex, and workers test them under it right before each row
  // and status they write, so nothing of a stopped or replaced run lands
  // after the press.
  std::atomic<unsigned> ExtractionGeneration{0};
  // Counts the presses of "停止提取", raised under extractionMutex: a row
  // whose seller was looked up before a press is looked up again before it
  // is written, as the log may have grown while the run stood still.
  std::atomic<unsigned> ExtractionStops{0};
  std::mutex extractionMutex;
  // Under extractionMutex: taken by the next "开始提取" or "继续提取".
  std::optional<PausedRun> Paused;
  std::atomic<WorkerHandle> OnlineCheckerThread{0};
  std::atomic<WorkerHandle> GoodsCheckerThread{0};
  std::atomic<int> ChecksInFlight{0};
  std::atomic<int> OnlineCount{0};
  // "删除该天" threads that have not ended: until one has written its counter
  // boxes, an undo would see its deletion without them.
  std::atomic<int> DeletionsRunning{0};
  // Presses of "撤销删除" not yet done, and the worker doing them: a
  // deletion, a check or the close given meanwhile waits for it.
  std::atomic<int> UndosAsked{0};
  JobsToFinish Undos;
  // "删除离线", "删有商品" and "删有消保" not yet done (each on a worker, so
  // the window is drawn meanwhile): the commands after one wait for it.
  JobsToFinish Rules;
  // The long jobs' progress, shown on the taskbar button.
  JobProgress Progress;
  // Exports still writing.
  JobsToFinish Exports;
  // Held around raising OnlineCount and writing it to 编辑框3, so the box
  // ends showing the last count, never an older one.
  std::mutex onlineCountMutex;
  // Wakes the online checker's dispatcher when a check ends or the table changes.
  std::mutex dispatchMutex;
  std::condition_variable dispatchWake;
  void WakeDispatcher() {
    { std::lock_guard<std::mutex> lock(dispatchMutex); }
    dispatchWake.notify_all();
  }
};

// The six deletion items, disabled while the online checker runs, and with
// them "撤销删除".
void DisableDeletionItems(WindowState& state);  // 删除选中, 删有消保, 删除该天, 删有商品, 删除离线, 清空所有
void EnableDeletionItems(WindowState& state);   // 清空所有, 删除选中, 删有消保, 删除该天, 删有商品, 删除离线

class WorkerControl {
 public:
  WorkerControl(ShopTable& table, WindowState& state, Workers& workers, WorkerGlobals& globals);

  // The routines the header clicks start.
  void SetCheckerRoutines(WorkerRoutine onlineChecker, WorkerRoutine goodsChecker);

  void OnHeaderClicked(int column);
  void StopExtraction();      // "停止提取"
  void ContinueExtraction();  // "继续提取"
  // First step of the window's destruction.
  void TerminateExtraction();

  // A checker pausing itself: its state box reads "线程已挂起" exactly while it
  // is paused, so the next header click always resumes it. Blocks until
  // resumed; false when terminated meanwhile.
  bool PauseSelf(WorkerContext& self, Box stateBox, Text statusText);
  // A checker at its end puts its state box back to idle, in step with clicks.
  void MarkCheckerIdle(Box stateBox);
  // A deletion ends a paused online run and puts 编辑框1 back to idle; a run
  // the user resumed meanwhile goes on untouched.
  void ResetPausedOnlineChecker();

 private:
  // One checker's header: its state box, thread, routine and status texts.
  struct Checker {
    Box stateBox;
    std::atomic<WorkerHandle>& thread;
    const WorkerRoutine& routine;
    const char* runningText;
    const char* pausedText;
    bool holdsDeletionItems;  // the online checker greys the deletion items
    Job job;
  };
  void ClickChecker(const Checker& checker);

  ShopTable& table_;
  WindowState& state_;
  Workers& workers_;
  WorkerGlobals& globals_;
  WorkerRoutine onlineChecker_;
  WorkerRoutine goodsChecker_;
  // Serialises state-box transitions between clicks and self-pauses.
  std::mutex transitions_;
};

}  // namespace varlen
