// Reads Varlen.exe's window from outside for tests/blackbox/keys.py, with
// messages that need no memory of the other process: the list's selected,
// top and per-page rows, the control that has the keyboard, the find row's
// texts, an open popup menu's place, and the clipboard's Unicode text.
// Prints one line of name=value pairs, texts as UTF-8 in hex.
//   keys_probe.exe state | clipboard
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "win32/control_ids.h"

namespace {

using namespace varlen;
constexpr int kList = ids::超级列表框1, kFindBox = ids::查找框, kFindResult = ids::查找结果;

std::string Hex(const std::wstring& text) {
  std::string utf8(text.size() * 4 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, nullptr);
  std::string hex;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(utf8[i]));
    hex += two;
  }
  return hex.empty() ? "-" : hex;
}

std::wstring TextOf(HWND h) {
  wchar_t text[512] = {};
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
  return text;
}

BOOL CALLBACK FindMain(HWND h, LPARAM out) {
  wchar_t title[64] = {};
  GetWindowTextW(h, title, 64);
  if (std::wstring(title).rfind(L"Varlenv3.1", 0) == 0 && IsWindowVisible(h)) {
    *reinterpret_cast<HWND*>(out) = h;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"state";
  if (what == L"clipboard") {
    std::wstring text;
    if (!OpenClipboard(nullptr)) {
      std::printf("clipboard=held\n");
      return 1;
    }
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
        text = p;
        GlobalUnlock(h);
      }
    }
    CloseClipboard();
    std::printf("clipboard=%s\n", Hex(text).c_str());
    return 0;
  }
  HWND main = nullptr;
  EnumWindows(&FindMain, reinterpret_cast<LPARAM>(&main));
  if (!main) {
    std::printf("window=none\n");
    return 1;
  }
  HWND list = GetDlgItem(main, kList);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &gui);
  RECT listRect{}, headerRect{}, menuRect{};
  GetWindowRect(list, &listRect);
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &headerRect);
  HWND menu = FindWindowW(L"#32768", nullptr);
  const bool menuShown = menu && IsWindowVisible(menu);
  if (menuShown) GetWindowRect(menu, &menuRect);
  std::printf(
      "selected=%d focused_row=%d top=%d per_page=%d rows=%d focus=%d find_shown=%d find_text=%s result=%s "
      "list_top=%ld header_bottom=%ld list_bottom=%ld menu=%d menu_left=%ld menu_top=%ld\n",
      static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)),
      static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)),
      static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)),
      static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0)),
      static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)), gui.hwndFocus ? GetDlgCtrlID(gui.hwndFocus) : 0,
      IsWindowVisible(GetDlgItem(main, kFindBox)) ? 1 : 0, Hex(TextOf(GetDlgItem(main, kFindBox))).c_str(),
      Hex(TextOf(GetDlgItem(main, kFindResult))).c_str(), listRect.top, headerRect.bottom, listRect.bottom,
      menuShown ? 1 : 0, menuRect.left, menuRect.top);
  return 0;
}
