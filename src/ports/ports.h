#pragma once
// The outside world as the core sees it. Windows implementations live in
// src/win32, native ones in src/posix, fakes in tests.
#include <memory>
#include <string_view>

#include "ports/body_sink.h"
#include "ports/code_page.h"
#include "ports/file_port.h"
#include "ports/kept_files.h"
#include "ports/temporary_file.h"
#include "ports/wininet_port.h"
#include "text/byte_text.h"
#include "text/dates.h"

namespace varlen {

class ClockPort {
 public:
  virtual ~ClockPort() = default;
  virtual CivilDate Today() = 0;  // local date
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // ShellExecute "open" of an address, normal window; the result is ignored.
  virtual void OpenAddress(std::string_view address) = 0;
  // A string value under HKEY_CURRENT_USER (REG_SZ as is, REG_EXPAND_SZ
  // expanded); "" when the key or value is missing or of another type.
  virtual Text ReadUserRegistryString(std::string_view key, std::string_view valueName) = 0;
  // Sets a REG_SZ value under HKEY_CURRENT_USER, creating the key; false on
  // failure (a locked-down registry), which the caller may ignore.
  virtual bool WriteUserRegistryString(std::string_view key, std::string_view valueName,
                                       std::string_view value) = 0;
  // ShellExecute "open" of a program with parameters, no working folder.
  virtual void StartProgram(std::string_view program, std::string_view parameters) = 0;
};

class HttpPort {
 public:
  virtual ~HttpPort() = default;
  // A plain GET always answered by the server, its body streamed into the
  // sink as it arrives.
  virtual BodyEnd HttpGetInto(std::string_view url, BodySink& sink) = 0;
  // The whole body, or empty bytes on any failure (no answer, an error
  // status, a body past the size cap or the time limit).
  // (Defined with the plain GET, in net/http_get.cpp.)
  Bytes HttpGet(std::string_view url);
  // A port for one thread's run of requests, which may keep its connection
  // open between them; everything it keeps is closed with it. By default
  // it keeps nothing. (Also in net/http_get.cpp.)
  virtual std::unique_ptr<HttpPort> OpenSession();
};

class ConfigPagePort {
 public:
  virtual ~ConfigPagePort() = default;
  // The start-up fetch of the configuration page (Microsoft.XMLHTTP on
  // Windows): the page's bytes, empty when it could not be fetched in time.
  virtual Bytes FetchStartupPage(std::string_view url) = 0;
};

// A kind of file the export dialog offers: the filter's description (GBK)
// and the extension, without the dot.
struct SaveFileKind {
  std::string_view description;
  std::string_view extension;
};
inline constexpr SaveFileKind kNamesFile{"文本文件（.txt）", "txt"};
inline constexpr SaveFileKind kTableFile{"CSV 文件（.csv）", "csv"};

class SaveDialogPort {
 public:
  virtual ~SaveDialogPort() = default;
  // The export file dialog: a file of the kind in the program's folder by
  // default, the extension added to a bare name, overwrite confirmed, the
  // last choice of that kind offered again. False when cancelled. The path is
  // UTF-8 (see FilePort).
  virtual bool ChooseExportFile(const SaveFileKind& kind, Text& path) = 0;
};

struct Ports {
  FilePort& files;
  ClockPort& clock;
  ShellPort& shell;
  HttpPort& http;
  ConfigPagePort& configPage;
  WinInetPort& net;  // WebRequest's calls
  SaveDialogPort& saveDialog;
  // Where a listing too big for memory waits; null: the platform's.
  ScratchPort* scratch = nullptr;
  // Where the table is kept between runs; none: it is not kept.
  KeptFilesPort* keep = nullptr;
};

}  // namespace varlen
