/*
 * Evaluates a Gaussian's cumulative curve, cut off at a fixed number of deviations, along with its
 * inverse, and converts between float and half. The lookup tables, the scalar functions and the
 * blur weights all come from normalizedIntegral, so they share one cutoff and scale. Both tables
 * are built together on the first request for either and then kept, so the returned pointers stay
 * valid until program exit.
 */
#include "rive/renderer/gaussian_integral.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace rive::gpu {

namespace {
double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// F(x) in doubles: the cumulative Gaussian rescaled to [0, 1] over [-3, 3].
double normalizedIntegral(double x) {
  const double s = kGaussianTableSigmas;
  x = std::clamp(x, -s, s);
  const double lo = phi(-s), hi = phi(s);
  // Rescaling by the cut-off tails makes the ends exactly 0 and 1, which the blur weights rely on
  // for their sum.
  return std::clamp((phi(x) - lo) / (hi - lo), 0.0, 1.0);
}

// Bisection: F is monotone, and 60 halvings of [-3, 3] reach double precision.
double normalizedInverse(double y) {
  const double s = kGaussianTableSigmas;
  // The negated test also catches NaN.
  if (!(y > 0.0)) return -s;
  if (y >= 1.0) return s;
  double lo = -s, hi = s;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (normalizedIntegral(mid) < y ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

struct Tables {
  std::array<uint16_t, kGaussianTableSize> forward, inverse;
  Tables() {
    const int n = kGaussianTableSize - 1;
    for (int i = 0; i <= n; ++i) {
      const double x = 2.0 * kGaussianTableSigmas * i / n - kGaussianTableSigmas;
      forward[i] = floatToHalf(float(normalizedIntegral(x)));
      // Stores a position in [0, 1], not a deviation: an input of 0.5 gives x near 0 and so t near
      // 0.5. inverseGaussianIntegral returns x itself.
      const double t = (normalizedInverse(double(i) / n) + kGaussianTableSigmas) / (2.0 * kGaussianTableSigmas);
      inverse[i] = floatToHalf(float(std::clamp(t, 0.0, 1.0)));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}
}  // namespace

const uint16_t* gaussianIntegralTableF16() { return tables().forward.data(); }
const uint16_t* inverseGaussianIntegralTableF16() { return tables().inverse.data(); }

float gaussianIntegral(float x) {
  if (std::isnan(x)) return 0.5f;
  return float(normalizedIntegral(x));
}

float inverseGaussianIntegral(float y) {
  if (std::isnan(y)) return 0.0f;
  return float(normalizedInverse(y));
}

bool gaussianBlurKernel(float sigma, GaussianBlurKernel* kernel) {
  if (!std::isfinite(sigma)) return false;
  if (sigma <= 0.0f) {
    *kernel = GaussianBlurKernel{};
    return true;
  }
  // The smallest radius whose outermost texel reaches three deviations.
  const double s = sigma, reach = std::ceil(kGaussianTableSigmas * s - 0.5);
  // For sigma 2, reach is ceil(5.5) = 6, whose texel spans 5.5 to 6.5. Testing before the int
  // conversion keeps a huge sigma from overflowing it; on failure *kernel is untouched.
  if (reach > kMaxGaussianBlurRadius) return false;
  GaussianBlurKernel k;
  k.radius = std::max(0, int(reach));
  // Each weight is the area over one texel, stored for one side only. Neighbouring edges cancel,
  // so w0 + 2 * (w1 + ... + wr) is 1 up to rounding.
  for (int i = 0; i <= k.radius; ++i)
    k.weights[i] = float(normalizedIntegral((i + 0.5) / s) - normalizedIntegral((i - 0.5) / s));
  for (int i = k.radius + 1; i <= kMaxGaussianBlurRadius; ++i) k.weights[i] = 0.0f;
  *kernel = k;
  return true;
}

uint16_t floatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t absBits = bits & 0x7FFFFFFFu;
  if (absBits > 0x7F800000u) return uint16_t(sign | 0x7E00u);   // NaN
  if (absBits >= 0x477FF000u) return uint16_t(sign | 0x7C00u);  // rounds to infinity
  if (absBits < 0x38800000u) {
    // Subnormal half (or zero): scale into the 10-bit mantissa, rounding to
    // nearest even through the float adder.
    float a;
    std::memcpy(&a, &absBits, 4);
    const float scaled = a * 16777216.0f;  // 2^24: one unit per half subnormal step
    // May round up to 1024, which is 0x400, the smallest normal half, so no special case is
    // needed.
    const uint32_t m = uint32_t(std::nearbyint(scaled));
    return uint16_t(sign | m);
  }
  const uint32_t exp = (absBits >> 23) - 112;  // rebias 127 -> 15
  uint32_t mant = absBits & 0x7FFFFFu;
  uint32_t half = (exp << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1FFFu;
  // Ties go to even: 1 + 2^-11 stays 0x3C00, while 1 + 3 * 2^-11 goes from 0x3C01 to 0x3C02.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
  return uint16_t(sign | half);
}

float halfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1Fu;
  const uint32_t mant = h & 0x3FFu;
  float f;
  if (exp == 0) {
    f = std::ldexp(float(mant), -24);
    uint32_t b;
    std::memcpy(&b, &f, 4);
    // Setting the sign as a bit keeps negative zero.
    b |= sign;
    std::memcpy(&f, &b, 4);
    return f;
  }
  uint32_t bits = exp == 31 ? (sign | 0x7F800000u | (mant << 13)) : (sign | ((exp + 112) << 23) | (mant << 13));
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace rive::gpu
