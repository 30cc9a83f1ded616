#pragma once
// Keeps the shop table on disk as it changes, in the user's own folder
// (KeptFilesPort), and finds the table an earlier run left there.
//
// Every running program writes a journal of its own, held open while it
// lives, so two windows never write over each other's table. A writer thread
// takes the recorder's records every half second and appends them, flushed
// to the disk: a crash loses at most the last second. A clean close ends the
// journal with a Closed record. When the journal grows past twice the
// table's text, the table is written whole into a new journal, which takes
// the old one's place once it is on the disk.
//
// A write that fails never stops the work: the table goes on in memory, the
// window is told (the title is marked, the first failure of a run shows a
// message), and a new journal is tried again, ever less often.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "model/shop_table.h"
#include "model/table_journal.h"
#include "model/table_recorder.h"
#include "model/window_state.h"
#include "ports/kept_files.h"

namespace varlen {

// "table-<instance>-<sequence>.journal"
Text JournalName(std::string_view instance, std::uint64_t sequence);

struct KeeperTiming {
  std::chrono::milliseconds flushEvery{500};
  std::chrono::milliseconds retryFirst{2000};
  std::chrono::milliseconds retryMost{60000};
  // A journal is written anew past twice the table's text and this.
  std::uint64_t compactFloor = 64 * 1024;
  // Rows put back past this many bytes go to a new file, not to a record.
  std::uint64_t bigPutBack = TableRecorder::kBigPutBack;
};

class TableKeeper {
 public:
  // With no port the table is not kept: every call does nothing.
  TableKeeper(ShopTable& table, WindowState& state, KeptFilesPort* port, KeeperTiming timing = {});
  // Stops writing without a clean close, as a crash would leave the file.
  ~TableKeeper();
  TableKeeper(const TableKeeper&) = delete;
  TableKeeper& operator=(const TableKeeper&) = delete;

  bool Enabled() const { return port_ != nullptr; }
  TableRecorder& Recorder() { return recorder_; }

  // Start-up: this run's journal begins with the table as it is, and the
  // writer starts.
  void Start();
  // The last step of the window's life: the rest is written, then the clean
  // close. Nothing is kept after it.
  void Close();
  // Writes what was recorded now (tests, and before a journal is read back).
  bool FlushNow();

  // A copy of the listing of a run beginning now, held by this program
  // while a restore may need it; none when the table is not kept or no file
  // could be made.
  struct ListingCopy {
    Text name;
    std::shared_ptr<KeptFile> file;
  };
  std::optional<ListingCopy> NewListingCopy();
  // The kept copy `name` of a run being taken up again (this program's own,
  // or an earlier run's, then held from now on); null when it is gone.
  std::shared_ptr<KeptFile> HoldListingCopy(const Text& name);
  // Asks the writer to write what was recorded at once (a page was read).
  void FlushSoon();

  // The table of an earlier run: the newest journal no running program
  // holds that holds rows (read whole, so slow: on a worker). Journals of
  // earlier runs that can no longer be restored are removed. `ask` tells
  // whether the run before this one ended without a close.
  struct Earlier {
    Text name;
    SavedTable table;
    bool ask = false;
  };
  // `beforeReading` runs once, when there is a journal to read.
  std::optional<Earlier> FindEarlierTable(const std::function<void()>& beforeReading = nullptr);

  // The table "恢复上次表格" brings back: the one this window's last
  // extraction replaced while the new one has no row yet, else the earlier
  // run's while this window never had a row. Read from disk (slow).
  struct Restorable {
    Text name;  // "" for this window's own journal
    SavedTable table;
  };
  std::optional<Restorable> LoadRestorable();
  // The table of `name` now lives in this window's journal: the file goes
  // once that journal holds it.
  void Adopted(const Text& name);

  // Journal names (tests).
  Text CurrentName() const;
  // Whether FindEarlierTable has run (tests).
  bool LookedForEarlier() const { return looked_; }

 private:
  void WriterLoop();
  // Both with io_ held.
  bool FlushLocked();
  bool StartJournalLocked();
  void ReportLocked(bool saved);
  void RemovePendingLocked();
  // Lets go of the listing copies no restore can need any more.
  void ReleaseCopiesLocked(const std::vector<Text>& inUse);
  void UpdateMenu();

  ShopTable& table_;
  WindowState& state_;
  KeptFilesPort* const port_;
  const KeeperTiming timing_;
  TableRecorder recorder_;
  Text instance_;

  std::mutex io_;  // the journal file and everything below
  std::unique_ptr<KeptFile> file_;
  Text fileName_;
  std::uint64_t sequence_ = 0;
  std::uint64_t fileBytes_ = 0;
  Bytes spare_;  // the buffer the recorder fills next
  std::vector<Text> toRemove_;  // once the current journal is on the disk
  std::map<Text, std::shared_ptr<KeptFile>> copies_;  // listing copies held
  unsigned copySerial_ = 0;
  bool closed_ = false;
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::milliseconds retryWait_{0};
  std::chrono::steady_clock::time_point compactAt_{};
  bool lastReport_ = true;
  bool reported_ = false;

  std::mutex earlierMutex_;
  Text earlier_;  // the earlier run's journal offered, "" for none
  bool menuShown_ = false;
  std::atomic<bool> looked_{false};

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool flushSoon_ = false;
  std::thread writer_;
};

}  // namespace varlen
