#include "net/wininet_request.h"

#include <string>
#include <utility>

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

Text ConnectionKey(const RequestPlan& plan, bool secure) {
  return plan.agent + '\n' + plan.proxy + '\n' + (secure ? "s" : "") + UrlHost(plan.url) + ':' +
         std::to_string(UrlPort(plan.url));
}

}  // namespace

void KeptConnection::Drop() {
  for (NetHandle h : {connection_, internet_})
    if (h) net_.Close(h);
  connection_ = internet_ = 0;
  key_.clear();
}

RequestOutcome RunRequest(WinInetPort& net, const RequestPlan& plan, BodySink& sink,
                          KeptConnection* kept) {
  const bool secure = IsHttpsUrl(plan.url);
  RequestOutcome outcome;
  RequestHandles handles(net);
  Text key;
  bool reused = false;
  if (kept) {
    key = ConnectionKey(plan, secure);
    if (kept->Holds() && kept->key_ == key) {
      // Taken out: a failure below closes them with the request.
      handles.internet = std::exchange(kept->internet_, 0);
      handles.connection = std::exchange(kept->connection_, 0);
      kept->key_.clear();
      reused = true;
    } else {
      kept->Drop();
    }
  }
  if (reused) {
    // Opened and connected before, with the same options and time-outs.
  } else if (!plan.proxy.empty()) {
    handles.internet = net.Open(plan.agent, kOpenTypeProxy,
                                secure ? plan.proxy : "http=" + plan.proxy, Text(), 0);
  } else {
    handles.internet = net.Open(plan.agent, kOpenTypePreconfig, std::nullopt, std::nullopt, 0);
  }
  if (!handles.internet) {
    NoteFailure(net, plan, "open", true);
    return outcome;
  }
  if (!reused)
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
  if (!sent && reused) {
    // Nothing reached the sink yet: the same request once more, afresh.
    NetHandle h = std::exchange(handles.request, 0);
    net.Close(h);
    for (NetHandle* k : {&handles.connection, &handles.internet}) {
      h = std::exchange(*k, 0);
      net.Close(h);
    }
    return RunRequest(net, plan, sink, kept);
  }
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
  if (kept && outcome.body == BodyEnd::Complete && status >= 200 && status <= 299) {
    // Only a request read to its end leaves the connection ready for the next.
    kept->internet_ = std::exchange(handles.internet, 0);
    kept->connection_ = std::exchange(handles.connection, 0);
    kept->key_ = std::move(key);
  }
  return outcome;
}

}  // namespace varlen
