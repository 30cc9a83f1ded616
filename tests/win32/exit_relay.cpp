// exit_relay.exe RESULT-FILE PROGRAM [ARGUMENT...]
//
// Runs PROGRAM with the relay's standard handles, waits for it and writes its
// Windows exit code, in decimal, to RESULT-FILE before ending with that code.
//
// Why: the exit status of the Unix process that hosted a Windows program is
// not the program's verdict. Once a process has told the wineserver that it is
// gone, the server gives its Unix side about half a second to finish exit()
// and then sends SIGKILL; on a loaded machine a test that passed and returned
// 0 shows up as "Killed" (137), or dies of a signal in the Unix libraries'
// teardown. The code the server recorded for the process does not change.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}

HANDLE Inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which), copy = nullptr;
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: exit_relay RESULT-FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) commandLine += (i > 2 ? L" " : L"") + Quote(argv[i]);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = Inheritable(STD_INPUT_HANDLE);
  si.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  si.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    fwprintf(stderr, L"exit_relay: cannot start %ls (error %lu)\n", argv[2], GetLastError());
    return 2;
  }
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    if (h) CloseHandle(h);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);

  HANDLE out = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 2;
  char text[16];
  const int length = snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(code));
  DWORD written = 0;
  const bool ok = WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr) && FlushFileBuffers(out);
  CloseHandle(out);
  return ok ? static_cast<int>(code) : 2;
}
