#include "extract/listing_feed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <vector>

#include "extract/listing_stream.h"

namespace varlen {
namespace {
// How long a worker waits for bytes before it asks whether it is still wanted.
constexpr std::chrono::milliseconds kPollWait{100};
constexpr std::size_t kNotCounted = SIZE_MAX;
// In the spool, each entry is its length (four bytes, this machine's order),
// its fields and its bytes; this length instead marks the text's end at a
// zero byte.
constexpr std::uint32_t kTextEnd = UINT32_MAX;
constexpr std::size_t kEntryHead = sizeof(std::uint32_t) + sizeof(ListingFields);

// Cuts the body into entries on the download's thread and spools them: the
// entries of one chunk in one write. The listing test is decided here too:
// the cutter hands out a first entry only once the listing is accepted, and
// a refused listing (or one ended by a zero byte) stops the download.
class SpoolSink final : public BodySink {
 public:
  explicit SpoolSink(ListingSpool& spool) : spool_(spool) {}
  bool Receive(std::string_view chunk) override {
    cutter_.Feed(chunk);
    framed_.clear();
    std::string_view entry;
    ListingFields fields;
    static_assert(std::is_trivially_copyable_v<ListingFields>);
    while (cutter_.Next(entry, fields)) {
      const std::uint32_t length = static_cast<std::uint32_t>(entry.size());
      framed_.append(reinterpret_cast<const char*>(&length), sizeof length);
      framed_.append(reinterpret_cast<const char*>(&fields), sizeof fields);
      framed_.append(entry);
    }
    const bool textEnded = cutter_.Ended() && cutter_.Verdict() == ListingVerdict::Accepted;
    if (textEnded) framed_.append(reinterpret_cast<const char*>(&kTextEnd), sizeof kTextEnd);
    return spool_.Write(framed_, chunk.size()) && !cutter_.Ended();
  }
  // Entries cut so far.
  std::size_t Entries() const { return cutter_.EntryCount(); }

 private:
  ListingSpool& spool_;
  ListingStream cutter_;
  Bytes framed_;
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
      SpoolSink sink(*spool);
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
  switch (spool_->Read(chunk_, kPollWait)) {
    case SpoolRead::Data:
      // A read of the spool's file may end inside an entry: its start stays.
      if (at_ < taken_.size()) {
        taken_.erase(0, at_);
        taken_ += chunk_;
      } else {
        taken_.swap(chunk_);
      }
      at_ = 0;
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

ListingFeed::At ListingFeed::Peek(std::size_t& length) const {
  std::uint32_t header = 0;
  if (taken_.size() - at_ < sizeof header) return At::Nothing;
  std::memcpy(&header, taken_.data() + at_, sizeof header);
  if (header == kTextEnd) return At::TextEnd;
  length = header;
  return taken_.size() - at_ >= kEntryHead + length ? At::Entry : At::Nothing;
}

bool ListingFeed::HasReady() const {
  std::size_t length = 0;
  return Peek(length) == At::Entry;
}

bool ListingFeed::Take(Text& entry, ListingFields& fields) {
  std::size_t length = 0;
  switch (Peek(length)) {
    case At::Nothing:
      return false;
    case At::Entry:
      std::memcpy(&fields, taken_.data() + at_ + sizeof(std::uint32_t), sizeof fields);
      entry.assign(taken_.data() + at_ + kEntryHead, length);
      at_ += kEntryHead + length;
      return true;
    case At::TextEnd:
      // The text ended at a zero byte: the listing ends here, whole.
      if (!ended_) spool_->Abandon();
      ended_ = true;
      return false;
  }
  return false;
}

ListingFeed::Start ListingFeed::WaitForAcceptance(const StillWanted& stillWanted) {
  bool unwanted = false;
  for (;;) {
    std::size_t length = 0;
    const At at = Peek(length);
    if (at == At::Entry) return Start::Accepted;
    if (at == At::TextEnd || !Pull(stillWanted, unwanted)) {
      if (unwanted) return Start::Unwanted;
      break;
    }
  }
  spool_->Abandon();
  return Start::Refused;
}

bool ListingFeed::Next(const StillWanted& stillWanted, Text& entry) {
  ListingFields fields;
  return Next(stillWanted, entry, fields);
}

bool ListingFeed::Next(const StillWanted& stillWanted, Text& entry, ListingFields& fields) {
  bool unwanted = false;
  for (;;) {
    if (Take(entry, fields)) return true;
    if (!Pull(stillWanted, unwanted)) return false;
  }
}

}  // namespace varlen
