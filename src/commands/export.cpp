#include "commands/export.h"

#include <algorithm>
#include <optional>

#include "context/context.h"
#include "ports/diagnostics.h"
#include "workers/worker_control.h"

namespace varlen {

std::vector<ExportRow> RowsOfAllExport(ShopTable& table) {
  std::vector<ExportRow> rows;
  table.Read([&](const ShopTable::Editor& t) {
    rows.reserve(t.RowCount());
    for (int i = 0; i < t.RowCount(); ++i) rows.push_back({t.Id(i), Text(t.Cell(i, ColSeller))});
  });
  return rows;
}

std::vector<ExportRow> RowsOfBatch(ShopTable& table, int batchCount) {
  std::vector<ExportRow> rows;
  table.Read([&](const ShopTable::Editor& t) {
    const int selected = t.SelectedRow();
    // Passes that address no row (before the first or past the last) are skipped.
    const long long first = std::max<long long>(selected, 0);
    const long long last = std::min<long long>(static_cast<long long>(selected) + batchCount, t.RowCount());
    for (long long r = first; r < last; ++r)
      rows.push_back({t.Id(static_cast<int>(r)), Text(t.Cell(static_cast<int>(r), ColSeller))});
  });
  return rows;
}

Bytes ExportFileContent(const std::vector<ExportRow>& rows) {
  Bytes content;
  for (const ExportRow& row : rows) content += row.seller + "\r\n";
  return content;
}

namespace {

void ShowExportFailed(WindowState& state) { state.SetText(Box::标签5, Text(kExportFailed)); }

// An export as it goes to its three places: the rows to mark, the file's
// bytes and the names joined for the contact log. Built straight from the
// table, without a copy of each name (a million rows export at once).
struct ExportBytes {
  std::vector<RowId> ids;  // ascending
  Bytes file;
  Text names;
};

// Every row, or with a batch count the rows RowsOfBatch names.
ExportBytes BytesOfRows(ShopTable& table, std::optional<int> batchCount = std::nullopt) {
  ExportBytes out;
  table.Read([&](const ShopTable::Editor& t) {
    long long from = 0, to = t.RowCount();
    if (batchCount) {
      const int selected = t.SelectedRow();
      from = std::max<long long>(selected, 0);
      to = std::min<long long>(static_cast<long long>(selected) + *batchCount, t.RowCount());
    }
    if (to <= from) return;
    size_t bytes = 0;
    for (long long r = from; r < to; ++r) bytes += t.Cell(static_cast<int>(r), ColSeller).size();
    out.ids.reserve(static_cast<size_t>(to - from));
    out.names.reserve(bytes);
    out.file.reserve(bytes + 2 * static_cast<size_t>(to - from));
    for (long long r = from; r < to; ++r) {
      const std::string_view seller = t.Cell(static_cast<int>(r), ColSeller);
      out.ids.push_back(t.Id(static_cast<int>(r)));
      out.names += seller;
      out.file += seller;
      out.file += "\r\n";
    }
  });
  return out;
}

// Logs the names, then writes the file, then marks the rows; false when the
// file could not be written. The names reach the contact log before any file
// holds them: a process ended between the two steps (a kill, a power cut, a
// close that could wait no longer) then leaves names logged but not exported,
// which are only not offered again, never names handed out in a file and
// offered again later. A write that fails marks nothing and says so; its rows
// stay in the table, to be exported again.
bool LogWriteAndMark(Context& ctx, const Text& path, ExportBytes rows) {
  ctx.Log().AppendToContactLog(rows.names);
  Text().swap(rows.names);
  if (!ctx.Platform().files.ReplaceWholeFile(path, rows.file)) {
    NoteExportFailure(ctx.Platform().files, "names", path, rows.ids.size());
    ShowExportFailed(ctx.State());
    return false;
  }
  Bytes().swap(rows.file);
  ctx.Table().SetCellsById(rows.ids, ColContact, "已导出");
  return true;
}

}  // namespace

void NoteExportFailure(FilePort& files, std::string_view kind, std::string_view path, size_t rows) {
  const std::uint32_t error = files.LastError();
  Diagnose("export failed (" + Text(kind) + ", " + DecimalText(static_cast<long long>(rows)) + " rows): " +
           Text(path) + ": error " + DecimalText(error) + " " + files.ErrorText(error));
}

void ExportAllWorker(Context& ctx, WorkerContext&, const Text& path) {
  ctx.State().SetText(Box::标签5, "正在导出数据…");
  if (LogWriteAndMark(ctx, path, BytesOfRows(ctx.Table())))
    ctx.State().SetText(Box::标签5, "数据导出完毕");
}

void ExportBatchWorker(Context& ctx, WorkerContext&, const Text& path, int batchCount) {
  LogWriteAndMark(ctx, path, BytesOfRows(ctx.Table(), batchCount));
}

void ExportAll(Context& ctx) {
  Text path;
  if (!ctx.Platform().saveDialog.ChooseExportFile(kNamesFile, path)) return;
  ctx.Threads().StartWorker([&ctx, path, running = ctx.Globals().Exports.Enter()](WorkerContext& self) {
    RunJob([&] { ExportAllWorker(ctx, self, path); }, [&](std::exception_ptr) { ShowExportFailed(ctx.State()); });
  });
}

void ExportBatch(Context& ctx) {
  Text path;
  if (!ctx.Platform().saveDialog.ChooseExportFile(kNamesFile, path)) return;
  const int batch = ctx.BatchCount();
  ctx.Threads().StartWorker([&ctx, path, batch, running = ctx.Globals().Exports.Enter()](WorkerContext& self) {
    RunJob([&] { ExportBatchWorker(ctx, self, path, batch); }, [&](std::exception_ptr) { ShowExportFailed(ctx.State()); });
  });
}

}  // namespace varlen
