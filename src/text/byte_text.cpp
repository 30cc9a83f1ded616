#include "text/byte_text.h"

#include <cstring>

namespace varlen {
namespace {

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

bool SameAt(std::string_view text, size_t at, std::string_view pattern,
            bool ignoreCase) {
  if (!ignoreCase) return std::memcmp(text.data() + at, pattern.data(), pattern.size()) == 0;
  // Only single-byte characters fold: a trail byte that looks like an ASCII
  // letter belongs to its double-byte character, which must match exactly.
  for (size_t k = 0; k < pattern.size();) {
    const size_t len = GbkCharLength(pattern, k);
    if (len == 2) {
      if (text[at + k] != pattern[k] || text[at + k + 1] != pattern[k + 1]) return false;
    } else if (Lower(static_cast<unsigned char>(text[at + k])) != Lower(static_cast<unsigned char>(pattern[k]))) {
      return false;
    }
    k += len;
  }
  return true;
}

bool IsBlankAt(std::string_view text, size_t at, size_t len) {
  if (len == 1) return text[at] == ' ';
  return static_cast<unsigned char>(text[at]) == 0xA1 &&
         static_cast<unsigned char>(text[at + 1]) == 0xA1;
}

constexpr std::string_view kQuoteToken = "#引号";

}  // namespace

int FindText(std::string_view text, std::string_view pattern, int start,
             bool ignoreCase) {
  const size_t n = text.size();
  size_t i = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (n == 0 || i >= n) return -1;
  if (pattern.empty()) return static_cast<int>(i) + 1;
  const unsigned char first = static_cast<unsigned char>(pattern[0]);
  while (i + pattern.size() <= n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((ignoreCase ? Lower(c) == Lower(first) : c == first) &&
        SameAt(text, i, pattern, ignoreCase))
      return static_cast<int>(i) + 1;
    i += GbkCharLength(text, i);
  }
  return -1;
}

std::string_view TrimBlankView(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t len = GbkCharLength(text, begin);
    if (!IsBlankAt(text, begin, len)) break;
    begin += len;
  }
  if (begin == text.size()) return {};
  // A blank's last byte is a space or 0xA1: a text ending in another byte
  // ends in a kept character, and its characters need not be walked (each
  // listing line and field is trimmed).
  const unsigned char last = static_cast<unsigned char>(text.back());
  if (last != ' ' && last != 0xA1) return text.substr(begin);
  size_t end = begin;  // [begin, end) of the kept characters
  for (size_t i = begin; i < text.size();) {
    const size_t len = GbkCharLength(text, i);
    if (!IsBlankAt(text, i, len)) end = i + len;
    i += len;
  }
  return text.substr(begin, end - begin);
}

Text TrimBlanks(std::string_view text) { return Text(TrimBlankView(text)); }

Text ReplaceQuoteToken(std::string_view marker) {
  Text out;
  out.reserve(marker.size());
  int from = 1;
  for (;;) {
    const int at = FindText(marker, kQuoteToken, from);
    if (at < 0) break;
    out.append(marker.substr(from - 1, at - from));
    out.push_back('"');
    from = at + static_cast<int>(kQuoteToken.size());
  }
  if (static_cast<size_t>(from - 1) <= marker.size()) out.append(marker.substr(from - 1));
  return out;
}

Text TextBetween(std::string_view text, std::string_view startMarker,
                 std::string_view endMarker, int startPosition, bool ignoreCase) {
  const Text start = ReplaceQuoteToken(startMarker);
  const Text end = ReplaceQuoteToken(endMarker);
  const int s = FindText(text, start, startPosition, ignoreCase);
  if (s < 0) return {};
  const int p = s + static_cast<int>(start.size());
  const int e = FindText(text, end, p, ignoreCase);
  if (e < 0) return {};
  return Text(text.substr(p - 1, e - p));
}

Text BytesToText(std::string_view bytes) {
  return Text(bytes.substr(0, std::min(bytes.find('\0'), bytes.size())));
}

void CollectBetweenViews(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                         std::vector<std::string_view>& items) {
  items.clear();
  int from = 1;
  for (;;) {
    const int s = FindText(text, startMarker, from, true);
    if (s < 0) break;
    const int p = s + static_cast<int>(startMarker.size());
    const int e = FindText(text, endMarker, p, true);
    if (e < 0) break;
    const std::string_view item = TrimBlankView(text.substr(p - 1, e - p));
    if (!item.empty()) {
      items.push_back(item);
      from = e;
    } else {
      from = p;
    }
  }
}

std::vector<Text> CollectBetween(std::string_view text, std::string_view startMarker,
                                 std::string_view endMarker) {
  std::vector<std::string_view> views;
  CollectBetweenViews(text, startMarker, endMarker, views);
  return {views.begin(), views.end()};
}

std::vector<Text> SplitListingLines(std::string_view listing) {
  return CollectBetween(listing, "\r\n", "\r\n");
}

std::vector<Text> SplitListingFields(std::string_view line) {
  return CollectBetween(line, "<p>", "<p>");
}

void SplitListingFields(std::string_view line, std::vector<std::string_view>& fields) {
  CollectBetweenViews(line, "<p>", "<p>", fields);
}

Text LowerAscii(std::string_view text) {
  Text out(text);
  for (char& c : out) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
  return out;
}

Text FullWidthToAscii(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = GbkCharLength(text, i);
    const unsigned char a = static_cast<unsigned char>(text[i]);
    if (len == 2) {
      const unsigned char b = static_cast<unsigned char>(text[i + 1]);
      if (a == 0xA3 && b >= 0xA1 && b <= 0xFE) {
        out.push_back(static_cast<char>(b - 0x80));
      } else if (a == 0xA1 && b == 0xA1) {
        out.push_back(' ');
      } else {
        out.append(text.substr(i, 2));
      }
    } else {
      out.push_back(static_cast<char>(a));
    }
    i += len;
  }
  return out;
}

Text DecimalText(long long value) { return std::to_string(value); }

}  // namespace varlen
