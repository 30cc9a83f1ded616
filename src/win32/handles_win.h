#pragma once
// RAII owners of Windows handles.
#include <windows.h>

#include <string>
#include <string_view>

#include "ports/code_page.h"

namespace varlen {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  bool Close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// A GBK text as a wide string for the Windows API.
inline std::wstring Wide(std::string_view gbk) {
  const std::u16string w = SystemCodePage().ToWide(kCodePageGbk, gbk);
  return std::wstring(w.begin(), w.end());
}

// A file path: UTF-8 in the program, UTF-16 for the Windows API, so a name
// outside GBK survives from the save dialog to the file.
inline std::wstring WidePath(std::string_view utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

inline std::string Utf8Path(std::wstring_view wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// A wide string from the Windows API as GBK text.
inline std::string Gbk(std::wstring_view wide) {
  return SystemCodePage().FromWide(kCodePageGbk, std::u16string(wide.begin(), wide.end()));
}

}  // namespace varlen
