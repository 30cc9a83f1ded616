#pragma once
// One line for the diagnostic log saying why a request failed: the method,
// scheme, host, port and path (never the query, which may name a seller, and
// never a cookie), then the system's error number with its text and what it
// means, or the HTTP status and the bytes read.
#include <cstdint>
#include <string_view>

#include "text/byte_text.h"

namespace varlen {

struct RequestFailure {
  std::string_view verb = "GET";
  std::string_view url;
  std::string_view stage;       // "connect", "send", "status", "read", "tls"
  std::uint32_t error = 0;      // the system's error number, 0 when none
  std::string_view errorText;   // the system's text for it, UTF-8
  int status = 0;               // the HTTP status, 0 when none came
  std::uint64_t bytesRead = 0;
};

Text DescribeRequestFailure(const RequestFailure& failure);

// What an error number of WinINet means for a user, "" when it has no name here.
std::string_view MeaningOfNetError(std::uint32_t error);

}  // namespace varlen
