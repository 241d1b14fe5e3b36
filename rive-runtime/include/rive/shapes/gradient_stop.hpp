// rive::GradientStop: a colour at a position of a gradient.
#pragma once
#include "rive/generated/gradient_stop_base.hpp"
#include "rive/shapes/color_channels.hpp"

namespace rive {
class GradientStop : public GradientStopBase, public ColorChannelsBase {
 public:
  uint32_t channelsColor() const override { return colorValue(); }
  void channelsColor(uint32_t value) override { colorValue(value); }

 protected:
  // Tell the gradient its stops changed.
  void colorValueChanged() override;
  void positionChanged() override;
};
}  // namespace rive
