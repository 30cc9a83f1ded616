#include "workers/workers.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "workers/detached_thread.h"

namespace varlen {
namespace {

struct WorkerState {
  std::mutex mutex;
  std::condition_variable cv;
  int suspendCount = 0;
  bool terminated = false;
  bool waiting = false;  // blocked in a checkpoint
  // Suspended or terminated, set with them under the mutex: a checkpoint
  // that finds it clear goes on without the lock (a fast run passes one a
  // line).
  std::atomic<bool> held{false};
  void Changed() { held.store(suspendCount > 0 || terminated, std::memory_order_release); }
};

class ThreadContext final : public WorkerContext {
 public:
  ThreadContext(std::shared_ptr<WorkerState> state, std::uint32_t parameter, WorkerHandle self)
      : state_(std::move(state)), parameter_(parameter), self_(self) {}

  bool Checkpoint() override {
    if (!state_->held.load(std::memory_order_acquire)) return true;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->waiting = true;
    state_->cv.wait(lock, [&] { return state_->suspendCount <= 0 || state_->terminated; });
    state_->waiting = false;
    return !state_->terminated;
  }

  bool Sleep(std::chrono::milliseconds duration) override {
    {
      std::unique_lock<std::mutex> lock(state_->mutex);
      if (state_->cv.wait_for(lock, duration, [&] { return state_->terminated; })) return false;
    }
    return Checkpoint();
  }

  std::uint32_t Parameter() const override { return parameter_; }
  WorkerHandle Self() const override { return self_; }

 private:
  std::shared_ptr<WorkerState> state_;
  std::uint32_t parameter_;
  WorkerHandle self_;
};

}  // namespace

struct Workers::Impl {
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::map<WorkerHandle, std::shared_ptr<WorkerState>> live;
  WorkerHandle next = 1;
  ThreadStarter start;  // empty: StartDetachedThread

  std::shared_ptr<WorkerState> Find(WorkerHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = live.find(handle);
    return it == live.end() ? nullptr : it->second;
  }
};

Workers::Workers() : impl_(std::make_shared<Impl>()) {}

// Running threads keep the registry alive through their own reference.
Workers::~Workers() = default;

bool IsOutOfMemory(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

WorkerHandle Workers::StartWorker(WorkerRoutine routine, std::uint32_t parameter) {
  WorkerHandle handle = 0;
  ThreadStarter start;
  try {
    auto state = std::make_shared<WorkerState>();
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      handle = impl_->next++;
      if (impl_->next == 0) impl_->next = 1;
      impl_->live.emplace(handle, state);
      start = impl_->start;
    }
    if (!start) start = StartDetachedThread;
    start([impl = impl_, state, routine = std::move(routine), parameter, handle] {
      ThreadContext context(state, parameter, handle);
      // The last resort: a job's own failure result is its routine's business,
      // but nothing that escapes a routine ends the program.
      RunJob([&] {
        if (context.Checkpoint()) routine(context);
      }, [](std::exception_ptr) {});
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->live.erase(handle);
      impl->ended.notify_all();
    });
  } catch (...) {  // no thread, or no memory for one
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->live.erase(handle);
    return 0;
  }
  return handle;
}

void Workers::SuspendWorker(WorkerHandle handle) {
  if (auto state = impl_->Find(handle)) {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->suspendCount;
    state->Changed();
  }
}

void Workers::ResumeWorker(WorkerHandle handle) {
  if (auto state = impl_->Find(handle)) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->suspendCount > 0) --state->suspendCount;
      state->Changed();
    }
    state->cv.notify_all();
  }
}

void Workers::TerminateWorker(WorkerHandle handle) {
  if (auto state = impl_->Find(handle)) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->terminated = true;
      state->Changed();
    }
    state->cv.notify_all();
  }
}

bool Workers::WaitForWorker(WorkerHandle handle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->ended.wait_for(lock, timeout, [&] { return impl_->live.count(handle) == 0; });
}

bool Workers::IsSuspended(WorkerHandle handle) const {
  if (auto state = impl_->Find(handle)) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->suspendCount > 0 && !state->terminated;
  }
  return false;
}

bool Workers::IsGoingOn(WorkerHandle handle) const {
  if (auto state = impl_->Find(handle)) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->suspendCount == 0 && !state->terminated;
  }
  return false;
}

bool Workers::IsWaitingAtCheckpoint(WorkerHandle handle) const {
  if (auto state = impl_->Find(handle)) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->waiting;
  }
  return false;
}

void Workers::SetThreadStarter(ThreadStarter start) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->start = std::move(start);
}

int Workers::RunningCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(impl_->live.size());
}

}  // namespace varlen

namespace varlen {

bool Workers::TerminateAllAndWait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  for (auto& [handle, state] : impl_->live) {
    {
      std::lock_guard<std::mutex> stateLock(state->mutex);
      state->terminated = true;
      state->Changed();
    }
    state->cv.notify_all();
  }
  return impl_->ended.wait_for(lock, timeout, [&] { return impl_->live.empty(); });
}

}  // namespace varlen
