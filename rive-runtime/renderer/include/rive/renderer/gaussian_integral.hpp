// The feather tables: the cumulative Gaussian and its inverse, 512 half floats
// each, which the feathering shaders sample (slice 0 and slice 1 of the feather
// lookup texture), and float versions of both for the CPU side.
//
// Range: the tables span three standard deviations on each side. Entry i of
// the forward table is the standard normal cumulative distribution at
//     x = 6 i / 511 - 3,
// rescaled so that entry 0 is exactly 0 and entry 511 exactly 1:
//     F(x) = (Phi(x) - Phi(-3)) / (Phi(3) - Phi(-3)).
// So a texture coordinate u in [0, 1] (texel centres at (i + 0.5) / 512)
// stands for x = 6 u' - 3 with u' = i / 511 at the centres. Entry 255 is
// 0.49756 and entry 256 is 0.50244 (as half floats).
// Entry i of the inverse table is the position t in [0, 1] (x = 6 t - 3) with
// F(x) = i / 511: entry 0 is 0, entry 511 is 1, entry 255 is 0.49951.
#pragma once
#include <cstdint>

namespace rive::gpu {

constexpr int kGaussianTableSize = 512;
// Standard deviations covered on each side of the middle.
constexpr float kGaussianTableSigmas = 3.0f;

// The two tables as IEEE half floats (binary16 bit patterns).
extern const uint16_t* gaussianIntegralTableF16();
extern const uint16_t* inverseGaussianIntegralTableF16();

// F(x) above for x in standard deviations (clamped to [-3, 3]), in [0, 1].
float gaussianIntegral(float x);
// The inverse: the x in [-3, 3] with F(x) = y, for y clamped to [0, 1].
float inverseGaussianIntegral(float y);

// The taps of a separable Gaussian blur of deviation sigma texels, one side:
// weights[i] is the weight of the texels i away (i = 0 .. radius). Each is
// F above integrated over its texel, F((i + 0.5) / sigma) - F((i - 0.5) / sigma),
// so the blur reaches three deviations as the feather tables do, the taps sum
// to exactly 1 before rounding to float, and a blurred texel-aligned step is
// F at each texel centre: a blurred straight edge is the feathered edge.
constexpr int kMaxGaussianBlurRadius = 32;
struct GaussianBlurKernel {
  int radius = 0;
  float weights[kMaxGaussianBlurRadius + 1] = {1.0f};
};
// False, leaving *kernel as it was, where sigma is not a finite number or its
// taps would reach past kMaxGaussianBlurRadius; sigma <= 0 is no blur.
bool gaussianBlurKernel(float sigma, GaussianBlurKernel* kernel);

// float to IEEE binary16, rounding to nearest even; NaN stays NaN.
uint16_t floatToHalf(float f);
float halfToFloat(uint16_t h);

}  // namespace rive::gpu
