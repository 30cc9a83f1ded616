#include "net/http_get.h"

#include "net/web_request.h"
#include "net/wininet_request.h"

namespace varlen {

Bytes HttpPort::HttpGet(std::string_view url) {
  WholeBody body;
  return HasAnswer(HttpGetInto(url, body)) ? body.Take() : Bytes();
}

BodyEnd HttpGetOver(WinInetPort& net, std::string_view url, BodySink& sink) {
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
  return RunRequest(net, plan, sink).body;
}

Bytes HttpGetOver(WinInetPort& net, std::string_view url) {
  WholeBody body;
  return HasAnswer(HttpGetOver(net, url, body)) ? body.Take() : Bytes();
}

}  // namespace varlen
