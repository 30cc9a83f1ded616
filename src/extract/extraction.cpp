#include "extract/extraction.h"

#include <algorithm>

#include "app/application.h"
#include "extract/config_page.h"
#include "net/encoding.h"
#include "net/presence.h"
#include "net/web_request.h"

namespace varlen {
namespace {

constexpr std::string_view kDone = "目前数据提取完毕，请稍后几个小时提取";
constexpr std::string_view kBusy = "服务器繁忙，请稍后再试";

// The listing line's fields; fewer than four make no row.
bool ReadFields(const Text& line, std::vector<std::string_view>& fields) {
  SplitListingFields(line, fields);
  return fields.size() >= 4;
}

// The status a run ends with: done, or busy when the listing broke off.
Text EndText(const ListingJob& job) { return Text(job.entries.BrokenOff() ? kBusy : kDone); }

bool PassesFilters(Application& app, const std::vector<std::string_view>& fields, const ListingJob& job) {
  return IsOnOrAfterFromDate(ParseDate(fields[1]), job.fromDate) &&
         !app.Log().IsSellerKnown(fields[0], true);
}

// One extraction as its worker sees it: the generation it was started with.
class Run {
 public:
  Run(Application& app, WorkerContext& self, unsigned generation)
      : app_(app), self_(self), generation_(generation) {}

  // Runs `write` only while this run is the current one and, when
  // `honourStop`, not stopped: tested under the lock that "开始提取" and
  // "停止提取" change them under, so nothing lands after either press.
  template <class F>
  bool Write(bool honourStop, F&& write) {
    WorkerGlobals& g = app_.Globals();
    std::lock_guard<std::mutex> lock(g.extractionMutex);
    if (g.ExtractionGeneration != generation_ || (honourStop && g.ExtractionRunning != 1)) return false;
    write();
    return true;
  }
  // After every wait: false once the run was ended or replaced.
  bool Current() { return self_.Checkpoint() && app_.Globals().ExtractionGeneration == generation_; }

  // Visits the entries in order as they arrive, after a checkpoint each: the
  // last entry, the closing line, is never handed out. False when `visit` or
  // a checkpoint ended the walk.
  template <class F>
  bool ForEachEntry(const ListingJob& job, F&& visit) {
    Text line;
    for (;;) {
      if (!Current()) return false;
      if (!job.entries.Next([this] { return Current(); }, line)) return Current();
      if (!visit(line)) return false;
    }
  }

 private:
  Application& app_;
  WorkerContext& self_;
  const unsigned generation_;
};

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

void StartExtraction(Application& app) {
  const bool slow = app.State().IsTicked(Option::选择框3);
  app.State().SetStartCaption("重新提取");
  app.State().SetStartEnabled(false);
  WorkerGlobals& g = app.Globals();
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(g.extractionMutex);
    generation = ++g.ExtractionGeneration;
    g.ExtractionRunning = 1;
  }
  app.State().SetText(Box::标签5, "正在准备提取中…");
  app.Progress().Begin(Job::Extraction);
  // One extraction at a time: the earlier one ends at its next safe point
  // and writes nothing more, its generation being old.
  app.Threads().TerminateWorker(g.ExtractionThread);
  g.ExtractionThread = app.Threads().StartWorker([&app, slow, generation](WorkerContext& self) {
    // A failure keeps the rows made so far and gives the button back.
    RunJob([&] { ExtractionWorker(app, self, slow, generation); }, [&](std::exception_ptr failure) {
      WorkerGlobals& globals = app.Globals();
      std::lock_guard<std::mutex> lock(globals.extractionMutex);
      if (globals.ExtractionGeneration != generation) return;
      app.State().SetText(Box::标签5, Text(IsOutOfMemory(failure) ? kOutOfMemory : kBusy));
      app.State().SetStartEnabled(true);
      app.Progress().Fail(Job::Extraction);
    });
  });
}

void ExtractionWorker(Application& app, WorkerContext& self, bool slow, unsigned generation) {
  Run run(app, self, generation);
  const Text listingUrl = FetchListingUrl(app.Platform().http, app.Settings().configEndpoint);
  if (!run.Current()) return;
  // The download may outlive this worker by a chunk: it holds nothing of it.
  HttpPort& http = app.Platform().http;
  ListingFeed feed(app.Threads(), [&http, listingUrl](BodySink& sink) {
    return http.HttpGetInto(listingUrl, sink) == BodyEnd::Complete;
  });
  const ListingFeed::Start start = feed.WaitForAcceptance([&run] { return run.Current(); });
  if (start == ListingFeed::Start::Unwanted || !run.Current()) return;
  if (start == ListingFeed::Start::Refused) {
    run.Write(false, [&] {
      app.State().SetText(Box::标签5, Text(kBusy));
      app.State().SetStartEnabled(true);
      app.Progress().Fail(Job::Extraction);
    });
    return;
  }
  ListingJob job{feed};
  job.fromDate = ParseDate(app.State().GetText(Box::编辑框8));
  // Sellers logged by another window, or while the file could not be read,
  // are not listed again.
  app.Log().LoadContactLog();
  if (slow)
    SlowExtractor(app, self, job, generation);
  else
    FastExtractor(app, self, job, generation);
}

void FastExtractor(Application& app, WorkerContext& self, const ListingJob& job, unsigned generation) {
  Run run(app, self, generation);
  ShopTable& table = app.Table();
  if (!run.Write(false, [&] {
        table.SetColumnWidth(ColShopName, 0);
        table.ClearRows();
      }))
    return;
  std::vector<std::string_view> fields;  // views into the line being read
  const bool walked = run.ForEachEntry(job, [&](const Text& line) {
    if (app.Globals().ExtractionRunning != 1) return false;
    if (!ReadFields(line, fields) || !PassesFilters(app, fields, job)) return true;
    const auto appendRow = [&] {
      app.State().SetText(Box::标签5, "正在提取中……");
      table.AppendFilledRow([&](int index, ShopRow& row) { FillFastRow(index, fields, row); });
      app.State().SetText(Box::编辑框7, DecimalText(table.RowCount()));
    };
    // "停止提取" may come while the log is searched: no row after it. The
    // line is made after "继续提取", or the run ends as at the loop's top.
    while (!run.Write(true, appendRow))
      if (!run.Current() || app.Globals().ExtractionRunning != 1) return false;
    return true;
  });
  // A stop ends the loop like the listing's end; termination or a new run does not.
  if (!walked && !run.Current()) return;
  run.Write(false, [&] {
    app.State().SetText(Box::标签5, EndText(job));
    app.State().SetStartEnabled(true);
    if (job.entries.BrokenOff())
      app.Progress().Fail(Job::Extraction);
    else
      app.Progress().End(Job::Extraction);
  });
}

void SlowExtractor(Application& app, WorkerContext& self, const ListingJob& job, unsigned generation) {
  Run run(app, self, generation);
  ShopTable& table = app.Table();
  WindowState& state = app.State();
  if (!run.Write(false, [&] {
        table.SetColumnWidth(ColShopName, 120);
        table.ClearRows();
      }))
    return;
  std::vector<std::string_view> fields;  // views into the line being read
  // One line; false once the run was ended or replaced. `fetched` tells
  // whether its shop page was downloaded: the pause is after pages only.
  const auto extractLine = [&](const Text& line, bool& fetched) {
    if (!run.Write(false, [&] { state.SetText(Box::标签5, "正在提取中…"); })) return false;
    if (!ReadFields(line, fields)) return true;
    if (app.Log().IsSellerKnown(fields[0], true)) return true;
    if (!IsOnOrAfterFromDate(ParseDate(fields[1]), job.fromDate)) return true;
    WebRequestArgs request;
    request.url = Text(fields[3]);
    const Text page = BytesToText(WebRequest(app.Platform().net, request));
    fetched = true;
    if (!run.Current()) return false;

    if (IsShopPageUsable(page, state.IsTicked(Option::选择框4))) {
      const Text seller = TextBetween(page, "掌柜：", "</a><br>");
      const bool onlineOnly = state.IsTicked(Option::选择框1);
      const bool makeRow =
          !onlineOnly ||
          (!seller.empty() && IsSellerOnline(app.Platform().http, seller, app.Settings().presenceHost));
      if (!run.Current()) return false;
      if (makeRow) {
        const bool protectedShop =
            state.IsTicked(Option::选择框2) && ContainsText(page, "该店铺已签署消费者保障协议");
        if (!run.Write(false, [&] {
              table.AppendFilledRow([&](int index, ShopRow& row) {
                if (onlineOnly) row[ColOnline] = "在线";
                row[ColSeq] = DecimalText(index + 1);
                row[ColShopName] = TextBetween(page, "/tbwmdd.1.044#引号>", "<i id=");
                row[ColSeller] = seller;
                row[ColOpenDate] = TextBetween(page, "<span class=#引号id-time#引号>", "</span>");
                row[ColShopUrl] =
                    "https://shop" + TextBetween(page, "href=#引号//shop", "#引号 target=#引号_blank#引号");
                row[ColProtection] = protectedShop ? "是" : "否";
              });
              state.SetText(Box::编辑框7, DecimalText(table.RowCount()));
            }))
          return false;
      }
    }
    return true;
  };
  size_t linesDone = 0;
  const bool walked = run.ForEachEntry(job, [&](const Text& line) {
    bool fetched = false;
    if (!extractLine(line, fetched)) return false;
    ++linesDone;
    // Lines done of the listing's lines (its closing line is none); of no
    // length (0) while the listing still downloads, as its end is not known.
    const std::optional<size_t> entries = job.entries.TotalEntries();
    const size_t lines = entries ? std::max<size_t>(*entries, 1) - 1 : 0;
    if (!run.Write(false, [&] { app.Progress().Advance(Job::Extraction, linesDone, lines); })) return false;
    return !fetched || self.Sleep(app.SlowPause());
  });
  if (!walked) return;
  run.Write(false, [&] {
    state.SetText(Box::标签5, EndText(job));
    state.SetStartEnabled(true);
    if (job.entries.BrokenOff())
      app.Progress().Fail(Job::Extraction);
    else
      app.Progress().End(Job::Extraction);
  });
}

}  // namespace varlen
