#pragma once
// A row's nine cells in one allocation: each cell's length (7 bits a byte,
// the high bit set on all but the last) followed by its bytes. A row of a big
// listing then costs its text and a few bytes, not nine string objects.
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "text/byte_text.h"

namespace varlen {

inline constexpr int kColumnCount = 9;
using ShopRow = std::array<Text, kColumnCount>;

class PackedCells {
 public:
  PackedCells() = default;  // nine empty cells, nothing allocated
  explicit PackedCells(const ShopRow& cells);

  // Valid until the cells change or go.
  std::string_view Get(int column) const;
  void Set(int column, std::string_view text);

  // The packed bytes (nine zero lengths for an empty row), as the saved
  // table keeps them; valid until the cells change or go.
  std::string_view Packed() const;
  // The bytes of the nine texts, without their lengths.
  std::size_t TextSize() const;
  // Takes packed cells from the front of `bytes`: false when they are not
  // nine whole cells. `used` is how many bytes they took.
  static bool FromPacked(std::string_view bytes, PackedCells& out, std::size_t& used);
  // The nine texts of packed cells at the front of `bytes`, read in place;
  // false when they are not nine whole cells.
  static bool Split(std::string_view bytes, std::array<std::string_view, kColumnCount>& cells, std::size_t& used);

 private:
  void Pack(const std::array<std::string_view, kColumnCount>& cells);
  std::unique_ptr<char[]> bytes_;
};

}  // namespace varlen
