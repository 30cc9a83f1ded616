// Puts verdicts on every row of a table Varlen.exe kept, as the online check
// and the goods check would have left them, so that bench/e2e.py can time
// "删除离线" and "删有商品" on a million restored rows (the online check of a
// million rows against the simulator would take the better part of an hour).
// The records are the ones the program itself writes for a verdict: one
// SetCell a cell, appended to the journal after its last whole record.
// Prints, as "key value" lines: rows, offline, goods, protected, and
// "first_day N", the rows sharing the first row's opening date.
// Usage: bench_e2e_verdicts.exe JOURNAL
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "model/shop_table.h"
#include "model/table_journal.h"

using namespace varlen;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_e2e_verdicts JOURNAL\n");
    return 2;
  }
  std::string bytes;
  {
    std::ifstream in(argv[1], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  SavedTable table = ReadTableJournal(bytes);
  const SavedTableState* rows = table.Restorable();
  if (!table.valid || !rows) {
    std::fprintf(stderr, "no restorable table in %s\n", argv[1]);
    return 3;
  }
  Bytes records;
  long long offline = 0, goods = 0, protectedRows = 0, firstDay = 0;
  const std::string_view day = rows->rows.empty() ? std::string_view() : rows->rows.front().cells.Get(ColOpenDate);
  for (const SavedRow& row : rows->rows) {
    // Half of the sellers are offline, a third of the shops have goods.
    const bool isOffline = row.id % 2 == 0;
    const bool hasGoods = row.id % 3 == 0;
    journal::SetCell(records, row.id, ColOnline, isOffline ? "离线" : "在线");
    journal::SetCell(records, row.id, ColGoods, hasGoods ? "有" : "无");
    offline += isOffline;
    goods += hasGoods;
    protectedRows += row.cells.Get(ColProtection) == "是";
    firstDay += row.cells.Get(ColOpenDate) == day;
  }
  bytes.resize(table.goodBytes);
  bytes += records;
  {
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 4;
    }
  }
  std::printf("rows %zu\noffline %lld\ngoods %lld\nprotected %lld\nfirst_day %lld\n", rows->rows.size(), offline,
              goods, protectedRows, firstDay);
  return 0;
}
