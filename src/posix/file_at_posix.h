#pragma once
// A file written at its own end and read at any offset, never moving a
// shared file offset: the listing's spool and the kept table's files.
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace varlen {

// Writes all of `bytes` at `end`, which moves past them; false when not all
// could be written.
inline bool WriteAllAt(int fd, std::uint64_t& end, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(end));
    if (n <= 0) return false;
    end += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

inline bool ReadSomeAt(int fd, std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) {
  const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return false;
  read = static_cast<std::size_t>(n);
  return true;
}

}  // namespace varlen
