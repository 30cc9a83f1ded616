#include "win32/taskbar_win.h"

namespace varlen {
namespace {

// Far from the window's own WM_APP messages.
constexpr UINT kApplyMessage = WM_APP + 0x3A0;

TBPFLAG Flag(TaskbarState state) {
  switch (state) {
    case TaskbarState::Indeterminate: return TBPF_INDETERMINATE;
    case TaskbarState::Normal: return TBPF_NORMAL;
    case TaskbarState::Paused: return TBPF_PAUSED;
    case TaskbarState::Error: return TBPF_ERROR;
    case TaskbarState::None: break;
  }
  return TBPF_NOPROGRESS;
}

}  // namespace

TaskbarProgressWin::~TaskbarProgressWin() { Detach(); }

void TaskbarProgressWin::Attach(HWND hwnd) {
  buttonCreated_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
  // An elevated process gets Explorer's message only when let through.
  using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  if (auto filter = reinterpret_cast<FilterFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx"))))
    filter(hwnd, buttonCreated_, 1 /* MSGFLT_ALLOW */, nullptr);
  hwnd_ = hwnd;
}

void TaskbarProgressWin::Detach() {
  hwnd_ = nullptr;
  if (list_) list_->Release();
  list_ = nullptr;
  if (comReady_) CoUninitialize();
  comReady_ = false;
}

bool TaskbarProgressWin::HandleMessage(UINT msg) {
  if (msg == kApplyMessage) {
    pending_ = false;
    Apply();
    return true;
  }
  if (msg != buttonCreated_ || buttonCreated_ == 0 || !hwnd_) return false;
  // Sent again when Explorer restarts: the old list is stale.
  if (list_) list_->Release();
  list_ = nullptr;
  if (!comReady_) comReady_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  void* list = nullptr;
  // Before Windows 7 the object lacks ITaskbarList3 and nothing is shown.
  if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list))) {
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
      list_->Release();
      list_ = nullptr;
    }
  }
  Apply();
  return true;
}

void TaskbarProgressWin::SetState(TaskbarState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }
  Post();
}

void TaskbarProgressWin::SetValue(std::uint64_t done, std::uint64_t total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = done;
    total_ = total;
  }
  Post();
}

void TaskbarProgressWin::Post() {
  HWND hwnd = hwnd_.load();
  if (hwnd && !pending_.exchange(true)) PostMessageW(hwnd, kApplyMessage, 0, 0);
}

// The latest report wins: reports between two applications are coalesced.
void TaskbarProgressWin::Apply() {
  HWND hwnd = hwnd_.load();
  if (!list_ || !hwnd) return;
  TaskbarState state;
  std::uint64_t done, total;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state = state_;
    done = done_;
    total = total_;
  }
  // A value switches an indeterminate bar to normal, so it is set first.
  if (state == TaskbarState::Normal || state == TaskbarState::Paused || state == TaskbarState::Error)
    list_->SetProgressValue(hwnd, done, total > 0 ? total : 1);
  list_->SetProgressState(hwnd, Flag(state));
}

}  // namespace varlen
