#pragma once
// A row as the table stores it: its stable id and its nine packed cells.
#include <charconv>
#include <cstdint>
#include <deque>
#include <string_view>

#include "model/packed_cells.h"

namespace varlen {

using RowId = std::uint64_t;  // 0 is no row

struct TableRow {
  RowId id = 0;
  PackedCells cells;
};

// Rows in ascending id order. A deque grows in small blocks, so a million
// rows never need one huge block moved.
using TableRows = std::deque<TableRow>;

// The cell that numbers a row: its position + 1 after every deletion.
inline constexpr int kNumberCell = 0;

// Numbers the rows by position, calling `changed(oldBytes, newBytes)` for
// each number that changed.
template <class Changed>
void NumberRows(TableRows& rows, Changed&& changed) {
  char digits[24];
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view number(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, i + 1).ptr - digits));
    PackedCells& cells = rows[i].cells;
    const std::string_view old = cells.Get(kNumberCell);
    if (old == number) continue;
    changed(old.size(), number.size());
    cells.Set(kNumberCell, number);
  }
}
inline void NumberRows(TableRows& rows) {
  NumberRows(rows, [](size_t, size_t) {});
}

}  // namespace varlen
