#pragma once
// An index of the character-boundary positions of a text, sorted by the eight
// bytes that start there (and equal ones by the next eight), for "does this
// name occur at a boundary" queries in about log(n) instead of n. It holds
// 32-bit positions only, 4 bytes per indexed position, plus a table of where
// each group of keys begins (at most one entry per 256 positions) and the
// sixteen bytes at every 64th position (a search reads the text at few
// positions, each a fetch from memory), and compares through the text itself. The positions are kept in one block, or,
// when memory has no single block that big (a fragmented 32-bit process), in
// up to 32 pieces, each over a run of the positions; a lookup asks each piece.
// Positions within sixteen bytes of the indexed length are left to a direct
// scan from ScanFrom() (see ContactLog), as is everything appended after the
// build. A KeyFilter beside it answers most names the text does not hold
// without a search.
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace varlen {

// A filter of the eight and of the twelve bytes at each boundary position
// of a text (at most 4 MiB, three bits of one word a key, so one fetch from
// memory asks for a key): false for a name of eight bytes or more is
// certain, true may be wrong.
class KeyFilter {
 public:
  // Over the `count` boundary positions before `end`, each with sixteen
  // bytes of `text` after it. False, leaving no filter, without the memory.
  bool Build(std::string_view text, size_t end, size_t count, size_t maxBlockBytes);
  size_t AllocatedBytes() const { return words_.capacity() * sizeof(std::uint32_t); }
  // Clears search[i] for the names of eight bytes or more that start at
  // none of the positions.
  void RuleOut(const std::string_view* names, size_t count, char* search) const;

 private:
  std::vector<std::uint32_t> words_;  // blocks of two
  int shift_ = 32;                     // a key's block: its hash >> shift_
};

class SubstringIndex {
 public:
  // Indexes every boundary position p of `text` with p + 16 <= text.size(),
  // taking no block of memory larger than `maxBlockBytes`. False, leaving the
  // index empty, when even pieces of it cannot be had: lookups then scan.
  // With `withFilter`, its KeyFilter too; without, SetFilter may add one later.
  bool Build(std::string_view text, size_t maxBlockBytes = std::numeric_limits<size_t>::max(),
             bool withFilter = true);
  // The number of positions indexed (those before ScanFrom()).
  size_t PositionCount() const;
  void SetFilter(KeyFilter filter) { filter_ = std::move(filter); }
  // The text length the index was built over; 0 when there is no index.
  size_t IndexedLength() const { return indexedLength_; }
  // The first boundary position the index does not hold.
  size_t ScanFrom() const { return scanFrom_; }
  // The index's memory, in bytes, and the number of pieces it is kept in.
  size_t AllocatedBytes() const;
  size_t Pieces() const { return pieces_.size(); }
  // Whether `name` (not empty) starts at an indexed position of `text`, a
  // text that begins with the indexed one.
  bool Contains(std::string_view text, std::string_view name) const;
  // The same for many names at once (`known[i]` for `names[i]`): their
  // searches go in step, so their fetches from memory overlap.
  void ContainsEach(std::string_view text, const std::string_view* names, size_t count, bool* known) const;

 private:
  // The positions of one run, sorted by the sixteen bytes at each.
  struct Piece {
    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> starts;  // where each group of equal top key bits begins
    int bucketShift = 64;               // a key's group: key >> bucketShift
    // The two keys at positions[i * kFenceStep].
    struct Fence {
      std::uint64_t key, next;
    };
    static constexpr size_t kFenceStep = 64;
    std::vector<Fence> fences;
    // Indexes `count` boundary positions from `from` on, and moves `from`
    // past them. False when a block would exceed `maxBlockBytes`; throws
    // std::bad_alloc when memory has none.
    bool Build(std::string_view text, size_t& from, size_t count, size_t maxBlockBytes);
    // Sets known[i] for the names found here among those with search[i].
    void ContainsEach(std::string_view text, const std::string_view* names, size_t count, const char* search,
                      bool* known) const;
  };

  std::vector<Piece> pieces_;
  KeyFilter filter_;
  size_t indexedLength_ = 0;
  size_t scanFrom_ = 0;
};

}  // namespace varlen
