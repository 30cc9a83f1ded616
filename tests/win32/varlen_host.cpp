// Varlen.exe's own code with the deployment given on the command line, so
// tests can run the real program, as its own process, against servers that
// hang: varlen_host.exe CONFIG-URL PRESENCE-HOST [START-UP-PAGE-TIMEOUT-MS]
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "win32/handles_win.h"
#include "win32/varlen_main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  varlen::RunOptions options;
  options.deployment.configEndpoint = varlen::Gbk(argv[1]);
  options.deployment.presenceHost = varlen::Gbk(argv[2]);
  options.deployment.helpPageUrl = "http://127.0.0.1/";
  if (argc > 3) options.startupPageTimeout = std::chrono::milliseconds(std::stoi(argv[3]));
  varlen::RunVarlen(instance, show, options);
}
