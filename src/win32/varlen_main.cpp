#include "win32/varlen_main.h"

#include <commctrl.h>

#include "app/application.h"
#include "net/http_get.h"
#include "win32/file_port_win.h"
#include "win32/kept_files_win.h"
#include "win32/main_window.h"
#include "win32/platform_win.h"
#include "win32/save_dialog_win.h"
#include "win32/wininet_win.h"
#include "win32/xmlhttp_win.h"

namespace varlen {
namespace {

// Esc and the close box end the program here, before the window is destroyed:
// destroying it first costs two seconds under Wine without a window manager
// (the X window is withdrawn and Wine waits for a state change that never
// comes), and the process takes its windows with it anyway.
LRESULT CALLBACK CloseEndsProcess(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  if (msg == WM_CLOSE) {
    reinterpret_cast<MainWindow*>(data)->ShutDownForExit();
    ExitProcess(0);
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void RunVarlen(HINSTANCE instance, int show, const RunOptions& options) {
  // Alive until the process ends: workers may still be running when the
  // window is gone, and the process ends without unwinding under them.
  auto* files = new WindowsFilePort;
  auto* clock = new WindowsClock;
  auto* shell = new WindowsShell;
  auto* net = new WinInetApi;
  auto* http = new WinInetHttp(*net);
  auto* configPage = new XmlHttpConfigPage(options.startupPageTimeout);
  auto* dialog = new WindowsSaveDialog;
  auto* kept = new WindowsKeptFiles;
  auto* app = new Application(Ports{*files, *clock, *shell, *http, *configPage, *net, *dialog, kept},
                              options.deployment);
  auto* window = new MainWindow(*app);

  if (!window->Create(instance, show)) ExitProcess(1);
  dialog->SetOwner(window->Handle());
  SetWindowSubclass(window->Handle(), &CloseEndsProcess, 1, reinterpret_cast<DWORD_PTR>(window));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (window->PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Every contact reached the file as it was made: the threads still blocked
  // in a request (the start-up page, a listing, a shop page, presence checks)
  // end with the process, at once.
  ExitProcess(static_cast<UINT>(msg.wParam));
}

}  // namespace varlen
