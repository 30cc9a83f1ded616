#include "commands/table_restore.h"

#include "context/context.h"
#include "workers/worker_control.h"

namespace varlen {
namespace {

// A row not marked whose seller the log now knows stays out.
bool LeftOut(const ContactLog& log, const PackedCells& cells) {
  const std::string_view seller = cells.Get(ColSeller);
  return cells.Get(ColContact).empty() && !seller.empty() && log.IsSellerKnown(seller, true);
}

}  // namespace

RestoreVerdicts JudgeRowsToRestore(const ContactLog& log, const SavedTableState& saved) {
  RestoreVerdicts v;
  v.stamp = log.Stamp();
  v.leftOut.reserve(saved.rows.size());
  for (const SavedRow& row : saved.rows) {
    v.leftOut.push_back(LeftOut(log, row.cells));
    if (!v.leftOut.back()) ++v.rows;
  }
  v.valid = log.Stamp() == v.stamp;
  return v;
}

int RestoreSavedTable(Context& ctx, SavedTableState saved, const RestoreVerdicts* judged) {
  ctx.Log().LoadContactLog();
  // Judging a million rows takes a while: the start-up question's verdicts
  // hold while nobody logged a seller since.
  RestoreVerdicts again;
  if (!judged || !judged->valid || judged->stamp != ctx.Log().Stamp() ||
      judged->leftOut.size() != saved.rows.size()) {
    again = JudgeRowsToRestore(ctx.Log(), saved);
    judged = &again;
  }
  // The rows left out go in place: the rows kept become the table's own.
  TableRows& rows = saved.rows;
  int online = 0;
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (judged->leftOut[i]) continue;
    if (rows[i].cells.Get(ColOnline) == "在线") ++online;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  const bool leftOut = kept != rows.size();
  rows.resize(kept);
  if (leftOut) NumberRows(rows);
  const int count = static_cast<int>(rows.size());

  // An extraction that had not ended waits, paused at its next entry, with
  // the listing it had; without that copy it cannot go on.
  SavedRun run;
  run.kind = RunKind::None;
  if (saved.run) run = *saved.run;
  std::shared_ptr<KeptFile> listing;
  if (run.kind != RunKind::None && !run.ended) {
    listing = ctx.Keeper().HoldListingCopy(run.listingFile);
    if (!listing) run.ended = true;
  }

  WorkerGlobals& g = ctx.Globals();
  WindowState& state = ctx.State();
  {
    // As "开始提取" does: the run under way writes nothing more.
    std::lock_guard<std::mutex> lock(g.extractionMutex);
    const bool cut = g.ExtractionThread != 0 && !ctx.Threads().WaitForWorker(g.ExtractionThread, {});
    ++g.ExtractionGeneration;
    g.ExtractionRunning = 0;
    ctx.Threads().TerminateWorker(g.ExtractionThread);
    if (cut) {
      ctx.Progress().End(Job::Extraction);
      state.SetText(Box::标签5, "");
    }
    state.SetStartEnabled(true);

    ctx.Recorder().RunBegun(run);
    if (saved.shopNameWidth >= 0) ctx.Table().SetColumnWidth(ColShopName, saved.shopNameWidth);
    ctx.Table().ReplaceRows(std::move(rows));
    g.Paused.reset();
    if (listing) {
      g.Paused = PausedRun{run, listing};
      // As the run had them: its slow worker reads the options as it goes.
      const std::array<bool, 4> options = saved.boxes ? saved.boxes->options : run.options;
      for (int i = 0; i < 4; ++i) state.SetTicked(static_cast<Option>(i), options[i]);
      state.SetText(Box::编辑框8, run.dateText);
      state.SetText(Box::标签5, "软件已停止提取");
      state.SetStartCaption("继续提取");
    }
    const SavedBoxes boxes = saved.boxes.value_or(SavedBoxes{});
    if (leftOut) {
      state.SetText(Box::编辑框7, DecimalText(count));
      std::lock_guard<std::mutex> lock(g.onlineCountMutex);
      state.SetText(Box::编辑框3, online > 0 ? DecimalText(online) : boxes.online);
    } else {
      state.SetText(Box::编辑框7, boxes.collected);
      std::lock_guard<std::mutex> lock(g.onlineCountMutex);
      state.SetText(Box::编辑框3, boxes.online);
    }
    state.SetOnlineLabelVisible(boxes.onlineLabel);
    // The kept table takes the rows now, written to a new file a piece at a
    // time, before anything (a new extraction) can follow them.
    ctx.Keeper().FlushNow();
  }
  return count;
}

}  // namespace varlen
