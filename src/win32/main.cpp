// Varlen.exe: the program with its compiled-in deployment settings.
#include <windows.h>

#include "win32/dll_search_win.h"
#include "win32/varlen_main.h"

// MinGW's own entry (the same name with -municode): the C runtime's start-up,
// static initialisers included, then wWinMain.
extern "C" int WinMainCRTStartup();

// The process's entry (-Wl,--entry): the DLL search order is locked before
// anything else of the program runs, the C runtime's start-up and every static
// initialiser included. Only the loader's own work comes before: the imports
// (system DLLs, tests/dll_loading_check.py) and the TLS callbacks of the C
// runtime and winpthreads, which load no DLL.
extern "C" __attribute__((force_align_arg_pointer)) int VarlenStart() {
  varlen::LockDllSearchOrder();
  return WinMainCRTStartup();
}

// Read by the loader before any code runs. DependentLoadFlags (called
// Reserved1 in this MinGW's headers) makes Windows 10 1607 and later load the
// imports of the imported DLLs from the system folder only. GNU ld does not
// point the PE's load configuration entry here; cmake/set_load_config.py does
// after linking (docs/release.md).
namespace {
constexpr IMAGE_LOAD_CONFIG_DIRECTORY32 LoadConfig() {
  IMAGE_LOAD_CONFIG_DIRECTORY32 c{};
  c.Size = sizeof c;
  c.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return c;
}
}  // namespace
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = LoadConfig();

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  varlen::RunVarlen(instance, show);
}
