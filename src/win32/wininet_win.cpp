#include "win32/wininet_win.h"

#include <windows.h>
#include <wininet.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <sspi.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/http_limits.h"
#include "win32/dll_search_win.h"
#include "win32/error_text_win.h"

namespace varlen {
namespace {

// WinINet is no KnownDLL on Windows 8 and later: imported by name it would be
// taken from the program's folder first. So it is loaded from the system
// folder when first needed, and only the functions below are looked up.
struct WinInetDll {
  decltype(&::InternetOpenA) InternetOpenA = nullptr;
  decltype(&::InternetConnectA) InternetConnectA = nullptr;
  decltype(&::HttpOpenRequestA) HttpOpenRequestA = nullptr;
  decltype(&::HttpSendRequestA) HttpSendRequestA = nullptr;
  decltype(&::InternetReadFile) InternetReadFile = nullptr;
  decltype(&::HttpQueryInfoA) HttpQueryInfoA = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::InternetSetOptionA) InternetSetOptionA = nullptr;
  decltype(&::InternetQueryOptionA) InternetQueryOptionA = nullptr;
  HMODULE module = nullptr;  // holds the texts of its error numbers
  bool loaded = false;
};

// Every call fails as a request without a network does (no handle, FALSE)
// when the DLL or one of its functions is missing.
const WinInetDll& WinInet() {
  static const WinInetDll dll = [] {
    WinInetDll d;
    const HMODULE m = LoadSystemLibrary(L"wininet.dll");
    d.module = m;
    d.loaded = m && ResolveFunction(m, "InternetOpenA", d.InternetOpenA) &&
               ResolveFunction(m, "InternetConnectA", d.InternetConnectA) &&
               ResolveFunction(m, "HttpOpenRequestA", d.HttpOpenRequestA) &&
               ResolveFunction(m, "HttpSendRequestA", d.HttpSendRequestA) &&
               ResolveFunction(m, "InternetReadFile", d.InternetReadFile) &&
               ResolveFunction(m, "HttpQueryInfoA", d.HttpQueryInfoA) &&
               ResolveFunction(m, "InternetCloseHandle", d.InternetCloseHandle) &&
               ResolveFunction(m, "InternetSetOptionA", d.InternetSetOptionA) &&
               ResolveFunction(m, "InternetQueryOptionA", d.InternetQueryOptionA);
    return d;
  }();
  if (!dll.loaded) SetLastError(ERROR_MOD_NOT_FOUND);
  return dll;
}

HINTERNET H(NetHandle h) { return reinterpret_cast<HINTERNET>(h); }
NetHandle N(HINTERNET h) { return reinterpret_cast<NetHandle>(h); }

// Wine ignores time-outs on the InternetOpen handle: they go on each connect
// and request handle.
void SetTimeouts(const WinInetDll& w, HINTERNET h, const NetTimeouts& t) {
  DWORD connect = t.connectMs, send = t.sendMs, receive = t.receiveMs;
  w.InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  w.InternetSetOptionA(h, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);
  w.InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
}

const char* OptionalText(const std::optional<Text>& t) { return t ? t->c_str() : nullptr; }

}  // namespace

NetTimeouts WinInetApi::DefaultTimeouts() {
  return {kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs};
}

WinInetApi::WinInetApi(NetTimeouts timeouts) : timeouts_(timeouts) {
  static std::once_flag once;
  std::call_once(once, [] {
    const WinInetDll& w = WinInet();
    if (!w.loaded) return;
    DWORD limit = kMaxConnectionsPerServer;
    w.InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit);
    w.InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &limit, sizeof limit);
  });
}

NetHandle WinInetApi::Open(std::string_view agent, unsigned accessType,
                                   std::optional<Text> proxy, std::optional<Text> proxyBypass,
                                   std::uint32_t flags) {
  const WinInetDll& w = WinInet();
  if (!w.loaded) return 0;
  const Text a(agent);
  return N(w.InternetOpenA(a.c_str(), accessType, OptionalText(proxy), OptionalText(proxyBypass), flags));
}

NetHandle WinInetApi::Connect(NetHandle internet, std::string_view host, int port,
                                      unsigned service) {
  const WinInetDll& w = WinInet();
  if (!w.loaded) return 0;
  const Text h(host);
  HINTERNET c = w.InternetConnectA(H(internet), h.c_str(), static_cast<INTERNET_PORT>(port), nullptr,
                                   nullptr, service, 0, 0);
  if (c) SetTimeouts(w, c, timeouts_);
  return N(c);
}

NetHandle WinInetApi::OpenRequest(NetHandle connection, std::string_view verb,
                                      std::string_view path, std::string_view version,
                                      std::uint32_t flags) {
  const WinInetDll& w = WinInet();
  if (!w.loaded) return 0;
  const Text v(verb), p(path), ver(version);
  HINTERNET r = w.HttpOpenRequestA(H(connection), v.c_str(), p.c_str(), ver.c_str(), nullptr, nullptr,
                                   flags, 0);
  if (r) SetTimeouts(w, r, timeouts_);
  return N(r);
}

bool WinInetApi::SendRequest(NetHandle request, std::string_view headers,
                                 std::optional<Bytes> body) {
  const WinInetDll& w = WinInet();
  if (!w.loaded) return false;
  const Text h(headers);
  void* data = body ? const_cast<char*>(body->c_str()) : nullptr;
  const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
  return w.HttpSendRequestA(H(request), h.c_str(), static_cast<DWORD>(h.size()), data, length) != 0;
}

bool WinInetApi::Read(NetHandle request, char* buffer, std::uint32_t size,
                                  std::uint32_t& read) {
  const WinInetDll& w = WinInet();
  DWORD n = 0;
  const bool ok = w.loaded && w.InternetReadFile(H(request), buffer, size, &n) != 0;
  read = ok ? n : 0;
  return ok;
}

bool WinInetApi::QueryRawHeaders(NetHandle request, std::uint32_t bufferSize, Text& out) {
  const WinInetDll& w = WinInet();
  if (!w.loaded) return false;
  std::vector<char> buffer(bufferSize, '\0');
  DWORD length = bufferSize;
  if (!w.HttpQueryInfoA(H(request), HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length, nullptr))
    return false;
  out.assign(buffer.data(), std::min<DWORD>(length, bufferSize));
  return true;
}

int WinInetApi::StatusCode(NetHandle request) {
  const WinInetDll& w = WinInet();
  DWORD status = 0, length = sizeof status;
  if (!w.loaded || !w.HttpQueryInfoA(H(request), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                     &status, &length, nullptr))
    return 0;
  return static_cast<int>(status);
}

std::uint32_t WinInetApi::SecureProtocol(NetHandle request) {
  // INTERNET_SECURITY_CONNECTION_INFO, which MinGW's headers lack.
  constexpr DWORD kSecurityConnectionInfo = 66;  // INTERNET_OPTION_SECURITY_CONNECTION_INFO
  struct {
    DWORD dwSize;
    BOOL fSecure;
    SecPkgContext_ConnectionInfo connectionInfo;
    SecPkgContext_CipherInfo cipherInfo;
  } info{};
  info.dwSize = sizeof info;
  DWORD length = sizeof info;
  const WinInetDll& w = WinInet();
  if (!w.loaded || !w.InternetQueryOptionA(H(request), kSecurityConnectionInfo, &info, &length) || !info.fSecure)
    return 0;
  return info.connectionInfo.dwProtocol;
}

std::uint32_t WinInetApi::LastError() { return GetLastError(); }

Text WinInetApi::ErrorText(std::uint32_t error) {
  // WinINet's own numbers have their texts in its module.
  const bool own = error >= INTERNET_ERROR_BASE && error <= INTERNET_ERROR_LAST;
  return SystemErrorText(error, own ? WinInet().module : nullptr);
}

void WinInetApi::Close(NetHandle handle) {
  const WinInetDll& w = WinInet();
  if (w.loaded) w.InternetCloseHandle(H(handle));
}

unsigned CurrentMaxConnectionsPerServer() {
  const WinInetDll& w = WinInet();
  DWORD limit = 0, length = sizeof limit;
  if (w.loaded) w.InternetQueryOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, &length);
  return limit;
}

}  // namespace varlen
