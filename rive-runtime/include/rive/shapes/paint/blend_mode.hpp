// Blend modes with the numbers the scene file stores (3 is the default,
// source over).
#pragma once
#include <cstdint>

namespace rive {
enum class BlendMode : uint8_t {
  srcOver = 3,
  screen = 14,
  overlay = 15,
  darken = 16,
  lighten = 17,
  colorDodge = 18,
  colorBurn = 19,
  hardLight = 20,
  softLight = 21,
  difference = 22,
  exclusion = 23,
  multiply = 24,
  hue = 25,
  saturation = 26,
  color = 27,
  luminosity = 28,
};

// A stored value; anything unknown draws as source over.
inline BlendMode blendModeFromValue(uint32_t value) {
  if (value == 3 || (value >= 14 && value <= 28)) return static_cast<BlendMode>(value);
  return BlendMode::srcOver;
}
}  // namespace rive
