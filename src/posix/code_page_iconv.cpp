// iconv-backed code pages for native builds; mirrors what Windows gives with
// flags 0 on the characters where glibc's CP936 and Windows' table differ.
#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "ports/code_page.h"
#include "text/byte_text.h"

namespace varlen {
namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range. For example, U+20AC is below
// 0x10000, so it takes three bytes: E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One iconv descriptor per direction, serialised: iconv_t is not thread-safe.
class Iconv {
 public:
  // If iconv_open fails, cd_ holds (iconv_t)-1. Convert then refuses every unit, so callers fall
  // back to "?".
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // Converts one whole unit; false when iconv rejects it.
  bool Convert(const char* in, size_t inLen, char* out, size_t& outLen) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // Resets the descriptor's shift state before each unit, so nothing left from an earlier or
    // failed call affects this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = inLen, room = outLen;
    // The whole unit must be consumed, or the conversion counts as failed. On success, outLen is
    // turned from room given into bytes written.
    if (iconv(cd_, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0) return false;
    outLen -= room;
    return true;
  }

 private:
  iconv_t cd_;
  std::mutex mutex_;
};

class IconvCodePage final : public CodePagePort {
 public:
  std::u16string ToWide(unsigned codePage, std::string_view bytes) const override {
    std::u16string out;
    if (codePage == kCodePageUtf8) {
      // Only GBK is ever read here; UTF-8 input is decoded through iconv whole.
      DecodeWhole(bytes, out);
      return out;
    }
    // Walks the GBK text one character at a time, advancing by GbkCharLength's step. ASCII and the
    // single bytes 0x80 and 0xFF are mapped here. Only two-byte characters go through iconv.
    for (size_t i = 0; i < bytes.size();) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      const size_t step = GbkCharLength(bytes, i);
      if (c < 0x80) {
        out.push_back(c);
      } else if (c == 0x80) {
        out.push_back(0x20AC);
      } else if (c == 0xFF) {
        out.push_back(0xF8F5);
      } else if (step == 1) {
        out.push_back(u'?');  // lone lead byte at the end
      } else {
        char buf[8];
        size_t len = sizeof buf;
        // Exactly one UTF-16LE unit, low byte first, must come out. A pair that iconv maps to four
        // bytes (a surrogate pair) becomes "?".
        if (gbkToUtf16_.Convert(bytes.data() + i, 2, buf, len) && len == 2) {
          out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[0]) |
                                              (static_cast<unsigned char>(buf[1]) << 8)));
        } else {
          out.push_back(u'?');
        }
      }
      i += step;
    }
    return out;
  }

  std::string FromWide(unsigned codePage, std::u16string_view wide) const override {
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
      char32_t cp = wide[i];
      // Joins a high and low surrogate into one code point. For example, D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate becomes U+FFFD.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
          wide[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      if (codePage == kCodePageUtf8) {
        AppendUtf8(out, cp);
        continue;
      }
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        continue;
      }
      if (cp == 0x20AC) {
        out.push_back(static_cast<char>(0x80));
        continue;
      }
      // Each non-ASCII character is converted alone, through UTF-8. A character CP936 cannot hold
      // costs one "?" and leaves the rest of the text intact.
      std::string utf8;
      AppendUtf8(utf8, cp);
      char buf[8];
      size_t len = sizeof buf;
      if (utf8ToGbk_.Convert(utf8.data(), utf8.size(), buf, len))
        out.append(buf, len);
      else
        out.push_back('?');
    }
    return out;
  }

 private:
  void DecodeWhole(std::string_view bytes, std::u16string& out) const {
    // Any UTF-8 byte yields at most two bytes of UTF-16, so twice the input plus slack always
    // fits. If iconv rejects the input, nothing is appended.
    std::string buf(bytes.size() * 2 + 4, '\0');
    size_t len = buf.size();
    if (!utf8ToUtf16_.Convert(bytes.data(), bytes.size(), buf.data(), len)) return;
    for (size_t k = 0; k + 1 < len; k += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[k]) |
                                          (static_cast<unsigned char>(buf[k + 1]) << 8)));
  }

  // These are mutable so the const ToWide and FromWide can lock and use them. Each direction has
  // its own descriptor and mutex.
  mutable Iconv gbkToUtf16_{"UTF-16LE", "CP936"};
  mutable Iconv utf8ToGbk_{"CP936", "UTF-8"};
  mutable Iconv utf8ToUtf16_{"UTF-16LE", "UTF-8"};
};

}  // namespace

// Built once on first use, with thread-safe static initialisation, and kept for the rest of the
// run.
const CodePagePort& SystemCodePage() {
  static const IconvCodePage port;
  return port;
}

}  // namespace varlen
