#pragma once
// "恢复上次表格" and the start-up question's 是: a saved table comes back in
// place of the window's table, its rows exactly as they were, but for the
// rows not marked whose seller is in the contact log now (contacted since, in
// this window or another): a seller once contacted is never offered again.
#include <vector>

#include "model/contact_log.h"
#include "model/table_journal.h"

namespace varlen {

class Context;

// Which rows of a saved table a restore leaves out, judged against the log
// as it stood (`stamp`): a restore reuses them while the log is unchanged.
struct RestoreVerdicts {
  std::vector<bool> leftOut;
  ContactLog::TextStamp stamp;
  bool valid = false;  // the log did not change while they were judged
  int rows = 0;        // the rows a restore brings back
};
RestoreVerdicts JudgeRowsToRestore(const ContactLog& log, const SavedTableState& saved);

// Ends the extraction under way, if any, and puts the saved table in the
// window: rows, 序号, the counter boxes, the online label and the shop-name
// column as they were. When rows are left out, the rest are numbered again
// and the counter boxes count them, as after a deletion. An extraction of
// the table that had not ended waits paused, "继续提取" on the start button,
// with its date and options back in their boxes. Returns the rows restored.
// Reads the contact log again first, and judges the rows again unless
// `judged` was judged against the same log; runs on a worker.
int RestoreSavedTable(Context& ctx, SavedTableState saved, const RestoreVerdicts* judged = nullptr);

}  // namespace varlen
