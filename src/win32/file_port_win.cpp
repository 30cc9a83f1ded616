#include "win32/file_port_win.h"

#include <atomic>
#include <cstring>
#include <string>

#include "win32/error_text_win.h"
#include "win32/handles_win.h"

namespace varlen {
namespace {

bool WriteBytes(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool WriteAll(HANDLE h, std::string_view bytes) { return WriteBytes(h, bytes) && FlushFileBuffers(h) != 0; }

// Opens (creating if needed), writes every byte, flushes and closes.
bool WriteWith(std::string_view path, DWORD access, DWORD disposition, std::string_view bytes,
               DWORD share = FILE_SHARE_READ) {
  FileHandle f(CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  const bool ok = WriteAll(f.get(), bytes);
  return f.Close() && ok;
}

// Whether the file holds exactly `expected`, compared piece by piece (no
// second copy of a big file in memory).
bool HoldsExactly(const std::wstring& path, std::string_view expected) {
  FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, kReadAppendSharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!f.valid() || !GetFileSizeEx(f.get(), &size) || static_cast<unsigned long long>(size.QuadPart) != expected.size())
    return false;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) return expected.empty();
    if (n > expected.size() || std::memcmp(buf, expected.data(), n) != 0) return false;
    expected.remove_prefix(n);
  }
}

// Whether a process of this number may still run: one that cannot be opened
// for want of rights runs (another user's); only a number no process has, or
// a process that has ended, is known not to.
bool ProcessMayRun(DWORD pid) {
  FileHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The process number in "<name>.<pid>-<n>.partial", a temporary file of
// ReplaceWholeFile's for the target named `name` (any case, as Windows
// compares names); 0 for any other file.
DWORD PartialFileOwner(std::wstring_view file, std::wstring_view name) {
  constexpr std::wstring_view kSuffix = L".partial";
  if (file.size() <= name.size() + 1 + kSuffix.size() || file[name.size()] != L'.' ||
      CompareStringOrdinal(file.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                           TRUE) != CSTR_EQUAL ||
      !file.ends_with(kSuffix))
    return 0;
  const std::wstring_view serials = file.substr(name.size() + 1, file.size() - name.size() - 1 - kSuffix.size());
  const size_t dash = serials.find(L'-');
  if (dash == 0 || dash == std::wstring_view::npos || dash > 10 || dash + 1 == serials.size()) return 0;
  unsigned long long pid = 0;
  for (size_t i = 0; i < serials.size(); ++i) {
    if (i == dash) continue;
    if (serials[i] < L'0' || serials[i] > L'9') return 0;
    if (i < dash) pid = pid * 10 + static_cast<unsigned>(serials[i] - L'0');
  }
  return pid <= MAXDWORD ? static_cast<DWORD>(pid) : 0;
}

// Temporary files a process left beside the target when it ended before
// putting them in place (killed, or the power went): removed once no process
// of their number runs. A running process's own are never touched, this
// one's included, nor any file named otherwise.
void RemoveOrphanedPartials(const std::wstring& target) {
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  const std::wstring name = target.substr(folder.size());
  if (name.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((target + L".*.partial").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  struct Closer {
    HANDLE h;
    ~Closer() { FindClose(h); }
  } closer{search};
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const DWORD pid = PartialFileOwner(found.cFileName, name);
    if (pid != 0 && !ProcessMayRun(pid)) DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
}

}  // namespace

FileRead WindowsFilePort::ReadFile(std::string_view path, Bytes& out) {
  FileHandle f(CreateFileW(WidePath(path).c_str(), GENERIC_READ, kReadAppendSharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) {
    const DWORD error = GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? FileRead::Missing
                                                                             : FileRead::Failed;
  }
  out.clear();
  // Sized first: grown by doubling, a big contact log would be held at up to
  // twice its size, and three times its size while read.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.get(), &size) && size.QuadPart > 0 && size.QuadPart < (LONGLONG{1} << 30))
    out.reserve(static_cast<size_t>(size.QuadPart) + kReadSlack);
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return FileRead::Failed;
    if (n == 0) return FileRead::Read;
    out.append(buf, n);
  }
}

bool WindowsFilePort::WriteWholeFile(std::string_view path, std::string_view bytes) {
  return WriteWith(path, GENERIC_WRITE, CREATE_ALWAYS, bytes);
}

// Append-only access writes at the end of the file whoever else appends, so
// another window appending to the same log at the same moment is let in.
bool WindowsFilePort::AppendToFile(std::string_view path, std::string_view bytes) {
  return WriteWith(path, FILE_APPEND_DATA, OPEN_ALWAYS, bytes, kReadAppendSharing);
}

bool WindowsFilePort::WriteNewFile(std::string_view path, std::string_view bytes) {
  return WriteWith(path, GENERIC_WRITE, CREATE_NEW, bytes);
}

namespace {

// The new content in a temporary file of our own beside the target: a name
// no one else uses, created exclusively, so a user's file of any name is
// never overwritten. It takes the target's place once whole.
class WindowsReplacement final : public FileReplacement {
 public:
  static std::unique_ptr<WindowsReplacement> Begin(std::wstring target) {
    RemoveOrphanedPartials(target);
    static std::atomic<unsigned> serial{0};
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
      temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++) + L".partial";
      created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return nullptr;
    }
    if (created == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<WindowsReplacement>(new WindowsReplacement(std::move(target), std::move(temp), created));
  }
  ~WindowsReplacement() override {
    if (!done_) {
      file_.Close();
      DeleteFileW(temp_.c_str());
    }
  }
  bool Write(std::string_view bytes) override {
    written_ = written_ && !done_ && WriteBytes(file_.get(), bytes);
    return written_;
  }
  bool Commit() override { return Finish(nullptr); }
  // With `expected`, the target is replaced only if it still holds exactly
  // those bytes once the new content is written: an append by another
  // program while a big file was written is not lost with the old file.
  bool Finish(const std::string_view* expected) {
    if (done_) return false;
    done_ = true;
    const bool flushed = written_ && FlushFileBuffers(file_.get()) != 0;
    if (!file_.Close() || !flushed || (expected && !HoldsExactly(target_, *expected))) {
      const DWORD error = GetLastError();
      DeleteFileW(temp_.c_str());
      SetLastError(error);
      return false;
    }
    // ReplaceFileW keeps the target's attributes, ACL and creation time; a
    // rename would drop them. It cannot replace a missing target, and after
    // some of its failures the new file still waits under its temporary name.
    const DWORD attributes = GetFileAttributesW(target_.c_str());
    bool replaced = ReplaceFileW(target_.c_str(), temp_.c_str(), nullptr, 0, nullptr, nullptr) != 0;
    if (!replaced) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
          error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        replaced = MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!replaced) {
      const DWORD error = GetLastError();
      DeleteFileW(temp_.c_str());
      SetLastError(error);
      return false;
    }
    // Wine's ReplaceFileW drops them; on Windows this sets what is already there.
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target_.c_str(), attributes);
    return true;
  }

 private:
  WindowsReplacement(std::wstring target, std::wstring temp, HANDLE file)
      : target_(std::move(target)), temp_(std::move(temp)), file_(file) {}
  std::wstring target_, temp_;
  FileHandle file_;
  bool written_ = true;
  bool done_ = false;
};

}  // namespace

bool WindowsFilePort::ReplaceWholeFile(std::string_view path, std::string_view bytes) {
  return ReplaceWith(path, bytes, nullptr);
}

bool WindowsFilePort::ReplaceUnchangedFile(std::string_view path, std::string_view expected, std::string_view bytes) {
  return ReplaceWith(path, bytes, &expected);
}

std::unique_ptr<FileReplacement> WindowsFilePort::ReplaceInPieces(std::string_view path) {
  return WindowsReplacement::Begin(WidePath(path));
}

bool WindowsFilePort::ReplaceWith(std::string_view path, std::string_view bytes, const std::string_view* expected) {
  std::unique_ptr<WindowsReplacement> file = WindowsReplacement::Begin(WidePath(path));
  return file && file->Write(bytes) && file->Finish(expected);
}

std::uint32_t WindowsFilePort::LastError() { return GetLastError(); }

Text WindowsFilePort::ErrorText(std::uint32_t error) { return SystemErrorText(error); }

}  // namespace varlen
