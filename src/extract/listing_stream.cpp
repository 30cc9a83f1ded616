#include "extract/listing_stream.h"

namespace varlen {

void ListingStream::Feed(std::string_view chunk) {
  if (ended_) return;
  // What was handed out goes; what was not stays (and keeps its place).
  if (taken_ == ready_.size()) {
    readyBytes_.clear();
    ready_.clear();
    taken_ = 0;
  } else if (taken_ > 0) {
    const std::size_t drop = ready_[taken_].at;
    readyBytes_.erase(0, drop);
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(taken_));
    for (Ready& r : ready_) r.at -= drop;
    taken_ = 0;
  }
  const unsigned char* const data = reinterpret_cast<const unsigned char*>(chunk.data());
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
  } else if (trailNext_ && size > 0) {
    // The last chunk ended on a lead byte: this byte ends its character.
    trailNext_ = false;
    if (data[0] == 0) {
      ended_ = true;
      return;
    }
    if (!(lead_ == 0xA1 && data[0] == 0xA1)) nonBlank_ = true;
    i = 1;
  }
  // A character at a time: a lead byte takes the byte after it, whatever it
  // is, so a CR or "<" there is no marker.
  for (; i < size; ++i) {
    const unsigned char b = data[i];
    if (IsLeadByte(b)) {
      if (i + 1 == size) {
        trailNext_ = true;
        lead_ = b;
        break;
      }
      const unsigned char trail = data[++i];
      if (trail == 0) {
        // The text ends at its first zero byte; what follows the last CR LF
        // is never an entry, so nothing before it is kept either.
        ended_ = true;
        return;
      }
      if (!(b == 0xA1 && trail == 0xA1)) nonBlank_ = true;
      continue;
    }
    if (b == '<') {
      NoteAngle(line_.size() + (i - runStart));
      nonBlank_ = true;
      continue;
    }
    if (b == 0) {
      ended_ = true;
      return;
    }
    if (b == '\r') {
      if (i + 1 == size) {
        crPending_ = true;
        Keep(chunk.data() + runStart, i - runStart);
        return;
      }
      if (data[i + 1] == '\n') {
        Keep(chunk.data() + runStart, i - runStart);
        EndSegment();
        if (ended_) return;
        ++i;
        runStart = i + 1;
        continue;
      }
      nonBlank_ = true;
      continue;
    }
    if (b != ' ') nonBlank_ = true;
  }
  Keep(chunk.data() + runStart, size - runStart);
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
  if (afterFirstMarker_ && nonBlank_) AddEntry(overLong_);
  afterFirstMarker_ = true;
  nonBlank_ = false;
  overLong_ = false;
  line_.clear();
  angles_.clear();
}

void ListingStream::AddEntry(bool overLong) {
  ++entryCount_;
  const std::string_view trimmed = overLong ? std::string_view() : TrimBlankView(line_);
  if (entryCount_ == 1) {
    if (overLong || FindText(trimmed, "<p>") < 0) {
      verdict_ = ListingVerdict::Refused;
      ended_ = true;
      return;
    }
  } else if (entryCount_ == 2) {
    verdict_ = ListingVerdict::Accepted;
  }
  if (havePending_ && !pendingOverLong_) {
    ready_.push_back({readyBytes_.size(), pendingLength_, pendingFields_});
    readyBytes_.append(pending_, pendingAt_, pendingLength_);
  }
  havePending_ = true;
  pendingOverLong_ = overLong;
  if (overLong) return;
  // The fields lie between "<p>" markers (either case), each trimmed, the
  // empty ones left out; every marker starts at a "<" at a boundary.
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - line_.data());
  ListingFields fields;
  std::size_t fieldFrom = 0;
  bool afterMarker = false;
  for (const std::size_t at : angles_) {
    if (fields.count == fields.at.size()) break;
    if (at + 3 > line_.size() || (line_[at + 1] != 'p' && line_[at + 1] != 'P') || line_[at + 2] != '>') continue;
    if (afterMarker) {
      const std::string_view field = TrimBlankView(std::string_view(line_).substr(fieldFrom, at - fieldFrom));
      if (!field.empty())
        fields.at[fields.count++] = {static_cast<std::uint32_t>(field.data() - line_.data() - begin),
                                     static_cast<std::uint32_t>(field.size())};
    }
    afterMarker = true;
    fieldFrom = at + 3;
  }
  pendingFields_ = fields;
  pendingAt_ = begin;
  pendingLength_ = trimmed.size();
  pending_.swap(line_);  // the line's bytes stay where they are; its old buffer serves the next line
}

bool ListingStream::Next(std::string_view& entry, ListingFields& fields) {
  if (!HasNext()) return false;
  const Ready& r = ready_[taken_++];
  entry = std::string_view(readyBytes_).substr(r.at, r.length);
  fields = r.fields;
  return true;
}

}  // namespace varlen
