/*
 * Turns an error number into UTF-8 text through FormatMessageW, which allocates the wide buffer
 * itself, trimming the trailing line break and spaces.
 */
#include "win32/error_text_win.h"

namespace varlen {

Text SystemErrorText(DWORD error, HMODULE module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  // Language 0 lets the system choose; with ALLOCATE_BUFFER the address of the pointer goes in the
  // buffer argument, hence the cast.
  const DWORD n = FormatMessageW(flags, module, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  Text utf8;
  if (n > 0 && text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      utf8.resize(bytes);
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), utf8.data(), bytes, nullptr, nullptr);
    }
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) utf8.pop_back();
  }
  // LocalFree is how a buffer from FORMAT_MESSAGE_ALLOCATE_BUFFER is released.
  if (text) LocalFree(text);
  return utf8;
}

}  // namespace varlen
