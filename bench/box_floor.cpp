// Wine's own floor for answering a message box: a bare window and a 是/否
// box like Varlen's start-up question. bench/restore.py presses Return on it
// through real X input and reads when MessageBoxW returned:
//   answered ID T    the button's id and the wall-clock time (Unix seconds)
#include <windows.h>

#include <cstdio>

int main() {
  HWND owner = CreateWindowW(L"STATIC", L"BoxFloorOwner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
  const int answer = MessageBoxW(owner, L"BoxFloor", L"BoxFloor", MB_YESNO | MB_ICONQUESTION);
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  std::printf("answered %d %.6f\n", answer, static_cast<double>(t.QuadPart) / 1e7 - 11644473600.0);
  std::fflush(stdout);
  if (owner) DestroyWindow(owner);
  return 0;
}
