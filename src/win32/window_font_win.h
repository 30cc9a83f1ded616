#pragma once
// The window's font: one face with its own Latin and Chinese glyphs, whatever
// the system's locale, at the window's DPI.
#include <windows.h>

namespace varlen {

// The window's font at 9 points (12 pixels at 96 DPI) for the given DPI;
// the caller deletes it.
HFONT WindowFont(int dpi, bool underline);

}  // namespace varlen
