#include "extract/listing_spool.h"

namespace varlen {
namespace {
// How much of the file one read takes.
constexpr std::size_t kFileReadBytes = 256 * 1024;
// How much the file may grow between two asks for the drive's free room.
constexpr std::uint64_t kRoomCheckBytes = 16u << 20;
}  // namespace

ListingSpool::ListingSpool(ScratchPort& scratch, ListingLimits limits) : scratch_(scratch), limits_(limits) {}

void ListingSpool::FaultLocked(SpoolFault fault) {
  // What came before stays readable; the body ends broken here.
  finished_ = true;
  complete_ = false;
  fault_ = fault;
  arrived_.notify_one();
}

bool ListingSpool::RoomForLocked(std::size_t size) {
  if (fileWritten_ + size <= roomCheckedUpTo_) return true;
  // Asked again before the file grows past the room known: it keeps the
  // reserve free until the next ask. A drive that cannot tell is trusted.
  const std::optional<std::uint64_t> free = scratch_.FreeBytes();
  const std::uint64_t step = std::max<std::uint64_t>(kRoomCheckBytes, size);
  if (free && *free < limits_.reserveBytes + step) {
    FaultLocked(SpoolFault::DiskLow);
    return false;
  }
  roomCheckedUpTo_ = fileWritten_ + step;
  return true;
}

bool ListingSpool::Write(std::string_view bytes, std::uint64_t bodyBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (abandoned_ || finished_) return false;
  if (written_ + bodyBytes > limits_.maxBytes) {
    FaultLocked(SpoolFault::TooLong);
    return false;
  }
  if (bytes.empty()) {
    // Body bytes that made no entry yet: only counted.
  } else if (!spilling_ && memory_.size() + bytes.size() <= limits_.memoryBytes) {
    memory_.append(bytes);
  } else {
    if (!RoomForLocked(bytes.size())) return false;
    if (!file_) file_ = scratch_.NewFile();
    if (!file_ || !file_->Append(bytes)) {
      FaultLocked(SpoolFault::Unwritable);
      return false;
    }
    fileWritten_ += bytes.size();
    spilling_ = true;
  }
  written_ += bodyBytes;
  if (readerWaiting_ && !bytes.empty()) arrived_.notify_one();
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
      // The file lost what it was given: nothing after it can be trusted.
      out.clear();
      spilling_ = false;
      if (fault_ == SpoolFault::None) fault_ = SpoolFault::Unwritable;
      finished_ = true;  // the writer stops at its next bytes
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

SpoolFault ListingSpool::Fault() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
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
