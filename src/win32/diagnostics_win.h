#pragma once
// The diagnostic log in the user's own folder, %LOCALAPPDATA%\Varlen\varlen.log,
// opened at start with one line saying what this run meets: the program's
// version, Windows, the code page, the DPI, the proxy mode of the Internet
// Options and the contact log.
#include "ports/file_port.h"
#include "text/byte_text.h"

namespace varlen {

// The folder (UTF-8), created when missing; "" when there is none to use.
Text VarlenDataFolder();
// Starts the process's diagnostic log and notes the start-up; false when no
// folder could be made (the program runs on without it).
bool StartDiagnosticLog(FilePort& files);

}  // namespace varlen
