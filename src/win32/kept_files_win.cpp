/*
 * Gives the kept table its files in one folder, by default %LOCALAPPDATA%\Varlen, each reached by
 * name. The constructor builds an instance tag and resolves the folder once; Folder creates the
 * folder on demand. Create and Hold open a file and hand back a WindowsKeptFile that appends at
 * its own tracked end and reads at any offset through the helpers of file_at_win.h. IsHeld probes
 * whether another handle keeps a file open, List reports every plain file with its size and write
 * time, and Read and Remove work by name without keeping the file open.
 */
#include "win32/kept_files_win.h"

#include <shlobj.h>

#include <cstdio>
#include <string>

#include "win32/file_at_win.h"
#include "win32/handles_win.h"

namespace varlen {
namespace {

class WindowsKeptFile final : public KeptFile {
 public:
  // `size` is where the next append goes: 0 for a new file, the file's length when held.
  WindowsKeptFile(HANDLE h, std::uint64_t size) : file_(h), size_(size) {}

  // Written at an offset of our own, so reads never move where appends go.
  bool Append(std::string_view bytes) override { return WriteAllAt(file_.get(), size_, bytes); }
  bool Flush() override { return FlushFileBuffers(file_.get()) != 0; }
  // One call reads at most 1 MiB; `read` is 0 at the end of the file, and callers loop for more.
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) override {
    return ReadSomeAt(file_.get(), offset, buffer, size, read);
  }

 private:
  FileHandle file_;
  // Advanced by WriteAllAt past each byte written.
  std::uint64_t size_;
};

}  // namespace

WindowsKeptFiles::WindowsKeptFiles(std::wstring folder) : folder_(std::move(folder)) {
  // The process's start time and id: no other instance, running or earlier,
  // had both.
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  SYSTEMTIME t{};
  FileTimeToSystemTime(&created, &t);
  char tag[64];
  // Fields are year, month, day, hour, minute, second, milliseconds and process id;
  // FileTimeToSystemTime gives UTC, so the clock time is UTC, not local.
  std::snprintf(tag, sizeof tag, "%04u%02u%02u-%02u%02u%02u-%03u-%lu", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds, static_cast<unsigned long>(GetCurrentProcessId()));
  tag_ = tag;
  // More than one in a process (tests) are told apart too.
  static LONG made = 0;
  // The first instance keeps the bare tag, the second gets "-2", the third "-3"; the interlocked
  // count keeps concurrent constructions distinct.
  if (const LONG n = InterlockedIncrement(&made); n > 1) tag_ += "-" + std::to_string(n);
  // A folder given by the caller is used as is; only an empty one asks for LocalAppData.
  if (!folder_.empty()) return;
  // Found once: several threads use the port.
  PWSTR base = nullptr;
  // On failure folder_ stays empty, and PathOf, Folder and the operations built on them return
  // nothing.
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base) == S_OK && base)
    folder_ = std::wstring(base) + L"\\Varlen";
  CoTaskMemFree(base);
}

Text WindowsKeptFiles::Folder() {
  if (folder_.empty()) return {};
  // Created on each call, so a folder removed meanwhile is made again; "" when it cannot be.
  if (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return Utf8Path(folder_);
}

// A display name: the unexpanded variable when no folder was found.
Text WindowsKeptFiles::FolderName() { return folder_.empty() ? Text("%LOCALAPPDATA%\\Varlen") : Utf8Path(folder_); }

std::wstring WindowsKeptFiles::PathOf(std::string_view name) {
  // `name` is UTF-8; callers test for the empty result that means no folder.
  return folder_.empty() ? std::wstring() : folder_ + L"\\" + WidePath(name);
}

std::unique_ptr<KeptFile> WindowsKeptFiles::Create(std::string_view name) {
  // Folder() rather than PathOf, so the directory exists before CREATE_NEW.
  if (Folder().empty()) return nullptr;
  // CREATE_NEW fails on an existing name, so no file is overwritten; sharing only reading keeps
  // others from writing or deleting it while open, which is what IsHeld detects.
  HANDLE h = CreateFileW(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WindowsKeptFile>(h, 0);
}

std::unique_ptr<KeptFile> WindowsKeptFiles::Hold(std::string_view name) {
  const std::wstring path = PathOf(name);
  if (path.empty()) return nullptr;
  // Opened for reading and sharing no delete, so IsHeld reports this file as held while the handle
  // lives.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  // The result is not checked; after a failure the zeroed size gives 0.
  GetFileSizeEx(h, &size);
  return std::make_unique<WindowsKeptFile>(h, static_cast<std::uint64_t>(size.QuadPart));
}

std::vector<KeptFileInfo> WindowsKeptFiles::List() {
  std::vector<KeptFileInfo> files;
  // PathOf("*") gives the folder followed by \*, matching every entry.
  const std::wstring pattern = PathOf("*");
  if (pattern.empty()) return files;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    // Directories, "." and ".." among them, are skipped.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // Size and last-write time are joined from their high and low halves; the time stays in
    // FILETIME units of 100 ns.
    files.push_back({Utf8Path(found.cFileName),
                     (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                     (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                         found.ftLastWriteTime.dwLowDateTime});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

bool WindowsKeptFiles::IsHeld(std::string_view name) {
  // Delete access is refused while a holder, who shares no deleting, has it
  // open; the probe itself shares everything and deletes nothing.
  HANDLE h = CreateFileW(PathOf(name).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Any other failure, a sharing violation or refused access, counts as held; only a missing
    // file or folder does not.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  CloseHandle(h);
  return false;
}

FileRead WindowsKeptFiles::Read(std::string_view name, Bytes& out) {
  FileHandle f(CreateFileW(PathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) {
    const DWORD error = GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? FileRead::Missing : FileRead::Failed;
  }
  LARGE_INTEGER size{};
  // Reserved before clear, which keeps the capacity, so the whole file needs one allocation.
  if (GetFileSizeEx(f.get(), &size)) out.reserve(static_cast<size_t>(size.QuadPart));
  out.clear();
  std::string buf(1 << 20, '\0');
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return FileRead::Failed;
    if (n == 0) return FileRead::Read;
    out.append(buf.data(), n);
  }
}

bool WindowsKeptFiles::Remove(std::string_view name) {
  const std::wstring path = PathOf(name);
  if (path.empty()) return false;
  // A file already missing counts as removed; one held open without delete sharing fails.
  return DeleteFileW(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace varlen
