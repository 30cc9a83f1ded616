#pragma once
// A row as the table stores it: its stable id and its nine packed cells.
#include <cstdint>
#include <deque>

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

}  // namespace varlen
