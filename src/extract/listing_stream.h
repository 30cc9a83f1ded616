#pragma once
// A listing read as it arrives. Fed the body in chunks of any size, it cuts
// exactly the entries SplitListingLines cuts from the whole body (trimmed,
// non-empty texts between CR LF pairs found at character boundaries; the body
// ends at its first zero byte), decides the listing test as soon as it can,
// and hands out every entry but the last, which is never a shop. Memory stays
// bounded by one line, however long the body.
#include <cstddef>
#include <deque>
#include <string_view>

#include "text/byte_text.h"

namespace varlen {

// A line longer than this between its CR LF pairs is skipped as unusable; it
// still counts as an entry for the first-entry and last-entry rules.
inline constexpr std::size_t kMaxListingLineBytes = 64 * 1024;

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

  // The next entry known not to be the last, once the listing is accepted;
  // false when none is ready yet. Over-long entries are never handed out.
  bool Next(Text& entry);
  // Whether Next would give an entry now.
  bool HasNext() const { return verdict_ == ListingVerdict::Accepted && !ready_.empty(); }

  // Entries cut so far, over-long ones included.
  std::size_t EntryCount() const { return entryCount_; }

 private:
  void Keep(const char* bytes, std::size_t size);
  void EndSegment();
  void AddEntry(Text text, bool overLong);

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

  std::size_t entryCount_ = 0;
  bool havePending_ = false;  // the latest entry: it may still be the last
  bool pendingOverLong_ = false;
  Text pending_;
  std::deque<Text> ready_;
};

}  // namespace varlen
