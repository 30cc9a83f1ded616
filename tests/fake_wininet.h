#pragma once
// A recording WinINet: every call is logged as one line, answers are scripted.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ports/wininet_port.h"

namespace varlen::testing_support {

class FakeWinInet final : public WinInetPort {
 public:
  // Script.
  bool failOpen = false, failConnect = false, failRequest = false, failHeaders = false;
  std::vector<std::string> chunks;  // what successive reads return
  std::string rawHeaders = "HTTP/1.1 200 OK\r\n\r\n";
  int status = 200;
  bool failSend = false;
  bool endless = false;  // every read fills the buffer, forever
  int failReadAt = -1;   // the read of this index (0-based) fails
  std::uint32_t protocol = 0;  // the TLS version the system reports, 0: none
  // Record.
  std::vector<std::string> calls;
  std::string sentHeaders;
  std::optional<Bytes> sentBody;
  std::uint32_t requestFlags = 0;
  std::string agent, host, path, verb;
  int port = 0;

  NetHandle Open(std::string_view a, unsigned type, std::optional<Text> proxy,
                         std::optional<Text> bypass, std::uint32_t flags) override {
    agent = std::string(a);
    calls.push_back("InternetOpen(" + agent + "," + std::to_string(type) + "," + Opt(proxy) +
                    "," + Opt(bypass) + "," + std::to_string(flags) + ")");
    return failOpen ? 0 : 1;
  }
  NetHandle Connect(NetHandle, std::string_view h, int p, unsigned service) override {
    host = std::string(h);
    port = p;
    calls.push_back("InternetConnect(" + host + "," + std::to_string(p) + "," +
                    std::to_string(service) + ")");
    return failConnect ? 0 : 2;
  }
  NetHandle OpenRequest(NetHandle, std::string_view v, std::string_view p,
                            std::string_view version, std::uint32_t flags) override {
    verb = std::string(v);
    path = std::string(p);
    requestFlags = flags;
    calls.push_back("HttpOpenRequest(" + verb + "," + path + "," + std::string(version) + ")");
    return failRequest ? 0 : 3;
  }
  bool SendRequest(NetHandle, std::string_view headers, std::optional<Bytes> body) override {
    sentHeaders = std::string(headers);
    sentBody = body;
    calls.push_back("HttpSendRequest");
    return !failSend;
  }
  bool Read(NetHandle, char* buffer, std::uint32_t size, std::uint32_t& read) override {
    if (endless) {
      std::fill(buffer, buffer + size, 'x');
      read = size;
      return true;
    }
    calls.push_back("InternetReadFile(" + std::to_string(size) + ")");
    read = 0;
    if (static_cast<int>(next_) == failReadAt) return false;
    if (next_ >= chunks.size()) return true;
    const std::string& c = chunks[next_++];
    read = static_cast<std::uint32_t>(std::min<size_t>(c.size(), size));
    std::copy(c.begin(), c.begin() + read, buffer);
    return true;
  }
  bool QueryRawHeaders(NetHandle, std::uint32_t bufferSize, Text& out) override {
    calls.push_back("HttpQueryInfo(" + std::to_string(bufferSize) + ")");
    if (failHeaders || rawHeaders.size() >= bufferSize) return false;
    out = rawHeaders;
    return true;
  }
  int StatusCode(NetHandle) override { return status; }
  std::uint32_t SecureProtocol(NetHandle) override { return protocol; }
  void Close(NetHandle h) override {
    calls.push_back("InternetCloseHandle(" + std::to_string(h) + ")");
  }

 private:
  static std::string Opt(const std::optional<Text>& t) { return t ? "'" + *t + "'" : "null"; }
  size_t next_ = 0;
};

// A WinINet that answers by address ("host:port/path"), for many threads at once.
class WebByUrl final : public WinInetPort {
 public:
  void Serve(const std::string& hostPortPath, Bytes body) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[hostPortPath] = std::move(body);
  }
  // Called for addresses with no page; may block (tests release it).
  std::function<Bytes(const std::string& address)> fallback;
  // Called before each read of a body at `offset`: the most bytes the read
  // may give, 0 to fail it. May block (tests release it).
  std::function<size_t(const std::string& address, size_t offset)> readHook;
  // The server closes the connection cleanly after this many bytes of the
  // body at the address; reads then yield nothing, as WinINet's do. The
  // header block still announces the whole body's length.
  void CloseAfter(const std::string& hostPortPath, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeAfter_[hostPortPath] = bytes;
  }
  std::vector<std::string> Requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
  }
  // Sessions opened so far, and handles of any kind open now.
  int Opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  size_t OpenHandles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  // The server closes a connection after each answer: a send on a
  // connection that already served a request fails, as on a dropped socket.
  std::atomic<bool> oneAnswerAConnection{false};

  NetHandle Open(std::string_view, unsigned, std::optional<Text>, std::optional<Text>, std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const NetHandle h = next_++;
    requests_[h] = {};
    ++opened_;
    return h;
  }
  NetHandle Connect(NetHandle internet, std::string_view host, int port, unsigned) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const NetHandle h = next_++;
    requests_[h].address = std::string(host) + ":" + std::to_string(port);
    requests_[h].parent = internet;
    return h;
  }
  NetHandle OpenRequest(NetHandle connection, std::string_view, std::string_view path,
                        std::string_view, std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const NetHandle h = next_++;
    requests_[h].address = requests_[connection].address + std::string(path);
    requests_[h].parent = connection;
    return h;
  }
  bool SendRequest(NetHandle request, std::string_view, std::optional<Bytes>) override {
    std::string address;
    std::function<Bytes(const std::string&)> slow;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (oneAnswerAConnection && requests_[requests_[request].parent].served++ > 0) return false;
      address = requests_[request].address;
      requested_.push_back(address);
      auto it = pages_.find(address);
      if (it != pages_.end()) {
        requests_[request].body = it->second;
        return true;
      }
      slow = fallback;
    }
    Bytes body = slow ? slow(address) : Bytes();
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[request].body = std::move(body);
    return true;
  }
  bool Read(NetHandle request, char* buffer, std::uint32_t size, std::uint32_t& read) override {
    std::function<size_t(const std::string&, size_t)> hook;
    std::string address;
    size_t offset = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = readHook;
      address = requests_[request].address;
      offset = requests_[request].offset;
    }
    size_t most = size;
    if (hook && (most = std::min<size_t>(size, hook(address, offset))) == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Request& r = requests_[request];
    size_t end = r.body.size();
    if (auto cut = closeAfter_.find(r.address); cut != closeAfter_.end()) end = std::min(end, cut->second);
    read = static_cast<std::uint32_t>(std::min<size_t>(most, end - std::min(end, r.offset)));
    std::copy_n(r.body.data() + r.offset, read, buffer);
    r.offset += read;
    return true;
  }
  bool QueryRawHeaders(NetHandle request, std::uint32_t, Text& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(requests_[request].body.size()) + "\r\n\r\n";
    return true;
  }
  int StatusCode(NetHandle) override { return 200; }
  void Close(NetHandle h) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.erase(h);
  }

 private:
  struct Request {
    std::string address;
    NetHandle parent = 0;
    Bytes body;
    size_t offset = 0;
    int served = 0;  // of a connection: requests sent over it
  };
  std::mutex mutex_;
  std::map<std::string, Bytes> pages_;
  std::map<std::string, size_t> closeAfter_;
  std::map<NetHandle, Request> requests_;
  std::vector<std::string> requested_;
  NetHandle next_ = 1;
  int opened_ = 0;
};

}  // namespace varlen::testing_support
