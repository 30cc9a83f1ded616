// The find of the shop list (Ctrl+F, F3) over a big table: the time of one
// search that walks every row (the text only in the last row, and a text in
// no row), with rows as a fast extraction makes them. The ideal is reading
// the searched cells once, which a byte compare per cell byte approaches.
//   build/native/bench/bench_find [ROWS]    (or the .exe under Wine)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/row_search.h"

using namespace varlen;

namespace {

double MillisecondsOf(const ShopTable& table, const char* text, int& found) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    found = FindMatchingRow(table, text, -1, true);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  ShopTable table;
  std::size_t searched = 0;
  for (int i = 0; i < rows; ++i) {
    // Seller names as the listing has them: Chinese (GBK) or Latin, 8 to 20 bytes.
    std::string seller = (i % 2 ? std::string("\xD5\xC5\xC8\xFD\xD0\xA1\xB5\xEA") : std::string("shopkeeper")) +
                         std::to_string(100000 + i);
    if (i == rows - 1) seller = "Last_Seller";
    searched += seller.size();
    table.AppendFilledRow([&](int index, ShopRow& row) {
      row[ColSeq] = std::to_string(index + 1);
      row[ColSeller] = seller;
      row[ColOpenDate] = "2026-12-10";
      row[ColProtection] = i % 3 ? "\xB7\xF1" : "\xCA\xC7";
      row[ColShopUrl] = "http://127.0.0.1:8931/shop/" + std::to_string(i + 1);
    });
  }
  int found = -1;
  const double last = MillisecondsOf(table, "last_SELLER", found);
  std::printf("%d rows, text in the last row only: %.1f ms (row %d), %.0f rows/ms\n", rows, last, found, rows / last);
  const double none = MillisecondsOf(table, "\xD5\xC5\xC8\xFDnobody", found);
  std::printf("%d rows, text in no row: %.1f ms (row %d), %.0f MB/s of seller names searched\n", rows, none, found,
              searched / 1e3 / none);
  return found == -1 ? 0 : 1;
}
