#pragma once
// Control ids, menu command ids and private messages of the main window.
#include <windows.h>

namespace varlen::ids {

enum : int {
  Tab = 100,
  标签7,
  编辑框8,
  开始id2,
  选择框1,
  开始id3,
  选择框2,
  开始id4,
  选择框4,
  开始id1,
  选择框3,
  继续提取,
  停止提取,
  开始提取,
  标签4,
  编辑框6,
  标签5,
  超级列表框1,
  超级链接框1,
  超级链接框2,
  标签1,
  编辑框7,
  标签3,
  编辑框3,
  // The find row, shown by Ctrl+F over the list's right end.
  查找标签,
  查找框,
  查找结果,
  查找关闭,
};

// Menu items: kMenuBase + the item's MenuItem value (its order in the
// menu is the window's, see kMenuOrder).
inline constexpr int kMenuBase = 200;

// Models changed: refresh the controls (posted, coalesced); within
// kRefreshGapMs of the last refresh the timer does it. A run begun or ended
// (the start button's state changed) is posted with kRefreshAtOnce and shown
// without waiting.
inline constexpr UINT kRefreshMessage = WM_APP + 1;
inline constexpr WPARAM kRefreshAtOnce = 1;
inline constexpr UINT_PTR kRefreshTimer = 1;
inline constexpr ULONGLONG kRefreshGapMs = 25;
// While a run appends rows out of the list's view, the list counts them
// kListCountGapMs after the first of them came (its timer lists them when no
// refresh comes), so at most every kListCountGapMs.
inline constexpr UINT_PTR kListCountTimer = 2;
inline constexpr ULONGLONG kListCountGapMs = 200;

}  // namespace varlen::ids
