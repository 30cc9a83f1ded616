#pragma once
// Files on Windows: UTF-8 paths, wide API.
#include "ports/file_port.h"

namespace varlen {

class WindowsFilePort final : public FilePort {
 public:
  FileRead ReadFile(std::string_view path, Bytes& out) override;
  bool WriteWholeFile(std::string_view path, std::string_view bytes) override;
  bool AppendToFile(std::string_view path, std::string_view bytes) override;
  bool WriteNewFile(std::string_view path, std::string_view bytes) override;
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override;
  std::uint32_t LastError() override;
  Text ErrorText(std::uint32_t error) override;
};

}  // namespace varlen
