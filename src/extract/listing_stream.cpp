#include "extract/listing_stream.h"

namespace varlen {

void ListingStream::Feed(std::string_view chunk) {
  if (ended_) return;
  const char* const data = chunk.data();
  const std::size_t size = chunk.size();
  std::size_t runStart = 0;  // first byte of the current line within this chunk
  std::size_t i = 0;
  if (crPending_ && size > 0) {
    crPending_ = false;
    if (data[0] == '\n') {
      EndSegment();
      if (ended_) return;
      i = runStart = 1;
    } else {
      // The CR was a character of the line, not a marker.
      nonBlank_ = true;
      Keep("\r", 1);
    }
  }
  for (; i < size; ++i) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    if (b == 0) {
      // The text ends at its first zero byte; what follows the last CR LF
      // is never an entry, so nothing before it is kept either.
      ended_ = true;
      return;
    }
    if (trailNext_) {
      trailNext_ = false;
      if (!(lead_ == 0xA1 && b == 0xA1)) nonBlank_ = true;
      continue;
    }
    if (b == '\r') {
      if (i + 1 == size) {
        crPending_ = true;
        Keep(data + runStart, i - runStart);
        return;
      }
      if (data[i + 1] == '\n') {
        Keep(data + runStart, i - runStart);
        EndSegment();
        if (ended_) return;
        ++i;
        runStart = i + 1;
        continue;
      }
      nonBlank_ = true;
      continue;
    }
    if (IsLeadByte(b)) {
      trailNext_ = true;
      lead_ = b;
      continue;
    }
    if (b != ' ') nonBlank_ = true;
  }
  Keep(data + runStart, size - runStart);
}

void ListingStream::Keep(const char* bytes, std::size_t size) {
  if (!afterFirstMarker_ || overLong_ || size == 0) return;
  if (line_.size() + size > maxLineBytes_) {
    overLong_ = true;
    Text().swap(line_);
    return;
  }
  line_.append(bytes, size);
}

void ListingStream::EndSegment() {
  if (afterFirstMarker_) {
    if (overLong_) {
      if (nonBlank_) AddEntry(Text(), true);
    } else if (nonBlank_) {
      AddEntry(TrimBlanks(line_), false);
    }
  }
  afterFirstMarker_ = true;
  nonBlank_ = false;
  overLong_ = false;
  line_.clear();
}

void ListingStream::AddEntry(Text text, bool overLong) {
  ++entryCount_;
  if (entryCount_ == 1) {
    if (overLong || FindText(text, "<p>") < 0) {
      verdict_ = ListingVerdict::Refused;
      ended_ = true;
      return;
    }
  } else if (entryCount_ == 2) {
    verdict_ = ListingVerdict::Accepted;
  }
  if (havePending_ && !pendingOverLong_) ready_.push_back(std::move(pending_));
  havePending_ = true;
  pendingOverLong_ = overLong;
  pending_ = std::move(text);
}

bool ListingStream::Next(Text& entry) {
  if (verdict_ != ListingVerdict::Accepted || ready_.empty()) return false;
  entry = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

}  // namespace varlen
