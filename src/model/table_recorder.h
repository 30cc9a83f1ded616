#pragma once
// Turns the table's changes into journal records in memory, under its own
// lock: the cost on the path that changes the table is one short append, no
// file is touched. The keeper takes the records from here and writes them.
// Inactive (the table is not being kept) it records nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "model/shop_table.h"
#include "model/table_journal.h"

namespace varlen {

class TableRecorder final : public ShopTable::Observer {
 public:
  // Reads the boxes as they stand; called under the recorder's lock.
  using BoxReader = std::function<SavedBoxes()>;
  // Rows put back by an undo past `bigPutBack` bytes are not recorded: the
  // keeper writes the table to a new file a piece at a time instead, so a
  // cleared million rows coming back are never in memory twice.
  static constexpr std::uint64_t kBigPutBack = 8u << 20;
  explicit TableRecorder(BoxReader boxes = nullptr, std::uint64_t bigPutBack = kBigPutBack)
      : readBoxes_(std::move(boxes)), bigPutBack_(bigPutBack) {}

  void SetActive(bool active);
  bool Active() const { return active_; }

  // Called by the table, under its lock.
  void OnTableChange(const ShopTable::Change& change, const ShopTable::Editor& table) override;

  // An extraction begins (before it clears the table) or a restored one is
  // taken up again: the table it replaces stays restorable until the new
  // one has a row.
  // `owner` names the run to RunEnded (an extraction's generation; 0 none).
  void RunBegun(const SavedRun& run, std::uint64_t owner = 0);
  // The run of the table goes on, its listing kept anew (a restored run
  // continued): the table stays.
  void RunContinued(const SavedRun& run, std::uint64_t owner);
  // The run's listing entries before `nextLine` are done. `now`: written
  // with the next records (a page was read for it); else only the latest
  // position is written at the next take.
  void Position(std::uint64_t nextLine, bool now);
  // The download of the run whose listing copy is `file` ended: the copy
  // holds all of it (`whole`), or all that came before it broke off.
  void ListingKept(std::string_view file, bool whole, std::uint64_t bytes);
  // The run of `owner` came to its end; nothing when another run began since.
  void RunEnded(std::uint64_t owner);
  // The run being recorded, as it stands.
  std::optional<SavedRun> CurrentRun() const;
  // The listing copies a restore may still need: the current run's while it
  // has not ended, the replaced table's run's while that table is restorable.
  std::vector<Text> ListingCopiesInUse() const;

  // The records since the last take, followed by the boxes and the
  // position where they changed; appended to `out`.
  // `copiesInUse`: ListingCopiesInUse() at the same moment.
  void Take(Bytes& out, std::vector<Text>* copiesInUse = nullptr);
  // A new file's start, made a piece at a time: SnapshotBegin gives the
  // header and all but the rows, each SnapshotPiece the rows after the last
  // piece (about `most` bytes), the last one SnapshotEnd too. Each is called
  // with the table's lock held (inside ShopTable::Read), the lock let go
  // between them, so the window never waits for the disk: changes meanwhile
  // are recorded to follow the snapshot, but for rows appended, which a
  // later piece holds. What was recorded and not yet taken when it begins is
  // dropped: the snapshot holds it. A clear or a table replaced meanwhile
  // spoils it: the pieces are not the table's start any more, and a new
  // snapshot is due.
  enum class Piece { More, Whole, Spoiled };
  void SnapshotBegin(const ShopTable::Editor& table, std::string_view instance, std::uint64_t sequence, Bytes& out);
  Piece SnapshotPiece(const ShopTable::Editor& table, Bytes& out, size_t most);
  // The file could not take a piece: nothing goes to a file until one has
  // taken a whole snapshot.
  void SnapshotFailed();
  // The whole snapshot at once, under the one lock the caller holds.
  void Snapshot(const ShopTable::Editor& table, std::string_view instance, std::uint64_t sequence, Bytes& out);
  // A table replaced whole (a restore) or a big put-back is not recorded row
  // by row: the keeper starts a new file with it instead. Until then nothing
  // is recorded and the takes give nothing.
  bool SnapshotDue() const;

  // Bytes of the table's texts.
  std::uint64_t TextBytes() const;
  // Rows of the table an extraction replaced, while the new one has none.
  int ReplacedRows() const;
  // Whether the table held rows at any time while recorded.
  bool EverHadRows() const;
  int RowCount() const;

 private:
  void WriteRows(const ShopTable::Editor& table, Bytes& out);
  std::vector<Text> CopiesInUseLocked() const;
  void ListingEndedLocked(bool whole, std::uint64_t bytes);
  // A listing's end reported before its run was recorded goes to that run.
  void TakeEarlyEndLocked();

  void SnapshotInstead();
  bool Recorded(ShopTable::Change::Kind kind) const;

  const BoxReader readBoxes_;
  const std::uint64_t bigPutBack_;
  mutable std::mutex mutex_;
  std::atomic<bool> active_{false};
  Bytes buffer_;
  bool snapshotDue_ = false;
  bool inPieces_ = false;     // a snapshot is being made a piece at a time
  std::uint64_t pieceFrom_ = 0;  // ... and the rows from this id on are still to come
  // Records of one edit stand or fall together: one group record.
  bool grouping_ = false;
  size_t groupStart_ = 0;
  int grouped_ = 0;
  std::uint64_t lastId_ = 0;  // the id of the last row written to the current file
  std::uint64_t textBytes_ = 0;
  int rows_ = 0;
  int replacedRows_ = 0;
  bool everHadRows_ = false;
  std::optional<SavedRun> run_;
  std::optional<SavedRun> replacedRun_;
  struct EarlyEnd {
    Text file;
    bool whole = false;
    std::uint64_t bytes = 0;
  };
  std::optional<EarlyEnd> earlyEnd_;
  std::uint64_t runOwner_ = 0;
  std::atomic<std::uint64_t> position_{0};
  std::uint64_t writtenPosition_ = 0;
  std::optional<SavedBoxes> writtenBoxes_;
};

}  // namespace varlen
