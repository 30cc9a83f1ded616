#pragma once
// Whole-file access. Paths are UTF-8 (Windows paths such as C:\wangwang.txt, or
// whatever the save dialog returned), never GBK: a folder name outside GBK
// must reach the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "text/byte_text.h"

namespace varlen {

// Room kept past a file's size when it is read whole: a few appends by
// another program meanwhile fit without the buffer doubling.
inline constexpr std::size_t kReadSlack = 64 * 1024;

// A missing file is known to be empty; a file that could not be read is unknown.
enum class FileRead { Read, Missing, Failed };

// A file written piece by piece beside its target, which takes the target's
// place only when it is whole: dropped before Commit, or failing, it leaves
// the target as it was and nothing beside it.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;
  // False once any piece could not be written.
  virtual bool Write(std::string_view bytes) = 0;
  // Flushes the file to the disk and puts it in the target's place.
  virtual bool Commit() = 0;
};

class FilePort {
 public:
  virtual ~FilePort() = default;
  virtual FileRead ReadFile(std::string_view path, Bytes& out) = 0;
  // False when the file is missing or cannot be read.
  bool ReadWholeFile(std::string_view path, Bytes& out) { return ReadFile(path, out) == FileRead::Read; }
  // Creates or empties the file, writes the bytes, flushes; false on failure.
  virtual bool WriteWholeFile(std::string_view path, std::string_view bytes) = 0;
  // Appends the bytes at the end (creating the file) and flushes them to disk.
  virtual bool AppendToFile(std::string_view path, std::string_view bytes) = 0;
  // Creates the file only if no file of that name exists, writes the bytes and
  // flushes them; false when it exists or on failure.
  virtual bool WriteNewFile(std::string_view path, std::string_view bytes) = 0;
  // Writes a temporary file beside the target and renames it over the target,
  // so the target is either the old file or the whole new one.
  virtual bool ReplaceWholeFile(std::string_view path, std::string_view bytes) = 0;
  // ReplaceWholeFile for a file too big to hold in memory at once; null when
  // no file can be made beside the target. This plain version holds the
  // pieces and replaces the target with them at the commit.
  virtual std::unique_ptr<FileReplacement> ReplaceInPieces(std::string_view path);
  // The system's error number of this thread's last call that failed, and
  // its text (UTF-8), for the diagnostic log; 0 and "" where not told.
  virtual std::uint32_t LastError() { return 0; }
  virtual Text ErrorText(std::uint32_t /*error*/) { return {}; }
  // The same, but only while the target still holds exactly `expected`:
  // false, the target untouched, once anything changed it (another program
  // appended). The ports on real files check after the new content is
  // written, just before the rename; this plain version checks first.
  virtual bool ReplaceUnchangedFile(std::string_view path, std::string_view expected, std::string_view bytes) {
    Bytes now;
    return ReadFile(path, now) == FileRead::Read && now == expected && ReplaceWholeFile(path, bytes);
  }
};

inline std::unique_ptr<FileReplacement> FilePort::ReplaceInPieces(std::string_view path) {
  class Held final : public FileReplacement {
   public:
    Held(FilePort& files, std::string_view path) : files_(files), path_(path) {}
    bool Write(std::string_view bytes) override {
      bytes_.append(bytes);
      return true;
    }
    bool Commit() override { return files_.ReplaceWholeFile(path_, bytes_); }

   private:
    FilePort& files_;
    Text path_;
    Bytes bytes_;
  };
  return std::make_unique<Held>(*this, path);
}

}  // namespace varlen
