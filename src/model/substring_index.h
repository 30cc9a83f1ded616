#pragma once
// An index of the character-boundary positions of a text, sorted by the eight
// bytes that start there (and equal ones by the next eight), for "does this
// name occur at a boundary" queries in about log(n) instead of n. It holds
// 32-bit positions only, 4 bytes per indexed position in one allocation of
// known size, plus a table of where each group of keys begins (at most one
// entry per 256 positions), and compares through the text itself. Positions
// within sixteen bytes of the indexed length are left to a direct scan from
// ScanFrom() (see ContactLog), as is everything appended after the build.
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace varlen {

class SubstringIndex {
 public:
  // Indexes every boundary position p of `text` with p + 8 <= text.size().
  // False, leaving the index empty, when it would take more than `maxBytes`
  // or its memory could not be had: lookups then scan.
  bool Build(std::string_view text, size_t maxBytes = std::numeric_limits<size_t>::max());
  // The text length the index was built over; 0 when there is no index.
  size_t IndexedLength() const { return indexedLength_; }
  // The first boundary position the index does not hold.
  size_t ScanFrom() const { return scanFrom_; }
  // The index's memory, in bytes.
  size_t AllocatedBytes() const {
    return (positions_.capacity() + starts_.capacity()) * sizeof(std::uint32_t);
  }
  // Whether `name` (not empty) starts at an indexed position of `text`, a
  // text that begins with the indexed one.
  bool Contains(std::string_view text, std::string_view name) const;

 private:
  std::vector<std::uint32_t> positions_;  // sorted by the eight bytes at each
  std::vector<std::uint32_t> starts_;     // where each group of equal top key bits begins
  int bucketShift_ = 64;                  // a key's group: key >> bucketShift_
  size_t indexedLength_ = 0;
  size_t scanFrom_ = 0;
};

}  // namespace varlen
