#pragma once
// The whole program behind WinMain: the ports, the application, the main
// window and its message loop, then the end of the process.
#include <windows.h>

#include <chrono>

#include "context/deployment.h"
#include "ports/ports.h"

namespace varlen {

struct RunOptions {
  Deployment deployment;
  std::chrono::milliseconds startupPageTimeout = std::chrono::seconds(10);
  // For tests of the whole program: ports used in place of the Windows ones.
  FilePort* files = nullptr;
  SaveDialogPort* saveDialog = nullptr;
};

// Never returns: once the window is gone the process ends with every thread,
// whatever network call a worker is still blocked in.
[[noreturn]] void RunVarlen(HINSTANCE instance, int show, const RunOptions& options = {});

}  // namespace varlen
