#pragma once
// The main window's placement on the screens now attached: read back at
// start, fitted onto a screen that exists, and written at close.
#include <windows.h>

#include <vector>

#include "app/window_placement.h"

namespace varlen {

// The work areas of the attached screens, the primary screen's first.
std::vector<ScreenRect> MonitorWorkAreas();

// The placement to save: `normal` is the window's last restored rectangle;
// a window minimized from the maximized state counts as maximized.
WindowPlacement PlacementOf(HWND window, const RECT& normal);

}  // namespace varlen
