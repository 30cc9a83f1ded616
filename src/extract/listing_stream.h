#pragma once
// A listing read as it arrives. Fed the body in chunks of any size, it cuts
// exactly the entries SplitListingLines cuts from the whole body (trimmed,
// non-empty texts between CR LF pairs found at character boundaries; the body
// ends at its first zero byte), decides the listing test as soon as it can,
// and hands out every entry but the last, which is never a shop, with its
// fields. Memory stays bounded by one line, however long the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/byte_text.h"

namespace varlen {

// A line longer than this between its CR LF pairs is skipped as unusable; it
// still counts as an entry for the first-entry and last-entry rules.
inline constexpr std::size_t kMaxListingLineBytes = 64 * 1024;

// An entry's first four "<p>"-separated fields (SplitListingFields): where
// each lies in the entry's text, and how many the entry had, up to four.
struct ListingFields {
  struct Span {
    std::uint32_t offset, length;
  };
  std::uint8_t count = 0;
  std::array<Span, 4> at{};
  std::string_view Field(std::string_view entry, int f) const { return entry.substr(at[f].offset, at[f].length); }
};

enum class ListingVerdict {
  Waiting,   // fewer than two entries so far
  Accepted,  // the first entry holds "<p>" and a second one has arrived
  Refused,   // the first entry lacks "<p>" (or is over-long): no row may come
};

class ListingStream {
 public:
  explicit ListingStream(std::size_t maxLineBytes = kMaxListingLineBytes)
      : maxLineBytes_(maxLineBytes) {}

  // The next bytes of the body, in order. Ignored once Ended().
  void Feed(std::string_view chunk);

  ListingVerdict Verdict() const { return verdict_; }
  // No entry can come any more: the listing was refused or the body reached a
  // zero byte. The transfer can stop.
  bool Ended() const { return ended_; }

  // The next entry known not to be the last, and its fields, once the
  // listing is accepted; false when none is ready yet. Over-long entries are
  // never handed out. `entry` is good until the next Feed.
  bool Next(std::string_view& entry, ListingFields& fields);
  // Whether Next would give an entry now.
  bool HasNext() const { return verdict_ == ListingVerdict::Accepted && taken_ < ready_.size(); }

  // Entries cut so far, over-long ones included.
  std::size_t EntryCount() const { return entryCount_; }

 private:
  void Keep(const char* bytes, std::size_t size);
  void EndSegment();
  // The line in `line_` is the latest entry; over-long ones carry no text.
  void AddEntry(bool overLong);
  // Where the current line's "<" at character boundaries lie in `line_`.
  void NoteAngle(std::size_t at) {
    if (afterFirstMarker_ && !overLong_) angles_.push_back(at);
  }

  std::size_t maxLineBytes_;
  ListingVerdict verdict_ = ListingVerdict::Waiting;
  bool ended_ = false;

  // Scanner state carried from one chunk to the next.
  bool afterFirstMarker_ = false;  // text before the first CR LF is no entry
  bool trailNext_ = false;         // the next byte ends a double-byte character
  unsigned char lead_ = 0;         // ... whose first byte this was
  bool crPending_ = false;         // a CR at a character boundary ended the last chunk
  bool nonBlank_ = false;          // the current line holds a non-blank character
  bool overLong_ = false;          // the current line passed the bound
  Text line_;                      // the current line's bytes, while within the bound
  std::vector<std::size_t> angles_;  // see NoteAngle: the field markers are among them

  std::size_t entryCount_ = 0;
  bool havePending_ = false;  // the latest entry: it may still be the last
  bool pendingOverLong_ = false;
  Text pending_;              // its line, trimmed to [pendingAt_, pendingAt_ + pendingLength_)
  std::size_t pendingAt_ = 0, pendingLength_ = 0;
  ListingFields pendingFields_;
  // Entries ready to hand out, their texts one after another in `readyBytes_`.
  struct Ready {
    std::size_t at, length;
    ListingFields fields;
  };
  Text readyBytes_;
  std::vector<Ready> ready_;
  std::size_t taken_ = 0;  // of `ready_`, handed out
};

}  // namespace varlen
