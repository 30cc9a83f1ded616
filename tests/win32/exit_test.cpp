// The real program, as its own process, closed with Esc while requests hang:
// it must be gone within a few seconds (not after the network time-outs) and
// leave the contact log as it was.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/window_placement.h"
#include "model/window_state.h"
#include "model/contact_log.h"
#include "net/http_get.h"
#include "win32/control_ids.h"
#include "win32/file_port_win.h"
#include "win32/handles_win.h"
#include "win32/platform_win.h"
#include "win32/wininet_win.h"

namespace varlen {
namespace {

using namespace std::chrono_literals;

const std::string kSim = "127.0.0.1:" + std::to_string(VARLEN_TEST_SIM_PORT);
const std::string kHangingPresence = "127.0.0.1:" + std::to_string(VARLEN_HANG_SIM_PORT);

struct HangCase {
  const char* name;
  std::string configPath;    // on the test simulator
  std::string presenceHost;  // where presence requests go
  bool slow;                 // tick "慢速提取" first
  int headerX;               // then click this header (client x of the list), 0 for none
  bool closeBox = false;     // close with the close box instead of Esc
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

// A program built beside this one.
std::wstring ProgramBeside(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::wstring HostPath() { return ProgramBeside(L"varlen_host.exe"); }

struct FindArgs {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchMainWindow(HWND h, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(h, &owner);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (owner != a->pid || std::wstring(cls) != L"VarlenMainWindow") return TRUE;
  a->found = h;
  return FALSE;
}

HWND MainWindowOf(DWORD pid) {
  FindArgs args{pid, nullptr};
  EnumWindows(&MatchMainWindow, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A press and release of the left button, as the mouse delivers them.
void Press(HWND h, int x, int y) {
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

class ExitWhileHanging : public testing::TestWithParam<HangCase> {};

TEST_P(ExitWhileHanging, CloseEndsTheProcessAtOnceAndKeepsTheContactLog) {
  const HangCase& c = GetParam();
  WindowsFilePort files;
  const Bytes contacts = "卖家甲seller_b卖家丙";
  ASSERT_TRUE(files.WriteWholeFile(ContactLogFile, contacts));
  WindowsShell registry;
  ASSERT_TRUE(registry.WriteUserRegistryString(kSettingsKey, kPlacementValue, ""));

  std::wstring command = L"\"" + HostPath() + L"\" http://" + Wide(kSim + c.configPath) + L" " +
                         Wide(c.presenceHost) + L" 2000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  // The test owns the process: it never outlives the test.
  struct Reaper {
    HANDLE h;
    ~Reaper() {
      if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) TerminateProcess(h, 99);
      CloseHandle(h);
    }
  } reaper{pi.hProcess};

  HWND window = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (window = MainWindowOf(pi.dwProcessId)) != nullptr; }, 30s));
  WaitForInputIdle(pi.hProcess, 30000);
  // The controls exist once the start-up page was fetched or given up.
  HWND start = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (start = GetDlgItem(window, ids::开始提取)) && IsWindowEnabled(start); }, 30s));

  if (c.slow) SendMessageW(GetDlgItem(window, ids::选择框3), BM_CLICK, 0, 0);
  // The mouse gives the button the focus; the button is disabled under it.
  Press(start, 10, 10);
  if (!c.headerX) {
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(start) == FALSE; }, 10s));
  } else {
    HWND list = GetDlgItem(window, ids::超级列表框1);
    ASSERT_TRUE(WaitUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0; }, 30s));
    std::this_thread::sleep_for(500ms);
    Press(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), c.headerX, 10);
  }
  std::this_thread::sleep_for(1s);  // the requests are out and hanging
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  if (c.presenceHost == kHangingPresence) {
    // The presence server holds 100 requests that will never be answered.
    WinInetApi net;
    const std::string stats = HttpGetOver(net, "http://" + kHangingPresence + "/__stats");
    const size_t at = stats.find("\"peak\": ");
    ASSERT_NE(at, std::string::npos) << stats;
    EXPECT_GE(std::atoi(stats.c_str() + at + 8), 100) << stats;  // 100 checks, and this request
  }

  SetForegroundWindow(window);
  const auto pressed = std::chrono::steady_clock::now();
  if (c.closeBox) {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    keybd_event(VK_ESCAPE, 0, 0, 0);
    keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
  }
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "still running 5 s after the close";
  std::cout << c.name << ": ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count()
            << " ms after the close\n";
  Bytes after;
  ASSERT_TRUE(files.ReadWholeFile(ContactLogFile, after));
  EXPECT_EQ(after, contacts);
  // The process ends without destroying its window: the placement is kept all the same.
  EXPECT_FALSE(registry.ReadUserRegistryString(kSettingsKey, kPlacementValue).empty());
}

// Column x positions on the list's header after a fast extraction (the shop
// name column has width 0): "是否在线" and "有无商品".
constexpr int kOnlineHeaderX = 270, kGoodsHeaderX = 642;

INSTANTIATE_TEST_SUITE_P(
    Hangs, ExitWhileHanging,
    testing::Values(HangCase{"StartupPageAndExtractionStart", "/f/hang/start", kSim, false, 0},
                    HangCase{"ListingDownload", "/f/hang/", kSim, false, 0},
                    HangCase{"ListingDownloadCloseBox", "/f/hang/", kSim, false, 0, true},
                    HangCase{"SlowWorkersShopPage", "/fs/hang/", kSim, true, 0},
                    HangCase{"PresenceRequests", "/", kHangingPresence, false, kOnlineHeaderX},
                    HangCase{"GoodsCheck", "/fs/hang/", kSim, false, kGoodsHeaderX}),
    [](const testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

// ---- the close with work left: a running export, appends that failed ----

// A process of the test's own: ended (if still running) and let go when the
// test ends, whatever its outcome.
struct OwnedProcess {
  PROCESS_INFORMATION pi{};
  ~OwnedProcess() {
    if (!pi.hProcess) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
  }
  bool Start(std::wstring command) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      // Said with the failure: one start that failed under load left no clue.
      ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
      return false;
    }
    CloseHandle(pi.hThread);
    return true;
  }
  bool Ended(DWORD ms = 0) const { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
};

enum class CloseBy { Esc, LogOff, RestartManager };

struct WorkCase {
  const char* name;
  int exportDelayMs;  // how long the export's file write waits before it begins
  bool logHeld;       // another program holds C:\wangwang.txt while the export logs
  CloseBy closeBy;
  bool exported;      // the export file is there once the process ended
  friend void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }
};

class CloseWithWorkLeft : public testing::TestWithParam<WorkCase> {};

// The real program exports 300 names and is closed while the export still
// writes, or after appends to the contact log failed: by Esc, by a logoff
// (WM_QUERYENDSESSION, then WM_ENDSESSION, and the process is ended soon
// after) or by the Restart Manager (the same with ENDSESSION_CLOSEAPP).
// The close waits for the export (a few seconds at most), writes what the
// log missed, keeps the placement and ends the process itself.
TEST_P(CloseWithWorkLeft, TheExportTheLogAndThePlacementAreKept) {
  const WorkCase& c = GetParam();
  WindowsFilePort files;
  const Bytes contacts = "卖家甲seller_b卖家丙";
  ASSERT_TRUE(files.WriteWholeFile(ContactLogFile, contacts));
  const std::string exportPath = "C:\\close-export.txt";
  DeleteFileW(WidePath(exportPath).c_str());
  WindowsShell registry;
  ASSERT_TRUE(registry.WriteUserRegistryString(kSettingsKey, kPlacementValue, ""));

  OwnedProcess host;
  ASSERT_TRUE(host.Start(L"\"" + HostPath() + L"\" http://" + Wide(kSim) + L"/ " + Wide(kSim) + L" 2000 " +
                         WidePath(exportPath) + L" " + std::to_wstring(c.exportDelayMs)));
  HWND window = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (window = MainWindowOf(host.pi.dwProcessId)) != nullptr; }, 30s));
  HWND start = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (start = GetDlgItem(window, ids::开始提取)) && IsWindowEnabled(start); }, 30s));
  SetWindowTextW(GetDlgItem(window, ids::编辑框8), L"2000-1-1");
  Press(start, 10, 10);
  HWND list = GetDlgItem(window, ids::超级列表框1);
  ASSERT_TRUE(WaitUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0 && IsWindowEnabled(start); }, 30s));
  const LRESULT rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);

  {
    const FileHandle held(c.logHeld ? CreateFileW(WidePath(ContactLogFile).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                  nullptr, OPEN_EXISTING, 0, nullptr)
                                    : INVALID_HANDLE_VALUE);
    ASSERT_EQ(held.valid(), c.logHeld);
    PostMessageW(window, WM_COMMAND, ids::kMenuBase + static_cast<int>(MenuItem::ExportAll), 0);
    if (c.logHeld) {
      // The names could not be logged; they wait in memory for the close.
      ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesW(WidePath(exportPath).c_str()) != INVALID_FILE_ATTRIBUTES; },
                            30s));
    } else {
      // The export has begun; its write waits exportDelayMs.
      HWND status = GetDlgItem(window, ids::标签5);
      ASSERT_TRUE(WaitUntil([&] {
        wchar_t text[64] = {};
        GetWindowTextW(status, text, 64);
        return Wide("正在导出数据…") == text;
      }, 30s));
    }
  }
  ASSERT_FALSE(host.Ended());

  const auto closed = std::chrono::steady_clock::now();
  if (c.closeBy == CloseBy::Esc) {
    SetForegroundWindow(window);
    keybd_event(VK_ESCAPE, 0, 0, 0);
    keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
  } else {
    const LPARAM why = c.closeBy == CloseBy::LogOff ? ENDSESSION_LOGOFF : ENDSESSION_CLOSEAPP;
    DWORD_PTR agreed = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, why, SMTO_NORMAL, 5000, &agreed));
    EXPECT_EQ(agreed, static_cast<DWORD_PTR>(TRUE));
    // Windows ends the process once every program has answered WM_ENDSESSION.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, why, SMTO_NORMAL, 15000, nullptr);
  }
  // The close waits a few seconds at most for an export, then ends the process.
  EXPECT_TRUE(host.Ended(10000)) << "still running 10 s after the close";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  std::cout << c.name << ": ended " << took.count() << " ms after the close\n";
  if (!host.Ended()) TerminateProcess(host.pi.hProcess, 99);  // as Windows would

  Bytes log;
  ASSERT_TRUE(files.ReadWholeFile(ContactLogFile, log));
  ASSERT_TRUE(log.starts_with(contacts));
  const Bytes names = log.substr(contacts.size());
  Bytes exported;
  if (c.exported) {
    ASSERT_TRUE(files.ReadWholeFile(exportPath, exported)) << "the export file is missing";
    // Every exported name is in the log, and nothing else was added to it.
    Bytes lines;
    int count = 0;
    for (size_t at = 0, end; (end = exported.find("\r\n", at)) != Bytes::npos; at = end + 2, ++count)
      lines += exported.substr(at, end - at);
    EXPECT_EQ(count, rows);
    EXPECT_EQ(names, lines);
  } else {
    // Given up: the names are logged all the same, the file never half written.
    EXPECT_FALSE(files.ReadWholeFile(exportPath, exported));
    EXPECT_GE(names.size(), static_cast<size_t>(rows));
  }
  EXPECT_FALSE(registry.ReadUserRegistryString(kSettingsKey, kPlacementValue).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Closes, CloseWithWorkLeft,
    testing::Values(WorkCase{"EscWhileAnExportWrites", 1500, false, CloseBy::Esc, true},
                    WorkCase{"LogOffWithAppendsWaiting", 0, true, CloseBy::LogOff, true},
                    WorkCase{"LogOffWhileAnExportWrites", 1500, false, CloseBy::LogOff, true},
                    WorkCase{"RestartManagerWhileAnExportWrites", 1500, false, CloseBy::RestartManager, true},
                    WorkCase{"EscWhileAnExportIsStuck", 60000, false, CloseBy::Esc, false}),
    [](const testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

// A session that goes on (another program refused the logoff) closes nothing.
TEST(CloseWithWorkLeft, AnEndSessionThatIsCalledOffKeepsTheProgramRunning) {
  OwnedProcess host;
  ASSERT_TRUE(host.Start(L"\"" + HostPath() + L"\" http://" + Wide(kSim) + L"/ " + Wide(kSim) + L" 2000"));
  HWND window = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (window = MainWindowOf(host.pi.dwProcessId)) != nullptr; }, 30s));
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer));
  EXPECT_FALSE(host.Ended(500));
  EXPECT_TRUE(IsWindow(window));
}

// Temporary files that an export left when its process was killed in the
// write are removed by the next export to that file, once no process of
// their number runs; a running process's (another window exporting that file
// now, or this one) and files named otherwise are kept.
TEST(KilledExport, TemporaryFilesOfEndedProcessesGoAtTheNextExport) {
  const std::wstring folder = L"C:\\varlen-orphans\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  OwnedProcess running, endedHeld, endedGone;
  // Held open as another program may: its files are not ours to judge.
  const std::wstring flag = folder + L"let-go";
  DeleteFileW(flag.c_str());
  ASSERT_TRUE(running.Start(L"\"" + ProgramBeside(L"file_holder.exe") + L"\" \"" + folder +
                            L"held.txt\" \"" + flag + L"\""));
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesW((flag + L".held").c_str()) != INVALID_FILE_ATTRIBUTES; }, 30s));
  // varlen_host without arguments ends at once.
  ASSERT_TRUE(endedHeld.Start(L"\"" + HostPath() + L"\""));
  ASSERT_TRUE(endedGone.Start(L"\"" + HostPath() + L"\""));
  ASSERT_TRUE(endedHeld.Ended(30000));
  ASSERT_TRUE(endedGone.Ended(30000));
  const DWORD gonePid = endedGone.pi.dwProcessId;
  CloseHandle(endedGone.pi.hProcess);  // no process of that number is left
  endedGone.pi.hProcess = nullptr;

  auto named = [&](DWORD pid, const wchar_t* rest) { return L"export.txt." + std::to_wstring(pid) + rest; };
  const std::vector<std::wstring> gone{named(endedHeld.pi.dwProcessId, L"-0.partial"), named(gonePid, L"-12.partial"),
                                       L"EXPORT.TXT." + std::to_wstring(gonePid) + L"-1.partial"};
  const std::vector<std::wstring> kept{named(running.pi.dwProcessId, L"-0.partial"),
                                       named(GetCurrentProcessId(), L"-3.partial"),
                                       L"export.txt.partial",
                                       named(gonePid, L".partial"),
                                       named(gonePid, L"-.partial"),
                                       L"other.txt." + std::to_wstring(gonePid) + L"-0.partial"};
  WindowsFilePort files;
  for (const std::wstring& name : gone) ASSERT_TRUE(files.WriteWholeFile(Utf8Path(folder + name), "old"));
  for (const std::wstring& name : kept) ASSERT_TRUE(files.WriteWholeFile(Utf8Path(folder + name), "old"));
  EXPECT_TRUE(files.ReplaceWholeFile(Utf8Path(folder + L"export.txt"), "abc\r\n"));
  auto exists = [&](const std::wstring& name) {
    return GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  for (const std::wstring& name : gone) EXPECT_FALSE(exists(name)) << Utf8Path(name);
  for (const std::wstring& name : kept) EXPECT_TRUE(exists(name)) << Utf8Path(name);
  Bytes written;
  EXPECT_TRUE(files.ReadWholeFile(Utf8Path(folder + L"export.txt"), written));
  EXPECT_EQ(written, "abc\r\n");

  HANDLE created = CreateFileW(flag.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(created);
  EXPECT_TRUE(running.Ended(10000));
}

}  // namespace
}  // namespace varlen
