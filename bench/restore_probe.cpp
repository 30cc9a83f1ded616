// Watches Varlen.exe from outside while bench/restore.py answers the start-up
// question about a table the last run left. Prints, as "key value" lines:
//   yes L T R B          screen rectangle of the question's 是 button
//   armed T              wall-clock time (Unix seconds) when watching began
//   box_gone T           the question's box is gone (its answer given)
//   first_row T          first time the list shows a row
//   last_row T ROWS      the list shows ROWS rows and 编辑框7 says as many
//   busy_ms P50 P99 MAX  the window's message round trip meanwhile
// Usage: bench_restore_probe.exe ROWS [TIMEOUT_SECONDS]
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_window.h"
#include "win32/control_ids.h"

namespace {

using namespace varlen;
using namespace varlen::probe;

int NumberIn(HWND box) {
  wchar_t buf[64] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(box, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000, &n);
  return _wtoi(buf);
}

struct Search {
  HWND owner;
  HWND box = nullptr;
};

// A message box the window owns, with a 是 button.
BOOL CALLBACK FindBox(HWND h, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  if (GetWindow(h, GW_OWNER) == s->owner && IsWindowVisible(h) && GetDlgItem(h, IDYES)) {
    s->box = h;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_restore_probe.exe ROWS [TIMEOUT_SECONDS]\n");
    return 1;
  }
  const int expected = _wtoi(argv[1]);
  const double timeout = argc > 2 ? _wtof(argv[2]) : 120.0;
  const HWND window = FindMainWindow();
  if (!window) {
    std::fprintf(stderr, "no Varlen window\n");
    return 2;
  }
  Search search{window};
  RECT r{};
  for (int i = 0; i < 1200; ++i) {
    search.box = nullptr;
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.box && GetWindowRect(GetDlgItem(search.box, IDYES), &r) && r.right > r.left) break;
    Sleep(50);
  }
  if (!search.box) {
    std::fprintf(stderr, "no start-up question\n");
    return 2;
  }
  const HWND list = GetDlgItem(window, ids::超级列表框1);
  const HWND count = GetDlgItem(window, ids::编辑框7);
  std::printf("yes %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
  std::printf("armed %.6f\n", WallSeconds());
  std::fflush(stdout);

  Sampler busy(window);
  bool sawRow = false, boxGone = false;
  const double end = WallSeconds() + timeout;
  while (WallSeconds() < end) {
    if (!boxGone && !IsWindow(search.box)) {
      boxGone = true;
      std::printf("box_gone %.6f\n", WallSeconds());
      std::fflush(stdout);
    }
    const int rows = ItemCount(list);
    if (rows > 0 && !sawRow) {
      sawRow = true;
      std::printf("first_row %.6f\n", WallSeconds());
      std::fflush(stdout);
    }
    if (rows == expected && NumberIn(count) == expected) {
      std::printf("last_row %.6f %d\n", WallSeconds(), rows);
      break;
    }
    if (sawRow) busy.Start();
    Sleep(1);
  }
  PrintPercentiles("busy_ms", busy.Stop());
  std::fflush(stdout);
  return sawRow ? 0 : 3;
}
