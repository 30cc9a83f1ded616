#include "net/http_get.h"

#include "net/web_request.h"
#include "net/wininet_request.h"

namespace varlen {

Bytes HttpPort::HttpGet(std::string_view url) {
  WholeBody body;
  return HasAnswer(HttpGetInto(url, body)) ? body.Take() : Bytes();
}

namespace {

// The port itself, keeping nothing between requests.
class PassThrough final : public HttpPort {
 public:
  explicit PassThrough(HttpPort& port) : port_(port) {}
  BodyEnd HttpGetInto(std::string_view url, BodySink& sink) override { return port_.HttpGetInto(url, sink); }

 private:
  HttpPort& port_;
};

// One thread's requests over one kept session and connection.
class KeepingSession final : public HttpPort {
 public:
  explicit KeepingSession(WinInetPort& net) : net_(net), kept_(net) {}
  BodyEnd HttpGetInto(std::string_view url, BodySink& sink) override {
    return HttpGetOver(net_, url, sink, &kept_);
  }

 private:
  WinInetPort& net_;
  KeptConnection kept_;
};

}  // namespace

std::unique_ptr<HttpPort> HttpPort::OpenSession() { return std::make_unique<PassThrough>(*this); }

std::unique_ptr<HttpPort> WinInetHttp::OpenSession() { return std::make_unique<KeepingSession>(net_); }

BodyEnd HttpGetOver(WinInetPort& net, std::string_view url, BodySink& sink, KeptConnection* kept) {
  RequestPlan plan;
  plan.url = Text(url);
  plan.agent = Text(kDefaultAgent);
  plan.flags = kFlagReload | kFlagNoCacheWrite | kFlagPragmaNoCache;
  plan.headers = "Accept: */*";
  plan.body = Bytes();
  plan.successOnly = true;
  // A listing runs to tens of megabytes: not read 1 KiB a call.
  plan.readChunkBytes = 64 * 1024;
  // A listing cut short must not pass for a whole one.
  plan.headerBufferBytes = 16 * 1024;
  plan.checkLength = true;
  return RunRequest(net, plan, sink, kept).body;
}

Bytes HttpGetOver(WinInetPort& net, std::string_view url) {
  WholeBody body;
  return HasAnswer(HttpGetOver(net, url, body)) ? body.Take() : Bytes();
}

}  // namespace varlen
