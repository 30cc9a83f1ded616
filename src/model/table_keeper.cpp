#include "model/table_keeper.h"

#include <algorithm>

namespace varlen {
namespace {

constexpr std::string_view kPrefix = "table-";
constexpr std::string_view kJournalEnd = ".journal";
constexpr std::string_view kCopyEnd = ".listing";
// The writer's spare buffer is kept up to this size between takes.
constexpr size_t kSpareKept = 4u << 20;

bool IsJournalName(std::string_view name) {
  return name.size() > kPrefix.size() + kJournalEnd.size() && name.starts_with(kPrefix) &&
         name.ends_with(kJournalEnd);
}

SavedBoxes ReadBoxes(const WindowState& state) {
  SavedBoxes b;
  b.collected = state.GetText(Box::编辑框7);
  b.online = state.GetText(Box::编辑框3);
  b.onlineLabel = state.IsOnlineLabelVisible();
  b.date = state.GetText(Box::编辑框8);
  for (int i = 0; i < 4; ++i) b.options[i] = state.IsTicked(static_cast<Option>(i));
  return b;
}

// The journal `name`, read piece by piece through a hold on it, so a big
// table is never in memory twice (its bytes and its rows); read whole where
// it cannot be held. Null when it could not be read.
std::optional<SavedTable> ReadJournal(KeptFilesPort& port, std::string_view name) {
  if (std::unique_ptr<KeptFile> file = port.Hold(name)) {
    std::uint64_t offset = 0;
    return ReadTableJournal([&](char* buffer, size_t size, size_t& read) {
      if (!file->ReadAt(offset, buffer, size, read)) return false;
      offset += read;
      return true;
    });
  }
  Bytes bytes;
  if (port.Read(name, bytes) != FileRead::Read) return std::nullopt;
  return ReadTableJournal(bytes);
}

}  // namespace

Text JournalName(std::string_view instance, std::uint64_t sequence) {
  return Text(kPrefix) + Text(instance) + "-" + DecimalText(static_cast<long long>(sequence)) + Text(kJournalEnd);
}

TableKeeper::TableKeeper(ShopTable& table, WindowState& state, KeptFilesPort* port, KeeperTiming timing)
    : table_(table),
      state_(state),
      port_(port),
      timing_(timing),
      recorder_([&state] { return ReadBoxes(state); }, timing.bigPutBack) {}

TableKeeper::~TableKeeper() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  table_.SetObserver(nullptr);
  recorder_.SetActive(false);
}

void TableKeeper::Start() {
  if (!port_ || writer_.joinable()) return;
  instance_ = port_->InstanceTag();
  recorder_.SetActive(true);
  table_.SetObserver(&recorder_);
  {
    std::lock_guard<std::mutex> lock(io_);
    if (!StartJournalLocked()) ReportLocked(false);
  }
  UpdateMenu();
  writer_ = std::thread([this] { WriterLoop(); });
}

void TableKeeper::FlushSoon() {
  if (!port_) return;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    flushSoon_ = true;
  }
  wake_.notify_all();
}

void TableKeeper::WriterLoop() {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  while (!stopping_) {
    wake_.wait_for(lock, timing_.flushEvery, [this] { return stopping_ || flushSoon_; });
    if (stopping_) break;
    flushSoon_ = false;
    lock.unlock();
    {
      std::lock_guard<std::mutex> io(io_);
      if (!closed_) FlushLocked();
    }
    UpdateMenu();
    lock.lock();
  }
}

bool TableKeeper::FlushNow() {
  if (!port_) return false;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(io_);
    if (closed_) return false;
    ok = FlushLocked();
  }
  UpdateMenu();
  return ok;
}

bool TableKeeper::FlushLocked() {
  if (!file_) {
    // Written anew, the table whole, once the wait after a failure is over.
    if (std::chrono::steady_clock::now() < retryAt_) return false;
    const bool started = StartJournalLocked();
    ReportLocked(started);
    return started;
  }
  if (recorder_.SnapshotDue()) {
    // A table replaced whole goes to a new file, written as it is now.
    const auto now = std::chrono::steady_clock::now();
    if (now < compactAt_) return false;
    const bool started = StartJournalLocked();
    if (!started) compactAt_ = now + timing_.retryFirst;
    ReportLocked(started);
    if (!started) return false;
  }
  std::vector<Text> copiesInUse;
  {
    // The two buffers trade places: the recorder goes on in the one written
    // last, unless that grew big (a million rows put back): then it goes.
    Bytes batch;
    batch.swap(spare_);
    batch.clear();
    recorder_.Take(batch, &copiesInUse);
    struct GiveBack {
      Bytes& spare;
      Bytes& batch;
      ~GiveBack() {
        if (batch.capacity() > kSpareKept) Bytes().swap(batch);
        spare.swap(batch);
      }
    } giveBack{spare_, batch};
    if (!batch.empty()) {
      if (!file_->Append(batch) || !file_->Flush()) {
        // The file keeps its whole records; a new journal takes over.
        file_.reset();
        retryWait_ = std::chrono::milliseconds(0);
        toRemove_.push_back(fileName_);
        Bytes().swap(batch);
        const bool started = StartJournalLocked();
        ReportLocked(started);
        return started;
      }
      fileBytes_ += batch.size();
    }
  }
  ReportLocked(true);
  ReleaseCopiesLocked(copiesInUse);
  RemovePendingLocked();
  // Grown past twice the table's text: written anew. Not while the table an
  // extraction replaced is still the one to restore: the new file would not
  // hold it.
  const auto now = std::chrono::steady_clock::now();
  if (fileBytes_ > 2 * recorder_.TextBytes() + timing_.compactFloor && recorder_.ReplacedRows() == 0 &&
      now >= compactAt_ && !StartJournalLocked()) {
    // No new file: the old journal goes on meanwhile. One that broke off
    // leaves a snapshot due, and nothing goes to a file until it is made.
    const bool due = recorder_.SnapshotDue();
    compactAt_ = now + (due ? timing_.retryFirst : timing_.retryMost);
    if (due) ReportLocked(false);
  }
  return true;
}

bool TableKeeper::StartJournalLocked() {
  // A clear meanwhile spoils a snapshot: it is made again at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t sequence = sequence_ + 1;
    const Text name = JournalName(instance_, sequence);
    std::unique_ptr<KeptFile> file = port_->Create(name);
    if (!file) break;
    sequence_ = sequence;  // the name is not tried again
    // Made a megabyte at a time, the table's lock held for the making of
    // each piece only: a million rows are never in memory twice, and the
    // window and the commands never wait for the disk.
    constexpr size_t kPiece = 1u << 20;
    Bytes piece;
    std::uint64_t bytes = 0;
    TableRecorder::Piece made = TableRecorder::Piece::More;
    bool written = true;
    try {
      table_.Read([&](const ShopTable::Editor& t) { recorder_.SnapshotBegin(t, instance_, sequence, piece); });
      while (written && made == TableRecorder::Piece::More) {
        table_.Read([&](const ShopTable::Editor& t) { made = recorder_.SnapshotPiece(t, piece, kPiece); });
        written = made != TableRecorder::Piece::Spoiled && file->Append(piece);
        bytes += piece.size();
        piece.clear();
      }
    } catch (...) {
      // No memory for a piece: the snapshot stays due, and the records wait for it.
      recorder_.SnapshotFailed();
      file.reset();
      port_->Remove(name);
      throw;
    }
    if (written && file->Flush()) {
      // The old journal goes once this one is on the disk (it is now).
      if (file_) {
        file_.reset();
        toRemove_.push_back(fileName_);
      }
      file_ = std::move(file);
      fileName_ = name;
      fileBytes_ = bytes;
      retryWait_ = std::chrono::milliseconds(0);
      RemovePendingLocked();
      return true;
    }
    file.reset();
    port_->Remove(name);
    if (made != TableRecorder::Piece::Spoiled) {
      recorder_.SnapshotFailed();
      break;
    }
  }
  if (!file_) {
    retryWait_ = std::clamp(retryWait_ * 2, timing_.retryFirst, timing_.retryMost);
    retryAt_ = std::chrono::steady_clock::now() + retryWait_;
  }
  return false;
}

void TableKeeper::ReleaseCopiesLocked(const std::vector<Text>& inUse) {
  for (auto it = copies_.begin(); it != copies_.end();) {
    if (std::find(inUse.begin(), inUse.end(), it->first) != inUse.end()) {
      ++it;
      continue;
    }
    // Removed once no download writes it any more.
    toRemove_.push_back(it->first);
    it = copies_.erase(it);
  }
}

std::optional<TableKeeper::ListingCopy> TableKeeper::NewListingCopy() {
  if (!port_) return std::nullopt;
  std::lock_guard<std::mutex> lock(io_);
  if (closed_ || instance_.empty()) return std::nullopt;
  const Text name = Text(kPrefix) + instance_ + "-list" + DecimalText(++copySerial_) + Text(kCopyEnd);
  std::shared_ptr<KeptFile> file = port_->Create(name);
  if (!file) return std::nullopt;
  copies_[name] = file;
  return ListingCopy{name, std::move(file)};
}

std::shared_ptr<KeptFile> TableKeeper::HoldListingCopy(const Text& name) {
  if (!port_ || name.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(io_);
  if (auto it = copies_.find(name); it != copies_.end()) return it->second;
  std::shared_ptr<KeptFile> file = port_->Hold(name);
  if (file) copies_[name] = file;
  return file;
}

void TableKeeper::RemovePendingLocked() {
  for (auto it = toRemove_.begin(); it != toRemove_.end();) {
    if (port_->Remove(*it))
      it = toRemove_.erase(it);
    else
      ++it;
  }
}

void TableKeeper::ReportLocked(bool saved) {
  if (reported_ && saved == lastReport_) return;
  reported_ = true;
  lastReport_ = saved;
  Text folder = port_->Folder();
  if (folder.empty()) folder = port_->FolderName();
  state_.ReportTableSave(saved, folder);
}

void TableKeeper::Close() {
  if (!port_) return;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  // Changes after this moment are not the closed table's.
  table_.SetObserver(nullptr);
  std::lock_guard<std::mutex> lock(io_);
  if (closed_) return;
  closed_ = true;
  if (!file_) {
    retryAt_ = {};
    FlushLocked();
  }
  if (file_ && recorder_.SnapshotDue()) {
    compactAt_ = {};
    FlushLocked();
  }
  // A file that could not take the table replaced whole is left unclosed:
  // the next start offers what it holds.
  if (file_ && !recorder_.SnapshotDue()) {
    Bytes rest;
    recorder_.Take(rest);
    journal::Closed(rest);
    if (file_->Append(rest) && file_->Flush()) RemovePendingLocked();
  }
  file_.reset();
  recorder_.SetActive(false);
}

std::optional<TableKeeper::Earlier> TableKeeper::FindEarlierTable(const std::function<void()>& beforeReading) {
  if (!port_) return std::nullopt;
  std::vector<KeptFileInfo> journals;
  std::vector<Text> copies;
  for (KeptFileInfo& f : port_->List()) {
    if (IsJournalName(f.name) && !port_->IsHeld(f.name)) journals.push_back(std::move(f));
    else if (f.name.starts_with(kPrefix) && f.name.ends_with(kCopyEnd)) copies.push_back(std::move(f.name));
  }
  // Newest first: the last one written is the run that ended last.
  std::sort(journals.begin(), journals.end(), [](const KeptFileInfo& a, const KeptFileInfo& b) {
    return a.writeTime != b.writeTime ? a.writeTime > b.writeTime : a.name > b.name;
  });
  std::optional<Earlier> found;
  Text lastRun;  // the newest whole journal: how the last run ended
  std::vector<Text> stale;
  if (!journals.empty() && beforeReading) beforeReading();
  for (const KeptFileInfo& f : journals) {
    if (found) {
      stale.push_back(f.name);
      continue;
    }
    std::optional<SavedTable> read = ReadJournal(*port_, f.name);
    if (!read) continue;  // unknown: left alone
    SavedTable table = std::move(*read);
    if (!table.valid) {
      // Its start never reached the disk: an older journal holds that table.
      stale.push_back(f.name);
      continue;
    }
    const bool last = lastRun.empty();
    if (last) lastRun = f.name;
    if (table.Restorable()) {
      // Asked about only when the run just before did not close.
      const bool ask = last && !table.closed;
      found = Earlier{f.name, std::move(table), ask};
    } else if (!last) {
      stale.push_back(f.name);
    }
  }
  // Tables that can no longer be restored go, and the listing copies no run
  // still to be taken up again needs.
  if (found)
    for (const SavedTableState* state : {&found->table.current, found->table.replaced ? &*found->table.replaced : nullptr})
      if (state && state->run && !state->run->ended) std::erase(copies, state->run->listingFile);
  stale.insert(stale.end(), copies.begin(), copies.end());
  for (const Text& name : stale)
    if (!port_->IsHeld(name)) port_->Remove(name);
  {
    std::lock_guard<std::mutex> lock(earlierMutex_);
    earlier_ = found ? found->name : Text();
  }
  UpdateMenu();
  looked_ = true;
  return found;
}

std::optional<TableKeeper::Restorable> TableKeeper::LoadRestorable() {
  if (!port_) return std::nullopt;
  if (recorder_.RowCount() > 0) return std::nullopt;
  if (recorder_.ReplacedRows() > 0) {
    Text own;
    {
      std::lock_guard<std::mutex> lock(io_);
      if (closed_ || !file_ || !FlushLocked()) return std::nullopt;
      own = fileName_;
    }
    Bytes bytes;
    if (port_->Read(own, bytes) != FileRead::Read) return std::nullopt;
    SavedTable table = ReadTableJournal(bytes);
    if (!table.Restorable()) return std::nullopt;
    return Restorable{Text(), std::move(table)};
  }
  if (recorder_.EverHadRows()) return std::nullopt;
  Text name;
  {
    std::lock_guard<std::mutex> lock(earlierMutex_);
    name = earlier_;
  }
  if (name.empty()) return std::nullopt;
  std::optional<SavedTable> table = ReadJournal(*port_, name);
  if (!table || !table->Restorable()) return std::nullopt;
  return Restorable{name, std::move(*table)};
}

void TableKeeper::Adopted(const Text& name) {
  if (!port_) return;
  {
    std::lock_guard<std::mutex> lock(earlierMutex_);
    if (earlier_ == name) earlier_.clear();
  }
  if (!name.empty()) {
    std::lock_guard<std::mutex> lock(io_);
    toRemove_.push_back(name);
  }
  UpdateMenu();
}

Text TableKeeper::CurrentName() const {
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(io_));
  return fileName_;
}

void TableKeeper::UpdateMenu() {
  if (!port_) return;
  bool offer = false;
  if (recorder_.RowCount() == 0) {
    if (recorder_.ReplacedRows() > 0) {
      offer = true;
    } else if (!recorder_.EverHadRows()) {
      std::lock_guard<std::mutex> lock(earlierMutex_);
      offer = !earlier_.empty();
    }
  }
  std::lock_guard<std::mutex> lock(earlierMutex_);
  if (offer == menuShown_) return;
  menuShown_ = offer;
  state_.SetMenuEnabled(MenuItem::RestoreTable, offer);
}

}  // namespace varlen
