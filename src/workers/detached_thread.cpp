#include "workers/detached_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace varlen {

void StartDetachedThread(std::function<void()> body) {
  struct Release {
    std::mutex mutex;
    std::condition_variable cv;
    bool detached = false;
  };
  auto release = std::make_shared<Release>();
  std::thread([release, body = std::move(body)] {
    {
      std::unique_lock<std::mutex> lock(release->mutex);
      release->cv.wait(lock, [&] { return release->detached; });
    }
    body();
  }).detach();
  {
    std::lock_guard<std::mutex> lock(release->mutex);
    release->detached = true;
  }
  release->cv.notify_one();
}

}  // namespace varlen
