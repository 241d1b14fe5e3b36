// rive::ColorChannelsBase: the colour of a solid colour or gradient stop as a
// whole 0xAARRGGBB value, which the colour-channel keys read and write.
#pragma once
#include <cstdint>

namespace rive {
class ColorChannelsBase {
 public:
  virtual ~ColorChannelsBase() = default;
  virtual uint32_t channelsColor() const = 0;
  // Sets the whole colour through the class's own colour setter.
  virtual void channelsColor(uint32_t value) = 0;
};
}  // namespace rive
