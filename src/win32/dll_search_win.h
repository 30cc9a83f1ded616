#pragma once
// DLLs come from the system folder only: Varlen.exe is run from Downloads, the
// Desktop or an archiver's temporary folder, where a DLL named like a system
// one may lie beside it, and Windows looks in the program's own folder first.
#include <windows.h>

namespace varlen {

// Takes the program's folder and the current folder out of every later DLL
// search of the process: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
// (Windows 8 and later, Windows 7 with its loader update), else at least the
// current folder out (SetDllDirectoryW(L"")); SearchPath in safe mode either
// way. Runs before the C runtime's start-up, so it uses nothing of it.
void LockDllSearchOrder();

// The DLL `name` (e.g. L"wininet.dll") from the system folder and its own
// imports from there too; nullptr when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Sets `out` to the function `name` of `module`; false (and `out` null) when
// the module lacks it.
template <typename Function>
bool ResolveFunction(HMODULE module, const char* name, Function*& out) {
  // Through void(*)(): the one function pointer type a cast to any other
  // does not warn about.
  out = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return out != nullptr;
}

}  // namespace varlen
