// Layout animation: how a layout component or participant moves from its
// bounds to the new bounds of a layout, over the time and along the curve of
// its settings. A retarget mid-way keeps the running leg going and starts the
// second from the first's moving position (smoothing), so bounds never jump.
#pragma once
#include <cstdint>

namespace rive {
class KeyFrameInterpolator;

struct LayoutBounds {
  float left = 0, top = 0, width = 0, height = 0;
  bool operator==(const LayoutBounds& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
  bool operator!=(const LayoutBounds& o) const { return !(*this == o); }
  bool sameSize(const LayoutBounds& o) const { return width == o.width && height == o.height; }
};

// A type (1 linear, any other the interpolator's curve), an interpolator (may
// be none) and a time in seconds.
struct LayoutAnimationSettings {
  uint8_t type = 0;
  const KeyFrameInterpolator* interpolator = nullptr;
  float time = 0;
};

// One leg, from bounds towards bounds.
struct LayoutAnimationSlot {
  float elapsed = 0;
  LayoutBounds from, to;
};

struct LayoutAnimation {
  LayoutAnimationSlot first, second;
  bool smoothing = false;
  // What the parent layout pushed down, for styles that inherit it.
  bool inherits = false;
  LayoutAnimationSettings inherited;

  LayoutAnimationSlot& current() { return smoothing ? second : first; }
  const LayoutAnimationSlot& current() const { return smoothing ? second : first; }
  // Both legs start and end at `bounds`.
  void seed(const LayoutBounds& bounds);
  // Heads from `bounds` towards `target`; false when that is the target already.
  bool retarget(const LayoutBounds& bounds, const LayoutBounds& target);
  // One step of `elapsed` seconds: `bounds` takes the new position; true
  // while it still moves.
  bool step(float elapsed, const LayoutAnimationSettings& settings, LayoutBounds& bounds);
};
}  // namespace rive
