// Drives a running Varlen.exe from outside, in the same Wine prefix, with the
// messages a click produces: waits for its window, presses "开始提取", waits
// for the fast extraction to end, prints "rows N" and closes the window.
// Exit codes: 0 done with rows, 2 no window, 3 timed out, 4 the run failed
// ("服务器繁忙…"), 5 done without rows.
//   extraction_driver.exe [TIMEOUT_SECONDS]
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/control_ids.h"

namespace {

using namespace varlen;

std::wstring TextOf(HWND h) {
  wchar_t buf[512] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000, &n);
  return buf;
}

int ItemCount(HWND list) {
  DWORD_PTR n = 0;
  SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 10000, &n);
  return static_cast<int>(n);
}

template <typename Predicate>
bool WaitFor(DWORD timeoutMs, Predicate ready) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!ready()) {
    if (GetTickCount64() > end) return false;
    Sleep(50);
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const DWORD timeoutMs = static_cast<DWORD>((argc > 1 ? _wtoi(argv[1]) : 120) * 1000);
  HWND window = nullptr, button = nullptr, status = nullptr, list = nullptr, count = nullptr;
  // Start-up is over once 开始提取 can be pressed and every control exists.
  const bool started = WaitFor(timeoutMs, [&] {
    window = FindWindowW(L"VarlenMainWindow", nullptr);
    if (!window) return false;
    button = GetDlgItem(window, ids::开始提取);
    status = GetDlgItem(window, ids::标签5);
    list = GetDlgItem(window, ids::超级列表框1);
    count = GetDlgItem(window, ids::编辑框7);
    return button && status && list && count && IsWindowEnabled(button);
  });
  if (!started) {
    std::fprintf(stderr, "no Varlen window ready\n");
    return 2;
  }
  const std::wstring before = TextOf(status);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(ids::开始提取, BN_CLICKED), reinterpret_cast<LPARAM>(button));

  // "目前数据提取完毕…" once every row is in; "服务器繁忙…" when the run failed.
  const std::wstring done = L"\u76ee\u524d\u6570\u636e\u63d0\u53d6\u5b8c\u6bd5";
  const std::wstring busy = L"\u670d\u52a1\u5668\u7e41\u5fd9";
  int result = 3;
  WaitFor(timeoutMs, [&] {
    const std::wstring now = TextOf(status);
    if (now == before || !IsWindowEnabled(button)) return false;
    if (now.starts_with(busy)) return (result = 4), true;
    if (!now.starts_with(done)) return false;
    const int rows = ItemCount(list);
    if (rows != _wtoi(TextOf(count).c_str())) return false;
    std::printf("rows %d\n", rows);
    result = rows > 0 ? 0 : 5;
    return true;
  });
  if (result == 3 || result == 4) std::fprintf(stderr, "status: %ls\n", TextOf(status).c_str());
  PostMessageW(window, WM_CLOSE, 0, 0);
  return result;
}
