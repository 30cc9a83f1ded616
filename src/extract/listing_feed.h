#pragma once
// A listing downloaded on a thread of its own while the extraction worker
// takes its entries, so rows appear while the body still arrives and the body
// is never held whole. The download's thread also cuts the body into its
// entries (the worker's own work is the rows), and they go into a spool, each
// with its length before it, so the download never waits for the worker: a
// worker paused by "停止提取" leaves it running, however long.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

  // Whether TotalEntries tells the listing's length.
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
  // The same with the entry's fields.
  bool Next(const StillWanted& stillWanted, Text& entry, ListingFields& fields);
  // Whether Next has an entry at hand, without reading more of the listing.
  bool HasReady() const;
  // After Next gave false at the end: the body broke off before its end, so
  // the listing was cut short.
  bool BrokenOff() const { return brokenOff_; }
  // Once the body has ended: whether this machine cut it short (no room or
  // no file for it), not the server or the network.
  SpoolFault Fault() const { return spool_->Fault(); }
  // Entries of the whole listing (the last one included), once its download
  // has ended; empty while it runs, and always without counting. The
  // download counts them as it cuts them, so this is known long before the
  // reader gets there.
  std::optional<std::size_t> TotalEntries() const;

 private:
  // Takes one spool read into the entries at hand; false when the body has
  // ended.
  bool Pull(const StillWanted& stillWanted, bool& unwanted);
  // Kinds of what lies at the reading point.
  enum class At { Nothing, Entry, TextEnd };
  At Peek(std::size_t& length) const;
  // Takes the next entry at hand; false when none is. Past the mark of the
  // text's end, nothing more is read.
  bool Take(Text& entry, ListingFields& fields);

  std::shared_ptr<ListingSpool> spool_;
  // Set by the download as it ends; shared, as the download may outlive the feed.
  std::shared_ptr<std::atomic<std::size_t>> totalEntries_;
  Bytes taken_;           // entries read from the spool, from at_ on not handed out
  std::size_t at_ = 0;
  Bytes chunk_;
  bool ended_ = false;
  bool brokenOff_ = false;
};

}  // namespace varlen
