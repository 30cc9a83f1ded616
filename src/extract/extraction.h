#pragma once
// "开始提取": the listing is fetched and checked off the user-interface thread,
// then the fast or the slow worker turns its lines into rows.
#include <vector>

#include "extract/listing_feed.h"
#include "model/shop_table.h"
#include "model/table_journal.h"
#include "text/byte_text.h"
#include "text/dates.h"
#include "workers/worker_control.h"
#include "workers/workers.h"

namespace varlen {

class Context;

// The status texts a run ends with, besides "软件已停止提取" (WorkerControl).
inline constexpr std::string_view kExtractionDone = "目前数据提取完毕，请稍后几个小时提取";
inline constexpr std::string_view kServerBusy = "服务器繁忙，请稍后再试";
inline constexpr std::string_view kOutOfMemory = "内存不足，提取已停止";
// This machine, not the server, cut the listing short.
inline constexpr std::string_view kScratchUnwritable = "临时文件无法写入，提取已停止";
inline constexpr std::string_view kScratchDiskLow = "磁盘空间不足，提取已停止";
inline constexpr std::string_view kListingTooLong = "名单过大，提取已停止";
// No thread could be made for the run.
inline constexpr std::string_view kNoThread = "系统资源不足，无法开始提取";

// What one extraction works on: its own listing, read as it arrives and
// already accepted, and its own date, never replaced under it.
struct ListingJob {
  ListingFeed& entries;
  DateTime fromDate = MinDate;
  // The run as the saved table knows it: date, options, listing address and
  // copy, and from which entry it goes (0, or where a restored run stopped).
  SavedRun saved{};
  // Taken up again after a restore: the table stays as it is.
  bool resumed = false;
};

// The button's handler (user-interface thread): returns at once.
void StartExtraction(Context& ctx);

// The body of the extraction worker: starts the download, waits for the
// listing test, then extracts while the rest arrives.
// `generation` is the run's number; a worker of an older run writes nothing.
void ExtractionWorker(Context& ctx, WorkerContext& self, bool slow, unsigned generation);
// The same for a restored run that had not ended: its kept listing is read
// again (and, when the copy did not hold all of it, the rest downloaded after
// the bytes kept), the entries it had done are passed over, and it goes on
// into the table as it is.
void ResumeWorker(Context& ctx, WorkerContext& self, const PausedRun& paused, unsigned generation);

// The workers proper, over a listing that was accepted. A listing that
// breaks off keeps the rows made from it and ends "服务器繁忙，请稍后再试"
// (or, when this machine could not keep it, with what went wrong). "停止提取"
// pauses them; only a newer run or the program's end ends them early.
void FastExtractor(Context& ctx, WorkerContext& self, const ListingJob& job, unsigned generation);
void SlowExtractor(Context& ctx, WorkerContext& self, const ListingJob& job, unsigned generation);

// The fast worker's row from a line's four fields, as the row at `index`.
void FillFastRow(int index, const std::vector<std::string_view>& fields, ShopRow& row);

// The slow worker's page tests, in their order: refused or empty, outside the
// no-goods length window (when asked for), without a seller line.
bool IsShopPageUsable(std::string_view page, bool withoutGoodsOnly);

}  // namespace varlen
