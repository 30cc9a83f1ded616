#pragma once
// The taskbar button's progress as the core tells it (ITaskbarList3 on
// Windows 7 and later, a recorder in tests).
#include <cstdint>

namespace varlen {

enum class TaskbarState { None, Indeterminate, Normal, Paused, Error };

class TaskbarPort {
 public:
  virtual ~TaskbarPort() = default;
  // Called from any thread, in order.
  virtual void SetState(TaskbarState state) = 0;
  virtual void SetValue(std::uint64_t done, std::uint64_t total) = 0;
};

}  // namespace varlen
