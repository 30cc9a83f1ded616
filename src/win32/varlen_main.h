#pragma once
// The whole program behind WinMain: the ports, the application, the main
// window and its message loop, then the end of the process.
#include <windows.h>

#include <chrono>

#include "context/deployment.h"

namespace varlen {

struct RunOptions {
  Deployment deployment;
  std::chrono::milliseconds startupPageTimeout = std::chrono::seconds(10);
};

// Never returns: once the window is gone the process ends with every thread,
// whatever network call a worker is still blocked in.
[[noreturn]] void RunVarlen(HINSTANCE instance, int show, const RunOptions& options = {});

}  // namespace varlen
