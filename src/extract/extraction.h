#pragma once
// "开始提取": the listing is fetched and checked off the user-interface thread,
// then the fast or the slow worker turns its lines into rows.
#include <vector>

#include "text/byte_text.h"
#include "text/dates.h"
#include "workers/workers.h"

namespace varlen {

class Application;

inline constexpr std::string_view kOutOfMemory = "内存不足，提取已停止";

// What one extraction works on: its own copy, never replaced under it.
struct ListingJob {
  std::vector<Text> lines;  // ListingLines
  DateTime fromDate = MinDate;
};

// The button's handler (user-interface thread): returns at once.
void StartExtraction(Application& app);

// The body of the extraction worker: downloads, checks, then extracts.
// `generation` is the run's number; a worker of an older run writes nothing.
void ExtractionWorker(Application& app, WorkerContext& self, bool slow, unsigned generation);

// The workers proper, over a listing that was accepted.
void FastExtractor(Application& app, WorkerContext& self, const ListingJob& job, unsigned generation);
void SlowExtractor(Application& app, WorkerContext& self, const ListingJob& job, unsigned generation);

// A listing is accepted with at least two entries, the first holding "<p>".
bool IsListingAccepted(const std::vector<Text>& lines);

// The slow worker's page tests, in their order: refused or empty, outside the
// no-goods length window (when asked for), without a seller line.
bool IsShopPageUsable(std::string_view page, bool withoutGoodsOnly);

}  // namespace varlen
