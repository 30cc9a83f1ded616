#include "win32/dll_search_win.h"

#include <cwchar>

namespace varlen {

void LockDllSearchOrder() {
  // kernel32 is mapped into every process before its first instruction:
  // looking it up loads nothing.
  BOOL(WINAPI * setDefault)(DWORD) = nullptr;
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (!kernel32 || !ResolveFunction(kernel32, "SetDefaultDllDirectories", setDefault) ||
      !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // Windows 7 without its loader update: the program's folder stays in the
    // standard order, so what the program loads itself names the system
    // folder (LoadSystemLibrary).
    SetDllDirectoryW(L"");
  }
  SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  // The LOAD_LIBRARY_SEARCH flags came with the loader update that also
  // brought AddDllDirectory: Microsoft's own test for them.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 && GetProcAddress(kernel32, "AddDllDirectory"))
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Without them: the full path, and the DLL's own imports searched from its
  // folder first.
  wchar_t path[MAX_PATH];
  const UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n + 1 + std::wcslen(name) >= MAX_PATH) return nullptr;
  path[n] = L'\\';
  std::wcscpy(path + n + 1, name);
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace varlen
