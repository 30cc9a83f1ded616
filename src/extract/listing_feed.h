#pragma once
// A listing downloaded on a thread of its own while the extraction worker
// takes its entries, so rows appear while the body still arrives and the body
// is never held whole. The download goes into a spool and never waits for
// the worker: a worker paused by "停止提取" leaves it running, however long.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "extract/listing_spool.h"
#include "extract/listing_stream.h"
#include "net/body_reader.h"
#include "workers/workers.h"

namespace varlen {

class ListingFeed {
 public:
  // Streams the body into the sink, which stops it by refusing a chunk.
  // True when the body came whole.
  using Download = std::function<bool(BodySink& sink)>;
  // Asked while the worker waits for bytes: false ends the wait (the run
  // was ended or replaced).
  using StillWanted = std::function<bool()>;

  // Whether the download counts the entries as they arrive, for TotalEntries
  // (it cuts every byte a second time).
  enum class Counting { Off, On };
  // Starts the download at once, on a worker of `workers`; throws
  // std::system_error when no thread can be made for it.
  ListingFeed(Workers& workers, Download download, Counting counting = Counting::On,
              ScratchPort& scratch = PlatformScratch(), ListingLimits limits = {});
  // Stops the download at its next chunk and drops what it held.
  ~ListingFeed();
  ListingFeed(const ListingFeed&) = delete;
  ListingFeed& operator=(const ListingFeed&) = delete;

  enum class Start {
    Accepted,  // the first entry holds "<p>" and a second one has arrived
    Refused,   // refused by that test, or the body ended (whole or not) before it
    Unwanted,  // `stillWanted` said no while waiting
  };
  // Reads until the listing test is decided. Both calls rethrow, once the
  // bytes before it are read, what made the download fail.
  Start WaitForAcceptance(const StillWanted& stillWanted);

  // The next entry to process (never the last one). False at the listing's
  // end, or when `stillWanted` said no while waiting.
  bool Next(const StillWanted& stillWanted, Text& entry);
  // Whether Next has an entry at hand, without reading more of the listing.
  bool HasReady() const { return stream_.HasNext(); }
  // After Next gave false at the end: the body broke off before its end, so
  // the listing was cut short.
  bool BrokenOff() const { return brokenOff_; }
  // Once the body has ended: whether this machine cut it short (no room or
  // no file for it), not the server or the network.
  SpoolFault Fault() const { return spool_->Fault(); }
  // Entries of the whole listing (the last one included), once its download
  // has ended; empty while it runs, and always without counting. The download counts them as they come,
  // so this is known long before the reader gets there.
  std::optional<std::size_t> TotalEntries() const;

 private:
  // Feeds the stream one spool read; false when the body has ended.
  bool Pull(const StillWanted& stillWanted, bool& unwanted);

  std::shared_ptr<ListingSpool> spool_;
  // Set by the download as it ends; shared, as the download may outlive the feed.
  std::shared_ptr<std::atomic<std::size_t>> totalEntries_;
  ListingStream stream_;
  Bytes chunk_;
  bool ended_ = false;
  bool brokenOff_ = false;
};

}  // namespace varlen
