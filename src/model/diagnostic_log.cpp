#include "model/diagnostic_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace varlen {
namespace {

// Lines waiting beyond this while the disk is slow are dropped.
constexpr size_t kMaxPending = 256 * 1024;

}  // namespace

DiagnosticLog::DiagnosticLog(FilePort& files, Text path, TimeText now, size_t limit)
    : files_(files), path_(std::move(path)), now_(std::move(now)), limit_(limit) {}

Text DiagnosticLog::LocalTimeText() {
  static std::mutex clockMutex;  // std::localtime shares one buffer
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (const std::tm* t = std::localtime(&seconds)) local = *t;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return text;
}

void DiagnosticLog::Note(std::string_view line) {
  try {
    Text entry = now_();
    entry.append(" ").append(line).append("\r\n");
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_.size() + entry.size() > kMaxPending) return;
    pending_ += entry;
    if (!writing_) WriteLocked(lock);
  } catch (...) {
    // No memory for a line: it is dropped, the work goes on.
  }
}

void DiagnosticLog::WriteLocked(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (!pending_.empty()) {
    Text batch;
    batch.swap(pending_);
    lock.unlock();
    if (!sized_) {
      Bytes existing;
      size_ = files_.ReadFile(path_, existing) == FileRead::Read ? existing.size() : 0;
      sized_ = true;
    }
    if (size_ > 0 && size_ + batch.size() > limit_) {
      // The full file becomes the older one; what it held before goes.
      Bytes full;
      if (files_.ReadFile(path_, full) == FileRead::Read && files_.ReplaceWholeFile(path_ + ".1", full) &&
          files_.WriteWholeFile(path_, ""))
        size_ = 0;
    }
    if (files_.AppendToFile(path_, batch)) size_ += batch.size();
    lock.lock();
  }
  writing_ = false;
}

}  // namespace varlen
