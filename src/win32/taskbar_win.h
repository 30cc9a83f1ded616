#pragma once
// The taskbar button's progress bar (ITaskbarList3, Windows 7 and later; on
// older systems nothing is shown). Workers report from any thread; the window
// thread applies the latest report, after Explorer announced the button.
#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <mutex>

#include "ports/taskbar_port.h"

namespace varlen {

class TaskbarProgressWin final : public TaskbarPort {
 public:
  TaskbarProgressWin() = default;
  ~TaskbarProgressWin() override;
  TaskbarProgressWin(const TaskbarProgressWin&) = delete;
  TaskbarProgressWin& operator=(const TaskbarProgressWin&) = delete;

  // On the window thread, once the window exists.
  void Attach(HWND hwnd);
  void Detach();
  // The window's messages for the button; true when the message was used.
  bool HandleMessage(UINT msg);

  void SetState(TaskbarState state) override;
  void SetValue(std::uint64_t done, std::uint64_t total) override;

 private:
  void Post();
  void Apply();

  std::atomic<HWND> hwnd_{nullptr};
  UINT buttonCreated_ = 0;
  ITaskbarList3* list_ = nullptr;
  bool comReady_ = false;
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  TaskbarState state_ = TaskbarState::None;
  std::uint64_t done_ = 0, total_ = 0;
};

}  // namespace varlen
