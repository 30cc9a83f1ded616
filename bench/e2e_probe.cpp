// Watches a running Varlen.exe from outside, in the same Wine prefix, while
// bench/e2e.py clicks "开始提取" through real X input. Prints, as "key value"
// lines on stdout:
//   button L T R B        screen rectangle of 开始提取 (where to click)
//   idle_ms P50 P99 MAX   round trip of a WM_NULL sent to the window, idle
//   armed T               wall-clock time (Unix seconds) when watching began
//   started T             first time the window shows the click was handled
//   first_row T           first time the list shows a row
//   last_row T ROWS       the status reads done and the list shows every row
//   busy_ms P50 P99 MAX   the same round trip while the extraction runs, sampled
//                         on a thread of its own
//   failed T ROWS         instead of last_row: the run ended "服务器繁忙…"
// Usage: bench_e2e_probe.exe [TIMEOUT_SECONDS]
//
// bench_e2e_probe.exe watch WHAT TIMEOUT [PATH] times one command of the list
// (bench/e2e.py --commands) instead: it prints idle_ms, then "armed T", then
// samples the round trip from the moment C:\probe-go exists (written just
// before the key that runs the command) until WHAT is seen, and prints
//   done T ROWS           when it was seen, and the rows the list then shows
//   busy_ms P50 P99 MAX
// WHAT is one of
//   rows     the list's row count differs from the count when armed, and the
//            collected box shows it (a deletion; 清空所有 blanks the box)
//   end      the last row is focused and in view (End in the list)
//   file     PATH exists (exports write a temporary file and rename it)
//   exported PATH exists and the status reads "数据导出完毕" (names logged,
//            file written, rows marked)
//   restored the list shows rows and the count stays for a second (setup)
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

bool FileExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The done text of an export: "数据导出完毕".
const std::wstring kExportDone = L"\u6570\u636e\u5bfc\u51fa\u5b8c\u6bd5";

int Watch(const std::wstring& what, double timeout, const std::wstring& path) {
  HWND window = FindMainWindow();
  if (!window) {
    std::fprintf(stderr, "no Varlen window\n");
    return 2;
  }
  HWND list = GetDlgItem(window, ids::超级列表框1);
  HWND status = GetDlgItem(window, ids::标签5);
  HWND count = GetDlgItem(window, ids::编辑框7);
  std::vector<double> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(RoundTrip(window));
    Sleep(5);
  }
  PrintPercentiles("idle_ms", idle);
  // Where to click: the list, and the bottom of its header (the first row's top).
  RECT listRect{}, headerRect{};
  GetWindowRect(list, &listRect);
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &headerRect);
  std::printf("list %ld %ld %ld %ld %ld\n", listRect.left, listRect.top, listRect.right, listRect.bottom,
              headerRect.bottom);
  const int before = ItemCount(list);
  std::printf("armed %.6f %d\n", WallSeconds(), before);
  std::fflush(stdout);

  Sampler busy(window);
  bool going = false;
  int lastRows = -1;
  double steadySince = 0;
  const double end = WallSeconds() + timeout;
  while (WallSeconds() < end) {
    if (!going) {
      going = FileExists(L"C:\\probe-go");
      if (!going) {
        Sleep(1);
        continue;
      }
    }
    busy.Start();
    const int rows = ItemCount(list);
    bool seen = false;
    if (what == L"rows") {
      const std::wstring shown = TextOf(count);
      seen = rows != before && (rows == 0 ? _wtoi(shown.c_str()) == 0 : _wtoi(shown.c_str()) == rows);
    } else if (what == L"end") {
      // The last row's own state: LVM_GETNEXTITEM would walk every row on the window's thread.
      const bool focused = rows > 0 && (SendMessageW(list, LVM_GETITEMSTATE, rows - 1, LVIS_FOCUSED) & LVIS_FOCUSED);
      const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
      const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
      seen = focused && top + page >= rows;
    } else if (what == L"file") {
      seen = FileExists(path.c_str());
    } else if (what == L"exported") {
      seen = FileExists(path.c_str()) && TextOf(status).starts_with(kExportDone);
    } else if (what == L"restored") {
      if (rows != lastRows) {
        lastRows = rows;
        steadySince = WallSeconds();
      }
      seen = rows > 0 && WallSeconds() - steadySince > 1.0;
    }
    if (seen) {
      // One more round trip: the window has handled what the change queued.
      RoundTrip(window);
      std::printf("done %.6f %d\n", WallSeconds(), ItemCount(list));
      if (what == L"end") {
        // What asking the list for its selected row from the top costs, the last row selected.
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        const LRESULT selected = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        QueryPerformanceCounter(&b);
        std::printf("getnextitem_ms %.2f %ld\n", Millis(a, b), static_cast<long>(selected));
      }
      PrintPercentiles("busy_ms", busy.Stop());
      return 0;
    }
    Sleep(1);
  }
  std::fprintf(stderr, "timed out; status: %ls\n", TextOf(status).c_str());
  PrintPercentiles("busy_ms", busy.Stop());
  return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 3 && std::wstring(argv[1]) == L"watch")
    return Watch(argv[2], _wtof(argv[3]), argc > 4 ? argv[4] : L"");
  const double timeout = argc > 1 ? _wtof(argv[1]) : 120.0;
  HWND window = nullptr;
  for (int i = 0; i < 600 && !window; ++i) {
    window = FindWindowW(L"VarlenMainWindow", nullptr);
    if (!window) Sleep(50);
  }
  if (!window) {
    std::fprintf(stderr, "no Varlen window\n");
    return 2;
  }
  // The window is visible to FindWindow while it still creates its controls.
  HWND button = nullptr;
  for (int i = 0; i < 600 && !(button = GetDlgItem(window, ids::开始提取)); ++i) Sleep(50);
  // Start-up is over once 开始提取 can be pressed; the controls made after
  // the button are looked up only then (a cold start makes them late).
  for (int i = 0; i < 600 && !IsWindowEnabled(button); ++i) Sleep(50);
  HWND status = nullptr, list = nullptr, count = nullptr;
  for (int i = 0; i < 600; ++i) {
    status = GetDlgItem(window, ids::标签5);
    list = GetDlgItem(window, ids::超级列表框1);
    count = GetDlgItem(window, ids::编辑框7);
    if (status && list && count) break;
    Sleep(50);
  }

  // The button has its place only once the window is shown and laid out: a
  // rectangle read earlier is empty and the click would land elsewhere.
  RECT r{};
  for (int i = 0; i < 600; ++i) {
    if (IsWindowVisible(window) && GetWindowRect(button, &r) && r.right > r.left && r.bottom > r.top) break;
    Sleep(50);
  }
  std::printf("button %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);

  std::vector<double> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(RoundTrip(window));
    Sleep(5);
  }
  PrintPercentiles("idle_ms", idle);
  std::printf("armed %.6f\n", WallSeconds());
  std::fflush(stdout);

  // The done text: "目前数据提取完毕，请稍后几个小时提取".
  const std::wstring done = L"\u76ee\u524d\u6570\u636e\u63d0\u53d6\u5b8c\u6bd5";
  // "服务器繁忙，请稍后再试": the listing was refused or broke off.
  const std::wstring busyServer = L"\u670d\u52a1\u5668\u7e41\u5fd9";
  Sampler busy(window);
  const std::wstring initialStatus = TextOf(status);
  bool started = false, sawRow = false;
  const double end = WallSeconds() + timeout;
  while (WallSeconds() < end) {
    const int rows = ItemCount(list);
    if (!started && (!IsWindowEnabled(button) || TextOf(status) != initialStatus)) {
      started = true;
      std::printf("started %.6f\n", WallSeconds());
      std::fflush(stdout);
    }
    if (started) busy.Start();
    if (rows > 0 && !sawRow) {
      sawRow = true;
      std::printf("first_row %.6f\n", WallSeconds());
      std::fflush(stdout);
    }
    if (started && IsWindowEnabled(button) && TextOf(status).starts_with(busyServer)) {
      std::printf("failed %.6f %d\n", WallSeconds(), ItemCount(list));
      PrintPercentiles("busy_ms", busy.Stop());
      return 4;
    }
    if (started && IsWindowEnabled(button) && TextOf(status).starts_with(done)) {
      const std::wstring shown = TextOf(count);
      const int total = _wtoi(shown.c_str());
      if (ItemCount(list) == total) {
        std::printf("last_row %.6f %d\n", WallSeconds(), total);
        PrintPercentiles("busy_ms", busy.Stop());
        return 0;
      }
    }
    Sleep(1);
  }
  std::fprintf(stderr, "timed out; status: %ls\n", TextOf(status).c_str());
  PrintPercentiles("busy_ms", busy.Stop());
  return 3;
}
