#pragma once
// The export file dialog: the system's save dialog for the export's kind of file.
#include <windows.h>

#include <map>
#include <string>

#include "ports/ports.h"

namespace varlen {

class WindowsSaveDialog final : public SaveDialogPort {
 public:
  void SetOwner(HWND owner) { owner_ = owner; }
  bool ChooseExportFile(const SaveFileKind& kind, Text& path) override;

 private:
  HWND owner_ = nullptr;
  std::map<std::string, std::wstring> lastPaths_;  // by extension, offered again the next time
};

// The folder that holds the running executable.
std::wstring ProgramFolder();

}  // namespace varlen
