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

// The eight bytes after the first eight at p, padded with zero bytes past the
// end of `text`: positions of equal first keys are ordered by it, so a long
// name is found by a second search instead of a walk through the equal ones
// (a log that holds many names sharing their first four characters).
std::uint64_t NextKeyAt(std::string_view text, size_t p) {
  if (p + 16 <= text.size()) return KeyAt(text.data() + p + 8);
  return KeyOf(text.substr(std::min(p + 8, text.size())));
}

// Orders positions whose first keys are equal by their next keys, then by
// position.
void SortEqualKeysByNextKey(std::string_view text, std::vector<std::pair<std::uint64_t, std::uint32_t>>& keyed,
                            std::vector<std::pair<std::uint64_t, std::uint32_t>>& ties) {
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i + 1;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
    if (j - i > 1) {
      ties.clear();
      for (size_t t = i; t < j; ++t) ties.emplace_back(NextKeyAt(text, keyed[t].second), keyed[t].second);
      std::sort(ties.begin(), ties.end());
      for (size_t t = i; t < j; ++t) keyed[t].second = ties[t - i].second;
    }
    i = j;
  }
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
  size_t seam = std::string_view::npos;  // the first position whose next key is padded
  for (; p + 8 <= text.size(); p += CharLen(text, p)) {
    if (seam == std::string_view::npos && p + 16 > text.size()) seam = p;
    ++count;
  }
  if (seam == std::string_view::npos) seam = p;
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
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed, ties;
    for (size_t b = 0; b < buckets; ++b) {
      const auto first = positions_.begin() + starts_[b], last = positions_.begin() + starts_[b + 1];
      if (last - first < 2) continue;
      if (last - first > kMaxKeyed) {
        // A huge group (a log of one repeated name) is sorted in place.
        std::sort(first, last, [data, text](std::uint32_t a, std::uint32_t b) {
          const std::uint64_t ka = KeyAt(data + a), kb = KeyAt(data + b);
          if (ka != kb) return ka < kb;
          const std::uint64_t na = NextKeyAt(text, a), nb = NextKeyAt(text, b);
          return na < nb || (na == nb && a < b);
        });
        continue;
      }
      keyed.clear();
      for (auto it = first; it != last; ++it) keyed.emplace_back(KeyAt(data + *it), *it);
      std::sort(keyed.begin(), keyed.end());
      SortEqualKeysByNextKey(text, keyed, ties);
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
  scanFrom_ = seam;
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
  const auto byKey = [data](std::uint32_t pos, std::uint64_t key) { return KeyAt(data + pos) < key; };
  auto it = std::lower_bound(first, last, low, byKey);
  if (name.size() <= 8) return it != last && KeyAt(data + *it) <= high;
  // A longer name: among the positions of its first eight bytes, those whose
  // next eight bytes begin with the name's next ones (padded at the indexed
  // end, whose names the caller's scan from ScanFrom() finds).
  const auto keyEnd = std::upper_bound(it, last, low, [data](std::uint64_t key, std::uint32_t pos) {
    return key < KeyAt(data + pos);
  });
  const std::string_view indexed = text.substr(0, indexedLength_);
  const std::string_view rest = name.substr(8);
  const size_t k2 = std::min<size_t>(rest.size(), 8);
  const std::uint64_t low2 = KeyOf(rest);
  const std::uint64_t high2 = k2 == 8 ? low2 : low2 | (~std::uint64_t{0} >> (8 * k2));
  it = std::lower_bound(it, keyEnd, low2,
                        [indexed](std::uint32_t pos, std::uint64_t key) { return NextKeyAt(indexed, pos) < key; });
  // Each one is checked through the text: a padded next key can look like a
  // name's own zero bytes.
  for (; it != keyEnd && NextKeyAt(indexed, *it) <= high2; ++it) {
    const size_t pos = *it;
    if (pos + name.size() <= text.size() && std::memcmp(data + pos + 8, rest.data(), rest.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace varlen
