// rive::IntrinsicallySizeable: what a layout asks of a component that is not a
// layout component (a text or an image) when it sizes and places it: its own
// size under the layout's offer, and the size the layout then gave it.
#pragma once
#include "rive/math/vec2d.hpp"
#include <yoga/Yoga.h>
#include <cstdint>

namespace rive {
class IntrinsicallySizeable {
 public:
  virtual ~IntrinsicallySizeable() = default;
  // Modes as Yoga gives them: undefined, exactly or at most.
  virtual Vec2D measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) = 0;
  // Sizings 0 fixed, 1 fill, 2 hug; direction 0 inherit, 1 left to right, 2 right to left.
  virtual void controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) = 0;
};
}  // namespace rive
