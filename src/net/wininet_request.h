#pragma once
// The one WinINet request sequence under WebRequest and HttpGet: open the
// internet handle, connect, open the request, send, stream the body into a
// sink, read the header block, and close every handle opened, request first.
// Time-outs and connection limits are the port's (set on every connection
// and request handle). The callers keep their own headers and flags.
#include <cstdint>
#include <optional>

#include "net/body_reader.h"
#include "ports/wininet_port.h"

namespace varlen {

struct RequestPlan {
  Text url;
  Text agent;
  // host:port of a proxy; empty: the user's Internet Options (their proxy
  // and TLS versions), as the start-up page's Microsoft.XMLHTTP has them.
  Text proxy;
  std::string_view verb = "GET";
  // The caller's flags; the url adds INTERNET_FLAG_SECURE for https, else
  // INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS.
  std::uint32_t flags = 0;
  Text headers;
  std::optional<Bytes> body;  // nullopt: a null pointer
  // The send must succeed with a 2xx status before the body is read.
  bool successOnly = false;
  // Bytes asked of each read of the body.
  std::uint32_t readChunkBytes = 1024;
  // Buffer for HTTP_QUERY_RAW_HEADERS_CRLF after the body; 0: not queried.
  std::uint32_t headerBufferBytes = 0;
  // A body shorter than the header block announces broke off, though its
  // last read yielded nothing as at a whole body's end (needs the headers).
  bool checkLength = false;
};

struct RequestOutcome {
  bool requestOpened = false;  // all three handles were opened
  BodyEnd body = BodyEnd::NoAnswer;
  std::optional<Text> rawHeaders;  // the header block, when queried and it fit
};

class KeptConnection;

// With `kept`, a request to the host the kept handles were opened for goes
// over them, and a request that ends with its whole body leaves its handles
// there for the next one. Any failure closes them: the next request starts
// afresh. A send that fails on kept handles (the server may have closed the
// idle socket) is tried once more on new ones.
RequestOutcome RunRequest(WinInetPort& net, const RequestPlan& plan, BodySink& sink,
                          KeptConnection* kept = nullptr);

// A session and connection one thread keeps between its requests to one
// host, so each request does not cost a new session, connection and socket:
// WinINet keeps the socket alive within the session. Closed with the object.
class KeptConnection {
 public:
  explicit KeptConnection(WinInetPort& net) : net_(net) {}
  ~KeptConnection() { Drop(); }
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;
  void Drop();
  bool Holds() const { return connection_ != 0; }

 private:
  friend RequestOutcome RunRequest(WinInetPort&, const RequestPlan&, BodySink&, KeptConnection*);
  WinInetPort& net_;
  NetHandle internet_ = 0, connection_ = 0;
  Text key_;  // agent, proxy, host and port the handles were opened for
};

}  // namespace varlen
