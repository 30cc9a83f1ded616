#include "posix/file_port_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace varlen {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) { return WriteBytes(fd, bytes) && ::fsync(fd) == 0; }

bool WriteWith(const std::string& path, int flags, std::string_view bytes) {
  Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  const bool ok = WriteAll(fd.get(), bytes);
  return fd.Close() && ok;
}

// Whether the file holds exactly `expected`, compared piece by piece.
bool HoldsExactly(const std::string& path, std::string_view expected) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return expected.empty();
    if (static_cast<size_t>(n) > expected.size() || std::memcmp(buf, expected.data(), static_cast<size_t>(n)) != 0)
      return false;
    expected.remove_prefix(static_cast<size_t>(n));
  }
}

// The process number in "<name>.<pid>-<n>.partial", a temporary file of
// ReplaceWholeFile's for the target named `name`; 0 for any other file.
pid_t PartialFileOwner(std::string_view file, std::string_view name) {
  constexpr std::string_view kSuffix = ".partial";
  if (file.size() <= name.size() + 1 + kSuffix.size() || !file.starts_with(name) || file[name.size()] != '.' ||
      !file.ends_with(kSuffix))
    return 0;
  const std::string_view serials = file.substr(name.size() + 1, file.size() - name.size() - 1 - kSuffix.size());
  const size_t dash = serials.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == serials.size()) return 0;
  long pid = 0;
  for (size_t i = 0; i < serials.size(); ++i) {
    if (i == dash) continue;
    if (!std::isdigit(static_cast<unsigned char>(serials[i]))) return 0;
    if (i < dash) pid = pid * 10 + (serials[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

// Temporary files a process left beside the target when it ended before
// putting them in place (killed, or the power went): removed once no process
// of their number runs. A running process's own are never touched, this
// one's included, nor any file named otherwise.
void RemoveOrphanedPartials(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const pid_t pid = PartialFileOwner(entry->d_name, name);
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink((folder + "/" + entry->d_name).c_str());
  }
}

}  // namespace

std::string PosixFilePort::HostPath(std::string_view windowsPath) const {
  std::string out = root_;
  if (windowsPath.size() >= 2 && windowsPath[1] == ':') {
    out += "/drive_";
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0]))));
    windowsPath.remove_prefix(2);
  }
  for (char c : windowsPath) out.push_back(c == '\\' ? '/' : c);
  return out;
}

FileRead PosixFilePort::ReadFile(std::string_view path, Bytes& out) {
  Fd fd(::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Missing : FileRead::Failed;
  out.clear();
  // Sized first: grown by doubling, a big contact log would be held at up to
  // twice its size, and three times its size while read.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && st.st_size < (off_t{1} << 30))
    out.reserve(static_cast<size_t>(st.st_size) + kReadSlack);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return FileRead::Failed;
    if (n == 0) return FileRead::Read;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool PosixFilePort::WriteWholeFile(std::string_view path, std::string_view bytes) {
  return WriteWith(HostPath(path), O_TRUNC, bytes);
}

bool PosixFilePort::AppendToFile(std::string_view path, std::string_view bytes) {
  return WriteWith(HostPath(path), O_APPEND, bytes);
}

bool PosixFilePort::WriteNewFile(std::string_view path, std::string_view bytes) {
  return WriteWith(HostPath(path), O_EXCL, bytes);
}

namespace {

// The new content in a temporary file of our own beside the target (unique
// name, created exclusively, so a user's file of any name is never
// overwritten), renamed over the target once whole.
class PosixReplacement final : public FileReplacement {
 public:
  static std::unique_ptr<PosixReplacement> Begin(std::string target) {
    RemoveOrphanedPartials(target);
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
      temp = target + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".partial";
      created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (created < 0 && errno != EEXIST) return nullptr;
    }
    if (created < 0) return nullptr;
    // The target keeps its permissions.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) ::fchmod(created, old.st_mode & 07777);
    return std::unique_ptr<PosixReplacement>(new PosixReplacement(std::move(target), std::move(temp), created));
  }
  ~PosixReplacement() override {
    if (!done_) {
      fd_.Close();
      ::unlink(temp_.c_str());
    }
  }
  bool Write(std::string_view bytes) override {
    written_ = written_ && !done_ && WriteBytes(fd_.get(), bytes);
    return written_;
  }
  bool Commit() override { return Finish(nullptr); }
  // With `expected`, the target is replaced only if it still holds exactly
  // those bytes once the new content is written.
  bool Finish(const std::string_view* expected) {
    if (done_) return false;
    done_ = true;
    const bool synced = written_ && ::fsync(fd_.get()) == 0;
    if (!fd_.Close() || !synced || (expected && !HoldsExactly(target_, *expected)) ||
        ::rename(temp_.c_str(), target_.c_str()) != 0) {
      ::unlink(temp_.c_str());
      return false;
    }
    return true;
  }

 private:
  PosixReplacement(std::string target, std::string temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  std::string target_, temp_;
  Fd fd_;
  bool written_ = true;
  bool done_ = false;
};

}  // namespace

bool PosixFilePort::ReplaceWholeFile(std::string_view path, std::string_view bytes) {
  return ReplaceWith(path, bytes, nullptr);
}

bool PosixFilePort::ReplaceUnchangedFile(std::string_view path, std::string_view expected, std::string_view bytes) {
  return ReplaceWith(path, bytes, &expected);
}

std::unique_ptr<FileReplacement> PosixFilePort::ReplaceInPieces(std::string_view path) {
  return PosixReplacement::Begin(HostPath(path));
}

bool PosixFilePort::ReplaceWith(std::string_view path, std::string_view bytes, const std::string_view* expected) {
  std::unique_ptr<PosixReplacement> file = PosixReplacement::Begin(HostPath(path));
  return file && file->Write(bytes) && file->Finish(expected);
}

}  // namespace varlen
