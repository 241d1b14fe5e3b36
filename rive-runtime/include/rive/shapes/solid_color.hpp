// rive::SolidColor: a single-colour paint mutator.
#pragma once
#include "rive/generated/solid_color_base.hpp"
#include "rive/shapes/color_channels.hpp"

namespace rive {
// Backs the colour channel interface with the stored colour property, so channel edits and direct
// edits share one value.
class SolidColor : public SolidColorBase, public ColorChannelsBase {
 public:
  uint32_t channelsColor() const override { return colorValue(); }
  void channelsColor(uint32_t value) override { colorValue(value); }
};
}  // namespace rive
