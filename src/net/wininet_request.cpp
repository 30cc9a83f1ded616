#include "net/wininet_request.h"

#include "net/url.h"

namespace varlen {
namespace {

// Closes the handles opened so far, request first, whatever way the call ends.
class RequestHandles {
 public:
  explicit RequestHandles(WinInetPort& net) : net_(net) {}
  ~RequestHandles() {
    for (NetHandle h : {request, connection, internet})
      if (h) net_.Close(h);
  }
  RequestHandles(const RequestHandles&) = delete;
  RequestHandles& operator=(const RequestHandles&) = delete;
  NetHandle internet = 0, connection = 0, request = 0;

 private:
  WinInetPort& net_;
};

}  // namespace

RequestOutcome RunRequest(WinInetPort& net, const RequestPlan& plan, BodySink& sink) {
  const bool secure = IsHttpsUrl(plan.url);
  RequestOutcome outcome;
  RequestHandles handles(net);
  if (!plan.proxy.empty()) {
    handles.internet = net.Open(plan.agent, kOpenTypeProxy,
                                secure ? plan.proxy : "http=" + plan.proxy, Text(), 0);
  } else {
    handles.internet = net.Open(plan.agent, kOpenTypePreconfig, std::nullopt, std::nullopt, 0);
  }
  if (!handles.internet) return outcome;
  handles.connection =
      net.Connect(handles.internet, UrlHost(plan.url), UrlPort(plan.url), kServiceHttp);
  if (!handles.connection) return outcome;
  const std::uint32_t flags = plan.flags | (secure ? kFlagSecure : kFlagIgnoreRedirectToHttps);
  handles.request =
      net.OpenRequest(handles.connection, plan.verb, UrlPath(plan.url), "HTTP/1.1", flags);
  if (!handles.request) return outcome;
  outcome.requestOpened = true;

  const bool sent = net.SendRequest(handles.request, plan.headers, plan.body);
  if (plan.successOnly) {
    const int status = sent ? net.StatusCode(handles.request) : 0;
    if (status < 200 || status > 299) return outcome;
  }
  CountingSink counted(sink);
  outcome.body = ReadBody(net, handles.request, counted, plan.readChunkBytes);

  if (plan.headerBufferBytes > 0) {
    Text raw;
    if (net.QueryRawHeaders(handles.request, plan.headerBufferBytes, raw)) outcome.rawHeaders = raw;
  }
  if (plan.checkLength && outcome.body == BodyEnd::Complete && outcome.rawHeaders) {
    const std::optional<std::uint64_t> announced = AnnouncedBodyLength(*outcome.rawHeaders);
    if (announced && counted.Received() < *announced) outcome.body = BodyEnd::Broken;
  }
  return outcome;
}

}  // namespace varlen
