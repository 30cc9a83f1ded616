#pragma once
// Between a listing's download and the worker that turns it into rows. The
// download never waits for the rows: what the worker has not taken yet waits
// in memory up to a bound, and beyond it in a temporary file (deleted when
// the spool goes), so a long pause of the rows never stalls the transfer into
// its time-out. Bytes come out in the order they went in. One thread writes,
// one reads. A body no listing reaches is cut off at a bound, and the file
// never takes the last of the drive's room.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "context/deployment.h"
#include "ports/temporary_file.h"
#include "text/byte_text.h"

namespace varlen {

// Why the spool itself ended a body it could not keep.
enum class SpoolFault {
  None,
  Unwritable,  // no temporary file could be made, or writing or reading it failed
  DiskLow,     // the file would leave less than the reserve free
  TooLong,     // past the bound on a whole listing
};

enum class SpoolRead {
  Data,   // bytes were taken
  Empty,  // none came within the wait
  End,    // the body ended and every byte was taken
};

class ListingSpool {
 public:
  explicit ListingSpool(ScratchPort& scratch = PlatformScratch(), ListingLimits limits = {});

  // Download side: the next bytes of the body. False when the reader has
  // gone or the bytes could not be kept (see SpoolFault): the transfer
  // should stop.
  bool Write(std::string_view bytes) { return Write(bytes, bytes.size()); }
  // The same for bytes made from `bodyBytes` bytes of the body (the body's
  // entries, cut as they came): the bound on a listing is on the body.
  bool Write(std::string_view bytes, std::uint64_t bodyBytes);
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
  // Whether the spool itself ended the body, and why.
  SpoolFault Fault() const;
  // Reader side: nothing more will be read; the bytes held are released and
  // the writer is told to stop.
  void Abandon();

  // Body bytes written so far, and how many bytes went through the file.
  std::uint64_t Written() const;
  std::uint64_t Spilled() const;

 private:
  SpoolRead TakeLocked(Bytes& out);
  // Whether `size` more bytes may go to the file; records the fault if not.
  bool RoomForLocked(std::size_t size);
  // The body ends broken here, for `fault`.
  void FaultLocked(SpoolFault fault);

  ScratchPort& scratch_;
  const ListingLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool readerWaiting_ = false;
  Bytes memory_;                        // older than anything in the file
  std::unique_ptr<TemporaryFile> file_;
  std::uint64_t fileWritten_ = 0, fileRead_ = 0;
  bool spilling_ = false;               // the file holds bytes not read yet
  std::uint64_t written_ = 0;
  std::uint64_t roomCheckedUpTo_ = 0;   // file bytes the last free-space check allowed
  bool finished_ = false, complete_ = false, abandoned_ = false;
  SpoolFault fault_ = SpoolFault::None;
  std::exception_ptr failure_;
};

}  // namespace varlen
