#pragma once
// Progress of the long jobs for the taskbar button: the extraction, the online
// check and the goods check report here, the window's taskbar port shows it.
// Every start, pause, failure and end also goes to the diagnostic log, with
// the time the job took and what `describe` says of it (counts, no names).
// The job begun last that is still going is the one shown; a job that ended on
// a failure stays shown until the next job begins.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ports/taskbar_port.h"
#include "text/byte_text.h"

namespace varlen {

enum class Job { Extraction, Online, Goods };

class JobProgress {
 public:
  // nullptr detaches; the port is then told nothing more.
  void SetPort(TaskbarPort* port);
  // What the diagnostic log says of a job that stopped (called without the lock).
  void SetDescriber(std::function<Text(Job)> describe);

  // The job starts; a total of 0 means its length is not known yet.
  void Begin(Job job, std::uint64_t total = 0);
  // done of total; a total of 0 means the length is not known yet.
  void Advance(Job job, std::uint64_t done, std::uint64_t total);
  // One more of total done.
  void Step(Job job, std::uint64_t total);
  void Pause(Job job);
  void Resume(Job job);
  // The job stopped on a failure: shown in the error state.
  void Fail(Job job);
  void End(Job job);

 private:
  enum class Phase { Idle, Running, Paused, Failed };
  struct Slot {
    Phase phase = Phase::Idle;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t order = 0;  // when it began
  };
  Slot& At(Job job) { return slots_[static_cast<int>(job)]; }
  // Tells the port what the shown job now looks like, when that changed.
  void Show();

  // The diagnostic log's line for the job's event, once the lock is released.
  void Note(Job job, std::string_view event, bool withDuration);

  std::mutex mutex_;
  TaskbarPort* port_ = nullptr;
  std::function<Text(Job)> describe_;
  std::array<std::chrono::steady_clock::time_point, 3> began_{};
  std::array<Slot, 3> slots_{};
  std::uint64_t begun_ = 0;
  TaskbarState shownState_ = TaskbarState::None;
  std::uint64_t shownDone_ = 0, shownTotal_ = 0;
};

}  // namespace varlen
