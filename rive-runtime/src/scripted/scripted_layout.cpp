/*
 * Gives a scripted drawable a size within layout: the script proposes a measure, the layout sets
 * the final size through controlSize(), and the script is told of it. contains() tests against
 * that stored size and is false until one is set.
 */
#include "rive/scripted/scripted_layout.hpp"

#include <algorithm>
#include <limits>

#include "rive/scripting/script_backend.hpp"

namespace rive {
Vec2D ScriptedLayout::measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) {
  if ((handlers & kMeasureBit) == 0 || !ready()) return {0, 0};
  constexpr float kLargest = std::numeric_limits<float>::max();
  // An axis the script leaves alone keeps this largest value and so takes the offered size. A
  // script asking for 300 in an offered 200 gets 200, but 300 when the mode is undefined.
  float measuredWidth = kLargest, measuredHeight = kLargest;
  if (!backend->layoutMeasure(this, instanceHandle, &measuredWidth, &measuredHeight)) return {0, 0};
  return {std::min(measuredWidth, widthMode != YGMeasureModeUndefined ? width : kLargest),
          std::min(measuredHeight, heightMode != YGMeasureModeUndefined ? height : kLargest)};
}

void ScriptedLayout::controlSize(Vec2D size, uint8_t, uint8_t, uint8_t) {
  m_size = size;
  m_hasSize = true;
  resendSize();
}

// Can be called again at any time, as the size is kept; before the first controlSize() it does
// nothing.
void ScriptedLayout::resendSize() {
  if (!m_hasSize || (handlers & kResizeBit) == 0 || !ready()) return;
  backend->layoutResize(this, instanceHandle, m_size.x, m_size.y);
}

bool ScriptedLayout::contains(Vec2D worldPosition) const {
  Mat2D inverse;
  if (!m_hasSize || !worldTransform().invert(&inverse)) return false;
  const Vec2D local = inverse * worldPosition;
  return local.x >= 0 && local.y >= 0 && local.x <= m_size.x && local.y <= m_size.y;
}
}  // namespace rive
