#pragma once
// The sellers already contacted or exported: GBK names concatenated with no
// separator, kept in C:\wangwang.txt between runs. The file is the truth:
// every append reaches it at once (a crash or a kill loses no contacted
// seller), it is read again whenever an extraction starts (so names another
// window logged count), and it is never rewritten with this run's memory.
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "ports/file_port.h"
#include "model/substring_index.h"
#include "text/byte_text.h"

namespace varlen {

inline constexpr std::string_view ContactLogFile = "C:\\wangwang.txt";

// Lookups in a big log go through an index; answers are the same as a plain
// scan's. Logs shorter than `indexFrom` bytes are simply scanned.
struct ContactLogLookup {
  bool useIndex = true;
  size_t indexFrom = 64 * 1024;
  // The largest block of memory the index may take at once (tests set it
  // to act out a fragmented 32-bit process): a bigger index is built in
  // pieces, and one that cannot have even those is not built: lookups scan.
  size_t indexMaxBytes = std::numeric_limits<size_t>::max();
  // For tests: runs inside every build, without the log's lock.
  std::function<void()> duringBuild;
};

class ContactLog {
 public:
  explicit ContactLog(FilePort& files, std::string_view path = ContactLogFile,
                      ContactLogLookup lookup = {});

  // Called with false whenever a write failed, with true when a later write
  // brought the file back in step.
  void SetWriteListener(std::function<void(bool written)> listener);

  // Takes the file in: every byte of it but its zero bytes, followed by this
  // run's appends that have not reached it yet. False when the file exists
  // but could not be read: the text is then left as it was (unknown is never
  // taken as empty) and the next read that succeeds takes the file in.
  // A file holding zero bytes is copied to BackupPath() and then replaced by
  // its other bytes. Appends and lookups do not wait for the read.
  bool LoadContactLog();
  // Adds the name at the end, unchanged; an empty name changes nothing.
  void AppendToContactLog(std::string_view name);
  // Several appends reaching the file in one write.
  void AppendAllToContactLog(const std::vector<Text>& names);
  // True when the name occurs in the text at a character boundary; an empty
  // name is known as soon as the log is not empty. With `waitForFirstIndex`,
  // a lookup that finds the first index of a big log being built waits for
  // it instead of scanning the whole log (for a worker about to make many).
  bool IsSellerKnown(std::string_view name, bool waitForFirstIndex = false) const;
  // IsSellerKnown for `count` names at once, under one lock and one pass of
  // the index: `known[i]` answers for `names[i]`.
  void AreSellersKnown(const std::string_view* names, size_t count, bool* known,
                       bool waitForFirstIndex = false) const;
  // The text as it stands: two equal stamps mean the same text, so answers
  // of IsSellerKnown given in between still hold.
  struct TextStamp {
    unsigned epoch = 0;
    size_t size = 0;
    bool operator==(const TextStamp&) const = default;
  };
  TextStamp Stamp() const;
  // Whether a lookup now would first build the index: the log is big enough
  // and has no index, or a large unindexed tail.
  bool IndexWanted() const;
  // Builds the index when IndexWanted() (the first lookups then need not
  // wait for it); without the log's lock, like a build by a lookup. A build
  // under way ends first.
  void PrepareLookups() const;
  // How many bytes at the text's end a lookup now scans: those the index
  // does not hold, or the whole text when there is no index.
  size_t ScannedBytes() const;
  // At close: appends what earlier appends could not write (and creates a
  // missing file); the file's other bytes are never touched.
  void SaveContactLog();

  Text CurrentText() const;
  const Text& Path() const { return path_; }
  // Where the copy of a file cut at a zero byte went; "" when none was made.
  Text BackupPath() const;

 private:
  void Report(bool written);
  void AppendLocked(std::string_view bytes);
  bool WritePendingLocked();
  // Both under loadMutex_ only. The text is the file's bytes but its zero bytes.
  FileRead ReadAndCut(Text& text);
  bool Backup(std::string_view bytes);
  bool IndexWantedLocked() const;
  // Unlocks `lock` during the build and locks it again.
  void BuildIndexLocked(std::unique_lock<std::mutex>& lock) const;

  FilePort& files_;
  const Text path_;
  mutable std::mutex loadMutex_;  // one read (and cut) of the file at a time
  Text backupPath_;               // under loadMutex_
  mutable std::mutex mutex_;      // everything below
  Text text_;
  Text pending_;  // appended here, not yet in the file
  unsigned long long appendsWritten_ = 0;
  bool inStep_ = true;
  const ContactLogLookup lookup_;
  // Built over a copy of the text without the lock, so appends never wait
  // for a build; lookups meanwhile use the old index and scan the rest.
  mutable SubstringIndex index_;  // over text_[0, index_.IndexedLength())
  mutable bool building_ = false;
  mutable std::condition_variable buildEnded_;
  mutable size_t failedAt_ = 0;   // text length at which a build failed
  unsigned textEpoch_ = 0;        // raised when a read replaced the text's start
  std::function<void(bool)> listener_;
};

// The copy of a log that is about to lose bytes: "C:\wangwang.backup.txt",
// then "C:\wangwang.backup-2.txt" and on when earlier copies exist.
Text ContactLogBackupName(std::string_view logPath, int number);

}  // namespace varlen
