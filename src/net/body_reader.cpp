#include "net/body_reader.h"

#include "ports/ports.h"

#include <vector>

namespace varlen {

Bytes HttpPort::HttpGet(std::string_view url) {
  WholeBody body;
  return HasAnswer(HttpGetInto(url, body)) ? body.Take() : Bytes();
}

BodyEnd ReadBody(WinInetPort& net, NetHandle request, BodySink& sink, std::uint32_t chunkBytes) {
  std::vector<char> chunk(chunkBytes);
  for (;;) {
    std::uint32_t read = 0;
    if (!net.Read(request, chunk.data(), chunkBytes, read)) return BodyEnd::Broken;
    if (read == 0) return BodyEnd::Complete;
    if (!sink.Receive(std::string_view(chunk.data(), read))) return BodyEnd::Refused;
  }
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
