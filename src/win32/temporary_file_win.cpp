#include "ports/temporary_file.h"
#include "win32/file_at_win.h"
#include "win32/handles_win.h"

namespace varlen {
namespace {

// FILE_FLAG_DELETE_ON_CLOSE: the system deletes the file when its last
// handle closes, also when the process is killed.
class WindowsTemporaryFile final : public TemporaryFile {
 public:
  explicit WindowsTemporaryFile(HANDLE h) : file_(h) {}

  bool Append(std::string_view bytes) override { return WriteAllAt(file_.get(), size_, bytes); }
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) override {
    return ReadSomeAt(file_.get(), offset, buffer, size, read);
  }

 private:
  FileHandle file_;
  std::uint64_t size_ = 0;
};

// The temporary folder, with its trailing backslash; false when not known.
bool TemporaryFolder(wchar_t (&folder)[MAX_PATH + 1]) {
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  return length != 0 && length <= MAX_PATH;
}

class PlatformScratchPort final : public ScratchPort {
 public:
  std::unique_ptr<TemporaryFile> NewFile() override { return CreateTemporaryFile(); }
  std::optional<std::uint64_t> FreeBytes() override { return TemporaryFolderFreeBytes(); }
};

}  // namespace

std::unique_ptr<TemporaryFile> CreateTemporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  if (!TemporaryFolder(folder)) return nullptr;
  wchar_t path[MAX_PATH + 1];
  // Unique name, made and then reopened for deletion on close.
  if (!GetTempFileNameW(folder, L"vln", 0, path)) return nullptr;
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);
    return nullptr;
  }
  return std::make_unique<WindowsTemporaryFile>(h);
}

// What this user may write there: quotas included.
std::optional<std::uint64_t> TemporaryFolderFreeBytes() {
  wchar_t folder[MAX_PATH + 1];
  if (!TemporaryFolder(folder)) return std::nullopt;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

ScratchPort& PlatformScratch() {
  static PlatformScratchPort scratch;
  return scratch;
}

}  // namespace varlen
