#pragma once
// Scratch files as a test wants them: files that fail or fill, a drive with
// the room the test says.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ports/temporary_file.h"

namespace varlen::testing_support {

// A file that takes `room` bytes, then fails as a full disk does; `alive`
// counts the files not yet closed.
class SmallFile final : public TemporaryFile {
 public:
  explicit SmallFile(size_t room, int* alive = nullptr) : room_(room), alive_(alive) {
    if (alive_) ++*alive_;
  }
  ~SmallFile() override {
    if (alive_) --*alive_;
  }
  SmallFile(const SmallFile&) = delete;
  SmallFile& operator=(const SmallFile&) = delete;
  bool Append(std::string_view bytes) override {
    if (data_.size() + bytes.size() > room_) return false;
    data_ += bytes;
    return true;
  }
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) override {
    read = std::min<size_t>(size, data_.size() - offset);
    data_.copy(buffer, read, offset);
    return true;
  }

 private:
  std::string data_;
  size_t room_;
  int* alive_;
};

class FakeScratch final : public ScratchPort {
 public:
  std::unique_ptr<TemporaryFile> NewFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_;
    return make ? make() : nullptr;
  }
  std::optional<std::uint64_t> FreeBytes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
    return free_;
  }
  void SetFree(std::optional<std::uint64_t> free) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = free;
  }
  int Made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  int Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  // Makes the files (the platform's unless set; empty: none can be made).
  // Set before the spool uses it.
  std::function<std::unique_ptr<TemporaryFile>()> make = CreateTemporaryFile;

 private:
  std::mutex mutex_;
  std::optional<std::uint64_t> free_;
  int made_ = 0, asked_ = 0;
};

}  // namespace varlen::testing_support
