/*
 * Encodes, decodes and edits a row's nine cells as one buffer of length-prefixed texts, each
 * length written in 7-bit groups, lowest first, with the high bit marking that another group
 * follows. Pack is the only writer of the buffer: the constructor, FromPacked and a Set that
 * changes a cell's length all rebuild through it, and a row whose cells are all empty keeps no
 * buffer at all. Get, Packed and TextSize walk the buffer with the unchecked reader, relying on
 * Pack having written it. Split and FromPacked take outside bytes and use the bounded reader
 * instead.
 */
#include "model/packed_cells.h"

#include <cstring>

namespace varlen {
namespace {

// Bytes the length n takes, one per 7 bits: 127 takes one, and 300 takes two, because 300 >> 7 is
// 2, which is below 0x80.
size_t LengthBytes(size_t n) {
  size_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}

// Reads one length and moves `p` past it.
size_t ReadLength(const char*& p) {
  // No bound is checked here, so this reader is only used on buffers that Pack wrote.
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = static_cast<unsigned char>(*p++);
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return n;
  }
}

// Reads one length from [p, end): false when it is cut short or too long.
bool ReadCheckedLength(const char*& p, const char* end, size_t& n) {
  n = 0;
  // At most five groups are read, at shifts 0 to 28; a fifth byte that still has its high bit set
  // makes the length too long.
  for (int shift = 0; shift < 35; shift += 7) {
    if (p == end) return false;
    const unsigned char b = static_cast<unsigned char>(*p++);
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Nine zero bytes read as nine zero lengths; Packed returns them for a row that has no buffer.
constexpr char kEmptyRow[kColumnCount] = {};

}  // namespace

PackedCells::PackedCells(const ShopRow& cells) {
  std::array<std::string_view, kColumnCount> views;
  for (int c = 0; c < kColumnCount; ++c) views[c] = cells[c];
  Pack(views);
}

void PackedCells::Pack(const std::array<std::string_view, kColumnCount>& cells) {
  size_t size = 0;
  bool allEmpty = true;
  for (std::string_view cell : cells) {
    size += LengthBytes(cell.size()) + cell.size();
    allEmpty = allEmpty && cell.empty();
  }
  // A row with no text keeps no allocation, and Get then returns an empty view for every column.
  if (allEmpty) {
    bytes_.reset();
    return;
  }
  std::unique_ptr<char[]> packed(new char[size]);
  char* p = packed.get();
  for (std::string_view cell : cells) {
    size_t n = cell.size();
    // The lowest 7 bits are written first: 300 is written as 0xAC and then 0x02.
    while (n >= 0x80) {
      *p++ = static_cast<char>((n & 0x7F) | 0x80);
      n >>= 7;
    }
    *p++ = static_cast<char>(n);
    if (!cell.empty()) std::memcpy(p, cell.data(), cell.size());
    p += cell.size();
  }
  bytes_ = std::move(packed);
}

std::string_view PackedCells::Get(int column) const {
  if (!bytes_) return {};
  const char* p = bytes_.get();
  // Each earlier cell's length and text are skipped in turn, so a later column costs more to
  // reach.
  for (int c = 0;; ++c) {
    const size_t n = ReadLength(p);
    if (c == column) return std::string_view(p, n);
    p += n;
  }
}

std::string_view PackedCells::Packed() const {
  if (!bytes_) return std::string_view(kEmptyRow, kColumnCount);
  const char* p = bytes_.get();
  // The buffer's size is not stored, so its end is found by skipping all nine cells.
  for (int c = 0; c < kColumnCount; ++c) p += ReadLength(p);
  return std::string_view(bytes_.get(), static_cast<size_t>(p - bytes_.get()));
}

size_t PackedCells::TextSize() const {
  if (!bytes_) return 0;
  const char* p = bytes_.get();
  size_t total = 0;
  for (int c = 0; c < kColumnCount; ++c) {
    const size_t n = ReadLength(p);
    total += n;
    p += n;
  }
  return total;
}

bool PackedCells::Split(std::string_view bytes, std::array<std::string_view, kColumnCount>& cells, size_t& used) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  for (int c = 0; c < kColumnCount; ++c) {
    size_t n = 0;
    // A length that runs past the bytes left fails the whole row. Bytes after the ninth cell are
    // left for the caller, and `used` marks where they start.
    if (!ReadCheckedLength(p, end, n) || n > static_cast<size_t>(end - p)) return false;
    cells[c] = std::string_view(p, n);
    p += n;
  }
  used = static_cast<size_t>(p - bytes.data());
  return true;
}

bool PackedCells::FromPacked(std::string_view bytes, PackedCells& out, size_t& used) {
  std::array<std::string_view, kColumnCount> cells;
  if (!Split(bytes, cells, used)) return false;
  bool allEmpty = true;
  for (std::string_view cell : cells) allEmpty = allEmpty && cell.empty();
  if (allEmpty) {
    out.bytes_.reset();
    return true;
  }
  // Lengths written longer than needed are packed again, so Get reads them.
  out.Pack(cells);
  return true;
}

void PackedCells::Set(int column, std::string_view text) {
  const std::string_view old = Get(column);
  // An unchanged text returns early, so nothing is written and no view is invalidated.
  if (old == text) return;
  if (!text.empty() && old.size() == text.size()) {
    // Same length (a row's number mostly): written over, nothing allocated.
    std::memmove(const_cast<char*>(old.data()), text.data(), text.size());
    return;
  }
  std::array<std::string_view, kColumnCount> cells;
  for (int c = 0; c < kColumnCount; ++c) cells[c] = c == column ? text : Get(c);
  // `text` may point into the old bytes: they stay until the new ones exist.
  Pack(cells);
}

}  // namespace varlen
