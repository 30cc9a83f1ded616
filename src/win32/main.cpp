// Varlen.exe: the program with its compiled-in deployment settings.
#include <windows.h>

#include "win32/varlen_main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  varlen::RunVarlen(instance, show);
}
