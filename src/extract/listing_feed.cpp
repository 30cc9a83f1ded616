#include "extract/listing_feed.h"

#include <cstdint>
#include <system_error>

namespace varlen {
namespace {
// How long a worker waits for bytes before it asks whether it is still wanted.
constexpr std::chrono::milliseconds kPollWait{100};
constexpr std::size_t kNotCounted = SIZE_MAX;

class SpoolSink final : public BodySink {
 public:
  SpoolSink(ListingSpool& spool, bool counting) : spool_(spool), counting_(counting) {}
  bool Receive(std::string_view chunk) override {
    if (!spool_.Write(chunk)) return false;
    if (!counting_) return true;
    // Cut here as the reader will cut them, only to count them.
    counter_.Feed(chunk);
    while (counter_.Next(dropped_)) {
    }
    return true;
  }
  // Entries in what was kept so far.
  std::size_t Entries() const { return counter_.EntryCount(); }

 private:
  ListingSpool& spool_;
  const bool counting_;
  ListingStream counter_;
  Text dropped_;
};
}  // namespace

ListingFeed::ListingFeed(Workers& workers, Download download, Counting counting, ScratchPort& scratch,
                         ListingLimits limits)
    : spool_(std::make_shared<ListingSpool>(scratch, limits)),
      totalEntries_(std::make_shared<std::atomic<std::size_t>>(kNotCounted)) {
  // The download owns its share of the spool: it may outlive the feed by one
  // chunk (or one stalled read, up to the receive time-out).
  const bool counted = counting == Counting::On;
  const WorkerHandle h = workers.StartWorker([spool = spool_, total = totalEntries_, counted,
                                              download = std::move(download)](WorkerContext&) {
    // A failure of the download ends the listing there; the worker reading
    // it fails with it, keeping the rows made so far.
    try {
      SpoolSink sink(*spool, counted);
      const bool complete = download(sink);
      if (counted) total->store(sink.Entries());
      spool->Finish(complete);
    } catch (...) {
      spool->Finish(false, std::current_exception());
    }
  });
  if (h == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                      "no thread for the listing's download");
}

ListingFeed::~ListingFeed() { spool_->Abandon(); }

std::optional<std::size_t> ListingFeed::TotalEntries() const {
  const std::size_t total = totalEntries_->load();
  if (total == kNotCounted) return std::nullopt;
  return total;
}

bool ListingFeed::Pull(const StillWanted& stillWanted, bool& unwanted) {
  unwanted = false;
  if (ended_) return false;
  if (stream_.Ended()) {
    // Refused, or the text ended at a zero byte: nothing more is read.
    spool_->Abandon();
    ended_ = true;
    return false;
  }
  switch (spool_->Read(chunk_, kPollWait)) {
    case SpoolRead::Data:
      stream_.Feed(chunk_);
      return true;
    case SpoolRead::Empty:
      unwanted = !stillWanted();
      return !unwanted;
    case SpoolRead::End:
      ended_ = true;
      brokenOff_ = !spool_->Complete();
      if (std::exception_ptr failure = spool_->Failure()) std::rethrow_exception(failure);
      return false;
  }
  return false;
}

ListingFeed::Start ListingFeed::WaitForAcceptance(const StillWanted& stillWanted) {
  bool unwanted = false;
  while (stream_.Verdict() == ListingVerdict::Waiting) {
    if (!Pull(stillWanted, unwanted)) {
      if (unwanted) return Start::Unwanted;
      if (stream_.Verdict() == ListingVerdict::Waiting) break;
    }
  }
  if (stream_.Verdict() == ListingVerdict::Accepted) return Start::Accepted;
  spool_->Abandon();
  return Start::Refused;
}

bool ListingFeed::Next(const StillWanted& stillWanted, Text& entry) {
  bool unwanted = false;
  for (;;) {
    if (stream_.Next(entry)) return true;
    if (!Pull(stillWanted, unwanted)) return false;
  }
}

}  // namespace varlen
