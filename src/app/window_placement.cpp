#include "app/window_placement.h"

#include <algorithm>
#include <charconv>

namespace varlen {
namespace {

// Far beyond any desktop: a larger number is a damaged value, not a place.
constexpr long long kCoordinateLimit = 1'000'000;

long long Overlap(const ScreenRect& a, const ScreenRect& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

long long DistanceSquared(const ScreenRect& a, const ScreenRect& b) {
  const long long dx = std::max({0, b.left - a.right, a.left - b.right});
  const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// The start along one axis that keeps `size` inside [low, high) where it fits,
// else at `low`.
int Clamp(int start, int size, int low, int high) {
  return std::max(low, std::min(start, high - size));
}

}  // namespace

Text PlacementText(const WindowPlacement& p) {
  return std::to_string(p.normal.left) + "," + std::to_string(p.normal.top) + "," +
         std::to_string(p.normal.Width()) + "," + std::to_string(p.normal.Height()) + "," +
         (p.maximized ? "1" : "0");
}

std::optional<WindowPlacement> ParsePlacement(std::string_view text) {
  long long v[5];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, v[i]);
    if (error != std::errc() || v[i] < -kCoordinateLimit || v[i] > kCoordinateLimit) return std::nullopt;
    at = next;
  }
  if (at != end || v[2] <= 0 || v[3] <= 0 || (v[4] != 0 && v[4] != 1)) return std::nullopt;
  WindowPlacement p;
  p.normal = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
              static_cast<int>(v[1] + v[3])};
  p.maximized = v[4] == 1;
  return p;
}

std::optional<WindowPlacement> LoadPlacement(ShellPort& shell) {
  return ParsePlacement(shell.ReadUserRegistryString(kSettingsKey, kPlacementValue));
}

void SavePlacement(ShellPort& shell, const WindowPlacement& placement) {
  shell.WriteUserRegistryString(kSettingsKey, kPlacementValue, PlacementText(placement));
}

ScreenRect FitOnScreens(const ScreenRect& wanted, const std::vector<ScreenRect>& workAreas, int minWidth,
                        int minHeight) {
  const int width = std::max(wanted.Width(), minWidth);
  const int height = std::max(wanted.Height(), minHeight);
  if (workAreas.empty()) return {wanted.left, wanted.top, wanted.left + width, wanted.top + height};
  const ScreenRect* area = &workAreas.front();
  long long best = Overlap(wanted, *area);
  for (const ScreenRect& a : workAreas) {
    if (Overlap(wanted, a) > best) {
      best = Overlap(wanted, a);
      area = &a;
    }
  }
  if (best == 0) {
    for (const ScreenRect& a : workAreas)
      if (DistanceSquared(wanted, a) < DistanceSquared(wanted, *area)) area = &a;
  }
  const int w = std::max(std::min(width, area->Width()), minWidth);
  const int h = std::max(std::min(height, area->Height()), minHeight);
  const int left = Clamp(wanted.left, w, area->left, area->right);
  const int top = Clamp(wanted.top, h, area->top, area->bottom);
  return {left, top, left + w, top + h};
}

}  // namespace varlen
