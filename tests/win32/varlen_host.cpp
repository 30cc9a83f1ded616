// Varlen.exe's own code with the deployment given on the command line, so
// tests can run the real program, as its own process, against servers that
// hang:
//   varlen_host.exe CONFIG-URL PRESENCE-HOST [START-UP-PAGE-TIMEOUT-MS
//                   [EXPORT-PATH [EXPORT-DELAY-MS]]]
// With EXPORT-PATH the save dialog answers that path at once; with
// EXPORT-DELAY-MS the export's file write waits that long before it begins,
// as a big export on a slow disk does.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "win32/file_port_win.h"
#include "win32/handles_win.h"
#include "win32/varlen_main.h"

namespace {

class FixedSaveDialog final : public varlen::SaveDialogPort {
 public:
  explicit FixedSaveDialog(std::string path) : path_(std::move(path)) {}
  bool ChooseExportFile(const varlen::SaveFileKind&, varlen::Text& path) override {
    path = path_;
    return true;
  }

 private:
  std::string path_;
};

class SlowExportFiles final : public varlen::FilePort {
 public:
  SlowExportFiles(std::string exportPath, DWORD delayMs) : exportPath_(std::move(exportPath)), delayMs_(delayMs) {}
  varlen::FileRead ReadFile(std::string_view path, varlen::Bytes& out) override { return files_.ReadFile(path, out); }
  bool WriteWholeFile(std::string_view path, std::string_view bytes) override {
    return files_.WriteWholeFile(path, bytes);
  }
  bool AppendToFile(std::string_view path, std::string_view bytes) override { return files_.AppendToFile(path, bytes); }
  bool WriteNewFile(std::string_view path, std::string_view bytes) override { return files_.WriteNewFile(path, bytes); }
  bool ReplaceWholeFile(std::string_view path, std::string_view bytes) override {
    if (path == exportPath_) Sleep(delayMs_);
    return files_.ReplaceWholeFile(path, bytes);
  }
  bool ReplaceUnchangedFile(std::string_view path, std::string_view expected, std::string_view bytes) override {
    return files_.ReplaceUnchangedFile(path, expected, bytes);
  }
  std::uint32_t LastError() override { return files_.LastError(); }
  varlen::Text ErrorText(std::uint32_t error) override { return files_.ErrorText(error); }

 private:
  varlen::WindowsFilePort files_;
  const std::string exportPath_;
  const DWORD delayMs_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  varlen::RunOptions options;
  options.deployment.configEndpoint = varlen::Gbk(argv[1]);
  options.deployment.presenceHost = varlen::Gbk(argv[2]);
  options.deployment.helpPageUrl = "http://127.0.0.1/";
  if (argc > 3) options.startupPageTimeout = std::chrono::milliseconds(std::stoi(argv[3]));
  if (argc > 4) {
    const std::string exportPath = varlen::Utf8Path(argv[4]);
    options.saveDialog = new FixedSaveDialog(exportPath);
    options.files = new SlowExportFiles(exportPath, argc > 5 ? static_cast<DWORD>(std::stoul(argv[5])) : 0);
  }
  varlen::RunVarlen(instance, show, options);
}
