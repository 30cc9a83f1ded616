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

// The largest group sorted through a buffer of keys (16 bytes a position).
constexpr std::ptrdiff_t kMaxKeyed = 2 << 20;

}  // namespace

// Positions are first grouped by the top bits of their keys (a counting pass,
// then a filling pass straight into place), and each group is sorted on keys
// held beside its positions in a buffer: comparing through the text at random
// made the sort of a 64 MiB log take about a minute.
bool SubstringIndex::Build(std::string_view text, size_t maxBytes) {
  positions_ = {};
  starts_ = {};
  indexedLength_ = scanFrom_ = 0;
  bucketShift_ = 64;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const char* data = text.data();
  size_t count = 0, p = 0;
  for (; p + 8 <= text.size(); p += CharLen(text, p)) ++count;
  // A table of at most one entry per 256 positions.
  const int bits = std::clamp(static_cast<int>(std::bit_width(count)) - 9, 1, 16);
  const size_t buckets = size_t{1} << bits;
  if (count > maxBytes / sizeof(std::uint32_t) ||
      (count + buckets + 1) > maxBytes / sizeof(std::uint32_t))
    return false;
  const int shift = 64 - bits;
  try {
    positions_.resize(count);
    starts_.assign(buckets + 1, 0);
    for (size_t q = 0; q + 8 <= text.size(); q += CharLen(text, q)) ++starts_[(KeyAt(data + q) >> shift) + 1];
    for (size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (size_t q = 0; q + 8 <= text.size(); q += CharLen(text, q))
      positions_[next[KeyAt(data + q) >> shift]++] = static_cast<std::uint32_t>(q);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    for (size_t b = 0; b < buckets; ++b) {
      const auto first = positions_.begin() + starts_[b], last = positions_.begin() + starts_[b + 1];
      if (last - first < 2) continue;
      if (last - first > kMaxKeyed) {
        // A huge group (a log of one repeated name) is sorted in place.
        std::sort(first, last, [data](std::uint32_t a, std::uint32_t b) {
          const std::uint64_t ka = KeyAt(data + a), kb = KeyAt(data + b);
          return ka < kb || (ka == kb && a < b);
        });
        continue;
      }
      keyed.clear();
      for (auto it = first; it != last; ++it) keyed.emplace_back(KeyAt(data + *it), *it);
      std::sort(keyed.begin(), keyed.end());
      auto out = first;
      for (const auto& entry : keyed) *out++ = entry.second;
    }
  } catch (const std::bad_alloc&) {
    positions_ = {};
    starts_ = {};
    return false;
  }
  bucketShift_ = shift;
  indexedLength_ = text.size();
  scanFrom_ = p;
  return true;
}

bool SubstringIndex::Contains(std::string_view text, std::string_view name) const {
  if (starts_.empty()) return false;
  const size_t k = std::min<size_t>(name.size(), 8);
  const std::uint64_t low = KeyOf(name);
  const std::uint64_t high = k == 8 ? low : low | (~std::uint64_t{0} >> (8 * k));
  const char* data = text.data();
  // Only the groups whose top bits the name's key range spans.
  const auto first = positions_.begin() + starts_[low >> bucketShift_];
  const auto last = positions_.begin() + starts_[(high >> bucketShift_) + 1];
  auto it = std::lower_bound(first, last, low,
                             [data](std::uint32_t pos, std::uint64_t key) { return KeyAt(data + pos) < key; });
  for (; it != last && KeyAt(data + *it) <= high; ++it) {
    if (name.size() <= 8) return true;
    const size_t pos = *it;
    if (pos + name.size() <= text.size() &&
        std::memcmp(data + pos + 8, name.data() + 8, name.size() - 8) == 0)
      return true;
  }
  return false;
}

}  // namespace varlen
