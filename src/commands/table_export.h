#pragma once
// "导出表格（CSV）…": the whole table, every column and a header row of the
// column titles, as a CSV file that Excel and WPS open directly on Chinese
// Windows: UTF-8 with a byte-order mark, CR LF line ends, fields quoted where
// they hold a comma, a quote or a line break. It is a record of the table, not
// a contact: no row is marked and nothing goes to the contact log.
#include <vector>

#include "model/shop_table.h"
#include "ports/code_page.h"
#include "workers/workers.h"

namespace varlen {

class Context;

// The column titles, then every row, read in one step. The rows are kept
// as their packed cells back to back: a million rows copied as nine strings
// each took more memory than the table itself.
struct TableSnapshot {
  std::vector<Text> titles;
  Bytes packedRows;
  std::size_t rows = 0;
};
TableSnapshot SnapshotOfTable(ShopTable& table);

// The file's bytes; GBK cells are converted through `port`.
Bytes TableCsvContent(const TableSnapshot& table, const CodePagePort& port = SystemCodePage());

void ExportTable(Context& ctx);  // dialog, then a worker
void ExportTableWorker(Context& ctx, WorkerContext& self, const Text& path);

}  // namespace varlen
