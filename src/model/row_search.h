#pragma once
// Finding and copying sellers in the table. Finding: the rows whose 旺旺名称 or 店铺名称 contain
// a text, ASCII letters without regard to case, Chinese characters exactly
// (a match begins and ends at character boundaries).
#include <string_view>

#include "model/shop_table.h"

namespace varlen {

// True when the row's seller or shop name contains `text` (never for "").
bool RowMatchesFind(const ShopRowView& row, std::string_view text);

// The next row after `from` (or the previous one before it) that matches,
// wrapping round past the end; `from` itself is tried last. From -1 the
// search starts at the first row (or the last). -1 when no row matches.
// The rows are read under the table's lock, so rows appended meanwhile by a
// worker are either searched whole or not at all.
int FindMatchingRow(const ShopTable& table, std::string_view text, int from, bool forward);

// What "复制旺旺名" and Ctrl+C in the list copy: the selected row's seller
// name ("" when no row is selected). The list selects one row at most; were
// there more, each name would stand on a line of its own.
Text SellersToCopy(const ShopTable& table);

}  // namespace varlen
