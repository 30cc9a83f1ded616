// The system's save dialog alone, as Varlen.exe shows it for an export (the
// same flags, no other work): prints "returned T" (wall-clock Unix seconds)
// when GetSaveFileNameW returns, so bench/e2e.py --dialog-floor can time the
// dialog's own close from the Return that confirms it.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <vector>

int main() {
  std::vector<wchar_t> file(32768, L'\0');
  const wchar_t filter[] = L"Text\0*.txt\0\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  const BOOL chosen = GetSaveFileNameW(&ofn);
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  std::printf("returned %.6f %d\n", static_cast<double>(t.QuadPart) / 1e7 - 11644473600.0, chosen ? 1 : 0);
  return 0;
}
