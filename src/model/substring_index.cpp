#include "model/substring_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "text/byte_text.h"

namespace varlen {
namespace {

// The eight bytes at p as a big-endian number, so numeric order is byte order
// and a prefix is a contiguous range.
std::uint64_t KeyAt(const char* p) {
  std::uint64_t key;
  std::memcpy(&key, p, 8);
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  return key;
}

// The first up-to-eight bytes of a name, padded with zero bytes.
std::uint64_t KeyOf(std::string_view name) {
  char bytes[8] = {};
  std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 8));
  return KeyAt(bytes);
}

// Orders positions whose first keys are equal by the next eight bytes, then
// by position, so a long name is found by a second search instead of a walk
// through the equal ones (a log that holds many names sharing their first
// four characters).
void SortEqualKeysByNextKey(const char* data, std::vector<std::pair<std::uint64_t, std::uint32_t>>& keyed,
                            std::vector<std::pair<std::uint64_t, std::uint32_t>>& ties) {
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i + 1;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
    if (j - i > 1) {
      ties.clear();
      for (size_t t = i; t < j; ++t) ties.emplace_back(KeyAt(data + keyed[t].second + 8), keyed[t].second);
      std::sort(ties.begin(), ties.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
      });
      for (size_t t = i; t < j; ++t) keyed[t].second = ties[t - i].second;
    }
    i = j;
  }
}

// The largest group sorted through a buffer of keys (16 bytes a position).
constexpr std::ptrdiff_t kMaxKeyed = 2 << 20;
// Pieces are tried in this many at most (1, 2, 4, ...): each lookup asks
// every piece, so they are kept few.
constexpr size_t kMaxPieces = 32;
// The filter's blocks of 64 bits: sixteen bits an indexed position, up to 4 MiB.
constexpr size_t kMaxFilterBlocks = size_t{1} << 19;

// Asks for the cache line at `p` ahead of its use. The 32-bit build targets
// processors without SSE, for which the compiler drops its prefetches: the
// instruction is written out (older processors take it as a no-op).
inline void Prefetch(const void* p) {
#if defined(__i386__) && !defined(__SSE__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Mixes every bit of `x` into every bit of its result.
inline std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}
inline std::uint32_t Load32(const char* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
// The filter holds two hashes a position: of the eight bytes there, for
// names of eight to eleven bytes, and of the twelve, for longer ones (many
// names share their first four characters). `at` may be a name of twelve
// bytes or more, or a position with sixteen bytes after it. In 32 bits: the
// 32-bit build multiplies them in one instruction.
inline std::uint32_t Hash8(const char* at) { return Mix(Load32(at) ^ (Load32(at + 4) * 0x9e3779b1U)); }
inline std::uint32_t Hash12(std::uint32_t hash8, const char* at) { return Mix(hash8 ^ (Load32(at + 8) * 0x85ebca77U)); }

}  // namespace

size_t SubstringIndex::AllocatedBytes() const {
  size_t bytes = filter_.AllocatedBytes();
  for (const Piece& piece : pieces_)
    bytes += (piece.positions.capacity() + piece.starts.capacity()) * sizeof(std::uint32_t) +
             piece.fences.capacity() * sizeof(Piece::Fence);
  return bytes;
}

// Tries one block, then more and smaller pieces until every piece can have
// its memory.
bool SubstringIndex::Build(std::string_view text, size_t maxBlockBytes, bool withFilter) {
  pieces_ = {};
  filter_ = KeyFilter();
  indexedLength_ = scanFrom_ = 0;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  size_t count = 0, seam = 0;
  for (; seam + 16 <= text.size(); seam += GbkCharLength(text, seam)) ++count;
  for (size_t pieces = 1; pieces <= kMaxPieces; pieces *= 2) {
    const size_t each = (count + pieces - 1) / pieces;
    if (each > maxBlockBytes / sizeof(std::uint32_t)) continue;
    try {
      std::vector<Piece> built;
      built.reserve(pieces);
      size_t from = 0;
      bool fits = true;
      for (size_t left = count; left > 0 && fits; left -= std::min(each, left)) {
        built.emplace_back();
        fits = built.back().Build(text, from, std::min(each, left), maxBlockBytes);
      }
      if (!fits) continue;
      pieces_ = std::move(built);
      indexedLength_ = text.size();
      scanFrom_ = seam;
      if (withFilter) filter_.Build(text, seam, count, maxBlockBytes);
      return true;
    } catch (const std::bad_alloc&) {
      // The pieces built so far are gone again; smaller ones may fit.
    }
  }
  return false;
}

size_t SubstringIndex::PositionCount() const {
  size_t count = 0;
  for (const Piece& piece : pieces_) count += piece.positions.size();
  return count;
}

// A hash's block (its top bits) and its three bits there (from all of its
// bits, multiplied through), in 64 bits kept as two 32-bit halves.
struct FilterSlot {
  size_t block;
  std::uint32_t low, high;
  FilterSlot(std::uint32_t hash, int shift) : block(shift == 32 ? 0 : hash >> shift), low(0), high(0) {
    const std::uint32_t spread = hash * 0x2545f491U;
    // Without branches: which half a bit falls in is random.
    for (const std::uint32_t bit : {spread >> 26, spread >> 20 & 63, spread >> 14 & 63}) {
      const std::uint32_t mask = std::uint32_t{1} << (bit & 31), upper = 0 - (bit >> 5);
      low |= mask & ~upper;
      high |= mask & upper;
    }
  }
};

bool KeyFilter::Build(std::string_view text, size_t end, size_t count, size_t maxBlockBytes) {
  const size_t blocks = std::min({std::bit_ceil(std::max<size_t>(count / 4, 1)), kMaxFilterBlocks,
                                  std::bit_floor(std::max<size_t>(maxBlockBytes / 8, 1))});
  try {
    words_.assign(2 * blocks, 0);
  } catch (const std::bad_alloc&) {
    words_ = {};
    return false;
  }
  shift_ = 32 - std::countr_zero(blocks);
  const auto add = [this](std::uint32_t hash) {
    const FilterSlot slot(hash, shift_);
    words_[2 * slot.block] |= slot.low;
    words_[2 * slot.block + 1] |= slot.high;
  };
  const char* data = text.data();
  for (size_t p = 0; p < end; p += GbkCharLength(text, p)) {
    const std::uint32_t hash8 = Hash8(data + p);
    add(hash8);
    add(Hash12(hash8, data + p));
  }
  return true;
}

void KeyFilter::RuleOut(const std::string_view* names, size_t count, char* search) const {
  if (words_.empty()) return;
  // A name of eight bytes or more starts with the bytes of the position it
  // would be at. The blocks of a few names are asked for together.
  constexpr size_t kGroup = 32;
  std::uint32_t hashes[kGroup];
  for (size_t g = 0; g < count; g += kGroup) {
    const size_t n = std::min(kGroup, count - g);
    for (size_t j = 0; j < n; ++j) {
      const std::string_view name = names[g + j];
      if (name.size() < 8) continue;
      hashes[j] = Hash8(name.data());
      if (name.size() >= 12) hashes[j] = Hash12(hashes[j], name.data());
      Prefetch(&words_[2 * FilterSlot(hashes[j], shift_).block]);
    }
    for (size_t j = 0; j < n; ++j) {
      if (names[g + j].size() < 8) continue;
      const FilterSlot slot(hashes[j], shift_);
      if ((words_[2 * slot.block] & slot.low) != slot.low || (words_[2 * slot.block + 1] & slot.high) != slot.high)
        search[g + j] = 0;
    }
  }
}

// Positions are first grouped by the top bits of their keys (a counting pass,
// then a filling pass straight into place), and each group is sorted on keys
// held beside its positions in a buffer: comparing through the text at random
// made the sort of a 64 MiB log take about a minute.
bool SubstringIndex::Piece::Build(std::string_view text, size_t& from, size_t count, size_t maxBlockBytes) {
  // A table of at most one entry per 256 positions.
  const int bits = std::clamp(static_cast<int>(std::bit_width(count)) - 9, 1, 16);
  const size_t buckets = size_t{1} << bits;
  if (count > maxBlockBytes / sizeof(std::uint32_t) || buckets + 1 > maxBlockBytes / sizeof(std::uint32_t))
    return false;
  const int shift = 64 - bits;
  const char* data = text.data();
  positions.resize(count);
  starts.assign(buckets + 1, 0);
  size_t q = from;
  for (size_t i = 0; i < count; ++i, q += GbkCharLength(text, q)) ++starts[(KeyAt(data + q) >> shift) + 1];
  for (size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  q = from;
  for (size_t i = 0; i < count; ++i, q += GbkCharLength(text, q))
    positions[next[KeyAt(data + q) >> shift]++] = static_cast<std::uint32_t>(q);
  from = q;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed, ties;
  for (size_t b = 0; b < buckets; ++b) {
    const auto first = positions.begin() + starts[b], last = positions.begin() + starts[b + 1];
    if (last - first < 2) continue;
    if (last - first > kMaxKeyed ||
        static_cast<size_t>(last - first) > maxBlockBytes / sizeof(std::pair<std::uint64_t, std::uint32_t>)) {
      // A huge group (a log of one repeated name) is sorted in place.
      std::sort(first, last, [data](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t ka = KeyAt(data + a), kb = KeyAt(data + b);
        if (ka != kb) return ka < kb;
        const std::uint64_t na = KeyAt(data + a + 8), nb = KeyAt(data + b + 8);
        return na < nb || (na == nb && a < b);
      });
      continue;
    }
    keyed.clear();
    for (auto it = first; it != last; ++it) keyed.emplace_back(KeyAt(data + *it), *it);
    // On the first keys alone: equal ones are put in order next.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SortEqualKeysByNextKey(data, keyed, ties);
    auto out = first;
    for (const auto& entry : keyed) *out++ = entry.second;
  }
  const size_t fenceCount = (count + kFenceStep - 1) / kFenceStep;
  if (fenceCount > maxBlockBytes / sizeof(Fence)) return false;
  fences.resize(fenceCount);
  for (size_t f = 0; f < fenceCount; ++f) {
    const char* at = data + positions[f * kFenceStep];
    fences[f] = {KeyAt(at), KeyAt(at + 8)};
  }
  bucketShift = shift;
  return true;
}

bool SubstringIndex::Contains(std::string_view text, std::string_view name) const {
  bool known = false;
  ContainsEach(text, &name, 1, &known);
  return known;
}

void SubstringIndex::ContainsEach(std::string_view text, const std::string_view* names, size_t count,
                                  bool* known) const {
  char few[64];
  std::vector<char> many;
  if (count > sizeof few) many.resize(count);
  char* const search = count > sizeof few ? many.data() : few;
  for (size_t i = 0; i < count; ++i) {
    known[i] = false;
    search[i] = !names[i].empty();
  }
  filter_.RuleOut(names, count, search);
  for (const Piece& piece : pieces_) piece.ContainsEach(text, names, count, search, known);
}

namespace {

// Binary searches of several ranges in step: in each round the middles of
// all of them are asked for together, so their waits for memory overlap.
// `fetch(mid)` asks for what `before(mid, j)` reads; a search through the
// positions has two rounds of asking, the position and then the text there.
// Each [lo, hi) ends at the first index for which `before` is false.
template <class Fetch, class Before>
void SearchInStep(size_t* lo, size_t* hi, size_t n, int fetchRounds, Fetch fetch, Before before) {
  for (;;) {
    bool any = false;
    for (int round = 0; round < fetchRounds; ++round)
      for (size_t j = 0; j < n; ++j)
        if (lo[j] < hi[j]) {
          fetch((lo[j] + hi[j]) / 2, round);
          any = true;
        }
    if (!any) return;
    for (size_t j = 0; j < n; ++j) {
      if (lo[j] >= hi[j]) continue;
      const size_t mid = (lo[j] + hi[j]) / 2;
      const bool left = before(mid, j);
      lo[j] = left ? mid + 1 : lo[j];
      hi[j] = left ? hi[j] : mid;
    }
  }
}

// The keys a name's first (or next) up-to-eight bytes span.
std::uint64_t HighKey(std::uint64_t low, size_t length) {
  const size_t k = std::min<size_t>(length, 8);
  return k == 8 ? low : low | (~std::uint64_t{0} >> (8 * k));
}

}  // namespace

// Positions are ordered by their first eight bytes, then their next eight.
// A name of up to eight bytes: the first position at or after its key
// range's start lies within it. A longer one: the first position at or after
// its first sixteen bytes' range, and those after it within that range, each
// checked through the text for what lies beyond sixteen bytes.
void SubstringIndex::Piece::ContainsEach(std::string_view text, const std::string_view* names, size_t count,
                                         const char* search, bool* known) const {
  if (positions.empty()) return;
  const char* data = text.data();
  const std::uint32_t* pos = positions.data();
  constexpr size_t kGroup = 32;
  for (size_t g = 0; g < count; g += kGroup) {
    const size_t n = std::min(kGroup, count - g);
    std::uint64_t low[kGroup], high[kGroup], low2[kGroup], high2[kGroup];
    size_t lo[kGroup], hi[kGroup], last[kGroup];
    for (size_t j = 0; j < n; ++j) {
      const size_t i = g + j;
      lo[j] = hi[j] = 0;
      if (!search[i] || known[i]) continue;
      const std::string_view name = names[i];
      low[j] = KeyOf(name);
      high[j] = HighKey(low[j], name.size());
      low2[j] = name.size() > 8 ? KeyOf(name.substr(8)) : 0;
      high2[j] = name.size() > 8 ? HighKey(low2[j], name.size() - 8) : 0;
      // Only the groups whose top bits the name's key range spans.
      lo[j] = starts[low[j] >> bucketShift];
      hi[j] = last[j] = starts[(high[j] >> bucketShift) + 1];
    }
    // Without branches: their outcomes are random, and a mispredicted one
    // throws away the fetches under way.
    const auto before = [&](std::uint64_t key, std::uint64_t next, size_t j) {
      return (key < low[j]) | ((key == low[j]) & (next < low2[j]));
    };
    // First among the fences within each range: the search through the
    // positions is then left with at most one step's worth of them.
    size_t fLo[kGroup], fHi[kGroup], fFirst[kGroup];
    for (size_t j = 0; j < n; ++j) {
      fFirst[j] = fLo[j] = (lo[j] + kFenceStep - 1) / kFenceStep;
      fHi[j] = std::max(fLo[j], (hi[j] + kFenceStep - 1) / kFenceStep);
      if (lo[j] >= hi[j]) fLo[j] = fHi[j];
    }
    const Fence* fence = fences.data();
    SearchInStep(fLo, fHi, n, 1, [&](size_t mid, int) { Prefetch(fence + mid); },
                 [&](size_t mid, size_t j) { return before(fence[mid].key, fence[mid].next, j); });
    for (size_t j = 0; j < n; ++j) {
      if (lo[j] >= hi[j]) continue;
      const size_t f = fLo[j];  // the first fence not before the name, or the range's end
      if (f > fFirst[j]) lo[j] = (f - 1) * kFenceStep + 1;
      if (f * kFenceStep < hi[j]) hi[j] = f * kFenceStep;
    }
    SearchInStep(lo, hi, n, 2,
                 [&](size_t mid, int round) {
                   if (round == 0)
                     Prefetch(pos + mid);
                   else
                     Prefetch(data + pos[mid]);
                 },
                 [&](size_t mid, size_t j) {
                   const char* at = data + pos[mid];
                   return before(KeyAt(at), KeyAt(at + 8), j);
                 });
    for (size_t j = 0; j < n; ++j) {
      const size_t i = g + j;
      if (!search[i] || known[i]) continue;
      const std::string_view name = names[i];
      if (name.size() <= 8) {
        known[i] = lo[j] != last[j] && KeyAt(data + pos[lo[j]]) <= high[j];
        continue;
      }
      const std::string_view rest = name.substr(8);
      for (size_t at = lo[j]; at != last[j]; ++at) {
        const size_t p = pos[at];
        if (KeyAt(data + p) != low[j] || KeyAt(data + p + 8) > high2[j]) break;
        if (p + name.size() <= text.size() && std::memcmp(data + p + 8, rest.data(), rest.size()) == 0) {
          known[i] = true;
          break;
        }
      }
    }
  }
}

}  // namespace varlen
