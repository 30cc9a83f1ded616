#include "extract/listing_spool.h"

namespace varlen {
namespace {
// How much of the file one read takes.
constexpr std::size_t kFileReadBytes = 256 * 1024;
}  // namespace

ListingSpool::ListingSpool(std::size_t memoryBytes, FileFactory openFile)
    : memoryBytes_(memoryBytes), openFile_(std::move(openFile)) {}

bool ListingSpool::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (abandoned_ || finished_) return false;
  if (!spilling_ && memory_.size() + bytes.size() <= memoryBytes_) {
    memory_.append(bytes);
  } else {
    if (!file_) file_ = openFile_ ? openFile_() : nullptr;
    if (!file_ || !file_->Append(bytes)) {
      // What came before stays readable; the body ends broken here.
      finished_ = true;
      complete_ = false;
      arrived_.notify_one();
      return false;
    }
    fileWritten_ += bytes.size();
    spilling_ = true;
  }
  written_ += bytes.size();
  if (readerWaiting_) arrived_.notify_one();
  return true;
}

void ListingSpool::Finish(bool complete, std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  complete_ = complete && !failure;
  failure_ = std::move(failure);
  arrived_.notify_one();
}

SpoolRead ListingSpool::TakeLocked(Bytes& out) {
  out.clear();
  if (!memory_.empty()) {
    out.swap(memory_);  // the two buffers trade places: no copy, no allocation
    return SpoolRead::Data;
  }
  if (spilling_) {
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFileReadBytes, fileWritten_ - fileRead_)));
    std::size_t read = 0;
    if (!file_->ReadAt(fileRead_, out.data(), out.size(), read) || read == 0) {
      out.clear();
      spilling_ = false;
      finished_ = true;
      complete_ = false;
      return SpoolRead::End;
    }
    out.resize(read);
    fileRead_ += read;
    if (fileRead_ == fileWritten_) spilling_ = false;  // new bytes go to memory again
    return SpoolRead::Data;
  }
  return finished_ ? SpoolRead::End : SpoolRead::Empty;
}

SpoolRead ListingSpool::Read(Bytes& out, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  SpoolRead result = TakeLocked(out);
  if (result != SpoolRead::Empty) return result;
  readerWaiting_ = true;
  arrived_.wait_for(lock, wait, [&] { return !memory_.empty() || spilling_ || finished_; });
  readerWaiting_ = false;
  return TakeLocked(out);
}

std::exception_ptr ListingSpool::Failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

bool ListingSpool::Complete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_ && complete_;
}

void ListingSpool::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  Bytes().swap(memory_);
  file_.reset();
  spilling_ = false;
}

std::uint64_t ListingSpool::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::uint64_t ListingSpool::Spilled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileWritten_;
}

}  // namespace varlen
