#pragma once
// What the benchmarks' probes share: reading Varlen.exe's window from outside
// (another process in the same Wine prefix) and the clocks they time it by.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace varlen::probe {

// Wall-clock time in Unix seconds, comparable with the driving script's.
inline double WallSeconds() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<double>(t.QuadPart) / 1e7 - 11644473600.0;
}

inline double Millis(LARGE_INTEGER a, LARGE_INTEGER b) {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(freq.QuadPart);
}

// One round trip through the window's message queue; negative when it hung.
inline double RoundTrip(HWND window) {
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) return -1;
  QueryPerformanceCounter(&b);
  return Millis(a, b);
}

// Samples the window's round trip on a thread of its own: a window that is
// busy while the watching loop waits in another message to it (the row count,
// a text) is measured all the same.
class Sampler {
 public:
  explicit Sampler(HWND window) : window_(window) {}
  ~Sampler() { Stop(); }
  void Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      while (!stop_) {
        samples_.push_back(RoundTrip(window_));
        Sleep(1);
      }
    });
  }
  const std::vector<double>& Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  HWND window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<double> samples_;
};

inline void PrintPercentiles(const char* key, std::vector<double> v) {
  if (v.empty()) {
    std::printf("%s 0 0 0\n", key);
    return;
  }
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  std::printf("%s %.2f %.2f %.2f\n", key, at(0.5), at(0.99), v.back());
}

inline std::wstring TextOf(HWND h) {
  wchar_t buf[512] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000, &n);
  return buf;
}

inline int ItemCount(HWND list) {
  DWORD_PTR n = 0;
  SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 10000, &n);
  return static_cast<int>(n);
}

inline HWND FindMainWindow() {
  HWND window = nullptr;
  for (int i = 0; i < 1200 && !window; ++i) {
    window = FindWindowW(L"VarlenMainWindow", nullptr);
    if (!window) Sleep(50);
  }
  return window;
}

}  // namespace varlen::probe
