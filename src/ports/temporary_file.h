#pragma once
// A scratch file of the program's own in the system's temporary folder,
// deleted when closed, so nothing is left behind even when the run ends
// early.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
// Bytes this user may still write on the drive of the temporary folder;
// empty when that cannot be asked.
std::optional<std::uint64_t> TemporaryFolderFreeBytes();

// Where what does not fit in memory waits: scratch files, and the room left
// for them. A port, so tests can make files fail and drives fill.
class ScratchPort {
 public:
  virtual ~ScratchPort() = default;
  // A new scratch file; null when none could be made.
  virtual std::unique_ptr<TemporaryFile> NewFile() = 0;
  // Bytes still free for scratch files; empty when not known.
  virtual std::optional<std::uint64_t> FreeBytes() = 0;
};

// The platform's: CreateTemporaryFile and TemporaryFolderFreeBytes.
ScratchPort& PlatformScratch();

}  // namespace varlen
