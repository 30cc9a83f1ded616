#pragma once
// A file written at its own end and read at any offset, never moving a
// shared file pointer: the listing's spool and the kept table's files.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace varlen {

// Writes all of `bytes` at `end`, which moves past them; false when not all
// could be written.
inline bool WriteAllAt(HANDLE file, std::uint64_t& end, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(end);
    at.OffsetHigh = static_cast<DWORD>(end >> 32);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(file, bytes.data(), chunk, &written, &at) || written == 0) return false;
    end += written;
    bytes.remove_prefix(written);
  }
  return true;
}

// Reads up to `size` bytes (at most 1 MiB) at `offset`; none past the end.
inline bool ReadSomeAt(HANDLE file, std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(file, buffer, static_cast<DWORD>(std::min<size_t>(size, 1 << 20)), &n, &at)) {
    read = 0;
    return GetLastError() == ERROR_HANDLE_EOF;
  }
  read = n;
  return true;
}

}  // namespace varlen
