#pragma once
// Where a response body goes as it arrives, and how its reading ended: what
// an HTTP port and its callers agree on (net/body_reader.h reads into it).
#include <string_view>

namespace varlen {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next chunk of the body, in order, never empty; false stops the
  // transfer and refuses the body.
  virtual bool Receive(std::string_view chunk) = 0;
};

// How a body's reading ended.
enum class BodyEnd {
  NoAnswer,  // no connection, the request not sent, or an error status
  Complete,  // a read yielded nothing, and the body had the length announced (when checked)
  Broken,    // a read failed (time-out, reset), or the body came short: the sink holds what came before
  Refused,   // the sink stopped the transfer
};

// Whether the sink holds an answer: all of it, or what came before a break.
inline bool HasAnswer(BodyEnd end) { return end == BodyEnd::Complete || end == BodyEnd::Broken; }

}  // namespace varlen
