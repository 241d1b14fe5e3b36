// WebAssembly's numeric semantics where C++ differs: NaN-aware min and max,
// sign operations on the bits, checked and saturating truncation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace ulvo::wasm::num {

template <typename F>
using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;

template <typename F>
inline Bits<F> bitsOf(F f) {
  Bits<F> b;
  std::memcpy(&b, &f, sizeof f);
  return b;
}
template <typename F>
inline F fromBits(Bits<F> b) {
  F f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
template <typename F>
constexpr Bits<F> signBit() {
  return Bits<F>(1) << (sizeof(F) * 8 - 1);
}

template <typename F>
inline F fabs_(F a) {
  return fromBits<F>(bitsOf(a) & ~signBit<F>());
}
template <typename F>
inline F fneg(F a) {
  return fromBits<F>(bitsOf(a) ^ signBit<F>());
}
template <typename F>
inline F fcopysign(F a, F b) {
  return fromBits<F>((bitsOf(a) & ~signBit<F>()) | (bitsOf(b) & signBit<F>()));
}
template <typename F>
inline F fmin_(F a, F b) {
  if (a != a || b != b) return a + b;  // a quiet NaN
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <typename F>
inline F fmax_(F a, F b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
// Rounding and square root of a NaN give a quiet NaN.
template <typename F>
inline F quiet(F a, F r) {
  return a != a ? a + a : r;
}
// Adding and taking away 2^52 (2^23 for f32) rounds to an integer, ties to
// even, in the default rounding mode, without a library call; larger
// magnitudes are integers already. The sign is put back for -0.
template <typename F>
inline F fnearest(F a) {
  constexpr F big = sizeof(F) == 4 ? F(8388608.0f) : F(4503599627370496.0);
  F m = fabs_(a);
  if (!(m < big)) return a;
  return fcopysign((m + big) - big, a);
}
// The instruction itself: it quiets a NaN and needs no errno path.
template <typename F>
inline F fsqrt(F a) {
#if defined(__x86_64__)
  if constexpr (sizeof(F) == 4)
    asm("sqrtss %0, %0" : "+x"(a));
  else
    asm("sqrtsd %0, %0" : "+x"(a));
  return a;
#else
  return quiet(a, std::sqrt(a));
#endif
}

// Truncation: 0 on success, else the trap text.
template <typename I, typename F>
inline const char* truncChecked(F f, I& out) {
  if (f != f) return "invalid conversion to integer";
  constexpr bool s = std::is_signed_v<I>;
  constexpr int bits = sizeof(I) * 8;
  // The range ends are powers of two, exact in every float type.
  const F hi = s ? std::ldexp(F(1), bits - 1) : std::ldexp(F(1), bits);
  const F lo = s ? -std::ldexp(F(1), bits - 1) : F(0);
  bool ok = s ? (f >= lo && f < hi) : (f > F(-1) && f < hi);
  if (s && !ok) {
    // Values in (lo - 1, lo) truncate to lo.
    if (f > lo - F(1) && f < lo) ok = true;
  }
  if (!ok) return "integer overflow";
  out = I(f);
  return nullptr;
}
template <typename I, typename F>
inline I truncSat(F f) {
  if (f != f) return 0;
  constexpr bool s = std::is_signed_v<I>;
  constexpr int bits = sizeof(I) * 8;
  const F hi = s ? std::ldexp(F(1), bits - 1) : std::ldexp(F(1), bits);
  if (f >= hi) return std::numeric_limits<I>::max();
  if (s ? f <= -hi : f <= F(-1)) return std::numeric_limits<I>::min();
  return I(f);
}

template <typename T>
inline T rotl(T v, T n) {
  constexpr T bits = sizeof(T) * 8;
  n &= bits - 1;
  return n ? T((v << n) | (v >> (bits - n))) : v;
}
template <typename T>
inline T rotr(T v, T n) {
  constexpr T bits = sizeof(T) * 8;
  n &= bits - 1;
  return n ? T((v >> n) | (v << (bits - n))) : v;
}

}  // namespace ulvo::wasm::num
