#include "model/table_recorder.h"

#include <algorithm>
#include <cstdint>

namespace varlen {
namespace {

// The rows put back, found in one walk down the table: both ascend.
template <class Visit>
void WalkPutBack(const ShopTable::Editor& table, const std::vector<RowId>& ids, const Visit& visit) {
  int at = ids.empty() ? 0 : table.FirstIndexFrom(ids.front());
  for (RowId id : ids) {
    while (at < table.RowCount() && table.Id(at) < id) ++at;
    if (at < table.RowCount() && table.Id(at) == id) visit(at);
  }
}

std::uint64_t PutBackBytes(const ShopTable::Editor& table, const std::vector<RowId>& ids) {
  std::uint64_t bytes = 0;
  WalkPutBack(table, ids, [&](int at) { bytes += table.Cells(at).Packed().size(); });
  return bytes;
}

}  // namespace

void TableRecorder::SetActive(bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = active;
  if (!active) Bytes().swap(buffer_);
}

void TableRecorder::OnTableChange(const ShopTable::Change& c, const ShopTable::Editor& table) {
  using Kind = ShopTable::Change::Kind;
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  // While a snapshot is due the buffer is dropped: no group is made in it.
  if (c.kind == Kind::EditBegin) {
    grouping_ = true;
    if (!snapshotDue_) groupStart_ = journal::GroupBegin(buffer_);
    grouped_ = 0;
    return;
  }
  if (c.kind == Kind::EditEnd) {
    if (!snapshotDue_) journal::GroupEnd(buffer_, groupStart_, grouped_ > 1);
    grouping_ = false;
    return;
  }
  ++grouped_;
  // A million rows restored: the keeper writes them to a new file a piece
  // at a time rather than as one record here.
  if (c.kind == Kind::Replace && table.RowCount() > 0) SnapshotInstead();
  if (c.kind == Kind::PutBack && !snapshotDue_ && PutBackBytes(table, *c.ids) > bigPutBack_) SnapshotInstead();
  // A clear or a table replaced while one is made in pieces leaves its
  // pieces no start of the table.
  if (inPieces_ && (c.kind == Kind::Clear || c.kind == Kind::Replace)) SnapshotInstead();
  if (c.kind == Kind::Append && c.line > 0 && run_) run_->nextLine = std::max(run_->nextLine, c.line);
  if (!Recorded(c.kind)) {
    // The snapshot to come holds this change.
  } else switch (c.kind) {
    case Kind::EditBegin:
    case Kind::EditEnd:
      break;
    case Kind::Append: {
      const std::string_view packed = c.cells->Packed();
      journal::Append(buffer_, c.id - lastId_, c.line, packed);
      lastId_ = c.id;
      textBytes_ += c.cells->TextSize();
      break;
    }
    case Kind::SetCell:
      journal::SetCell(buffer_, c.id, c.column, c.text);
      textBytes_ += c.text.size();
      textBytes_ -= std::min<std::uint64_t>(c.oldSize, textBytes_);
      break;
    case Kind::Renumber:
      // By position, the record holds while the journal holds every change.
      // Between the pieces of a snapshot it does not: the rows of the later
      // pieces are as they are later (rows appended or deleted since), so
      // each row's number goes by its id.
      if (inPieces_) {
        for (int i = 0; i < table.RowCount(); ++i)
          journal::SetCell(buffer_, table.Id(i), kNumberCell, table.Cells(i).Get(kNumberCell));
      } else {
        journal::Renumber(buffer_);
      }
      textBytes_ += c.addedText;
      textBytes_ -= std::min<std::uint64_t>(c.removedText, textBytes_);
      break;
    case Kind::Delete:
      journal::Delete(buffer_, *c.ids);
      textBytes_ -= std::min<std::uint64_t>(c.removedText, textBytes_);
      break;
    case Kind::Clear:
      journal::Clear(buffer_);
      textBytes_ = 0;
      break;
    case Kind::Column:
      journal::Column(buffer_, c.column, c.width);
      break;
    case Kind::PutBack: {
      const std::vector<RowId>& ids = *c.ids;
      journal::PutBack(buffer_, [&](const journal::RowVisitor& visit) {
        WalkPutBack(table, ids, [&](int at) { visit(table.Id(at), table.Cells(at).Packed()); });
      });
      WalkPutBack(table, ids, [&](int at) { textBytes_ += table.Cells(at).TextSize(); });
      break;
    }
    case Kind::Replace: {
      const size_t start = grouping_ ? 0 : journal::GroupBegin(buffer_);
      journal::Clear(buffer_);
      WriteRows(table, buffer_);
      if (!grouping_) journal::GroupEnd(buffer_, start, true);
      break;
    }
  }
  rows_ = table.RowCount();
  if (rows_ > 0) everHadRows_ = true;
  // The table a run replaced is let go once the new one has a row.
  if (rows_ > 0 && (c.kind == Kind::Append || c.kind == Kind::Replace || c.kind == Kind::PutBack)) {
    replacedRows_ = 0;
    replacedRun_.reset();
  }
}

void TableRecorder::SnapshotInstead() {
  snapshotDue_ = true;
  inPieces_ = false;
  Bytes().swap(buffer_);
}

// Not while a snapshot is due: it will hold the change; nor a row appended
// while one is made: a later piece holds it.
bool TableRecorder::Recorded(ShopTable::Change::Kind kind) const {
  return !snapshotDue_ && !(inPieces_ && kind == ShopTable::Change::Kind::Append);
}

void TableRecorder::WriteRows(const ShopTable::Editor& table, Bytes& out) {
  // Sized first: a buffer doubling as a million rows go in holds the old
  // copy and the new one at once.
  size_t bytes = 4096;
  for (int i = 0; i < table.RowCount(); ++i) bytes += table.Cells(i).Packed().size() + 10;
  out.reserve(out.size() + bytes);
  journal::RowsWriter rows(out);
  textBytes_ = 0;
  for (int i = 0; i < table.RowCount(); ++i) {
    const PackedCells& cells = table.Cells(i);
    rows.Add(table.Id(i) - lastId_, cells.Packed());
    lastId_ = table.Id(i);
    textBytes_ += cells.TextSize();
  }
}

void TableRecorder::RunBegun(const SavedRun& run, std::uint64_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  runOwner_ = owner;
  journal::Run(buffer_, run);
  if (rows_ > 0) {
    replacedRows_ = rows_;
    replacedRun_ = run_;
  }
  run_ = run;
  position_ = run.nextLine;
  writtenPosition_ = run.nextLine;
  TakeEarlyEndLocked();
}

void TableRecorder::RunContinued(const SavedRun& run, std::uint64_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  runOwner_ = owner;
  journal::RunContinued(buffer_, run);
  run_ = run;
  position_ = run.nextLine;
  writtenPosition_ = run.nextLine;
  TakeEarlyEndLocked();
}

void TableRecorder::Position(std::uint64_t nextLine, bool now) {
  if (!active_) return;
  if (!now) {
    // One store a listing line; the take writes the latest.
    position_.store(nextLine, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || !run_) return;
  position_ = nextLine;
  writtenPosition_ = nextLine;
  run_->nextLine = std::max(run_->nextLine, nextLine);
  journal::Position(buffer_, nextLine);
}

void TableRecorder::ListingKept(std::string_view file, bool whole, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || file.empty()) return;
  // A short listing can end before its run is recorded: the run takes it up.
  // A download that outlived its run tells nothing of the run after it.
  if (!run_ || run_->listingFile != file) {
    earlyEnd_ = EarlyEnd{Text(file), whole, bytes};
    return;
  }
  ListingEndedLocked(whole, bytes);
}

void TableRecorder::ListingEndedLocked(bool whole, std::uint64_t bytes) {
  run_->listingWhole = whole;
  run_->listingBroken = !whole;
  run_->listingBytes = bytes;
  journal::ListingKept(buffer_, whole, bytes);
}

void TableRecorder::TakeEarlyEndLocked() {
  std::optional<EarlyEnd> early = std::move(earlyEnd_);
  earlyEnd_.reset();
  if (early && run_ && !run_->listingFile.empty() && early->file == run_->listingFile)
    ListingEndedLocked(early->whole, early->bytes);
}

void TableRecorder::RunEnded(std::uint64_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || !run_ || run_->ended || owner != runOwner_) return;
  run_->ended = true;
  journal::RunEnded(buffer_);
}

std::optional<SavedRun> TableRecorder::CurrentRun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<SavedRun> run = run_;
  if (run) run->nextLine = std::max(run->nextLine, position_.load());
  return run;
}

void TableRecorder::Take(Bytes& out, std::vector<Text>* copiesInUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (copiesInUse) *copiesInUse = CopiesInUseLocked();
  if (!active_) return;
  // Nothing goes to a file that has not the table whole yet.
  if (snapshotDue_ || inPieces_) {
    return;
  } else if (grouping_) {
    // A group still open (an edit under way) stays whole for the next take.
    out.append(buffer_, 0, groupStart_);
    buffer_.erase(0, groupStart_);
    groupStart_ = 0;
  } else if (out.empty()) {
    // Swapped, not copied: the appends wait for this lock meanwhile.
    out.swap(buffer_);
    buffer_.clear();
  } else {
    out.append(buffer_);
    buffer_.clear();
  }
  // Read under this lock: a row recorded before is in `out`, so the boxes
  // never count a row the file does not hold.
  const std::uint64_t position = position_.load();
  if (run_ && position > writtenPosition_) {
    journal::Position(out, position);
    writtenPosition_ = position;
    run_->nextLine = std::max(run_->nextLine, position);
  }
  if (readBoxes_) {
    SavedBoxes boxes = readBoxes_();
    if (boxes != writtenBoxes_) {
      journal::Boxes(out, boxes);
      writtenBoxes_ = std::move(boxes);
    }
  }
}

void TableRecorder::SnapshotBegin(const ShopTable::Editor& table, std::string_view instance, std::uint64_t sequence,
                                  Bytes& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshotDue_ = false;
  inPieces_ = true;
  pieceFrom_ = 0;
  Bytes().swap(buffer_);
  journal::Header(out, instance, sequence);
  if (run_) {
    SavedRun run = *run_;
    run.nextLine = std::max(run.nextLine, position_.load());
    writtenPosition_ = run.nextLine;
    journal::Run(out, run);
  }
  const int width = table.ColumnWidth(ColShopName);
  if (width >= 0) journal::Column(out, ColShopName, width);
  writtenBoxes_.reset();
  if (readBoxes_) {
    writtenBoxes_ = readBoxes_();
    journal::Boxes(out, *writtenBoxes_);
  }
  lastId_ = 0;
}

TableRecorder::Piece TableRecorder::SnapshotPiece(const ShopTable::Editor& table, Bytes& out, size_t most) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inPieces_) return Piece::Spoiled;
  int at = table.FirstIndexFrom(pieceFrom_);
  {
    journal::RowsWriter rows(out);
    for (size_t bytes = 0; at < table.RowCount() && bytes < most; ++at) {
      const std::string_view packed = table.Cells(at).Packed();
      rows.Add(table.Id(at) - lastId_, packed);
      lastId_ = table.Id(at);
      bytes += packed.size() + 2;
    }
  }
  pieceFrom_ = lastId_ + 1;
  if (at < table.RowCount()) return Piece::More;
  journal::SnapshotEnd(out);
  inPieces_ = false;
  rows_ = table.RowCount();
  textBytes_ = 0;
  for (int i = 0; i < rows_; ++i) textBytes_ += table.Cells(i).TextSize();
  replacedRows_ = 0;  // a snapshot holds the table as it is, not the one replaced
  replacedRun_.reset();
  return Piece::Whole;
}

void TableRecorder::SnapshotFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  SnapshotInstead();
}

void TableRecorder::Snapshot(const ShopTable::Editor& table, std::string_view instance, std::uint64_t sequence,
                             Bytes& out) {
  SnapshotBegin(table, instance, sequence, out);
  while (SnapshotPiece(table, out, SIZE_MAX) == Piece::More) {
  }
}

bool TableRecorder::SnapshotDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshotDue_;
}

std::vector<Text> TableRecorder::ListingCopiesInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CopiesInUseLocked();
}

std::vector<Text> TableRecorder::CopiesInUseLocked() const {
  std::vector<Text> files;
  if (run_ && !run_->ended && !run_->listingFile.empty()) files.push_back(run_->listingFile);
  if (replacedRows_ > 0 && replacedRun_ && !replacedRun_->ended && !replacedRun_->listingFile.empty())
    files.push_back(replacedRun_->listingFile);
  return files;
}

std::uint64_t TableRecorder::TextBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return textBytes_;
}

int TableRecorder::ReplacedRows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replacedRows_;
}

bool TableRecorder::EverHadRows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return everHadRows_;
}

int TableRecorder::RowCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

}  // namespace varlen
