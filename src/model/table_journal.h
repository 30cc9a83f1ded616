#pragma once
// The saved form of the shop table: an append-only journal of records, each
//   length (7 bits a byte, the high bit set on all but the last)
//   body: kind (one byte) and payload
//   CRC-32 of length and body (4 bytes, low byte first)
// A file starts with a header and a snapshot of the table, closed by a
// SnapshotEnd record; every later record is one change. A crash can only
// tear the tail: the reader stops at the first record that is cut short or
// damaged and keeps everything before it. A clean close ends the file with a
// Closed record.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "model/packed_cells.h"
#include "model/table_row.h"
#include "text/byte_text.h"

namespace varlen {

enum class JournalKind : unsigned char {
  Header = 1,    // magic, format version, the writing instance's tag
  SnapshotEnd,   // the file's starting snapshot is whole
  Run,           // an extraction began (or a restored one goes on): it replaces the table
  Append,        // one row at the end
  SetCell,       // one cell of a row, by the row's id
  Delete,        // a set of rows, by id
  Clear,         // every row
  Rows,          // many rows at the end (snapshots)
  Column,        // a column's width
  Boxes,         // the counter boxes and the options as they stand
  Position,      // how far the extraction went in its listing
  ListingKept,   // the kept copy of the listing is all there is of it
  RunEnded,      // the extraction came to its end
  Closed,        // the program was closed
  Group,         // records that stand or fall together (one edit of many rows)
  PutBack,       // deleted rows back at their places, by id (an undo)
  RunContinued,  // the run of the table goes on (from a restore), its listing kept anew
  Renumber,      // every row's number becomes its position + 1
};

// The words beside the table a restore brings back.
struct SavedBoxes {
  Text collected;            // 编辑框7
  Text online;               // 编辑框3
  bool onlineLabel = false;  // 标签3 shown
  Text date;                 // 编辑框8
  std::array<bool, 4> options{};  // 选择框1..4, in the order of Option
  bool operator==(const SavedBoxes&) const = default;
};

// None: the table was not made by an extraction of this program (a restored
// table whose run is unknown).
enum class RunKind : unsigned char { None = 0, Fast = 1, Slow = 2 };

// The extraction that made the table.
struct SavedRun {
  RunKind kind = RunKind::Fast;
  Text dateText{};                // the date box as the run read it
  std::array<bool, 4> options{};  // the option boxes when it began
  Text listingUrl{};
  Text listingFile{};             // name of the listing's copy in the saved folder, "" for none
  // The listing's entries before this one are done: their rows or
  // rejections are in the table's records.
  std::uint64_t nextLine = 0;
  bool listingWhole = false;      // the copy holds the whole listing ...
  bool listingBroken = false;     // ... or the download broke off after it
  std::uint64_t listingBytes = 0; // bytes in the copy (when whole or broken)
  bool ended = false;
  bool operator==(const SavedRun&) const = default;
};

// A row as the records leave it: the table's own form, so a restore hands
// the rows over without a copy.
using SavedRow = TableRow;

// One table as the records leave it.
struct SavedTableState {
  TableRows rows;              // ids ascending
  std::optional<SavedBoxes> boxes;
  int shopNameWidth = -1;      // -1: never set
  std::optional<SavedRun> run;
};

struct SavedTable {
  bool valid = false;   // a header and a whole starting snapshot were read
  bool closed = false;  // the last record read is a clean close
  Text instance;        // the writing program's tag
  std::uint64_t sequence = 0;
  SavedTableState current;
  // The table an extraction replaced while the new one has no row yet.
  std::optional<SavedTableState> replaced;
  std::size_t goodBytes = 0;  // where the last whole record ends

  // The table a restore brings back: the current one when it holds rows,
  // else the one it replaced; null when neither holds rows.
  const SavedTableState* Restorable() const;
  SavedTableState* Restorable();
};

// Reads as many whole records as the bytes hold. Never reads past them and
// allocates no more than their size.
SavedTable ReadTableJournal(std::string_view bytes);
// The same, the bytes read from the start piece by piece, a few megabytes
// held at a time (a record's whole length when it is longer): `read` fills
// up to `size` bytes and says how many, 0 at the end; false when it failed,
// and then so does the whole read.
using JournalSource = std::function<bool(char* buffer, std::size_t size, std::size_t& read)>;
std::optional<SavedTable> ReadTableJournal(const JournalSource& read);

// CRC-32 (the zip and PNG one), continued from `crc`.
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

// Record writers: each appends one whole record to `out`.
namespace journal {
void Header(Bytes& out, std::string_view instance, std::uint64_t sequence);
void SnapshotEnd(Bytes& out);
void Run(Bytes& out, const SavedRun& run);
void RunContinued(Bytes& out, const SavedRun& run);
// `packed` holds the nine cells as PackedCells packs them.
void Append(Bytes& out, std::uint64_t idStep, std::uint64_t line, std::string_view packed);
void SetCell(Bytes& out, std::uint64_t id, int column, std::string_view text);
// `ids` ascending.
void Delete(Bytes& out, const std::vector<std::uint64_t>& ids);
void Renumber(Bytes& out);
void Clear(Bytes& out);
// Rows an undo put back, ascending ids, with their cells as they came back.
// `rows` hands each row's id and packed cells to its argument; it is called
// twice, to size the record and to write it in place (a million rows are
// written once, not built and copied).
using RowVisitor = std::function<void(std::uint64_t id, std::string_view packed)>;
void PutBack(Bytes& out, const std::function<void(const RowVisitor&)>& rows);
// Rows of a snapshot, as (id step, packed cells) pairs, in one record.
class RowsWriter {
 public:
  explicit RowsWriter(Bytes& out) : out_(out) {}
  ~RowsWriter() { Finish(); }
  void Add(std::uint64_t idStep, std::string_view packed);
  void Finish();

 private:
  Bytes& out_;
  Bytes body_;
  std::uint64_t count_ = 0;
};
void Column(Bytes& out, int column, int width);
void Boxes(Bytes& out, const SavedBoxes& boxes);
void Position(Bytes& out, std::uint64_t nextLine);
void ListingKept(Bytes& out, bool whole, std::uint64_t bytes);
void RunEnded(Bytes& out);
void Closed(Bytes& out);
// Records that stand or fall together, made one record in place: GroupBegin
// leaves room for the group's head and returns where it is; GroupEnd makes
// the whole records written after it one record, or with `group` false
// leaves them as they are.
size_t GroupBegin(Bytes& out);
void GroupEnd(Bytes& out, size_t mark, bool group);
}  // namespace journal

}  // namespace varlen
