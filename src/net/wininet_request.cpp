#include "net/wininet_request.h"

#include "net/request_failure.h"
#include "net/url.h"
#include "ports/diagnostics.h"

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

// Notes a failed request in the diagnostic log, with the system's error
// when `withError` (read at once, before another call can change it).
void NoteFailure(WinInetPort& net, const RequestPlan& plan, std::string_view stage, bool withError,
                 int status = 0, std::uint64_t bytes = 0) {
  RequestFailure f;
  f.verb = plan.verb;
  f.url = plan.url;
  f.stage = stage;
  f.error = withError ? net.LastError() : 0;
  const Text text = f.error ? net.ErrorText(f.error) : Text();
  f.errorText = text;
  f.status = status;
  f.bytesRead = bytes;
  Diagnose(DescribeRequestFailure(f));
}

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
  if (!handles.internet) {
    NoteFailure(net, plan, "open", true);
    return outcome;
  }
  handles.connection =
      net.Connect(handles.internet, UrlHost(plan.url), UrlPort(plan.url), kServiceHttp);
  if (!handles.connection) {
    NoteFailure(net, plan, "connect", true);
    return outcome;
  }
  const std::uint32_t flags = plan.flags | (secure ? kFlagSecure : kFlagIgnoreRedirectToHttps);
  handles.request =
      net.OpenRequest(handles.connection, plan.verb, UrlPath(plan.url), "HTTP/1.1", flags);
  if (!handles.request) {
    NoteFailure(net, plan, "open request", true);
    return outcome;
  }
  outcome.requestOpened = true;

  const bool sent = net.SendRequest(handles.request, plan.headers, plan.body);
  if (!sent) NoteFailure(net, plan, "send", true);
  // The Internet Options may still allow TLS 1.0 or 1.1: an answer that came
  // over one of them is not read.
  if (secure && sent) {
    const std::uint32_t protocol = net.SecureProtocol(handles.request);
    if (protocol != 0 && (protocol & (kProtocolTls12 | kProtocolTls13)) == 0) {
      NoteFailure(net, plan, "TLS 1.1 or older, not read", false);
      return outcome;
    }
  }
  const int status = sent ? net.StatusCode(handles.request) : 0;
  if (plan.successOnly && (status < 200 || status > 299)) {
    if (sent) NoteFailure(net, plan, "status", false, status);
    return outcome;
  }
  CountingSink counted(sink);
  outcome.body = ReadBody(net, handles.request, counted, plan.readChunkBytes);
  const bool readFailed = outcome.body == BodyEnd::Broken;
  if (sent && readFailed) NoteFailure(net, plan, "read", true, status, counted.Received());

  if (plan.headerBufferBytes > 0) {
    Text raw;
    if (net.QueryRawHeaders(handles.request, plan.headerBufferBytes, raw)) outcome.rawHeaders = raw;
  }
  if (plan.checkLength && outcome.body == BodyEnd::Complete && outcome.rawHeaders) {
    const std::optional<std::uint64_t> announced = AnnouncedBodyLength(*outcome.rawHeaders);
    if (announced && counted.Received() < *announced) {
      outcome.body = BodyEnd::Broken;
      NoteFailure(net, plan, "cut short of its Content-Length", false, status, counted.Received());
    }
  }
  if (sent && !readFailed && outcome.body != BodyEnd::Broken && status >= 400)
    NoteFailure(net, plan, "status", false, status, counted.Received());
  return outcome;
}

}  // namespace varlen
