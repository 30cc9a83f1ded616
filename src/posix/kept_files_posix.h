#pragma once
// The kept-files folder natively (tests and tools): <root>/Varlen, files held
// with advisory locks (flock), which also keep two holders in one process
// apart.
#include <string>

#include "ports/kept_files.h"

namespace varlen {

class PosixKeptFiles final : public KeptFilesPort {
 public:
  // `root` stands for the user's local application-data folder.
  explicit PosixKeptFiles(std::string root);
  Text Folder() override;
  Text FolderName() override { return folder_; }
  Text InstanceTag() override { return tag_; }
  std::unique_ptr<KeptFile> Create(std::string_view name) override;
  std::unique_ptr<KeptFile> Hold(std::string_view name) override;
  std::vector<KeptFileInfo> List() override;
  bool IsHeld(std::string_view name) override;
  FileRead Read(std::string_view name, Bytes& out) override;
  bool Remove(std::string_view name) override;

  std::string PathOf(std::string_view name) const { return folder_ + "/" + std::string(name); }

 private:
  std::string folder_;
  std::string tag_;
};

}  // namespace varlen
