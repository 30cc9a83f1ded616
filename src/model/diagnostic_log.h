#pragma once
// The diagnostic log's file: UTF-8 lines, each with the local time, at most
// two files of `limit` bytes (the older renamed ".1"). Writing never stops the
// work: a line that cannot be written is dropped, and a thread that finds
// another one writing leaves its line to that one and goes on.
#include <functional>
#include <mutex>

#include "ports/diagnostics.h"
#include "ports/file_port.h"
#include "text/byte_text.h"

namespace varlen {

class DiagnosticLog final : public DiagnosticSink {
 public:
  using TimeText = std::function<Text()>;
  DiagnosticLog(FilePort& files, Text path, TimeText now = LocalTimeText, size_t limit = 1024 * 1024);
  void Note(std::string_view line) override;
  const Text& Path() const { return path_; }

  // "2026-12-13 06:20:01.123", local time.
  static Text LocalTimeText();

 private:
  void WriteLocked(std::unique_lock<std::mutex>& lock);

  FilePort& files_;
  const Text path_;
  const TimeText now_;
  const size_t limit_;
  std::mutex mutex_;
  Text pending_;         // lines waiting for the writer
  bool writing_ = false;  // a thread is writing them
  bool sized_ = false;    // size_ holds the file's size
  size_t size_ = 0;
};

}  // namespace varlen
