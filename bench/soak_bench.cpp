// Soak: 20 full cycles in one process under Wine against tools/fakemarket,
// with the real main window and the real ports (WinINet, Microsoft.XMLHTTP,
// files): extraction, online check, goods check, deletions, export, a chat,
// clearing. Prints private bytes, handles, threads and GDI/USER objects after
// the first and the last cycle.
//   scripts/bench-soak   (starts the simulator and runs this under Wine)
// Ideal: the last cycle's figures equal the first's (nothing grows per cycle).
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/application.h"
#include "net/http_get.h"
#include "win32/file_port_win.h"
#include "win32/main_window.h"
#include "win32/wininet_win.h"
#include "win32/xmlhttp_win.h"
#include "../tests/fakes.h"

using namespace varlen;

namespace {

struct Figures {
  double privateMiB;
  DWORD handles, threads, gdi, user;
};

// Wine 8 answers GetProcessHandleCount with 0; the system's handle table
// (SystemHandleInformation) lists every handle with its owner.
DWORD HandlesFromSystemTable() {
  struct Entry {
    ULONG ownerPid;
    BYTE type, flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::string buffer(1 << 20, '\0');
  ULONG needed = 0;
  while (query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) == static_cast<LONG>(0xC0000004))
    buffer.resize(buffer.size() * 2);
  const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
  const Entry* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
  DWORD mine = 0;
  for (ULONG i = 0; i < count; ++i)
    if (entries[i].ownerPid == GetCurrentProcessId()) ++mine;
  return mine;
}

Figures Measure() {
  // PagefileUsage is the process's private bytes.
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) handles = HandlesFromSystemTable();
  DWORD threads = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
  CloseHandle(snapshot);
  return {memory.PagefileUsage / 1048576.0, handles, threads,
          GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
}

void Print(const char* when, const Figures& f) {
  std::printf("%-12s private %.2f MiB, %lu handles, %lu threads, %lu GDI objects, %lu USER objects\n", when,
              f.privateMiB, f.handles, f.threads, f.gdi, f.user);
}

bool PumpUntil(MainWindow& window, const std::function<bool()>& done, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (window.PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string host = argc > 1 ? argv[1] : "127.0.0.1:8934";
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 20;
  WindowsFilePort files;
  testing_support::FakeClock clock;
  clock.today = {2000, 1, 10};  // every shop of the listing is recent enough
  testing_support::FakeShell shell;  // records chats instead of starting the messenger
  WinInetApi net;
  WinInetHttp http(net);
  XmlHttpConfigPage configPage;
  testing_support::FakeSaveDialog dialog;
  dialog.chosen = "C:\\soak_export.txt";
  Deployment d;
  d.configEndpoint = "http://" + host + "/";
  d.presenceHost = host;
  DeleteFileW(L"C:\\wangwang.txt");
  Application app(Ports{files, clock, shell, http, configPage, net, dialog}, d);
  MainWindow window(app);
  if (!window.Create(GetModuleHandleW(nullptr), SW_SHOWNORMAL)) return 1;
  auto text = [&](Box box) { return app.State().GetText(box); };
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    // The same rows every cycle: the contact log starts empty.
    DeleteFileW(L"C:\\wangwang.txt");
    app.StartExtraction();
    if (!PumpUntil(window, [&] { return app.State().IsStartEnabled() && app.Table().RowCount() > 0; })) {
      std::printf("cycle %d: extraction did not end\n", cycle);
      return 1;
    }
    const int rows = app.Table().RowCount();
    app.OnHeaderClicked(ColOnline);
    PumpUntil(window, [&] { return text(Box::编辑框1).empty() && app.Globals().ChecksInFlight == 0; });
    app.OnHeaderClicked(ColGoods);
    PumpUntil(window, [&] {
      if (text(Box::编辑框9) == "线程已挂起") app.OnHeaderClicked(ColGoods);  // a page it could not judge
      return text(Box::编辑框9).empty();
    });
    app.RunMenuCommand(MenuItem::DeleteOffline);
    app.RunMenuCommand(MenuItem::DeleteWithGoods);
    PumpUntil(window, [&] { return app.Threads().RunningCount() == 0; });
    app.RunMenuCommand(MenuItem::ExportAll);
    PumpUntil(window, [&] { return text(Box::标签5) == "数据导出完毕"; });
    app.Table().SelectRow(0);
    app.ChatWithSellers();
    app.RunMenuCommand(MenuItem::ClearAll);
    PumpUntil(window, [&] { return app.Threads().RunningCount() == 0 && app.Table().RowCount() == 0; });
    {
      std::lock_guard<std::mutex> lock(shell.mutex);
      shell.started.clear();
      shell.opened.clear();
    }
    const Figures f = Measure();
    std::printf("cycle %2d: %d rows; %.2f MiB private, %lu handles, %lu threads\n", cycle, rows, f.privateMiB,
                f.handles, f.threads);
    if (cycle == 1) Print("after cycle 1", f);
  }
  Print(("after cycle " + std::to_string(cycles)).c_str(), Measure());
  std::printf("%d cycles in %.1f s\n", cycles,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  DestroyWindow(window.Handle());
  return 0;
}
