#pragma once
// Cooperative worker threads. A routine runs on a detached thread of its own
// and calls its context's checkpoint at safe points: the checkpoint blocks while
// the worker is suspended and tells the routine to end once it was terminated.
// Nothing is suspended or killed from outside, so no lock is ever left held.
// Calls on handle 0 or on an ended worker do nothing.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace varlen {

using WorkerHandle = std::uint32_t;  // 0: no worker

class WorkerContext {
 public:
  virtual ~WorkerContext() = default;
  // Blocks while suspended; false once the worker was terminated.
  virtual bool Checkpoint() = 0;
  // Sleeps, then passes a checkpoint; false (at once) when terminated.
  virtual bool Sleep(std::chrono::milliseconds duration) = 0;
  virtual std::uint32_t Parameter() const = 0;
  virtual WorkerHandle Self() const = 0;
};

using WorkerRoutine = std::function<void(WorkerContext&)>;

// Runs one job's body. Whatever escapes it (no memory, a failing port) ends
// that job with its failure result instead of ending the program; a failure
// result that fails in turn is dropped.
template <class Body, class Failure>
void RunJob(Body&& body, Failure&& failure) noexcept {
  try {
    body();
  } catch (...) {
    try {
      failure(std::current_exception());
    } catch (...) {
    }
  }
}

// Whether a job failed for want of memory (std::bad_alloc, std::length_error).
bool IsOutOfMemory(std::exception_ptr failure);

class Workers {
 public:
  Workers();
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts the routine at once on a new thread; 0 when the thread could not be made.
  WorkerHandle StartWorker(WorkerRoutine routine, std::uint32_t parameter = 0);
  // Suspensions are counted: two suspends need two resumes.
  void SuspendWorker(WorkerHandle handle);
  void ResumeWorker(WorkerHandle handle);
  // Makes the routine end at its next checkpoint (or sleep), suspended or not.
  void TerminateWorker(WorkerHandle handle);

  // For tests and shutdown: whether the worker has ended, waiting up to `timeout`.
  bool WaitForWorker(WorkerHandle handle, std::chrono::milliseconds timeout);
  // Whether the worker exists and is blocked or about to block in a checkpoint.
  bool IsSuspended(WorkerHandle handle) const;
  // Whether the worker exists and is neither suspended nor terminated: work
  // done on its behalf by other threads may go on.
  bool IsGoingOn(WorkerHandle handle) const;
  // For tests: whether the worker is blocked in a checkpoint right now, so a
  // test knows it has done all it could before the pause.
  bool IsWaitingAtCheckpoint(WorkerHandle handle) const;
  // For tests: how threads are made (StartDetachedThread unless set). A
  // starter that throws makes StartWorker return 0, as a system out of
  // threads does.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  void SetThreadStarter(ThreadStarter start);
  // Number of workers still running.
  int RunningCount() const;
  // Terminates every worker and waits until all have ended; false on time-out.
  bool TerminateAllAndWait(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace varlen
