#include "workers/checkers.h"

#include <deque>
#include <memory>
#include <utility>

#include "context/context.h"
#include "workers/worker_control.h"
#include "net/encoding.h"
#include "net/presence.h"
#include "net/web_request.h"

namespace varlen {

// Rows handed from the dispatcher to the check threads, in launch order.
// Shared with the check threads, which may outlive the dispatcher. A check
// thread that ends a check fills the place it freed itself, so the
// dispatcher need not wake for every check; it launches the first rows,
// those appended later, and those after a pause.
struct CheckQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<RowId> rows;
  bool closed = false;
  int next = 0;                // the next row to launch, by position
  WorkerHandle dispatcher = 0;  // rows are launched only while it goes on
};

namespace {

// Launches the rows for up to `room` free places, under the queue's lock:
// false when the run is over (fewer than two rows, or the second-to-last
// has an online state, whoever wrote it). `launched` counts them; `more`
// tells whether rows are left to launch.
bool LaunchLocked(Context& ctx, CheckQueue& queue, int room, int& launched, bool& more) {
  bool over = false;
  launched = 0;
  ctx.Table().Read([&](const ShopTable::Editor& t) {
    const int n = t.RowCount();
    over = n < 2 || !t.Cell(n - 2, ColOnline).empty();
    more = !over && queue.next < n;
    for (; more && launched < room && queue.next < n; ++launched) queue.rows.push_back(t.Id(queue.next++));
    more = !over && queue.next < n;
  });
  ctx.Globals().ChecksInFlight += launched;
  return !over;
}

// After a check: the place it freed is filled from here while the run goes
// on; when it is paused, ended or has nothing left to launch, the
// dispatcher is told instead.
void FillFreedPlace(Context& ctx, CheckQueue& queue) {
  int launched = 0;
  bool tell = true;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    bool more = false;
    if (!queue.closed && ctx.Threads().IsGoingOn(queue.dispatcher))
      tell = !LaunchLocked(ctx, queue, kMaxChecksInFlight - ctx.Globals().ChecksInFlight, launched, more) || !more;
  }
  // This thread takes one of them itself.
  for (int k = 1; k < launched; ++k) queue.ready.notify_one();
  if (tell) ctx.Globals().WakeDispatcher();
}

// A check that fails (no memory, a failing port) frees its place and judges
// its row offline.
void CheckLaunchedRow(Context& ctx, RowId row, HttpPort& http, bool wakeDispatcher) {
  RunJob([&] { CheckRowPresence(ctx, row, http, wakeDispatcher); }, [&](std::exception_ptr) {
    RunJob([&] { ctx.Table().SetCellById(row, ColOnline, "离线"); }, [](std::exception_ptr) {});
    --ctx.Globals().ChecksInFlight;
    if (wakeDispatcher) ctx.Globals().WakeDispatcher();
  });
  ctx.Progress().Step(Job::Online, ctx.Table().RowCount());
}

// A check thread: runs the checks handed to it until the run is over. Up to
// a hundred of them live per run, so a thousand rows do not cost a thousand
// thread starts on the dispatcher.
// Each thread keeps one connection for its checks; one left idle for a
// while (a pause, the run's end) is closed, so no socket waits open on a
// server that may have dropped it.
void CheckThread(Context& ctx, WorkerContext& self, const std::shared_ptr<CheckQueue>& queue) {
  std::unique_ptr<HttpPort> session;
  for (;;) {
    RowId row = 0;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      const auto idleSince = std::chrono::steady_clock::now();
      // The time-out only lets an idle thread notice that it was terminated,
      // and close a connection idle for a second.
      while (queue->rows.empty() && !queue->closed) {
        queue->ready.wait_for(lock, std::chrono::milliseconds(250));
        if (!queue->rows.empty()) break;
        if (!self.Checkpoint()) return;
        if (session && std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(1)) {
          lock.unlock();
          session.reset();
          lock.lock();
        }
      }
      if (queue->rows.empty()) return;
      row = queue->rows.front();
      queue->rows.pop_front();
    }
    // Without a session of its own (no memory), the check goes over the port.
    if (!session) RunJob([&] { session = ctx.Platform().http.OpenSession(); }, [](std::exception_ptr) {});
    CheckLaunchedRow(ctx, row, session ? *session : ctx.Platform().http, false);
    FillFreedPlace(ctx, *queue);
  }
}

// With no check thread at all (none could be made), the dispatcher checks
// the rows it launched itself, one at a time: the run goes on more slowly
// instead of waiting for threads that will never take them.
void CheckQueuedRowsHere(Context& ctx, CheckQueue& queue) {
  for (;;) {
    RowId row = 0;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.rows.empty()) return;
      row = queue.rows.front();
      queue.rows.pop_front();
    }
    CheckLaunchedRow(ctx, row, ctx.Platform().http, true);
  }
}

}  // namespace

void OnlineChecker(Context& ctx, WorkerContext& self) {
  WorkerGlobals& g = ctx.Globals();
  ShopTable& table = ctx.Table();
  g.OnlineCount = 0;
  ctx.State().SetText(Box::标签5, "正在判断在线状态…");
  DisableDeletionItems(ctx.State());

  auto queue = std::make_shared<CheckQueue>();
  int threads = 0;
  // Rows that come or go can end the run or give it more to launch; a check's
  // own result wakes the dispatcher when the check ends.
  const int subscription = table.RowsChanged().Subscribe([&g] { g.WakeDispatcher(); });
  auto finish = [&] {
    ctx.Progress().End(Job::Online);
    table.RowsChanged().Unsubscribe(subscription);
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->closed = true;  // threads end once the rows handed out are checked
    }
    queue->ready.notify_all();
  };
  // Finishes once, however the run ends (a failure too), so the check
  // threads are always let go.
  struct Finally {
    std::function<void()> run;
    void Now() {
      if (run) std::exchange(run, nullptr)();
    }
    ~Finally() { Now(); }
  } finally{finish};
  queue->dispatcher = self.Self();
  for (;;) {
    if (!self.Checkpoint()) return finally.Now();
    // A wave of checks ends together, so places come free many at a time:
    // they are filled under one lock of the queue and one of the table.
    int launched = 0;
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (!LaunchLocked(ctx, *queue, kMaxChecksInFlight - g.ChecksInFlight, launched, more)) break;
    }
    if (launched > 0) {
      for (int k = 0; k < launched; ++k) queue->ready.notify_one();
      // A thread per check in flight, at most: more while fewer run.
      while (threads < g.ChecksInFlight && threads < kMaxChecksInFlight) {
        if (ctx.Threads().StartWorker([&ctx, queue](WorkerContext& worker) { CheckThread(ctx, worker, queue); })) {
          ++threads;
        } else {
          if (threads == 0) CheckQueuedRowsHere(ctx, *queue);
          break;
        }
      }
      continue;
    }
    // Nothing to launch: sleep until a check ends with no row to fill its
    // place, or the table changes. The time-out only bounds how late a pause
    // or an end is noticed.
    std::unique_lock<std::mutex> lock(g.dispatchMutex);
    g.dispatchWake.wait_for(lock, std::chrono::milliseconds(200), [&] {
      std::lock_guard<std::mutex> queued(queue->mutex);
      int none = 0;
      return !LaunchLocked(ctx, *queue, 0, none, more) || (more && g.ChecksInFlight < kMaxChecksInFlight);
    });
  }
  finally.Now();
  EnableDeletionItems(ctx.State());
  ctx.Control().MarkCheckerIdle(Box::编辑框1);
  ctx.State().SetText(Box::标签5, "");
}

void CheckRowPresence(Context& ctx, RowId row, HttpPort& http, bool wakeDispatcher) {
  WorkerGlobals& g = ctx.Globals();
  ShopTable& table = ctx.Table();
  if (table.IndexOfRow(row) >= 0) {
    const Text seller = table.GetCellById(row, ColSeller);
    const bool online = IsSellerOnline(http, seller, ctx.Settings().presenceHost);
    if (table.SetCellById(row, ColOnline, online ? "在线" : "离线") && online) {
      std::lock_guard<std::mutex> lock(g.onlineCountMutex);
      const int count = ++g.OnlineCount;
      ctx.State().SetOnlineLabelVisible(true);
      ctx.State().SetText(Box::编辑框3, DecimalText(count));
    }
  }
  --g.ChecksInFlight;
  if (wakeDispatcher) g.WakeDispatcher();
}

Text GoodsVerdict(int pageLength) { return (pageLength > 75000 && pageLength < 80000) ? "无" : "有"; }

void GoodsChecker(Context& ctx, WorkerContext& self) {
  ShopTable& table = ctx.Table();
  // Rows are appended at the end and judged rows never become empty again,
  // so the first empty row is never above the last one judged: the scan
  // resumes there. Only an undo puts rows above it: then it starts again
  // from the top.
  RowId from = 0;
  std::uint64_t restorations = 0;
  for (;;) {
    if (!self.Checkpoint()) return;
    RowId row = 0;
    Text url;
    table.Read([&](const ShopTable::Editor& t) {
      if (t.Restorations() != restorations) {
        restorations = t.Restorations();
        from = 0;
      }
      for (int i = t.FirstIndexFrom(from); i < t.RowCount(); ++i) {
        if (t.Cell(i, ColGoods).empty()) {
          row = t.Id(i);
          url = t.Cell(i, ColShopUrl);
          return;
        }
      }
    });
    if (row == 0) break;
    from = row;
    WebRequestArgs request;
    request.url = url;
    Text page;
    // A download that fails, for want of memory too, is an empty page: "有".
    RunJob([&] { page = BytesToText(WebRequest(ctx.Platform().net, request)); },
           [&](std::exception_ptr) { page.clear(); });
    if (!self.Checkpoint()) return;
    if (ContainsText(page, "x-ua-compatible")) {
      table.SetCellById(row, ColGoods, "未识别");
      ctx.Progress().Fail(Job::Goods);
      if (!ctx.Control().PauseSelf(self, Box::编辑框9, "判断是否有商品已停止。")) return;
    } else {
      table.SetCellById(row, ColGoods, GoodsVerdict(TextByteLength(page)));
    }
    ctx.Progress().Advance(Job::Goods, table.IndexOfRow(row) + 1, table.RowCount());
  }
  ctx.Progress().End(Job::Goods);
  ctx.Control().MarkCheckerIdle(Box::编辑框9);
  ctx.State().SetText(Box::标签5, "");
}

}  // namespace varlen
