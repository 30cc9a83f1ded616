#include "extract/extraction.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>

#include "context/context.h"
#include "workers/worker_control.h"
#include "extract/config_page.h"
#include "net/encoding.h"
#include "net/presence.h"
#include "net/web_request.h"

namespace varlen {
namespace {

// The listing line's fields; fewer than four make no row.
bool ReadFields(const Text& line, std::vector<std::string_view>& fields) {
  SplitListingFields(line, fields);
  return fields.size() >= 4;
}

// What this machine's failure to keep the listing says.
std::string_view FaultText(SpoolFault fault) {
  switch (fault) {
    case SpoolFault::DiskLow: return kScratchDiskLow;
    case SpoolFault::TooLong: return kListingTooLong;
    case SpoolFault::Unwritable:
    case SpoolFault::None: break;
  }
  return kScratchUnwritable;
}

// The text of a listing that was refused or broke off.
std::string_view BreakText(const ListingFeed& feed) {
  return feed.Fault() == SpoolFault::None ? kServerBusy : FaultText(feed.Fault());
}

// Whether a job failed for want of a thread.
bool IsNoThread(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again;
  } catch (...) {
    return false;
  }
}

// The saved table learns which extraction makes the rows that follow (the
// table this one replaces stays restorable until the new one has a row), or
// that a restored one goes on into the table as it is.
void RecordRunStart(Context& ctx, const ListingJob& job, RunKind kind, unsigned generation) {
  SavedRun run = job.saved;
  run.kind = kind;
  for (int i = 0; i < 4; ++i) run.options[i] = ctx.State().IsTicked(static_cast<Option>(i));
  if (job.resumed)
    ctx.Recorder().RunContinued(run, generation);
  else
    ctx.Recorder().RunBegun(run, generation);
}

// Copies the listing into its kept copy on its way to the feed, so a run
// that did not end can be taken up again from the listing it had.
class CopyingSink final : public BodySink {
 public:
  CopyingSink(BodySink& out, KeptFile* copy) : out_(out), copy_(copy) {}
  bool Receive(std::string_view chunk) override {
    if (copy_ && copied_) copied_ = copy_->Append(chunk);
    if (copied_) bytes_ += chunk.size();
    return out_.Receive(chunk);
  }
  // The download ended: the saved table learns that the copy holds all of
  // the listing (or all before its break). A copy that missed bytes says
  // nothing: a restore downloads what it lacks, and so it does when a power
  // cut took the copy's tail (the copy is not flushed: the run's end waits
  // for this).
  void Ended(TableRecorder& recorder, const Text& name, bool whole) {
    if (copy_ && copied_) recorder.ListingKept(name, whole, bytes_);
  }

 private:
  BodySink& out_;
  KeptFile* copy_;
  bool copied_ = true;
  std::uint64_t bytes_ = 0;
};

// The listing downloaded again passes its first bytes over when they are
// the bytes kept, and refuses the body when they are not: the listing
// changed, so it cannot go on where the copy ended.
class AfterKeptSink final : public BodySink {
 public:
  AfterKeptSink(BodySink& out, KeptFile& kept, std::uint64_t keptBytes)
      : out_(out), kept_(kept), keptBytes_(keptBytes) {}
  bool Receive(std::string_view chunk) override {
    while (at_ < keptBytes_ && !chunk.empty()) {
      const size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), keptBytes_ - at_));
      buffer_.resize(n);
      size_t read = 0;
      if (!kept_.ReadAt(at_, buffer_.data(), n, read) || read != n || buffer_ != chunk.substr(0, n)) return false;
      at_ += n;
      chunk.remove_prefix(n);
    }
    return chunk.empty() || out_.Receive(chunk);
  }
  bool PassedTheKeptBytes() const { return at_ == keptBytes_; }

 private:
  BodySink& out_;
  KeptFile& kept_;
  const std::uint64_t keptBytes_;
  std::uint64_t at_ = 0;
  Text buffer_;
};

// One extraction as its worker sees it: the generation it was started with.
class Run {
 public:
  Run(Context& ctx, WorkerContext& self, unsigned generation)
      : globals_(ctx.Globals()), threads_(ctx.Threads()), self_(self), generation_(generation) {}

  // Runs `write` only while this run is the current one and, when
  // `honourStop`, not stopped: tested under the lock that "开始提取" and
  // "停止提取" change them under, so nothing lands after either press.
  template <class F>
  bool Write(bool honourStop, F&& write) {
    WorkerGlobals& g = globals_;
    std::lock_guard<std::mutex> lock(g.extractionMutex);
    if (g.ExtractionGeneration != generation_ || (honourStop && g.ExtractionRunning != 1)) return false;
    write();
    return true;
  }
  // After every wait: false once the run was ended or replaced.
  bool Current() { return self_.Checkpoint() && globals_.ExtractionGeneration == generation_; }
  // A stopped run waits here, paused at its checkpoint, until "继续提取";
  // false once it was ended or replaced. "停止提取" pauses the worker as it
  // stops the run; a worker let go while the run is still stopped pauses
  // itself again, under the same lock, so one "继续提取" lets it go on.
  bool WaitWhileStopped() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(globals_.extractionMutex);
        if (globals_.ExtractionGeneration != generation_) return false;
        if (globals_.ExtractionRunning == 1) return Current();
        if (!threads_.IsSuspended(self_.Self())) threads_.SuspendWorker(self_.Self());
      }
      if (!Current()) return false;
    }
  }

  // Visits the entries in order as they arrive, after a checkpoint each: the
  // last entry, the closing line, is never handed out. False when `visit` or
  // a checkpoint ended the walk.
  // `visit` gets the line's fields with it.
  template <class F>
  bool ForEachEntry(const ListingJob& job, F&& visit) {
    Text line;
    ListingFields fields;
    for (;;) {
      if (!Current()) return false;
      if (!job.entries.Next([this] { return Current(); }, line, fields)) return Current();
      if (!visit(line, fields)) return false;
    }
  }

  // The walk came to the listing's end: done, or why the listing broke off,
  // with "开始提取" given back. A stopped run says it after "继续提取".
  void End(Context& ctx, const ListingJob& job) {
    const bool broken = job.entries.BrokenOff();
    const auto end = [&] {
      ctx.State().SetText(Box::标签5, Text(broken ? BreakText(job.entries) : kExtractionDone));
      ctx.State().SetStartEnabled(true);
      if (broken)
        ctx.Progress().Fail(Job::Extraction);
      else
        ctx.Progress().End(Job::Extraction);
      ctx.Recorder().RunEnded(generation_);
    };
    while (!Write(true, end))
      if (!WaitWhileStopped()) return;
  }

 private:
  WorkerGlobals& globals_;
  Workers& threads_;
  WorkerContext& self_;
  const unsigned generation_;
};

// Waits for the listing test; a refused listing ends the run with its text.
// False when the run goes no further.
bool ListingAccepted(Context& ctx, Run& run, ListingFeed& feed) {
  const ListingFeed::Start start = feed.WaitForAcceptance([&run] { return run.Current(); });
  if (start == ListingFeed::Start::Unwanted || !run.Current()) return false;
  if (start == ListingFeed::Start::Refused) {
    run.Write(false, [&] {
      ctx.State().SetText(Box::标签5, Text(BreakText(feed)));
      ctx.State().SetStartEnabled(true);
      ctx.Progress().Fail(Job::Extraction);
    });
    return false;
  }
  return true;
}

}  // namespace

void FillFastRow(int index, const std::vector<std::string_view>& fields, ShopRow& row) {
  row[ColSeq] = DecimalText(index + 1);
  row[ColSeller] = fields[0];
  row[ColOpenDate] = fields[1];
  row[ColShopUrl] = fields[3];
  row[ColProtection] = fields[2];
}

bool IsShopPageUsable(std::string_view page, bool withoutGoodsOnly) {
  if (page.empty() || ContainsText(page, "亲，访问受限了")) return false;
  const int length = TextByteLength(page);
  if (withoutGoodsOnly && (length < 76001 || length > 78499)) return false;
  return ContainsText(page, ">掌柜：");
}

void StartExtraction(Context& ctx) {
  WorkerGlobals& g = ctx.Globals();
  // A restored run that had not ended goes on; any other press starts anew.
  std::shared_ptr<PausedRun> paused;
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(g.extractionMutex);
    if (g.Paused) paused = std::make_shared<PausedRun>(std::move(*g.Paused));
    g.Paused.reset();
    generation = ++g.ExtractionGeneration;
    g.ExtractionRunning = 1;
  }
  const bool slow = paused ? paused->run.kind == RunKind::Slow : ctx.State().IsTicked(Option::选择框3);
  ctx.State().SetStartCaption("重新提取");
  ctx.State().SetStartEnabled(false);
  ctx.State().SetText(Box::标签5, "正在准备提取中…");
  ctx.Progress().Begin(Job::Extraction);
  // Says why the run ended early, keeping the rows made so far, and gives
  // the button back; nothing once a newer run began.
  const auto fail = [&ctx, generation](std::string_view text) {
    WorkerGlobals& globals = ctx.Globals();
    std::lock_guard<std::mutex> lock(globals.extractionMutex);
    if (globals.ExtractionGeneration != generation) return;
    ctx.State().SetText(Box::标签5, Text(text));
    ctx.State().SetStartEnabled(true);
    ctx.Progress().Fail(Job::Extraction);
    ctx.Recorder().RunEnded(generation);
  };
  // One extraction at a time: the earlier one ends at its next safe point
  // and writes nothing more, its generation being old.
  ctx.Threads().TerminateWorker(g.ExtractionThread);
  g.ExtractionThread = ctx.Threads().StartWorker([&ctx, slow, generation, fail, paused](WorkerContext& self) {
    RunJob([&] {
      if (paused)
        ResumeWorker(ctx, self, *paused, generation);
      else
        ExtractionWorker(ctx, self, slow, generation);
    }, [&](std::exception_ptr failure) {
      fail(IsOutOfMemory(failure) ? kOutOfMemory : IsNoThread(failure) ? kNoThread : kServerBusy);
    });
  });
  if (g.ExtractionThread == 0) fail(kNoThread);
}

void ExtractionWorker(Context& ctx, WorkerContext& self, bool slow, unsigned generation) {
  Run run(ctx, self, generation);
  const Text listingUrl = FetchListingUrl(ctx.Platform().http, ctx.Settings().configEndpoint);
  if (!run.Current()) return;
  // The download may outlive this worker by a chunk: it holds nothing of it.
  HttpPort& http = ctx.Platform().http;
  TableRecorder& recorder = ctx.Recorder();
  std::optional<TableKeeper::ListingCopy> copy = ctx.Keeper().NewListingCopy();
  std::shared_ptr<KeptFile> copyFile = copy ? copy->file : nullptr;
  const Text copyName = copy ? copy->name : Text();
  // Only the slow run shows the listing's length; the fast one spares the count.
  ListingFeed feed(
      ctx.Threads(),
      [&http, &recorder, listingUrl, copyFile, copyName](BodySink& sink) {
        CopyingSink tee(sink, copyFile.get());
        const bool whole = http.HttpGetInto(listingUrl, tee) == BodyEnd::Complete;
        tee.Ended(recorder, copyName, whole);
        return whole;
      },
      slow ? ListingFeed::Counting::On : ListingFeed::Counting::Off, ctx.Scratch(), ctx.Settings().listing);
  // Sellers logged by another window, or while the file could not be read,
  // are not listed again. Read while the listing's first bytes come.
  ctx.Log().LoadContactLog();
  if (!ListingAccepted(ctx, run, feed)) return;
  ListingJob job{feed};
  job.saved.dateText = ctx.State().GetText(Box::编辑框8);
  job.saved.listingUrl = listingUrl;
  job.saved.listingFile = copyName;
  job.fromDate = ParseDate(job.saved.dateText);
  if (slow)
    SlowExtractor(ctx, self, job, generation);
  else
    FastExtractor(ctx, self, job, generation);
}

void ResumeWorker(Context& ctx, WorkerContext& self, const PausedRun& paused, unsigned generation) {
  Run run(ctx, self, generation);
  const SavedRun& saved = paused.run;
  HttpPort& http = ctx.Platform().http;
  TableRecorder& recorder = ctx.Recorder();
  // Kept anew as it is read: the run may stop again before its end.
  std::optional<TableKeeper::ListingCopy> copy = ctx.Keeper().NewListingCopy();
  std::shared_ptr<KeptFile> copyFile = copy ? copy->file : nullptr;
  const Text copyName = copy ? copy->name : Text();
  const bool slow = saved.kind == RunKind::Slow;
  ListingFeed feed(
      ctx.Threads(),
      [&http, &recorder, saved, kept = paused.listing, copyFile, copyName](BodySink& sink) {
        CopyingSink tee(sink, copyFile.get());
        // The bytes kept first, as they came from the server then.
        Bytes chunk(256 * 1024, '\0');
        std::uint64_t at = 0;
        for (;;) {
          size_t read = 0;
          if (!kept->ReadAt(at, chunk.data(), chunk.size(), read)) return false;
          if (read == 0) break;
          if (!tee.Receive(std::string_view(chunk).substr(0, read))) return false;
          at += read;
        }
        if ((saved.listingWhole || saved.listingBroken) && at >= saved.listingBytes) {
          tee.Ended(recorder, copyName, saved.listingWhole);
          return saved.listingWhole;
        }
        // The copy ends before the listing did: the rest comes from the
        // server, after the bytes kept, when its listing still starts with them.
        AfterKeptSink rest(tee, *kept, at);
        const bool whole = http.HttpGetInto(saved.listingUrl, rest) == BodyEnd::Complete && rest.PassedTheKeptBytes();
        tee.Ended(recorder, copyName, whole);
        return whole;
      },
      slow ? ListingFeed::Counting::On : ListingFeed::Counting::Off, ctx.Scratch(), ctx.Settings().listing);
  ctx.Log().LoadContactLog();
  if (!ListingAccepted(ctx, run, feed)) return;
  // The entries done before are passed over, unread.
  Text passed;
  for (std::uint64_t i = 0; i < saved.nextLine; ++i)
    if (!feed.Next([&run] { return run.Current(); }, passed)) break;
  if (!run.Current()) return;
  ListingJob job{feed};
  job.saved = saved;
  job.saved.listingFile = copyName;
  job.saved.listingWhole = job.saved.listingBroken = false;
  job.saved.listingBytes = 0;
  job.resumed = true;
  job.fromDate = ParseDate(saved.dateText);
  if (slow)
    SlowExtractor(ctx, self, job, generation);
  else
    FastExtractor(ctx, self, job, generation);
}

void FastExtractor(Context& ctx, WorkerContext& self, const ListingJob& job, unsigned generation) {
  Run run(ctx, self, generation);
  ShopTable& table = ctx.Table();
  if (!run.Write(false, [&] {
        RecordRunStart(ctx, job, RunKind::Fast, generation);
        if (job.resumed) return;
        table.SetColumnWidth(ColShopName, 0);
        table.ClearRows();
      }))
    return;
  // The entry after the one being read: a row carries it to the saved
  // table, so a restore goes on after the row's line.
  std::uint64_t next = job.saved.nextLine;
  // Rows wait here and go to the table together, with one lock, one change
  // and one count shown for all: whenever the listing read so far is used
  // up (before a wait for more) or the batch is full. Until the run's first
  // row, each line goes alone, so it is seen at once. A batch keeps its
  // lines one after the other in one text (no allocation a line): the cells
  // are views into it.
  struct Pending {
    std::uint64_t next;
    size_t at;             // where the line starts in `held`
    ListingFields fields;  // cut by the download's thread
  };
  constexpr size_t kBatchRows = 2048;
  Text held;
  std::vector<Pending> batch;
  batch.reserve(kBatchRows);
  const auto field = [&](size_t k, int f) {
    return batch[k].fields.Field(std::string_view(held).substr(batch[k].at), f);
  };
  const auto appendBatch = [&] {
    ctx.State().SetText(Box::标签5, "正在提取中……");
    char seq[24];
    table.AppendFilledRows(static_cast<int>(batch.size()), [&](int k, int index, ShopTable::CellViews& row) {
      row[ColSeq] = std::string_view(seq, static_cast<size_t>(std::to_chars(seq, seq + sizeof seq, index + 1).ptr - seq));
      row[ColSeller] = field(k, 0);
      row[ColOpenDate] = field(k, 1);
      row[ColShopUrl] = field(k, 3);
      row[ColProtection] = field(k, 2);
      return batch[k].next;
    });
    ctx.State().SetText(Box::编辑框7, DecimalText(table.RowCount()));
  };
  // The batch holds the lines that passed the date; their sellers are looked
  // up together, under one lock, just before the rows go to the table. No
  // row after "停止提取": the batch waits for "继续提取", and its sellers are
  // looked up again when a stop came after their lookups (the worker may
  // have been paused meanwhile), as the log may have grown.
  WorkerGlobals& g = ctx.Globals();
  std::vector<std::string_view> sellers;
  const std::unique_ptr<bool[]> known = std::make_unique<bool[]>(kBatchRows);
  const auto dropKnown = [&] {
    sellers.clear();
    for (size_t k = 0; k < batch.size(); ++k) sellers.push_back(field(k, 0));
    ctx.Log().AreSellersKnown(sellers.data(), sellers.size(), known.get(), true);
    size_t kept = 0;
    for (size_t k = 0; k < batch.size(); ++k) {
      if (known[k]) continue;
      if (kept != k) batch[kept] = batch[k];
      ++kept;
    }
    batch.resize(kept);
  };
  // True once the batch is done with (its rows appended, or none were left).
  bool appended = false;
  const auto flush = [&] {
    appended = false;
    for (;;) {
      const unsigned lookedUpAfter = g.ExtractionStops;
      dropKnown();
      if (batch.empty()) break;
      bool stale = false;
      const bool written = run.Write(true, [&] {
        stale = g.ExtractionStops != lookedUpAfter;
        if (!stale) appendBatch();
      });
      if (written && !stale) {
        appended = true;
        break;
      }
      if (!written && !run.WaitWhileStopped()) return false;
    }
    held.clear();
    batch.clear();
    return true;
  };
  bool rowShown = false;
  const bool walked = run.ForEachEntry(job, [&](const Text& line, const ListingFields& fields) {
    ++next;
    // Fewer than four fields make no row.
    if (fields.count >= 4 && IsOnOrAfterFromDate(ParseDate(fields.Field(line, 1)), job.fromDate)) {
      batch.push_back({next, held.size(), fields});
      held.append(line);
    }
    if (batch.size() >= kBatchRows || !job.entries.HasReady() || (!batch.empty() && !rowShown)) {
      if (!flush()) return false;
      rowShown = rowShown || appended;
    }
    // The lines before a row still waiting are not all done.
    if (batch.empty()) ctx.Recorder().Position(next, false);
    return true;
  });
  if (walked && flush()) run.End(ctx, job);
}

void SlowExtractor(Context& ctx, WorkerContext& self, const ListingJob& job, unsigned generation) {
  Run run(ctx, self, generation);
  ShopTable& table = ctx.Table();
  WindowState& state = ctx.State();
  if (!run.Write(false, [&] {
        RecordRunStart(ctx, job, RunKind::Slow, generation);
        if (job.resumed) return;
        table.SetColumnWidth(ColShopName, 120);
        table.ClearRows();
      }))
    return;
  // The entry after the one being read, as in the fast run.
  std::uint64_t next = job.saved.nextLine;
  // "正在提取中…" once the run is not stopped, so it never covers "软件已停止提取".
  const auto showRunning = [&] {
    while (!run.Write(true, [&] { state.SetText(Box::标签5, "正在提取中…"); }))
      if (!run.WaitWhileStopped()) return false;
    return true;
  };
  std::vector<std::string_view> fields;  // views into the line being read
  // One line; false once the run was ended or replaced. `fetched` tells
  // whether its shop page was downloaded: the pause is after pages only.
  const auto extractLine = [&](const Text& line, bool& fetched) {
    if (!showRunning()) return false;
    if (!ReadFields(line, fields)) return true;
    if (ctx.Log().IsSellerKnown(fields[0], true)) return true;
    if (!IsOnOrAfterFromDate(ParseDate(fields[1]), job.fromDate)) return true;
    // No page is fetched after "停止提取".
    if (ctx.Globals().ExtractionRunning != 1 && !showRunning()) return false;
    WebRequestArgs request;
    request.url = Text(fields[3]);
    const Text page = BytesToText(WebRequest(ctx.Platform().net, request));
    fetched = true;
    if (!run.Current()) return false;

    if (IsShopPageUsable(page, state.IsTicked(Option::选择框4))) {
      const Text seller = TextBetween(page, "掌柜：", "</a><br>");
      const bool onlineOnly = state.IsTicked(Option::选择框1);
      const bool makeRow =
          !onlineOnly ||
          (!seller.empty() && IsSellerOnline(ctx.Platform().http, seller, ctx.Settings().presenceHost));
      if (!run.Current()) return false;
      if (makeRow) {
        const bool protectedShop =
            state.IsTicked(Option::选择框2) && ContainsText(page, "该店铺已签署消费者保障协议");
        const auto appendRow = [&] {
          table.AppendFilledRow([&](int index, ShopRow& row) {
            if (onlineOnly) row[ColOnline] = "在线";
            row[ColSeq] = DecimalText(index + 1);
            row[ColShopName] = TextBetween(page, "/tbwmdd.1.044#引号>", "<i id=");
            row[ColSeller] = seller;
            row[ColOpenDate] = TextBetween(page, "<span class=#引号id-time#引号>", "</span>");
            row[ColShopUrl] = "https://shop" + TextBetween(page, "href=#引号//shop", "#引号 target=#引号_blank#引号");
            row[ColProtection] = protectedShop ? "是" : "否";
          }, next);
          state.SetText(Box::编辑框7, DecimalText(table.RowCount()));
        };
        // A page that came after "停止提取" makes its row after "继续提取",
        // unless the seller was logged meanwhile.
        while (!run.Write(true, appendRow)) {
          if (!run.WaitWhileStopped()) return false;
          if (ctx.Log().IsSellerKnown(fields[0], true)) return true;
        }
      }
    }
    return true;
  };
  size_t linesDone = static_cast<size_t>(job.saved.nextLine);
  const bool walked = run.ForEachEntry(job, [&](const Text& line, const ListingFields&) {
    bool fetched = false;
    ++next;
    if (!extractLine(line, fetched)) return false;
    // A line whose page was read is on the disk at once: a restore never
    // reads that page again.
    ctx.Recorder().Position(next, fetched);
    if (fetched) ctx.Keeper().FlushSoon();
    ++linesDone;
    // Lines done of the listing's lines (its closing line is none); of no
    // length (0) while the listing still downloads, as its end is not known.
    const std::optional<size_t> entries = job.entries.TotalEntries();
    const size_t lines = entries ? std::max<size_t>(*entries, 1) - 1 : 0;
    if (!run.Write(false, [&] { ctx.Progress().Advance(Job::Extraction, linesDone, lines); })) return false;
    return !fetched || self.Sleep(ctx.SlowPause());
  });
  if (walked) run.End(ctx, job);
}

}  // namespace varlen
