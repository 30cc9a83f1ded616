#pragma once
// The folder where the program keeps the user's table between runs: the
// user's own writable folder (%LOCALAPPDATA%\Varlen on Windows), never beside
// the program or under C:\. A file the program keeps is held open while the
// program lives: others may read it but neither write nor delete it, so a
// second window can tell whose files are alive. Paths are UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ports/file_port.h"
#include "text/byte_text.h"

namespace varlen {

// An open file held by this program until the object goes.
class KeptFile {
 public:
  virtual ~KeptFile() = default;
  // Appends at the end; false when the bytes could not all be written.
  virtual bool Append(std::string_view bytes) = 0;
  // Makes what was appended survive a power cut.
  virtual bool Flush() = 0;
  // Reads up to `size` bytes from `offset`; false on failure.
  virtual bool ReadAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& read) = 0;
};

struct KeptFileInfo {
  Text name;                     // without the folder
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;   // last written, in the platform's ticks: only compared
};

class KeptFilesPort {
 public:
  virtual ~KeptFilesPort() = default;
  // The folder's path, for telling the user; the folder is created when
  // missing. "" when there is none to be had.
  virtual Text Folder() = 0;
  // How to name the folder when Folder() fails: its path when known.
  virtual Text FolderName() = 0;
  // A name for this program's files that no other running or earlier
  // instance had (its start time and process id).
  virtual Text InstanceTag() = 0;
  // Files are named without the folder.
  // A new file, held for writing; null when it exists or cannot be made.
  virtual std::unique_ptr<KeptFile> Create(std::string_view name) = 0;
  // An existing file, held for reading; null when it cannot be opened or a
  // running program holds it for writing.
  virtual std::unique_ptr<KeptFile> Hold(std::string_view name) = 0;
  // The folder's files.
  virtual std::vector<KeptFileInfo> List() = 0;
  // Whether a running program holds the file (when it cannot be told: yes).
  virtual bool IsHeld(std::string_view name) = 0;
  virtual FileRead Read(std::string_view name, Bytes& out) = 0;
  // True when the file is gone (removed now, or missing).
  virtual bool Remove(std::string_view name) = 0;
};

}  // namespace varlen
