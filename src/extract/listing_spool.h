#pragma once
// Between a listing's download and the worker that turns it into rows. The
// download never waits for the rows: what the worker has not taken yet waits
// in memory up to a bound, and beyond it in a temporary file (deleted when
// the spool goes), so a long pause of the rows never stalls the transfer into
// its time-out. Bytes come out in the order they went in. One thread writes,
// one reads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "ports/temporary_file.h"
#include "text/byte_text.h"

namespace varlen {

inline constexpr std::size_t kSpoolMemoryBytes = 1u << 20;

enum class SpoolRead {
  Data,   // bytes were taken
  Empty,  // none came within the wait
  End,    // the body ended and every byte was taken
};

class ListingSpool {
 public:
  using FileFactory = std::function<std::unique_ptr<TemporaryFile>()>;
  explicit ListingSpool(std::size_t memoryBytes = kSpoolMemoryBytes,
                        FileFactory openFile = CreateTemporaryFile);

  // Download side: the next bytes of the body. False when the reader has
  // gone or the bytes could not be kept (no temporary file, a full disk):
  // the transfer should stop.
  bool Write(std::string_view bytes);
  // Download side: the body ended, whole or not; `failure` is what ended
  // the download when it failed (out of memory, a fault of the port).
  void Finish(bool complete, std::exception_ptr failure = nullptr);

  // Reader side: replaces `out` with the next bytes in order, waiting up to
  // `wait` for some.
  SpoolRead Read(Bytes& out, std::chrono::milliseconds wait);
  // After End: whether the body came whole (no break, nothing lost), and
  // what made the download fail, if anything did.
  bool Complete() const;
  std::exception_ptr Failure() const;
  // Reader side: nothing more will be read; the bytes held are released and
  // the writer is told to stop.
  void Abandon();

  // Bytes written so far, and how many of them went through the file.
  std::uint64_t Written() const;
  std::uint64_t Spilled() const;

 private:
  SpoolRead TakeLocked(Bytes& out);

  const std::size_t memoryBytes_;
  FileFactory openFile_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool readerWaiting_ = false;
  Bytes memory_;                        // older than anything in the file
  std::unique_ptr<TemporaryFile> file_;
  std::uint64_t fileWritten_ = 0, fileRead_ = 0;
  bool spilling_ = false;               // the file holds bytes not read yet
  std::uint64_t written_ = 0;
  bool finished_ = false, complete_ = false, abandoned_ = false;
  std::exception_ptr failure_;
};

}  // namespace varlen
