#include "model/contact_log.h"

#include <cstring>
#include <new>
#include <string>

namespace varlen {

ContactLog::ContactLog(FilePort& files, std::string_view path, ContactLogLookup lookup)
    : files_(files), path_(path), lookup_(lookup) {}

void ContactLog::SetWriteListener(std::function<void(bool)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void ContactLog::Report(bool written) {
  const bool wasInStep = inStep_;
  inStep_ = written;
  if ((!written || !wasInStep) && listener_) listener_(written);
}

Text ContactLogBackupName(std::string_view logPath, int number) {
  const size_t slash = logPath.find_last_of('\\');
  const size_t dot = logPath.rfind('.');
  const size_t stemEnd = (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
                             ? dot
                             : logPath.size();
  const Text suffix = number > 1 ? ".backup-" + DecimalText(number) : Text(".backup");
  Text name;
  name.reserve(logPath.size() + suffix.size());
  name.append(logPath.substr(0, stemEnd)).append(suffix).append(logPath.substr(stemEnd));
  return name;
}

bool ContactLog::Backup(std::string_view bytes) {
  // This run's copy is refreshed only while the file merely grew past it;
  // any other cut gets a copy of its own, so no copy ever loses a byte.
  if (!backupPath_.empty()) {
    Bytes copied;
    if (files_.ReadFile(backupPath_, copied) == FileRead::Read && bytes.starts_with(copied))
      return files_.ReplaceWholeFile(backupPath_, bytes);
  }
  for (int n = 1; n < 100; ++n) {
    Text candidate = ContactLogBackupName(path_, n);
    if (files_.WriteNewFile(candidate, bytes)) {
      backupPath_ = std::move(candidate);
      return true;
    }
  }
  return false;
}

// Zero bytes in the log (left by a crash, or by an editor) are no names, and
// a reader that stops at the first one would miss every name after it: the
// file is cut to its other bytes. It is copied beside it first, and replaced
// only while it still holds exactly what was copied (a name another window
// appends meanwhile reaches a fresh copy first). Three tries, then the cut
// waits for the next read; a file that keeps its zero bytes loses nothing
// either, as the text skips them.
FileRead ContactLog::ReadAndCut(Text& text) {
  Bytes bytes;
  for (int attempt = 1;; ++attempt) {
    const FileRead read = files_.ReadFile(path_, bytes);
    if (read != FileRead::Read) {
      text.clear();
      return read;
    }
    if (bytes.find('\0') == Bytes::npos) {
      text = std::move(bytes);
      return read;
    }
    const bool copied = Backup(bytes);
    text = bytes;
    std::erase(text, '\0');
    if (!copied || files_.ReplaceUnchangedFile(path_, bytes, text) || attempt == 3) return read;
  }
}

bool ContactLog::LoadContactLog() {
  std::lock_guard<std::mutex> loading(loadMutex_);
  for (int attempt = 1;; ++attempt) {
    std::unique_lock<std::mutex> lock(mutex_);
    // What earlier appends could not write goes first, so the read holds it.
    WritePendingLocked();
    // Reading (and cutting) a big log takes a while, and an append (a chat,
    // on the window's thread) must not wait for it. An append of ours
    // written meanwhile may or may not be in what was read, so the file is
    // read again; after a few such reads, one is made under the lock.
    const unsigned long long written = appendsWritten_;
    const bool beside = attempt <= 3;
    if (beside) lock.unlock();
    Text text;
    const FileRead read = ReadAndCut(text);
    if (beside) lock.lock();
    if (read == FileRead::Failed) return false;
    if (appendsWritten_ != written) continue;
    text += pending_;
    // The index (and a build under way) holds while the text it was built
    // over is still the start.
    const auto keeps = [&](size_t n) { return text.size() >= n && std::memcmp(text.data(), text_.data(), n) == 0; };
    if (!keeps(text_.size())) {
      ++textEpoch_;
      failedAt_ = 0;
      if (!keeps(index_.IndexedLength())) index_ = SubstringIndex();
    }
    text_ = std::move(text);
    return true;
  }
}

void ContactLog::AppendToContactLog(std::string_view name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  AppendLocked(name);
}

void ContactLog::AppendAllToContactLog(const std::vector<Text>& names) {
  Text joined;
  for (const Text& name : names) joined += name;
  if (joined.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  AppendLocked(joined);
}

void ContactLog::AppendLocked(std::string_view bytes) {
  text_.append(bytes);
  pending_.append(bytes);
  WritePendingLocked();
}

// Appends the unwritten bytes in the order they were logged.
bool ContactLog::WritePendingLocked() {
  if (pending_.empty()) return true;
  const bool written = files_.AppendToFile(path_, pending_);
  if (written) {
    pending_.clear();
    ++appendsWritten_;
  }
  Report(written);
  return written;
}

bool ContactLog::IndexWanted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IndexWantedLocked();
}

bool ContactLog::IndexWantedLocked() const {
  if (!lookup_.useIndex || text_.size() < lookup_.indexFrom || building_ || text_.size() <= 2 * failedAt_)
    return false;
  // Appends only add at the end, so the index stays valid for the text it
  // was built over; it is rebuilt once the unindexed tail grows large, and
  // after a failed build only once the text has doubled.
  const size_t tail = text_.size() - index_.IndexedLength();
  return index_.IndexedLength() == 0 || tail > std::max<size_t>(64 * 1024, index_.IndexedLength() / 4);
}

void ContactLog::PrepareLookups() const {
  std::unique_lock<std::mutex> lock(mutex_);
  buildEnded_.wait(lock, [&] { return !building_; });  // one under way ends first
  BuildIndexLocked(lock);
}

size_t ContactLog::ScannedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.IndexedLength() == 0 ? text_.size() : text_.size() - index_.ScanFrom();
}

void ContactLog::BuildIndexLocked(std::unique_lock<std::mutex>& lock) const {
  if (!IndexWantedLocked()) return;
  building_ = true;
  const unsigned epoch = textEpoch_;
  const size_t length = text_.size();
  SubstringIndex fresh;
  bool built = false;
  Text snapshot;
  try {
    snapshot = text_;
    lock.unlock();
    if (lookup_.duringBuild) lookup_.duringBuild();
    built = fresh.Build(snapshot, lookup_.indexMaxBytes, false);
  } catch (...) {
    // No memory for the copy: the scan still answers. Whatever it was, the
    // build is over, so lookups waiting for it go on.
  }
  if (!lock.owns_lock()) lock.lock();
  if (built && epoch == textEpoch_) {
    // Lookups waiting for a first index go on with it; its filter, which
    // spares them most searches for names the log lacks, follows.
    index_ = std::move(fresh);
    const size_t end = index_.ScanFrom(), count = index_.PositionCount();
    buildEnded_.notify_all();
    lock.unlock();
    KeyFilter filter;
    filter.Build(snapshot, end, count, lookup_.indexMaxBytes);
    lock.lock();
    if (epoch == textEpoch_ && index_.IndexedLength() == length) index_.SetFilter(std::move(filter));
  }
  building_ = false;
  buildEnded_.notify_all();
  if (!built) failedAt_ = length;
}

bool ContactLog::IsSellerKnown(std::string_view name, bool waitForFirstIndex) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (name.empty() || !lookup_.useIndex || text_.size() < lookup_.indexFrom)
    return FindText(text_, name) > 0;
  // Otherwise a build under way elsewhere is not waited for: the old index
  // (or none) and a scan answer meanwhile.
  if (waitForFirstIndex) buildEnded_.wait(lock, [&] { return !building_ || index_.IndexedLength() > 0; });
  BuildIndexLocked(lock);
  if (index_.IndexedLength() == 0) return FindText(text_, name) > 0;
  if (index_.Contains(text_, name)) return true;
  // Positions the index does not hold: the seam and the appended tail.
  return FindText(text_, name, static_cast<int>(index_.ScanFrom()) + 1) > 0;
}

void ContactLog::AreSellersKnown(const std::string_view* names, size_t count, bool* known,
                                 bool waitForFirstIndex) const {
  if (count == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto scan = [&](size_t i, int from) { known[i] = FindText(text_, names[i], from) > 0; };
  if (lookup_.useIndex && text_.size() >= lookup_.indexFrom) {
    if (waitForFirstIndex) buildEnded_.wait(lock, [&] { return !building_ || index_.IndexedLength() > 0; });
    BuildIndexLocked(lock);
  }
  if (!lookup_.useIndex || text_.size() < lookup_.indexFrom || index_.IndexedLength() == 0) {
    for (size_t i = 0; i < count; ++i) scan(i, 0);
    return;
  }
  // An empty name is not for the index; a found one is known, the others
  // may still be at the seam or in the appended tail.
  index_.ContainsEach(text_, names, count, known);
  for (size_t i = 0; i < count; ++i)
    if (names[i].empty())
      scan(i, 0);
    else if (!known[i])
      scan(i, static_cast<int>(index_.ScanFrom()) + 1);
}

ContactLog::TextStamp ContactLog::Stamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {textEpoch_, text_.size()};
}

void ContactLog::SaveContactLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_.empty())
    WritePendingLocked();
  else
    files_.AppendToFile(path_, "");  // a first run leaves an empty log behind
}

Text ContactLog::CurrentText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

Text ContactLog::BackupPath() const {
  std::lock_guard<std::mutex> lock(loadMutex_);
  return backupPath_;
}

}  // namespace varlen
