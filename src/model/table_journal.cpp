/*
 * Writes and replays an append-only journal for a saved table, where each record is a varint
 * length, a body whose first byte is a JournalKind, and a little-endian CRC-32 over the length and
 * the body. The functions in the journal namespace append records to a Bytes buffer.
 * ReadTableJournal pulls the file through a JournalSource in growing windows, checks each record
 * with NextRecord, requires a Header record first, and hands every later record to Replay, which
 * applies it to the table's current state. Reading stops at the first record that is cut short,
 * damaged or cannot be applied, and goodBytes marks where the last applied record ends.
 */
#include "model/table_journal.h"

#include <algorithm>

namespace varlen {
namespace {

// The Header record must carry exactly this text, or the journal reads as an empty SavedTable.
constexpr std::string_view kMagic = "Varlen table";
// Any other format byte in the Header also reads as an empty SavedTable.
constexpr unsigned char kFormat = 1;

// CRC-32 tables for eight bytes at a time.
struct CrcTables {
  // t[0] is the reflected CRC-32 table for polynomial 0xEDB88320; t[s] carries a byte's effect
  // through s further bytes, so Crc32 can combine eight lookups for every eight bytes.
  std::uint32_t t[8][256];
  // Being constexpr, kCrc is filled in at compile time rather than at first use.
  constexpr CrcTables() : t{} {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

// Seven bits a byte, lowest first, with the high bit set on every byte but the last: 300 is
// written as 0xAC 0x02.
void PutVarint(Bytes& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Gives the same count PutVarint writes (127 takes 1 byte, 128 takes 2), so record lengths can be
// known before the bytes are written.
size_t VarintSize(std::uint64_t n) {
  size_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}

void PutText(Bytes& out, std::string_view text) {
  PutVarint(out, text.size());
  out.append(text);
}

// Reader::Flags rejects any byte above 15, so only these four low bits may ever be set.
void PutFlags(Bytes& out, const std::array<bool, 4>& flags) {
  out.push_back(static_cast<char>(flags[0] | flags[1] << 1 | flags[2] << 2 | flags[3] << 3));
}

// Low byte first, the same order NextRecord reads it back in.
void PutCrc(Bytes& out, std::uint32_t crc) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (8 * i)));
}

// One whole record: its length, the body, its check.
void PutRecord(Bytes& out, std::string_view body) {
  // The check covers the length varint and the body, but not the four check bytes themselves.
  const size_t start = out.size();
  PutVarint(out, body.size());
  out.append(body);
  PutCrc(out, Crc32(std::string_view(out).substr(start)));
}

// A payload being read: every read fails once the bytes run out.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  // Reads at most ten bytes; it returns false when the bytes run out first, or when all ten have
  // the continuation bit set.
  bool Varint(std::uint64_t& n) {
    n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return false;
      const unsigned char b = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool Byte(unsigned char& b) {
    if (rest_.empty()) return false;
    b = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return true;
  }
  bool Text(varlen::Text& text) {
    std::uint64_t n = 0;
    // The length is compared with what remains, so a text never reaches past the payload.
    if (!Varint(n) || n > rest_.size()) return false;
    text.assign(rest_.substr(0, static_cast<size_t>(n)));
    rest_.remove_prefix(static_cast<size_t>(n));
    return true;
  }
  bool Flags(std::array<bool, 4>& flags) {
    unsigned char b = 0;
    if (!Byte(b) || b > 15) return false;
    for (int i = 0; i < 4; ++i) flags[i] = (b >> i) & 1;
    return true;
  }
  bool Cells(PackedCells& cells) {
    size_t used = 0;
    // Only the bytes FromPacked reports as used are consumed, so any fields after the cells can
    // still be read.
    if (!PackedCells::FromPacked(rest_, cells, used)) return false;
    rest_.remove_prefix(used);
    return true;
  }
  bool Done() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Fields are read in the order PutRun writes them. The flags byte holds whole, broken and ended in
// bits 0 to 2, and any byte left over makes the run damaged.
bool ReadRun(Reader& r, SavedRun& run) {
  unsigned char kind = 0, flags = 0;
  if (!r.Byte(kind) || kind > 2) return false;
  run.kind = static_cast<RunKind>(kind);
  if (!r.Text(run.dateText) || !r.Flags(run.options) || !r.Text(run.listingUrl) || !r.Text(run.listingFile) ||
      !r.Varint(run.nextLine) || !r.Byte(flags) || flags > 7 || !r.Varint(run.listingBytes))
    return false;
  run.listingWhole = flags & 1;
  run.listingBroken = flags & 2;
  run.ended = flags & 4;
  return r.Done();
}

// Replays records into a SavedTable.
class Replay {
 public:
  explicit Replay(SavedTable& t) : t_(t) {}

  // False when the record cannot be applied: it counts as damage.
  bool Apply(JournalKind kind, Reader& r) {
    SavedTableState& cur = t_.current;
    switch (kind) {
      case JournalKind::Header:
        // The Header is consumed by ReadTableJournal itself as the first record, so meeting one
        // here, or inside a group, is damage.
        return false;  // only first
      case JournalKind::SnapshotEnd:
        // The table becomes valid at its first SnapshotEnd, and a second one is damage. Without
        // any SnapshotEnd, ReadTableJournal returns an empty SavedTable.
        if (t_.valid || !r.Done()) return false;
        t_.valid = true;
        return true;
      case JournalKind::Run: {
        SavedRun run;
        if (!ReadRun(r, run)) return false;
        // A new run starts with no rows but carries over the boxes and the shop name width.
        SavedTableState next;
        next.boxes = cur.boxes;
        next.shopNameWidth = cur.shopNameWidth;
        next.run = std::move(run);
        // The table it replaces stays restorable until the new one has a row.
        if (!cur.rows.empty()) t_.replaced = std::move(cur);
        cur = std::move(next);
        return true;
      }
      case JournalKind::RunContinued: {
        SavedRun run;
        if (!ReadRun(r, run)) return false;
        cur.run = std::move(run);
        return true;
      }
      case JournalKind::Append: {
        std::uint64_t step = 0, line = 0;
        SavedRow row;
        if (!r.Varint(step) || !r.Varint(line) || !r.Cells(row.cells) || !r.Done()) return false;
        if (!AddRow(step, std::move(row))) return false;
        // A line of 0 leaves nextLine alone; otherwise nextLine only ever grows.
        if (line > 0 && cur.run) cur.run->nextLine = std::max(cur.run->nextLine, line);
        return true;
      }
      case JournalKind::Rows: {
        std::uint64_t count = 0;
        if (!r.Varint(count)) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
          std::uint64_t step = 0;
          SavedRow row;
          // Rows shares lastId_ with Append, so its id steps continue from the last row added by
          // either kind of record.
          if (!r.Varint(step) || !r.Cells(row.cells) || !AddRow(step, std::move(row))) return false;
        }
        return r.Done();
      }
      case JournalKind::SetCell: {
        std::uint64_t id = 0;
        unsigned char column = 0;
        Text text;
        if (!r.Varint(id) || !r.Byte(column) || column >= kColumnCount || !r.Text(text) || !r.Done())
          return false;
        // A SetCell for an id no longer present still counts as applied.
        if (SavedRow* row = Find(id)) row->cells.Set(column, text);
        return true;
      }
      // Ids come as steps from 0 and are merged against the sorted rows in one pass: ids 3 and 7
      // arrive as steps 3 and 4, and rows 1 to 8 keep 1, 2, 4, 5, 6 and 8. Ids that no row has are
      // skipped.
      case JournalKind::Delete: {
        std::uint64_t count = 0, id = 0;
        if (!r.Varint(count)) return false;
        TableRows& rows = cur.rows;
        size_t from = 0, kept = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
          std::uint64_t step = 0;
          // A zero step would repeat an id, and the second test keeps the running id from passing
          // UINT64_MAX.
          if (!r.Varint(step) || step == 0 || step > UINT64_MAX - id) return false;
          id += step;
          // Rows before the doomed one stay, moved down over the gap.
          for (; from < rows.size() && rows[from].id < id; ++from) {
            if (kept != from) rows[kept] = std::move(rows[from]);
            ++kept;
          }
          if (from < rows.size() && rows[from].id == id) ++from;
        }
        for (; from < rows.size(); ++from) {
          if (kept != from) rows[kept] = std::move(rows[from]);
          ++kept;
        }
        rows.resize(kept);
        return r.Done();
      }
      case JournalKind::Clear:
        if (!r.Done()) return false;
        cur.rows.clear();
        return true;
      case JournalKind::Renumber: {
        if (!r.Done()) return false;
        NumberRows(cur.rows);
        return true;
      }
      case JournalKind::Column: {
        unsigned char column = 0;
        std::uint64_t width = 0;
        // A width above 100000 is damage.
        if (!r.Byte(column) || column >= kColumnCount || !r.Varint(width) || width > 100000 || !r.Done())
          return false;
        // Only column 1's width is kept; records for the other columns parse and are dropped.
        if (column == 1) cur.shopNameWidth = static_cast<int>(width);
        return true;
      }
      case JournalKind::Boxes: {
        SavedBoxes boxes;
        unsigned char label = 0;
        if (!r.Text(boxes.collected) || !r.Text(boxes.online) || !r.Byte(label) || label > 1 ||
            !r.Text(boxes.date) || !r.Flags(boxes.options) || !r.Done())
          return false;
        boxes.onlineLabel = label == 1;
        cur.boxes = std::move(boxes);
        return true;
      }
      case JournalKind::Position: {
        std::uint64_t next = 0;
        if (!r.Varint(next) || !r.Done()) return false;
        if (cur.run) cur.run->nextLine = std::max(cur.run->nextLine, next);
        return true;
      }
      case JournalKind::ListingKept: {
        unsigned char whole = 0;
        std::uint64_t bytes = 0;
        if (!r.Byte(whole) || whole > 1 || !r.Varint(bytes) || !r.Done()) return false;
        if (cur.run) {
          cur.run->listingWhole = whole == 1;
          // The record's one byte says whole (1) or broken (0), so exactly one of the two flags
          // ends up set.
          cur.run->listingBroken = whole == 0;
          cur.run->listingBytes = bytes;
        }
        return true;
      }
      case JournalKind::RunEnded:
        if (!r.Done()) return false;
        if (cur.run) cur.run->ended = true;
        return true;
      case JournalKind::Closed:
        if (!r.Done()) return false;
        t_.closed = true;
        return true;
      case JournalKind::Group:
        return ApplyGroup(r);
      // Ids must strictly increase within the record. A row whose id is already present replaces
      // that row: putting back 3 into rows 1, 3 and 5 gives 1, 3 (the new row) and 5.
      case JournalKind::PutBack: {
        // Merged by id: each lands between the rows it stood between.
        std::uint64_t count = 0, id = 0;
        if (!r.Varint(count)) return false;
        TableRows back;
        for (std::uint64_t i = 0; i < count; ++i) {
          std::uint64_t step = 0;
          SavedRow row;
          if (!r.Varint(step) || step == 0 || step > UINT64_MAX - id || !r.Cells(row.cells)) return false;
          id += step;
          row.id = id;
          back.push_back(std::move(row));
        }
        if (!r.Done()) return false;
        TableRows& rows = cur.rows;
        TableRows merged;
        size_t i = 0, j = 0;
        while (i < rows.size() || j < back.size()) {
          if (j == back.size() || (i < rows.size() && rows[i].id < back[j].id)) {
            merged.push_back(std::move(rows[i++]));
          } else {
            if (i < rows.size() && rows[i].id == back[j].id) ++i;  // never twice
            merged.push_back(std::move(back[j++]));
          }
        }
        rows = std::move(merged);
        return true;
      }
    }
    // Kind bytes outside the enum reach this line, so an unknown record stops the replay.
    return false;
  }
  bool ApplyGroup(Reader& r);

 private:
  // lastId_ starts at 0 for the whole replay, so the first row with step 5 gets id 5. The replaced
  // table is dropped here because the current one now has a row.
  bool AddRow(std::uint64_t step, SavedRow&& row) {
    // Ids only ever grow along the table.
    if (step == 0 || step > UINT64_MAX - lastId_) return false;
    lastId_ += step;
    row.id = lastId_;
    TableRows& rows = t_.current.rows;
    // A row whose id is not above the table's last id is refused, which keeps rows sorted for Find
    // and Delete.
    if (!rows.empty() && rows.back().id >= row.id) return false;
    rows.push_back(std::move(row));
    t_.replaced.reset();
    return true;
  }
  // A binary search that relies on rows being sorted by id.
  SavedRow* Find(std::uint64_t id) {
    TableRows& rows = t_.current.rows;
    auto it = std::lower_bound(rows.begin(), rows.end(), id,
                               [](const SavedRow& row, std::uint64_t value) { return row.id < value; });
    return it != rows.end() && it->id == id ? &*it : nullptr;
  }

  SavedTable& t_;
  std::uint64_t lastId_ = 0;
};

}  // namespace

// Inverting on the way in and out lets calls chain: Crc32(b, Crc32(a)) equals the check of a
// followed by b.
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  while (n >= 8) {
    // The first four bytes are folded into crc little-endian. The cast on p[3] keeps the shift by
    // 24 out of signed int.
    const std::uint32_t a = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    crc = kCrc.t[7][a & 0xFF] ^ kCrc.t[6][(a >> 8) & 0xFF] ^ kCrc.t[5][(a >> 16) & 0xFF] ^ kCrc.t[4][a >> 24] ^
          kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The current table if it has rows, else the replaced one if that has rows, else null.
const SavedTableState* SavedTable::Restorable() const {
  if (!current.rows.empty()) return &current;
  if (replaced && !replaced->rows.empty()) return &*replaced;
  return nullptr;
}

SavedTableState* SavedTable::Restorable() {
  // Reuses the const overload; the pointer it returns points into this non-const object.
  return const_cast<SavedTableState*>(static_cast<const SavedTable&>(*this).Restorable());
}

namespace {

// The body of the whole record at `at`, and where the next one starts;
// false when the record is cut short or damaged.
bool NextRecord(std::string_view bytes, size_t at, std::string_view& body, size_t& next) {
  Reader head(bytes.substr(at));
  std::uint64_t length = 0;
  // A zero length is refused, because every body needs at least its kind byte.
  if (!head.Varint(length) || length == 0) return false;
  const size_t lengthBytes = VarintSize(length);
  // A length written longer than needed is damage too.
  if (at + lengthBytes > bytes.size() || static_cast<unsigned char>(bytes[at + lengthBytes - 1]) & 0x80)
    return false;
  // The body and four check bytes must both fit; the test is written with subtractions so it
  // cannot overflow.
  if (length > bytes.size() - at - lengthBytes || bytes.size() - at - lengthBytes - length < 4) return false;
  const std::string_view record = bytes.substr(at, lengthBytes + static_cast<size_t>(length));
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i)
    stored |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + record.size() + i])) << (8 * i);
  if (Crc32(record) != stored) return false;
  body = record.substr(lengthBytes);
  next = at + record.size() + 4;
  return true;
}

// r.Rest() is the whole group payload, read as a run of complete records.
bool Replay::ApplyGroup(Reader& r) {
  // Every record of the group is checked before any is applied.
  std::string_view bytes = r.Rest();
  std::vector<std::string_view> bodies;
  for (size_t at = 0, next = 0; at < bytes.size(); at = next) {
    std::string_view body;
    if (!NextRecord(bytes, at, body, next)) return false;
    const auto kind = static_cast<JournalKind>(static_cast<unsigned char>(body[0]));
    // Groups do not nest, and may not hold a Header or SnapshotEnd.
    if (kind == JournalKind::Group || kind == JournalKind::Header || kind == JournalKind::SnapshotEnd) return false;
    bodies.push_back(body);
  }
  for (std::string_view body : bodies) {
    Reader payload(body.substr(1));
    if (!Apply(static_cast<JournalKind>(static_cast<unsigned char>(body[0])), payload)) return false;
  }
  // An empty group is damage.
  return !bodies.empty();
}

}  // namespace

namespace {

// Bytes the record at `at` takes in all, once its length can be read; 0
// before that, and SIZE_MAX for a length no record has.
size_t RecordSize(std::string_view bytes, size_t at) {
  // Returns 0 while fewer than ten bytes might still finish the varint, and SIZE_MAX once ten
  // bytes cannot. Lengths above SIZE_MAX / 2 are refused so the sum cannot overflow.
  Reader head(bytes.substr(at));
  std::uint64_t length = 0;
  if (!head.Varint(length)) return bytes.size() - at >= 10 ? SIZE_MAX : 0;
  if (length > SIZE_MAX / 2) return SIZE_MAX;
  return VarintSize(length) + static_cast<size_t>(length) + 4;
}

}  // namespace

std::optional<SavedTable> ReadTableJournal(const JournalSource& read) {
  // Refill pieces start at 32 KiB and double before each read, so the first read asks for 64 KiB
  // and later ones are capped at 4 MiB.
  constexpr size_t kPiece = 4u << 20;
  SavedTable t;
  Replay replay(t);
  Bytes window;         // the bytes read and not yet applied, from `at` on
  size_t at = 0;
  std::uint64_t before = 0;  // bytes of the file before the window
  bool end = false;
  bool first = true;
  size_t piece = 32 << 10;
  for (;;) {
    std::string_view body;
    size_t next = 0;
    if (!NextRecord(window, at, body, next)) {
      const size_t need = RecordSize(window, at);
      // Whole but damaged, or cut short by the end of the file: the rest goes.
      if ((need != 0 && window.size() - at >= need) || end) break;
      // The window starts again at the record, which may need more than a piece.
      window.erase(0, at);
      before += at;
      at = 0;
      // Pieces grow from small, so a small journal costs little.
      piece = std::min(kPiece, piece * 2);
      // The refill always has room for the whole pending record, so one refill is enough to decide
      // it.
      const size_t room = std::max(piece, need == SIZE_MAX ? 0 : need);
      size_t filled = window.size();
      window.resize(filled + room);
      while (filled < window.size()) {
        size_t got = 0;
        // A failing read gives nullopt, unlike a damaged journal, which still yields the table
        // read so far.
        if (!read(window.data() + filled, window.size() - filled, got)) return std::nullopt;
        if (got == 0) {
          end = true;
          break;
        }
        // The min ignores a callback that reports more bytes than it was given room for.
        filled += std::min(got, window.size() - filled);
      }
      window.resize(filled);
      continue;
    }
    const auto kind = static_cast<JournalKind>(static_cast<unsigned char>(body[0]));
    Reader payload(body.substr(1));
    if (first) {
      Text magic;
      unsigned char format = 0;
      if (kind != JournalKind::Header || !payload.Text(magic) || magic != kMagic || !payload.Byte(format) ||
          format != kFormat || !payload.Text(t.instance) || !payload.Varint(t.sequence) || !payload.Done())
        return SavedTable();
      first = false;
    } else {
      // A record after a clean close means the file went on: not closed.
      const bool wasClosed = t.closed;
      t.closed = false;
      if (!replay.Apply(kind, payload)) {
        t.closed = wasClosed;
        break;
      }
    }
    at = next;
    // goodBytes counts from the start of the file, including bytes already dropped from the
    // window.
    t.goodBytes = static_cast<size_t>(before + at);
  }
  if (!t.valid) return SavedTable();
  return t;
}

// This callback never fails, so the optional always holds a table.
SavedTable ReadTableJournal(std::string_view bytes) {
  size_t from = 0;
  std::optional<SavedTable> t = ReadTableJournal([&](char* buffer, size_t size, size_t& read) {
    read = std::min(size, bytes.size() - from);
    std::copy_n(bytes.data() + from, read, buffer);
    from += read;
    return true;
  });
  return std::move(*t);
}

namespace journal {

// Fields are written in the order ReadTableJournal checks them: magic, format, instance, sequence.
void Header(Bytes& out, std::string_view instance, std::uint64_t sequence) {
  Bytes body(1, static_cast<char>(JournalKind::Header));
  PutText(body, kMagic);
  body.push_back(static_cast<char>(kFormat));
  PutText(body, instance);
  PutVarint(body, sequence);
  PutRecord(out, body);
}

namespace {
// The body is the kind byte alone; Apply refuses these kinds when anything follows it.
void Bare(Bytes& out, JournalKind kind) { PutRecord(out, std::string_view(reinterpret_cast<const char*>(&kind), 1)); }
}  // namespace

void SnapshotEnd(Bytes& out) { Bare(out, JournalKind::SnapshotEnd); }
void Clear(Bytes& out) { Bare(out, JournalKind::Clear); }
void Renumber(Bytes& out) { Bare(out, JournalKind::Renumber); }
void RunEnded(Bytes& out) { Bare(out, JournalKind::RunEnded); }
void Closed(Bytes& out) { Bare(out, JournalKind::Closed); }

namespace {
void PutRun(Bytes& out, JournalKind kind, const SavedRun& run) {
  Bytes body(1, static_cast<char>(kind));
  body.push_back(static_cast<char>(run.kind));
  PutText(body, run.dateText);
  PutFlags(body, run.options);
  PutText(body, run.listingUrl);
  PutText(body, run.listingFile);
  PutVarint(body, run.nextLine);
  // The same bits ReadRun decodes: whole, broken, ended.
  body.push_back(static_cast<char>(run.listingWhole | run.listingBroken << 1 | run.ended << 2));
  PutVarint(body, run.listingBytes);
  PutRecord(out, body);
}
}  // namespace

void Run(Bytes& out, const SavedRun& run) { PutRun(out, JournalKind::Run, run); }
void RunContinued(Bytes& out, const SavedRun& run) { PutRun(out, JournalKind::RunContinued, run); }

void Append(Bytes& out, std::uint64_t idStep, std::uint64_t line, std::string_view packed) {
  // Written in place: this runs for every row an extraction makes.
  const size_t start = out.size();
  // The length is computed ahead of time (kind byte, both varints and the cells) so that no
  // separate body buffer is copied.
  PutVarint(out, 1 + VarintSize(idStep) + VarintSize(line) + packed.size());
  out.push_back(static_cast<char>(JournalKind::Append));
  PutVarint(out, idStep);
  PutVarint(out, line);
  out.append(packed);
  PutCrc(out, Crc32(std::string_view(out).substr(start)));
}

void SetCell(Bytes& out, std::uint64_t id, int column, std::string_view text) {
  Bytes body(1, static_cast<char>(JournalKind::SetCell));
  PutVarint(body, id);
  body.push_back(static_cast<char>(column));
  PutText(body, text);
  PutRecord(out, body);
}

// Ids must strictly increase, because Replay refuses a zero step.
void Delete(Bytes& out, const std::vector<std::uint64_t>& ids) {
  Bytes body(1, static_cast<char>(JournalKind::Delete));
  PutVarint(body, ids.size());
  std::uint64_t last = 0;
  for (std::uint64_t id : ids) {
    PutVarint(body, id - last);
    last = id;
  }
  PutRecord(out, body);
}

// The visitor runs twice, once to size the record and once to write it. Both passes must yield the
// same rows in the same order, or the length will not match the body.
void PutBack(Bytes& out, const std::function<void(const RowVisitor&)>& rows) {
  std::uint64_t count = 0, last = 0;
  size_t size = 1;
  rows([&](std::uint64_t id, std::string_view packed) {
    ++count;
    size += VarintSize(id - last) + packed.size();
    last = id;
  });
  size += VarintSize(count);
  const size_t start = out.size();
  // With room for the records that follow it in the same edit (the rows
  // numbered again, one record): a buffer that doubles holds two copies for
  // a moment.
  out.reserve(start + VarintSize(size) + size + 4 + 65536);
  PutVarint(out, size);
  out.push_back(static_cast<char>(JournalKind::PutBack));
  PutVarint(out, count);
  last = 0;
  rows([&](std::uint64_t id, std::string_view packed) {
    PutVarint(out, id - last);
    out.append(packed);
    last = id;
  });
  PutCrc(out, Crc32(std::string_view(out).substr(start)));
}

// Steps are relative to the previous row, continuing the same lastId_ that Replay keeps across
// Append and Rows.
void RowsWriter::Add(std::uint64_t idStep, std::string_view packed) {
  PutVarint(body_, idStep);
  body_.append(packed);
  ++count_;
  // Records of about a megabyte: a torn one loses little, and none is huge.
  if (body_.size() >= (1u << 20)) Finish();
}

void RowsWriter::Finish() {
  // With no rows pending, nothing is written, so no Rows record is ever empty.
  if (count_ == 0) return;
  Bytes body(1, static_cast<char>(JournalKind::Rows));
  PutVarint(body, count_);
  body.append(body_);
  PutRecord(out_, body);
  body_.clear();
  count_ = 0;
}

namespace {
// Room for a group's head: its length (at most ten bytes) and its kind.
constexpr size_t kGroupHead = 11;
}  // namespace

// Leaves eleven placeholder bytes and returns where they start; the records that follow go after
// them until GroupEnd.
size_t GroupBegin(Bytes& out) {
  const size_t mark = out.size();
  out.append(kGroupHead, '\0');
  return mark;
}

void GroupEnd(Bytes& out, size_t mark, bool group) {
  // Without a group, the placeholder is removed and the records stand on their own.
  if (!group) {
    out.erase(mark, kGroupHead);
    return;
  }
  // The length counts the kind byte plus every enclosed record. For 200 bytes of records it is
  // 201, a 2-byte varint, so head is 3 and start is mark + 8.
  const size_t length = 1 + out.size() - mark - kGroupHead;
  const size_t head = VarintSize(length) + 1;
  Bytes lengthBytes;
  PutVarint(lengthBytes, length);
  const size_t start = mark + kGroupHead - head;
  // The length varint is written to end just before the kind byte. It replaces exactly as many
  // bytes as it has, so nothing shifts yet.
  out.replace(start, lengthBytes.size(), lengthBytes);
  out[mark + kGroupHead - 1] = static_cast<char>(JournalKind::Group);
  // The check runs from the length through the last enclosed record, before the unused leading
  // bytes are erased.
  const std::uint32_t crc = Crc32(std::string_view(out).substr(start));
  // The room not needed goes: the records move down a few bytes, in place,
  // and the check fits in what the buffer already holds.
  out.erase(mark, start - mark);
  PutCrc(out, crc);
}

void Column(Bytes& out, int column, int width) {
  Bytes body(1, static_cast<char>(JournalKind::Column));
  body.push_back(static_cast<char>(column));
  // A negative width is written as 0.
  PutVarint(body, static_cast<std::uint64_t>(std::max(width, 0)));
  PutRecord(out, body);
}

void Boxes(Bytes& out, const SavedBoxes& boxes) {
  Bytes body(1, static_cast<char>(JournalKind::Boxes));
  PutText(body, boxes.collected);
  PutText(body, boxes.online);
  // 0 or 1, the only values Replay accepts for the label.
  body.push_back(static_cast<char>(boxes.onlineLabel ? 1 : 0));
  PutText(body, boxes.date);
  PutFlags(body, boxes.options);
  PutRecord(out, body);
}

void Position(Bytes& out, std::uint64_t nextLine) {
  Bytes body(1, static_cast<char>(JournalKind::Position));
  PutVarint(body, nextLine);
  PutRecord(out, body);
}

void ListingKept(Bytes& out, bool whole, std::uint64_t bytes) {
  Bytes body(1, static_cast<char>(JournalKind::ListingKept));
  // 1 for whole and 0 for broken, as Replay reads it.
  body.push_back(static_cast<char>(whole ? 1 : 0));
  PutVarint(body, bytes);
  PutRecord(out, body);
}

}  // namespace journal
}  // namespace varlen
