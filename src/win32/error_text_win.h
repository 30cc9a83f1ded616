#pragma once
// The system's text for an error number, UTF-8 and without the line break
// FormatMessage ends it with; "" when the system has none. `module` holds a
// DLL's own texts (WinINet's), searched before the system's.
#include <windows.h>

#include "text/byte_text.h"

namespace varlen {

Text SystemErrorText(DWORD error, HMODULE module = nullptr);

}  // namespace varlen
