#pragma once
// A scratch file of the program's own in the system's temporary folder,
// deleted when closed, so nothing is left behind even when the run ends
// early.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace varlen {

class TemporaryFile {
 public:
  virtual ~TemporaryFile() = default;
  // Appends at the end; false when the bytes could not all be written.
  virtual bool Append(std::string_view bytes) = 0;
  // Reads up to `size` bytes from `offset`; false on failure.
  virtual bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) = 0;
};

// The platform's temporary file; null when none could be made.
std::unique_ptr<TemporaryFile> CreateTemporaryFile();

}  // namespace varlen
