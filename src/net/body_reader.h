#pragma once
// Response bodies read as they arrive. The reader hands every chunk to a sink,
// and the sink keeps what its caller needs: the whole body up to a cap, only
// the tail an answer test reads, or (for a listing) one line at a time. A sink
// may stop the transfer; memory then grows with what the sink keeps, not with
// what the server sends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_limits.h"
#include "ports/body_sink.h"
#include "ports/wininet_port.h"

namespace varlen {

// Reads the request's body in chunks of `chunkBytes` (1024 unless a caller
// reads big bodies) into the sink until a read
// yields nothing, a read fails, or the sink refuses.
BodyEnd ReadBody(WinInetPort& net, NetHandle request, BodySink& sink, std::uint32_t chunkBytes = 1024);

// The body's length as its header block announces it (Content-Length);
// empty when it announces none, or the body is chunked. WinINet ends a body
// that a clean close cut short the way it ends a whole one, with a read of
// nothing: only this length tells them apart.
std::optional<std::uint64_t> AnnouncedBodyLength(std::string_view rawHeaders);

// Passes every chunk on, counting the bytes.
class CountingSink final : public BodySink {
 public:
  explicit CountingSink(BodySink& inner) : inner_(inner) {}
  bool Receive(std::string_view chunk) override {
    bytes_ += chunk.size();
    return inner_.Receive(chunk);
  }
  std::uint64_t Received() const { return bytes_; }

 private:
  BodySink& inner_;
  std::uint64_t bytes_ = 0;
};

// A time limit on a whole transfer, counted from its first chunk, so a body
// that trickles in cannot hold a worker for ever (a stall alone is ended by
// the receive time-out).
class TransferClock {
 public:
  explicit TransferClock(std::chrono::steady_clock::duration limit) : limit_(limit) {}
  // False once the limit has passed since the first call.
  bool InTime();

 private:
  std::chrono::steady_clock::duration limit_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The whole body, refused (and released) past `cap` bytes or past the time
// limit.
class WholeBody final : public BodySink {
 public:
  explicit WholeBody(std::size_t cap = kMaxBodyBytes,
                     std::chrono::steady_clock::duration maxTime = kMaxTransferTime)
      : cap_(cap), clock_(maxTime) {}
  bool Receive(std::string_view chunk) override;
  Bytes Take() { return std::move(body_); }

 private:
  Bytes body_;
  std::size_t cap_;
  TransferClock clock_;
};

// Only the last `size` bytes of a body of any length, within the time limit.
class BodyTail final : public BodySink {
 public:
  explicit BodyTail(std::size_t size,
                    std::chrono::steady_clock::duration maxTime = kMaxTransferTime)
      : size_(size), clock_(maxTime) {}
  bool Receive(std::string_view chunk) override;
  const Bytes& Tail() const { return tail_; }

 private:
  Bytes tail_;
  std::size_t size_;
  TransferClock clock_;
};

}  // namespace varlen
