#pragma once
// What the workers and the commands share: the models, the worker threads,
// their globals and control, the ports and the deployment settings. The
// application object owns all of them and one Context naming them, and hands
// that down; a routine that needs less is given only what it needs.
#include <chrono>
#include <string_view>

#include "context/deployment.h"
#include "model/contact_log.h"
#include "model/job_progress.h"
#include "model/shop_table.h"
#include "model/table_keeper.h"
#include "model/window_state.h"
#include "ports/ports.h"

namespace varlen {

// True for an address that starts with http:// or https:// (any case).
bool IsWebAddress(std::string_view address);
// Opens the address in the browser when it is a web address.
void OpenWebAddress(ShellPort& shell, std::string_view address);

// Named here, defined by the workers above: the context only refers to them.
class Workers;
struct WorkerGlobals;
class WorkerControl;

class Context {
 public:
  struct Parts {
    ShopTable& table;
    ContactLog& log;
    WindowState& state;
    Workers& threads;
    WorkerGlobals& globals;
    WorkerControl& control;
    JobProgress& progress;
    TableKeeper& keeper;
    Ports& ports;
    const Deployment& settings;
    const std::chrono::milliseconds& slowPause;
  };
  explicit Context(Parts parts) : p_(parts) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ShopTable& Table() const { return p_.table; }
  ContactLog& Log() const { return p_.log; }
  WindowState& State() const { return p_.state; }
  Workers& Threads() const { return p_.threads; }
  WorkerGlobals& Globals() const { return p_.globals; }
  WorkerControl& Control() const { return p_.control; }
  JobProgress& Progress() const { return p_.progress; }
  // The table kept on disk, and the recorder of its changes.
  TableKeeper& Keeper() const { return p_.keeper; }
  TableRecorder& Recorder() const { return p_.keeper.Recorder(); }
  Ports& Platform() const { return p_.ports; }
  ScratchPort& Scratch() const { return p_.ports.scratch ? *p_.ports.scratch : PlatformScratch(); }
  const Deployment& Settings() const { return p_.settings; }
  // The slow worker's pause after every downloaded page.
  std::chrono::milliseconds SlowPause() const { return p_.slowPause; }

  // The batch box's count of sellers.
  int BatchCount() const { return ParseBatchCount(p_.state.GetText(Box::编辑框6)); }
  // Only web addresses reach the shell: the addresses come from remote pages.
  void OpenInBrowser(std::string_view address) const { OpenWebAddress(p_.ports.shell, address); }

 private:
  Parts p_;
};

}  // namespace varlen
