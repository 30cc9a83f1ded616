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

bool WriteTableCsv(ShopTable& table, FileReplacement& file, const CodePagePort& port) {
  constexpr int kRowsAPiece = 4096;
  Bytes piece(kUtf8Bom);
  std::vector<Text> titles;
  for (const ColumnInfo& column : table.Columns()) titles.push_back(column.title);
  AppendRecord(piece, titles, port);
  // Rows are found again by id: rows appended meanwhile are written too.
  RowId next = 0;
  for (bool more = true; more;) {
    table.Read([&](const ShopTable::Editor& t) {
      const int first = t.FirstIndexFrom(next);
      int i = first;
      for (const int end = std::min(t.RowCount(), i + kRowsAPiece); i < end; ++i) {
        std::array<std::string_view, kColumnCount> cells;
        for (int column = 0; column < kColumnCount; ++column) cells[column] = t.Cell(i, column);
        AppendRecord(piece, cells, port);
      }
      more = i < t.RowCount();
      if (i > first) next = t.Id(i - 1) + 1;
    });
    if (!file.Write(piece)) return false;
    piece.clear();
  }
  return true;
}

void ExportTableWorker(Context& ctx, WorkerContext&, const Text& path) {
  ctx.State().SetText(Box::标签5, "正在导出数据…");
  FilePort& files = ctx.Platform().files;
  std::unique_ptr<FileReplacement> file = files.ReplaceInPieces(path);
  if (!file || !WriteTableCsv(ctx.Table(), *file) || !file->Commit()) {
    NoteExportFailure(files, "CSV", path, static_cast<size_t>(ctx.Table().RowCount()));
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
