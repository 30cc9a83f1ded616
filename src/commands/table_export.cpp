#include "commands/table_export.h"

#include "context/context.h"
#include "workers/worker_control.h"
#include "commands/export.h"
#include "net/encoding.h"

namespace varlen {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Shop names and addresses come from remote pages: a cell that a spreadsheet
// would take for a formula gets a leading apostrophe, which it shows as text.
bool LooksLikeFormula(std::string_view cell) {
  return !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void AppendField(Bytes& out, std::string_view gbk, const CodePagePort& port) {
  // Most cells (numbers, dates, addresses) are ASCII, the same in both code pages.
  if (IsAscii(gbk) && !LooksLikeFormula(gbk) && gbk.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += gbk;
    return;
  }
  Text field = GbkToUtf8(gbk, port);
  if (LooksLikeFormula(field)) field.insert(0, 1, '\'');
  if (field.find_first_of(",\"\r\n") == Text::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

template <typename Cells>
void AppendRecord(Bytes& out, const Cells& cells, const CodePagePort& port) {
  for (int column = 0; column < kColumnCount; ++column) {
    if (column > 0) out += ',';
    if (static_cast<size_t>(column) < cells.size()) AppendField(out, cells[column], port);
  }
  out += "\r\n";
}

}  // namespace

TableSnapshot SnapshotOfTable(ShopTable& table) {
  TableSnapshot snapshot;
  for (const ColumnInfo& column : table.Columns()) snapshot.titles.push_back(column.title);
  table.Read([&](const ShopTable::Editor& t) {
    size_t bytes = 0;
    for (int i = 0; i < t.RowCount(); ++i) bytes += t.Cells(i).Packed().size();
    snapshot.packedRows.reserve(bytes);
    for (int i = 0; i < t.RowCount(); ++i) snapshot.packedRows += t.Cells(i).Packed();
    snapshot.rows = static_cast<size_t>(t.RowCount());
  });
  return snapshot;
}

Bytes TableCsvContent(const TableSnapshot& table, const CodePagePort& port) {
  Bytes content(kUtf8Bom);
  // Chinese text grows by half in UTF-8; one reservation spares the copies of growing.
  content.reserve(table.packedRows.size() + table.packedRows.size() / 4 + 16 * table.rows + 256);
  AppendRecord(content, table.titles, port);
  std::string_view rest = table.packedRows;
  std::array<std::string_view, kColumnCount> cells;
  size_t used = 0;
  for (size_t r = 0; r < table.rows && PackedCells::Split(rest, cells, used); ++r) {
    rest.remove_prefix(used);
    AppendRecord(content, cells, port);
  }
  return content;
}

void ExportTableWorker(Context& ctx, WorkerContext&, const Text& path) {
  ctx.State().SetText(Box::标签5, "正在导出数据…");
  const Bytes content = TableCsvContent(SnapshotOfTable(ctx.Table()));
  if (!ctx.Platform().files.ReplaceWholeFile(path, content)) {
    NoteExportFailure(ctx.Platform().files, "CSV", path, static_cast<size_t>(ctx.Table().RowCount()));
    ctx.State().SetText(Box::标签5, Text(kExportFailed));
    return;
  }
  ctx.State().SetText(Box::标签5, "数据导出完毕");
}

void ExportTable(Context& ctx) {
  Text path;
  if (!ctx.Platform().saveDialog.ChooseExportFile(kTableFile, path)) return;
  ctx.Threads().StartWorker([&ctx, path, running = ctx.Globals().Exports.Enter()](WorkerContext& self) {
    // Out of memory on a huge table fails the export, not the program.
    RunJob([&] { ExportTableWorker(ctx, self, path); },
           [&](std::exception_ptr) { ctx.State().SetText(Box::标签5, Text(kExportFailed)); });
  });
}

}  // namespace varlen
