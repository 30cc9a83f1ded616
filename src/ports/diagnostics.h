#pragma once
// The diagnostic log: what failed and why, one line an event, for whoever
// helps the user. One sink for the process, set by the program at start;
// without one a note goes nowhere. A note never holds a seller name or a
// cookie: callers pass only hosts, paths, counts and error numbers.
#include <atomic>
#include <string_view>

namespace varlen {

class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  // Never blocks for long and never fails the caller: a line it cannot
  // write is dropped.
  virtual void Note(std::string_view line) = 0;
};

inline std::atomic<DiagnosticSink*>& DiagnosticSinkSlot() {
  static std::atomic<DiagnosticSink*> slot{nullptr};
  return slot;
}
// nullptr detaches.
inline void SetDiagnosticSink(DiagnosticSink* sink) { DiagnosticSinkSlot().store(sink); }
inline void Diagnose(std::string_view line) {
  if (DiagnosticSink* sink = DiagnosticSinkSlot().load()) sink->Note(line);
}

}  // namespace varlen
