#include "posix/kept_files_posix.h"
#include "posix/file_at_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace varlen {
namespace {

class PosixKeptFile final : public KeptFile {
 public:
  PosixKeptFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixKeptFile() override { ::close(fd_); }
  PosixKeptFile(const PosixKeptFile&) = delete;
  PosixKeptFile& operator=(const PosixKeptFile&) = delete;

  bool Append(std::string_view bytes) override { return WriteAllAt(fd_, size_, bytes); }
  bool Flush() override { return ::fdatasync(fd_) == 0; }
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) override {
    return ReadSomeAt(fd_, offset, buffer, size, read);
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

PosixKeptFiles::PosixKeptFiles(std::string root) : folder_(std::move(root) + "/Varlen") {
  // Unique among the instances one test process makes, as a process id and
  // start time are among programs.
  static std::atomic<unsigned> serial{0};
  tag_ = std::to_string(::time(nullptr)) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

Text PosixKeptFiles::Folder() {
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) return {};
  return folder_;
}

std::unique_ptr<KeptFile> PosixKeptFiles::Create(std::string_view name) {
  Folder();
  const int fd = ::open(PathOf(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixKeptFile>(fd, 0);
}

std::unique_ptr<KeptFile> PosixKeptFiles::Hold(std::string_view name) {
  const int fd = ::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixKeptFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::vector<KeptFileInfo> PosixKeptFiles::List() {
  std::vector<KeptFileInfo> files;
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::stat(PathOf(entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec)});
  }
  ::closedir(dir);
  return files;
}

bool PosixKeptFiles::IsHeld(std::string_view name) {
  const int fd = ::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

FileRead PosixKeptFiles::Read(std::string_view name, Bytes& out) {
  const int fd = ::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  out.clear();
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      ::close(fd);
      return n == 0 ? FileRead::Read : FileRead::Failed;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

bool PosixKeptFiles::Remove(std::string_view name) {
  return ::unlink(PathOf(name).c_str()) == 0 || errno == ENOENT;
}

}  // namespace varlen
