/*
 * Collects facts about the machine a run meets and writes them as the diagnostic log's first line.
 * StartDiagnosticLog gets the per-user data folder from VarlenDataFolder, installs one
 * process-wide DiagnosticLog as the sink, then calls Diagnose once with the version, the Windows
 * build, the ANSI code page, the DPI, the proxy mode and the contact log's size. Each helper in
 * the unnamed namespace falls back to a fixed text or value instead of failing.
 */
#include "win32/diagnostics_win.h"

#include <windows.h>
#include <shlobj.h>

#include "model/contact_log.h"
#include "model/diagnostic_log.h"
#include "varlen_version.h"
#include "win32/handles_win.h"

namespace varlen {
namespace {

// With length -1 the count n includes the terminating null, so n <= 1 means failure (0) or an
// empty string (1); for L"ab" n is 3 and the result holds 2 bytes.
Text Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  Text out(n - 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

Text WindowsVersion() {
  // GetVersionEx lies to programs without a manifest entry for the newest
  // Windows; the kernel's own answer does not.
  struct OsVersion {
    ULONG size, major, minor, build, platform;
    WCHAR servicePack[128];
  } v{};
  v.size = sizeof v;
  using RtlGetVersion = LONG(WINAPI*)(OsVersion*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
  // RtlGetVersion returns a status that is 0 on success; a missing export or any other status
  // gives "unknown".
  if (!get || get(&v) != 0) return "unknown";
  return DecimalText(v.major) + "." + DecimalText(v.minor) + "." + DecimalText(v.build);
}

// GetDpiForSystem is looked up at run time so older Windows without it still runs; the fallback is
// the screen's horizontal pixels per inch, or 96 when no screen DC is given.
unsigned SystemDpi() {
  using GetDpiForSystem = UINT(WINAPI*)();
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (const auto get = user32 ? reinterpret_cast<GetDpiForSystem>(
                                    reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))
                              : nullptr)
    return get();
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return static_cast<unsigned>(dpi);
}

// How the Internet Options reach the network: no secret is in these values.
Text ProxyMode() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return "direct";
  // A missing or unreadable ProxyEnable leaves enabled at 0, so it counts as no proxy.
  DWORD enabled = 0, size = sizeof enabled;
  RegQueryValueExW(key, L"ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&enabled), &size);
  wchar_t text[512] = {};
  Text mode;
  // One wchar_t is held back so the buffer stays null-terminated even when a stored value fills it
  // without a terminator of its own.
  size = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key, L"AutoConfigURL", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) ==
          ERROR_SUCCESS &&
      text[0])
    mode = "automatic configuration script";
  if (enabled) {
    // Cleared so a failed ProxyServer read yields an empty server name rather than the
    // AutoConfigURL text.
    text[0] = 0;
    size = sizeof text - sizeof(wchar_t);
    RegQueryValueExW(key, L"ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    // With both set the result is "automatic configuration script and proxy server " followed by
    // the server text.
    mode += (mode.empty() ? "" : " and ") + Text("proxy server ") + Utf8(text);
  }
  RegCloseKey(key);
  return mode.empty() ? "direct" : mode;
}

Text FileSizeText(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return "missing";
  const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return DecimalText(static_cast<long long>(size)) + " bytes";
}

}  // namespace

Text VarlenDataFolder() {
  wchar_t* base = nullptr;
  Text folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base) {
    const std::wstring path = std::wstring(base) + L"\\Varlen";
    // Besides success only ERROR_ALREADY_EXISTS is accepted; any other failure leaves the folder
    // "".
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) folder = Utf8(path.c_str());
  }
  // The buffer is freed whether or not the lookup succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(base);
  return folder;
}

bool StartDiagnosticLog(FilePort& files) {
  const Text folder = VarlenDataFolder();
  if (folder.empty()) return false;
  // Alive until the process ends: workers may note failures to the last.
  static DiagnosticLog* log = new DiagnosticLog(files, folder + "\\varlen.log");
  SetDiagnosticSink(log);
  Diagnose("start: Varlen " VARLEN_VERSION_TEXT ", Windows " + WindowsVersion() + ", code page " +
           DecimalText(GetACP()) + ", " + DecimalText(SystemDpi()) + " DPI, network: " + ProxyMode() +
           ", contact log " + Text(ContactLogFile) + " " + FileSizeText(ContactLogFile));
  return true;
}

}  // namespace varlen
