// Layout animation legs: retargeting with smoothing, and the per-frame step.
#include "rive/layout/layout_animation.hpp"
#include "rive/animation/keyframe_interpolator.hpp"

#include <algorithm>

namespace rive {
namespace {
// Where a leg stands: linear for type 1, else along the interpolator's curve.
LayoutBounds legAt(const LayoutAnimationSlot& slot, const LayoutAnimationSettings& settings, float* progressOut) {
  float progress = settings.time > 0 ? std::min(1.0f, slot.elapsed / settings.time) : 1.0f;
  if (settings.type != 1 && settings.interpolator != nullptr) progress = settings.interpolator->transform(progress);
  *progressOut = progress;
  auto mix = [&](float a, float b) { return a + (b - a) * progress; };
  return {mix(slot.from.left, slot.to.left), mix(slot.from.top, slot.to.top), mix(slot.from.width, slot.to.width),
          mix(slot.from.height, slot.to.height)};
}
}  // namespace

void LayoutAnimation::seed(const LayoutBounds& bounds) { first = second = {0, bounds, bounds}; }

bool LayoutAnimation::retarget(const LayoutBounds& bounds, const LayoutBounds& target) {
  if (current().to == target) return false;
  if (current().elapsed != 0) {
    // Under way: the running leg goes on as the first, and the second
    // leaves from wherever the bounds are.
    if (smoothing) first = second;
    smoothing = true;
    second = {0, bounds, target};
  } else {
    smoothing = false;
    first = {0, bounds, target};
  }
  return true;
}

bool LayoutAnimation::step(float elapsed, const LayoutAnimationSettings& settings, LayoutBounds& bounds) {
  if (current().to == bounds) return false;
  float progress = 0;
  if (smoothing) {
    if (first.elapsed >= settings.time) {
      first = second;
      smoothing = false;
    } else {
      second.from = legAt(first, settings, &progress);
      first.elapsed += elapsed;
    }
  }
  LayoutAnimationSlot& leg = current();
  if (leg.elapsed >= settings.time) {
    bounds = leg.to;
    if (smoothing) first = second, smoothing = false;
    first.elapsed = 0;
    return false;
  }
  bounds = legAt(leg, settings, &progress);
  leg.elapsed += elapsed;
  return progress != 1;
}
}  // namespace rive
