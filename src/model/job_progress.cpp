#include "model/job_progress.h"

#include <cstdio>

#include "ports/diagnostics.h"

namespace varlen {
namespace {

std::string_view JobName(Job job) {
  switch (job) {
    case Job::Extraction: return "extraction";
    case Job::Online: return "online check";
    case Job::Goods: return "goods check";
  }
  return "job";
}

}  // namespace

void JobProgress::SetDescriber(std::function<Text(Job)> describe) {
  std::lock_guard<std::mutex> lock(mutex_);
  describe_ = std::move(describe);
}

void JobProgress::Note(Job job, std::string_view event, bool withDuration) {
  std::function<Text(Job)> describe;
  std::chrono::steady_clock::time_point began;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    describe = describe_;
    began = began_[static_cast<int>(job)];
  }
  Text line(JobName(job));
  line.append(" ").append(event);
  if (withDuration) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " after %.2f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    line += seconds;
  }
  if (describe && withDuration) {
    const Text what = describe(job);
    if (!what.empty()) line.append(": ").append(what);
  }
  Diagnose(line);
}

void JobProgress::SetPort(TaskbarPort* port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
  shownState_ = TaskbarState::None;
  shownDone_ = shownTotal_ = 0;
  Show();
}

void JobProgress::Begin(Job job, std::uint64_t total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new job takes over from an old failure.
    for (Slot& s : slots_)
      if (s.phase == Phase::Failed) s.phase = Phase::Idle;
    At(job) = Slot{Phase::Running, 0, total, ++begun_};
    began_[static_cast<int>(job)] = std::chrono::steady_clock::now();
    Show();
  }
  Note(job, "began", false);
}

void JobProgress::Advance(Job job, std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = At(job);
  if (s.phase == Phase::Idle) return;
  s.done = done;
  s.total = total;
  Show();
}

void JobProgress::Step(Job job, std::uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = At(job);
  if (s.phase == Phase::Idle) return;
  ++s.done;
  s.total = total;
  Show();
}

void JobProgress::Pause(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (At(job).phase == Phase::Running) At(job).phase = Phase::Paused;
  Show();
}

void JobProgress::Resume(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = At(job);
  if (s.phase == Phase::Paused || s.phase == Phase::Failed) s.phase = Phase::Running;
  Show();
}

void JobProgress::Fail(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = At(job);
    if (s.phase == Phase::Idle) return;
    s.phase = Phase::Failed;
    Show();
  }
  Note(job, "failed", true);
}

void JobProgress::End(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (At(job).phase == Phase::Idle) return;
    At(job).phase = Phase::Idle;
    Show();
  }
  Note(job, "ended", true);
}

void JobProgress::Show() {
  const Slot* shown = nullptr;
  for (const Slot& s : slots_)
    if (s.phase != Phase::Idle && (!shown || s.order > shown->order)) shown = &s;
  TaskbarState state = TaskbarState::None;
  std::uint64_t done = 0, total = 0;
  if (shown) {
    done = shown->done;
    total = shown->total;
    switch (shown->phase) {
      case Phase::Running: state = total > 0 ? TaskbarState::Normal : TaskbarState::Indeterminate; break;
      case Phase::Paused: state = TaskbarState::Paused; break;
      case Phase::Failed: state = TaskbarState::Error; break;
      case Phase::Idle: break;
    }
    // A paused or failed bar of unknown length shows full, so its colour is seen.
    if (state != TaskbarState::Normal && state != TaskbarState::Indeterminate && total == 0) done = total = 1;
    if (done > total) done = total;
  }
  if (!port_) return;
  auto hasValue = [](TaskbarState s) {
    return s == TaskbarState::Normal || s == TaskbarState::Paused || s == TaskbarState::Error;
  };
  const bool valued = hasValue(state);
  if (state != shownState_) port_->SetState(state);
  // The button keeps its value across these states; only news is sent.
  if (valued && (!hasValue(shownState_) || done != shownDone_ || total != shownTotal_)) port_->SetValue(done, total);
  shownState_ = state;
  shownDone_ = valued ? done : 0;
  shownTotal_ = valued ? total : 0;
}

}  // namespace varlen
