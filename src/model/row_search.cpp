/*
 * Searches the table's seller and shop name cells for a text, and copies the selected row's
 * seller. Each does its work under a single hold of the table's lock, through ShopTable::Read.
 */
#include "model/row_search.h"

namespace varlen {

bool RowMatchesFind(const ShopRowView& row, std::string_view text) {
  if (text.empty()) return false;
  return FindText(row[ColSeller], text, 1, true) > 0 || FindText(row[ColShopName], text, 1, true) > 0;
}

int FindMatchingRow(const ShopTable& table, std::string_view text, int from, bool forward) {
  int found = -1;
  if (text.empty()) return found;
  table.Read([&](const ShopTable::Editor& rows) {
    const int n = rows.RowCount();
    if (n == 0) return;
    // A `from` outside the rows is treated as -1, so the search starts at an end.
    if (from < -1 || from >= n) from = -1;
    // The k-th row tried: after `from` in the search's direction, wrapping.
    const int start = from < 0 ? (forward ? 0 : n - 1) : (forward ? from + 1 : from - 1 + n) % n;
    for (int k = 0; k < n; ++k) {
      const int row = forward ? (start + k) % n : (start - k + n) % n;
      if (RowMatchesFind(ShopRowView(rows.Cells(row)), text)) {
        found = row;
        return;
      }
    }
  });
  return found;
}

Text SellersToCopy(const ShopTable& table) {
  Text names;
  table.Read([&](const ShopTable::Editor& rows) {
    const int row = rows.SelectedRow();
    if (row >= 0) names = Text(rows.Cell(row, ColSeller));
  });
  return names;
}

}  // namespace varlen
