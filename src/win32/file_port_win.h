#pragma once
// Files on Windows: UTF-8 paths, wide API.
#include <windows.h>

#include "ports/file_port.h"

namespace varlen {

// What a read or an append lets others do with the file meanwhile: read,
// append, and delete or replace it (another window cutting the contact log
// while this one reads or appends).
inline constexpr DWORD kReadAppendSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsFilePort final : public FilePort {
 public:
  FileRead ReadFile(std::string_view path, Bytes& out) override;
  bool WriteWholeFile(std::string_view path, std::string_view bytes) override;
  bool AppendToFile(std::string_view path, std::string_view bytes) override;
  bool WriteNewFile(std::string_view path, std::string_view bytes) override;
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override;
  std::uint32_t LastError() override;
  Text ErrorText(std::uint32_t error) override;
  bool ReplaceUnchangedFile(std::string_view path, std::string_view expected, std::string_view bytes) override;
  std::unique_ptr<FileReplacement> ReplaceInPieces(std::string_view path) override;

 private:
  static bool ReplaceWith(std::string_view path, std::string_view bytes, const std::string_view* expected);
};

}  // namespace varlen
