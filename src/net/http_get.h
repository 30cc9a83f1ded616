#pragma once
// HttpGet over WinINet: a plain GET always answered by the server, never from
// or into the cache, through the user's proxy settings.
#include "ports/ports.h"
#include "ports/wininet_port.h"
#include "net/wininet_request.h"

namespace varlen {

// The body streamed into the sink; NoAnswer also for an error status.
// With `kept`, over the connection kept there (see RunRequest).
BodyEnd HttpGetOver(WinInetPort& net, std::string_view url, BodySink& sink,
                    KeptConnection* kept = nullptr);
// The whole body, or empty bytes on any failure (no answer, an error status,
// a body past the size cap or the time limit).
Bytes HttpGetOver(WinInetPort& net, std::string_view url);

class WinInetHttp final : public HttpPort {
 public:
  explicit WinInetHttp(WinInetPort& net) : net_(net) {}
  BodyEnd HttpGetInto(std::string_view url, BodySink& sink) override {
    return HttpGetOver(net_, url, sink);
  }
  std::unique_ptr<HttpPort> OpenSession() override;

 private:
  WinInetPort& net_;
};

}  // namespace varlen
