#include "net/body_reader.h"

#include <vector>

namespace varlen {

BodyEnd ReadBody(WinInetPort& net, NetHandle request, BodySink& sink, std::uint32_t chunkBytes) {
  std::vector<char> chunk(chunkBytes);
  for (;;) {
    std::uint32_t read = 0;
    if (!net.Read(request, chunk.data(), chunkBytes, read)) return BodyEnd::Broken;
    if (read == 0) return BodyEnd::Complete;
    if (!sink.Receive(std::string_view(chunk.data(), read))) return BodyEnd::Refused;
  }
}

std::optional<std::uint64_t> AnnouncedBodyLength(std::string_view rawHeaders) {
  std::optional<std::uint64_t> length;
  for (const Text& line : CollectBetween("\r\n" + Text(rawHeaders), "\r\n", "\r\n")) {
    const std::size_t colon = line.find(':');
    if (colon == Text::npos) continue;
    const Text name = LowerAscii(TrimBlankView(std::string_view(line).substr(0, colon)));
    const std::string_view value = TrimBlankView(std::string_view(line).substr(colon + 1));
    if (name == "transfer-encoding" && FindText(value, "chunked", 1, true) > 0) return std::nullopt;
    if (name != "content-length" || value.empty() || value.size() > 19) continue;
    std::uint64_t n = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    length = n;
  }
  return length;
}

bool TransferClock::InTime() {
  const auto now = std::chrono::steady_clock::now();
  if (!deadline_) deadline_ = now + limit_;
  return now <= *deadline_;
}

bool WholeBody::Receive(std::string_view chunk) {
  if (body_.size() + chunk.size() > cap_ || !clock_.InTime()) {
    Bytes().swap(body_);
    return false;
  }
  body_.append(chunk);
  return true;
}

bool BodyTail::Receive(std::string_view chunk) {
  if (!clock_.InTime()) {
    tail_.clear();
    return false;
  }
  if (chunk.size() >= size_) {
    tail_.assign(chunk.substr(chunk.size() - size_));
  } else {
    const std::size_t keep = std::min(tail_.size(), size_ - chunk.size());
    tail_.erase(0, tail_.size() - keep);
    tail_.append(chunk);
  }
  return true;
}

}  // namespace varlen
