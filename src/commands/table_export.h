#pragma once
// "导出表格（CSV）…": the whole table, every column and a header row of the
// column titles, as a CSV file that Excel and WPS open directly on Chinese
// Windows: UTF-8 with a byte-order mark, CR LF line ends, fields quoted where
// they hold a comma, a quote or a line break. It is a record of the table, not
// a contact: no row is marked and nothing goes to the contact log.
#include <vector>

#include "model/shop_table.h"
#include "ports/code_page.h"
#include "ports/file_port.h"
#include "workers/workers.h"

namespace varlen {

class Context;

// Writes the file: the column titles, then every row, a few thousand rows a
// lock, each piece converted under the lock and written after it, so
// neither a copy of the table nor the whole file is held in memory. The
// deletions wait for a running export (WorkerGlobals::Exports), so the rows
// written are one table. GBK cells are converted through `port`. False when
// a piece could not be written.
bool WriteTableCsv(ShopTable& table, FileReplacement& file, const CodePagePort& port = SystemCodePage());

void ExportTable(Context& ctx);  // dialog, then a worker
void ExportTableWorker(Context& ctx, WorkerContext& self, const Text& path);

}  // namespace varlen
