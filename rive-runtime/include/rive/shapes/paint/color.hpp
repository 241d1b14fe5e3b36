// Colours as 32-bit 0xAARRGGBB values, as the scene file stores them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rive {
using ColorInt = uint32_t;

// Packs, unpacks and blends colour values, with alpha not premultiplied into the other channels.
// Each argument keeps only its low 8 bits, so 256 wraps to 0 instead of saturating; float input is
// clamped to a byte before it gets here.
constexpr ColorInt colorARGB(int a, int r, int g, int b) {
  return (static_cast<uint32_t>(a & 0xFF) << 24) | (static_cast<uint32_t>(r & 0xFF) << 16) |
         (static_cast<uint32_t>(g & 0xFF) << 8) | static_cast<uint32_t>(b & 0xFF);
}
constexpr int colorAlpha(ColorInt c) { return static_cast<int>((c >> 24) & 0xFF); }
constexpr int colorRed(ColorInt c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int colorGreen(ColorInt c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int colorBlue(ColorInt c) { return static_cast<int>(c & 0xFF); }
inline float colorOpacity(ColorInt c) { return static_cast<float>(colorAlpha(c)) / 255.0f; }

// 0..1 to a channel byte; NaN counts as 0.
inline int unitToByte(float v) {
  // Written as a negated comparison so that NaN, which fails every comparison, also returns here
  // and never reaches lround.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<int>(std::lround(v * 255.0f));
}
inline ColorInt colorWithAlpha(ColorInt c, int alpha) {
  return (c & 0x00FFFFFF) | (static_cast<uint32_t>(alpha & 0xFF) << 24);
}
inline ColorInt colorWithOpacity(ColorInt c, float opacity) { return colorWithAlpha(c, unitToByte(opacity)); }
// Multiplies the alpha by `opacity` (clamped to 0..1).
inline ColorInt colorModulateOpacity(ColorInt c, float opacity) {
  // The product is what gets clamped: alpha 128 at opacity 0.5 gives 64, and at opacity 2 it gives
  // 255.
  return colorWithOpacity(c, colorOpacity(c) * opacity);
}
// Channel by channel, t in 0..1.
inline ColorInt colorLerp(ColorInt from, ColorInt to, float t) {
  auto mix = [t](int a, int b) {
    const float v = static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t;
    // The finite check comes first because clamp would pass NaN through to lround; a non-finite
    // mix becomes 0. Halfway from 0 to 255 is 127.5, which rounds to 128.
    return static_cast<int>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 255.0f)));
  };
  return colorARGB(mix(colorAlpha(from), colorAlpha(to)), mix(colorRed(from), colorRed(to)),
                   mix(colorGreen(from), colorGreen(to)), mix(colorBlue(from), colorBlue(to)));
}
}  // namespace rive
