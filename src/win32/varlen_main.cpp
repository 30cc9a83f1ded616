#include "win32/varlen_main.h"

#include <commctrl.h>

#include "app/application.h"
#include "net/http_get.h"
#include "win32/diagnostics_win.h"
#include "win32/file_port_win.h"
#include "win32/kept_files_win.h"
#include "win32/main_window.h"
#include "win32/platform_win.h"
#include "win32/save_dialog_win.h"
#include "win32/wininet_win.h"
#include "win32/xmlhttp_win.h"

namespace varlen {
namespace {

// The close's work, then the end of the process. Nothing thrown may skip the
// end or unwind through the system's frames.
[[noreturn]] void EndProcess(MainWindow& window) {
  try {
    window.ShutDownForExit();
  } catch (...) {
  }
  ExitProcess(0);
}

// Esc and the close box end the program here, before the window is destroyed:
// destroying it first costs two seconds under Wine without a window manager
// (the X window is withdrawn and Wine waits for a state change that never
// comes), and the process takes its windows with it anyway.
// A logoff, a shutdown or the Restart Manager (an installer replacing a file
// the program holds) sends no WM_CLOSE: Windows asks with WM_QUERYENDSESSION,
// which must be answered at once and agreed to, and ends the process soon
// after WM_ENDSESSION returns. The close's work is done there, and the
// process ends itself, as the Restart Manager's ENDSESSION_CLOSEAPP asks.
LRESULT CALLBACK CloseEndsProcess(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  switch (msg) {
    case WM_CLOSE:
      EndProcess(*reinterpret_cast<MainWindow*>(data));
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp) EndProcess(*reinterpret_cast<MainWindow*>(data));
      return 0;  // the session goes on
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void RunVarlen(HINSTANCE instance, int show, const RunOptions& options) {
  // Alive until the process ends: workers may still be running when the
  // window is gone, and the process ends without unwinding under them.
  FilePort* files = options.files ? options.files : new WindowsFilePort;
  StartDiagnosticLog(*files);
  auto* clock = new WindowsClock;
  auto* shell = new WindowsShell;
  auto* net = new WinInetApi;
  auto* http = new WinInetHttp(*net);
  auto* configPage = new XmlHttpConfigPage(options.startupPageTimeout);
  auto* windowsDialog = options.saveDialog ? nullptr : new WindowsSaveDialog;
  SaveDialogPort* dialog = options.saveDialog ? options.saveDialog : windowsDialog;
#if VARLEN_KEEP_TABLE
  KeptFilesPort* kept = new WindowsKeptFiles;
#else
  KeptFilesPort* kept = nullptr;  // a build for comparing the benchmark only
#endif
  auto* app = new Application(Ports{*files, *clock, *shell, *http, *configPage, *net, *dialog, nullptr, kept},
                              options.deployment);
  auto* window = new MainWindow(*app);

  if (!window->Create(instance, show)) ExitProcess(1);
  if (windowsDialog) windowsDialog->SetOwner(window->Handle());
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
