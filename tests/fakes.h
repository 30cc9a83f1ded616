#pragma once
// Fake ports for driving the core without Windows.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ports/ports.h"
#include "fake_wininet.h"
#include "net/http_get.h"

namespace varlen::testing_support {

// Passes the port's five plain calls on to another port; a test's port
// overrides the ones it watches or breaks. The others (a replacement in
// pieces, an unchanged file's replacement) keep the port's own defaults, so
// they go through this port's ReplaceWholeFile.
class ForwardingFiles : public FilePort {
 public:
  explicit ForwardingFiles(FilePort& inner) : inner_(inner) {}
  FileRead ReadFile(std::string_view path, Bytes& out) override { return inner_.ReadFile(path, out); }
  bool WriteWholeFile(std::string_view path, std::string_view bytes) override {
    return inner_.WriteWholeFile(path, bytes);
  }
  bool AppendToFile(std::string_view path, std::string_view bytes) override { return inner_.AppendToFile(path, bytes); }
  bool WriteNewFile(std::string_view path, std::string_view bytes) override { return inner_.WriteNewFile(path, bytes); }
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override {
    return inner_.ReplaceWholeFile(path, bytes);
  }

 protected:
  FilePort& inner_;
};

class FakeFiles final : public FilePort {
 public:
  FileRead ReadFile(std::string_view path, Bytes& out) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (unreadable) return FileRead::Failed;
    auto it = files.find(std::string(path));
    if (it == files.end()) return FileRead::Missing;
    out = it->second;
    return FileRead::Read;
  }
  bool WriteWholeFile(std::string_view path, std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++writes;
    if (throwOnWrite) throw std::bad_alloc();
    if (unwritable) return false;
    files[std::string(path)] = std::string(bytes);
    return true;
  }
  bool AppendToFile(std::string_view path, std::string_view bytes) override {
    if (beforeAppend) beforeAppend();
    std::lock_guard<std::mutex> lock(mutex);
    ++appends;
    if (unwritable) return false;
    files[std::string(path)] += std::string(bytes);
    return true;
  }
  bool WriteNewFile(std::string_view path, std::string_view bytes) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (files.count(std::string(path))) return false;
    }
    return WriteWholeFile(path, bytes);
  }
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override {
    return WriteWholeFile(path, bytes);
  }
  std::string Get(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return files.count(path) ? files[path] : std::string("<missing>");
  }
  std::mutex mutex;
  std::map<std::string, std::string> files;
  bool unreadable = false, unwritable = false, throwOnWrite = false;
  int writes = 0, appends = 0;
  std::function<void()> beforeAppend;  // runs outside the lock, may block
};

class FakeClock final : public ClockPort {
 public:
  CivilDate Today() override { return today; }
  CivilDate today{2024, 5, 10};
};

class FakeShell final : public ShellPort {
 public:
  void OpenAddress(std::string_view address) override {
    std::lock_guard<std::mutex> lock(mutex);
    opened.emplace_back(address);
  }
  Text ReadUserRegistryString(std::string_view key, std::string_view value) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = registry.find(std::string(key) + "|" + std::string(value));
    return it == registry.end() ? Text() : it->second;
  }
  bool WriteUserRegistryString(std::string_view key, std::string_view value, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex);
    registry[std::string(key) + "|" + std::string(value)] = std::string(text);
    return true;
  }
  void StartProgram(std::string_view program, std::string_view parameters) override {
    std::lock_guard<std::mutex> lock(mutex);
    started.emplace_back(std::string(program), std::string(parameters));
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  std::map<std::string, std::string> registry;
  std::vector<std::pair<std::string, std::string>> started;
};

class FakeConfigPage final : public ConfigPagePort {
 public:
  Bytes FetchStartupPage(std::string_view url) override {
    fetchedUrl = std::string(url);
    return page;
  }
  Bytes page;
  std::string fetchedUrl;
};

class FakeSaveDialog final : public SaveDialogPort {
 public:
  bool ChooseExportFile(const SaveFileKind& kind, Text& path) override {
    ++shown;
    lastExtension = std::string(kind.extension);
    if (cancel) return false;
    path = chosen;
    return true;
  }
  std::string chosen = "C:\\export.txt";
  std::string lastExtension;
  bool cancel = false;
  int shown = 0;
};

// A kept-files port whose writes fail while `failing` is set (a full disk,
// a folder made read-only): half of each write reaches the file.
class FailingKept final : public KeptFilesPort {
 public:
  explicit FailingKept(KeptFilesPort& inner) : inner_(inner) {}
  std::atomic<bool> failing{false};
  // Called before each append to a file made here (no lock of the caller's held).
  std::function<void()> beforeAppend;
  Text Folder() override { return failing ? Text() : inner_.Folder(); }
  Text FolderName() override { return inner_.FolderName(); }
  Text InstanceTag() override { return inner_.InstanceTag(); }
  std::unique_ptr<KeptFile> Create(std::string_view name) override {
    if (failing) return nullptr;
    auto file = inner_.Create(name);
    return file ? std::make_unique<File>(std::move(file), *this) : nullptr;
  }
  std::unique_ptr<KeptFile> Hold(std::string_view name) override { return inner_.Hold(name); }
  std::vector<KeptFileInfo> List() override { return inner_.List(); }
  bool IsHeld(std::string_view name) override { return inner_.IsHeld(name); }
  FileRead Read(std::string_view name, Bytes& out) override { return inner_.Read(name, out); }
  bool Remove(std::string_view name) override { return inner_.Remove(name); }

 private:
  struct File final : KeptFile {
    File(std::unique_ptr<KeptFile> f, FailingKept& port) : f_(std::move(f)), port_(port), failing_(port.failing) {}
    bool Append(std::string_view bytes) override {
      if (port_.beforeAppend) port_.beforeAppend();
      if (!failing_) return f_->Append(bytes);
      f_->Append(bytes.substr(0, bytes.size() / 2));
      return false;
    }
    bool Flush() override { return !failing_ && f_->Flush(); }
    bool ReadAt(std::uint64_t o, char* b, std::size_t s, std::size_t& r) override { return f_->ReadAt(o, b, s, r); }
    std::unique_ptr<KeptFile> f_;
    FailingKept& port_;
    std::atomic<bool>& failing_;
  };
  KeptFilesPort& inner_;
};

// All fakes, bundled for an Application. HttpGet and WebRequest both run
// over `web` unless a test serves HttpGet pages from `http` directly.
struct FakePorts {
  FakeFiles files;
  FakeClock clock;
  FakeShell shell;
  WebByUrl web;
  WinInetHttp webHttp{web};
  FakeConfigPage configPage;
  FakeSaveDialog saveDialog;
  Ports ports{files, clock, shell, webHttp, configPage, web, saveDialog};
};

// Polls a condition until it holds or the time is up.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace varlen::testing_support
