#pragma once
// The kept-files folder on Windows: %LOCALAPPDATA%\Varlen of the user running
// the program. A kept file is opened without FILE_SHARE_WRITE and
// FILE_SHARE_DELETE, so while its program lives nobody else can write or
// delete it, and a probe asking for delete access tells that it is held.
#include "ports/kept_files.h"

namespace varlen {

class WindowsKeptFiles final : public KeptFilesPort {
 public:
  // `folder`: another folder than the user's (tests).
  explicit WindowsKeptFiles(std::wstring folder = {});
  Text Folder() override;
  Text FolderName() override;
  Text InstanceTag() override { return tag_; }
  std::unique_ptr<KeptFile> Create(std::string_view name) override;
  std::unique_ptr<KeptFile> Hold(std::string_view name) override;
  std::vector<KeptFileInfo> List() override;
  bool IsHeld(std::string_view name) override;
  FileRead Read(std::string_view name, Bytes& out) override;
  bool Remove(std::string_view name) override;

 private:
  std::wstring PathOf(std::string_view name);
  Text tag_;
  std::wstring folder_;  // "" when the system named none
};

}  // namespace varlen
