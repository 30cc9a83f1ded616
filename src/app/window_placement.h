#pragma once
// Where the main window was when it closed, kept under HKCU\Software\Varlen
// and brought back at the next start: onto a screen that still exists, so a
// removed second screen never hides the window.
#include <optional>
#include <string_view>
#include <vector>

#include "ports/ports.h"

namespace varlen {

inline constexpr std::string_view kSettingsKey = "Software\\Varlen";
inline constexpr std::string_view kPlacementValue = "WindowPlacement";

// Screen pixels; right and bottom are exclusive, as in a Windows RECT.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

struct WindowPlacement {
  ScreenRect normal;  // the restored (not maximized) outer rectangle
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// "left,top,width,height,maximized", e.g. "100,80,821,437,0".
Text PlacementText(const WindowPlacement& placement);
// Nothing for a text that is not such a line with a sensible size.
std::optional<WindowPlacement> ParsePlacement(std::string_view text);

std::optional<WindowPlacement> LoadPlacement(ShellPort& shell);
void SavePlacement(ShellPort& shell, const WindowPlacement& placement);

// The rectangle moved onto the work area it overlaps most (the nearest one
// when it overlaps none), shrunk to that area but never below the minimum
// size. The first work area is the primary screen's.
ScreenRect FitOnScreens(const ScreenRect& wanted, const std::vector<ScreenRect>& workAreas, int minWidth,
                        int minHeight);

}  // namespace varlen
