#pragma once
// How the main window's controls follow the window when the user makes it
// larger than its default size: at the default size every control keeps its
// place; the growth is added to the edges that follow the window.
#include <algorithm>

namespace varlen {

enum class Anchor {
  Fixed,   // stays at the top left
  Right,   // moves with the right edge
  Bottom,  // moves with the bottom edge
  Fill,    // right and bottom edges follow the window
};

struct LayoutBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const LayoutBox&) const = default;
};

// How much larger the client area is than at the default size; never
// negative (a minimized window reports an empty client area).
inline int Growth(int clientSize, int defaultClientSize) { return std::max(0, clientSize - defaultClientSize); }

inline LayoutBox Anchored(LayoutBox box, Anchor anchor, int grownX, int grownY) {
  switch (anchor) {
    case Anchor::Fixed: break;
    case Anchor::Right: box.x += grownX; break;
    case Anchor::Bottom: box.y += grownY; break;
    case Anchor::Fill:
      box.w += grownX;
      box.h += grownY;
      break;
  }
  return box;
}

}  // namespace varlen
