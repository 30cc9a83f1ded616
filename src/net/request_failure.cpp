#include "net/request_failure.h"

#include "net/url.h"

namespace varlen {

std::string_view MeaningOfNetError(std::uint32_t error) {
  switch (error) {
    case 12002: return "time-out";
    case 12007: return "the host name does not resolve";
    case 12029: return "no connection to the server";
    case 12030: return "the connection was aborted (time-out or reset)";
    case 12031: return "the connection was reset";
    case 12037: return "certificate fault: expired or not yet valid";
    case 12038: return "certificate fault: issued for another host name";
    case 12044: return "the server asks for a client certificate";
    case 12045: return "certificate fault: issued by an authority that is not trusted";
    case 12055: return "certificate fault";
    case 12057: return "certificate fault: the revocation check failed (an untrusted authority, or no revocation list)";
    case 12157: return "the secure channel failed (TLS handshake: no common version or cipher)";
    case 12169: return "certificate fault: the certificate is invalid";
    case 12170: return "certificate fault: the certificate was revoked";
    case 12152: return "the server's answer was not HTTP";
    default: return "";
  }
}

Text DescribeRequestFailure(const RequestFailure& f) {
  Text path = UrlPath(f.url);
  if (const size_t query = path.find('?'); query != Text::npos) path.resize(query);
  Text line = "request failed: ";
  line.append(f.verb).append(" ").append(IsHttpsUrl(f.url) ? "https://" : "http://");
  line.append(UrlHost(f.url)).append(":").append(DecimalText(UrlPort(f.url))).append(path);
  line.append(" (").append(f.stage).append(")");
  if (f.error != 0) {
    line.append(": error ").append(DecimalText(static_cast<long long>(f.error)));
    if (const std::string_view meaning = MeaningOfNetError(f.error); !meaning.empty())
      line.append(", ").append(meaning);
    if (!f.errorText.empty()) line.append(": ").append(f.errorText);
  }
  if (f.status != 0) {
    line.append(": HTTP ").append(DecimalText(f.status));
    if (f.status == 407)
      line.append(", the proxy wants authentication (store its user name and password in Windows)");
  }
  line.append(", ").append(DecimalText(static_cast<long long>(f.bytesRead))).append(" bytes read");
  return line;
}

}  // namespace varlen
