#pragma once
// Progress of the long jobs for the taskbar button: the extraction, the online
// check and the goods check report here, the window's taskbar port shows it.
// The job begun last that is still going is the one shown; a job that ended on
// a failure stays shown until the next job begins.
#include <array>
#include <cstdint>
#include <mutex>

#include "ports/taskbar_port.h"

namespace varlen {

enum class Job { Extraction, Online, Goods };

class JobProgress {
 public:
  // nullptr detaches; the port is then told nothing more.
  void SetPort(TaskbarPort* port);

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

  std::mutex mutex_;
  TaskbarPort* port_ = nullptr;
  std::array<Slot, 3> slots_{};
  std::uint64_t begun_ = 0;
  TaskbarState shownState_ = TaskbarState::None;
  std::uint64_t shownDone_ = 0, shownTotal_ = 0;
};

}  // namespace varlen
