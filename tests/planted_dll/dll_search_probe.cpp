// Loads one DLL by name the way code inside a process does, after locking the
// DLL search order as Varlen.exe's entry does (--lock) or without, and prints
// where the loaded DLL came from. Run beside a planted DLL, it shows that the
// lock keeps it out, and that without the lock it would be taken (so a test
// that finds no planted DLL loaded proves something).
//   dll_search_probe.exe [--lock] NAME
#include <windows.h>

#include <cstdio>
#include <string>

#include "win32/dll_search_win.h"

int wmain(int argc, wchar_t** argv) {
  const bool lock = argc > 2 && std::wstring(argv[1]) == L"--lock";
  if (argc < 2 || (argc > 2 && !lock)) return 2;
  if (lock) varlen::LockDllSearchOrder();
  const HMODULE module = LoadLibraryW(argv[argc - 1]);
  if (!module) return 1;
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::printf("%ls\n", path);
  return 0;
}
