#pragma once
// "全部导出" and "批量导出": seller names to a text file of the user's choice,
// one GBK name and CR LF a row. The names are logged first, then the file is
// written whole, then the rows are marked "已导出": a file never holds a name
// the contact log lacks, and a failed write is never reported or marked as done.
// The close waits for a running export (WorkerGlobals::Exports).
#include <vector>

#include "model/shop_table.h"
#include "ports/file_port.h"
#include "workers/workers.h"

namespace varlen {

class Context;

inline constexpr std::string_view kExportFailed = "导出失败，文件无法写入";

struct ExportRow {
  RowId id;
  Text seller;
};

// The rows of an export, read in one step.
std::vector<ExportRow> RowsOfAllExport(ShopTable& table);
std::vector<ExportRow> RowsOfBatch(ShopTable& table, int batchCount);
// The file's bytes.
Bytes ExportFileContent(const std::vector<ExportRow>& rows);

void ExportAll(Context& ctx);    // dialog, then a worker
void ExportBatch(Context& ctx);  // dialog, then a worker

// The workers, with the path captured when the export started.
void ExportAllWorker(Context& ctx, WorkerContext& self, const Text& path);
void ExportBatchWorker(Context& ctx, WorkerContext& self, const Text& path, int batchCount);

// The diagnostic log's line for an export file that could not be written,
// with the system's error: the path and the count, never the names.
void NoteExportFailure(FilePort& files, std::string_view kind, std::string_view path, size_t rows);

}  // namespace varlen
