#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ports/temporary_file.h"
#include "posix/file_at_posix.h"

namespace varlen {
namespace {

// Unlinked as soon as it is made: the descriptor is the only way to it.
class PosixTemporaryFile final : public TemporaryFile {
 public:
  explicit PosixTemporaryFile(int fd) : fd_(fd) {}
  ~PosixTemporaryFile() override { ::close(fd_); }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;

  bool Append(std::string_view bytes) override { return WriteAllAt(fd_, size_, bytes); }
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) override {
    return ReadSomeAt(fd_, offset, buffer, size, read);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

class PlatformScratchPort final : public ScratchPort {
 public:
  std::unique_ptr<TemporaryFile> NewFile() override { return CreateTemporaryFile(); }
  std::optional<std::uint64_t> FreeBytes() override { return TemporaryFolderFreeBytes(); }
};

}  // namespace

std::unique_ptr<TemporaryFile> CreateTemporaryFile() {
  std::string path = TemporaryFolder() + "/varlen-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  ::unlink(path.c_str());
  return std::make_unique<PosixTemporaryFile>(fd);
}

std::optional<std::uint64_t> TemporaryFolderFreeBytes() {
  struct statvfs fs {};
  if (::statvfs(TemporaryFolder().c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

ScratchPort& PlatformScratch() {
  static PlatformScratchPort scratch;
  return scratch;
}

}  // namespace varlen
