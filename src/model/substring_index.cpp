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

}  // namespace

bool SubstringIndex::Build(std::string_view text, size_t maxBytes) {
  positions_ = {};
  indexedLength_ = scanFrom_ = 0;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  size_t count = 0, p = 0;
  for (; p + 8 <= text.size(); p += CharLen(text, p)) ++count;
  if (count > maxBytes / sizeof(std::uint32_t)) return false;
  try {
    positions_.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (p = 0; p + 8 <= text.size(); p += CharLen(text, p)) positions_.push_back(static_cast<std::uint32_t>(p));
  const char* data = text.data();
  std::sort(positions_.begin(), positions_.end(), [data](std::uint32_t a, std::uint32_t b) {
    const std::uint64_t ka = KeyAt(data + a), kb = KeyAt(data + b);
    return ka < kb || (ka == kb && a < b);
  });
  indexedLength_ = text.size();
  scanFrom_ = p;
  return true;
}

bool SubstringIndex::Contains(std::string_view text, std::string_view name) const {
  const size_t k = std::min<size_t>(name.size(), 8);
  const std::uint64_t low = KeyOf(name);
  const std::uint64_t high = k == 8 ? low : low | (~std::uint64_t{0} >> (8 * k));
  const char* data = text.data();
  auto it = std::lower_bound(positions_.begin(), positions_.end(), low,
                             [data](std::uint32_t pos, std::uint64_t key) { return KeyAt(data + pos) < key; });
  for (; it != positions_.end() && KeyAt(data + *it) <= high; ++it) {
    if (name.size() <= 8) return true;
    const size_t pos = *it;
    if (pos + name.size() <= text.size() &&
        std::memcmp(data + pos + 8, name.data() + 8, name.size() - 8) == 0)
      return true;
  }
  return false;
}

}  // namespace varlen
