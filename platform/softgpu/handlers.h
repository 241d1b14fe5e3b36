// Internal: instruction handlers. Each runs one instruction for all W lanes of
// a wave; arithmetic runs every lane (the caller restores inactive lanes when
// the mask is partial), memory writes and atomics check Exec::writes.
#pragma once

#include "exec.h"
#include "shader_math.h"

#include <glslang/SPIRV/GLSL.std.450.h>
#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace softgpu::h {

inline float asF(uint32_t u) { return std::bit_cast<float>(u); }
inline uint32_t asU(float f) { return std::bit_cast<uint32_t>(f); }

// ---- element-wise templates ------------------------------------------------

template <typename T, T (*F)(T)>
void un(Exec& x, const Instr& in) {
  T* d = reinterpret_cast<T*>(x.row(in.dst));
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i]); });
}

template <typename T, T (*F)(T, T)>
void bin(Exec& x, const Instr& in) {
  T* d = reinterpret_cast<T*>(x.row(in.dst));
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  const T* b = reinterpret_cast<const T*>(x.row(in.b));
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i], b[i]); });
}

template <typename T, T (*F)(T, T, T)>
void tri(Exec& x, const Instr& in) {
  T* d = reinterpret_cast<T*>(x.row(in.dst));
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  const T* b = reinterpret_cast<const T*>(x.row(in.b));
  const T* c = reinterpret_cast<const T*>(x.row(in.c));
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i], b[i], c[i]); });
}

// bin and cmp with a second operand that is one constant in every lane and
// row (in.d holds its bits): the constant in a register, one row fewer read.
template <typename T, T (*F)(T, T)>
void binConstant(Exec& x, const Instr& in) {
  T* d = reinterpret_cast<T*>(x.row(in.dst));
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  const T k = std::bit_cast<T>(in.d);
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i], k); });
}

// Comparisons and other ops whose result type differs from the operands'.
template <typename T, uint32_t (*F)(T, T)>
void cmp(Exec& x, const Instr& in) {
  uint32_t* d = x.row(in.dst);
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  const T* b = reinterpret_cast<const T*>(x.row(in.b));
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i], b[i]); });
}

template <typename T, uint32_t (*F)(T, T)>
void cmpConstant(Exec& x, const Instr& in) {
  uint32_t* d = x.row(in.dst);
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  const T k = std::bit_cast<T>(in.d);
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i], k); });
}

template <typename T, typename R, R (*F)(T)>
void conv(Exec& x, const Instr& in) {
  R* d = reinterpret_cast<R*>(x.row(in.dst));
  const T* a = reinterpret_cast<const T*>(x.row(in.a));
  forLanes(x, size_t(in.n) * x.W, [=](size_t i) { d[i] = F(a[i]); });
}

// The transcendentals with wide forms: every lane of the wave in one call,
// in AVX2 as x.avx2 says.
inline const math::Wide& wideOf(const Exec& x) { return x.avx2 ? math::wide() : math::wideSse2(); }
template <math::Unary math::Wide::*F>
void wideUn(Exec& x, const Instr& in) {
  (wideOf(x).*F)(x.frow(in.a), x.frow(in.dst), size_t(in.n) * x.W);
}
template <math::Binary math::Wide::*F>
void wideBin(Exec& x, const Instr& in) {
  (wideOf(x).*F)(x.frow(in.a), x.frow(in.b), x.frow(in.dst), size_t(in.n) * x.W);
}

// ---- scalar functions -----------------------------------------------------

inline float fadd(float a, float b) { return a + b; }
inline float fsub(float a, float b) { return a - b; }
inline float fmul(float a, float b) { return a * b; }
inline float fdiv(float a, float b) { return a / b; }
inline float frem(float a, float b) { return std::fmod(a, b); }
inline float fmodGlsl(float a, float b) { return a - b * std::floor(a / b); }
inline float fneg(float a) { return -a; }
inline uint32_t iadd(uint32_t a, uint32_t b) { return a + b; }
inline uint32_t isub(uint32_t a, uint32_t b) { return a - b; }
inline uint32_t imul(uint32_t a, uint32_t b) { return a * b; }
inline uint32_t ineg(uint32_t a) { return 0u - a; }
// Direct3D: unsigned division by zero gives all ones; signed overflow wraps.
inline uint32_t udiv(uint32_t a, uint32_t b) { return b ? a / b : 0xFFFFFFFFu; }
inline uint32_t umod(uint32_t a, uint32_t b) { return b ? a % b : 0xFFFFFFFFu; }
inline uint32_t sdiv(uint32_t a, uint32_t b) {
  int32_t x = int32_t(a), y = int32_t(b);
  if (y == 0) return 0xFFFFFFFFu;
  if (x == std::numeric_limits<int32_t>::min() && y == -1) return a;
  return uint32_t(x / y);
}
inline uint32_t srem(uint32_t a, uint32_t b) {
  int32_t x = int32_t(a), y = int32_t(b);
  if (y == 0) return 0xFFFFFFFFu;
  if (y == -1) return 0;
  return uint32_t(x % y);
}
inline uint32_t smod(uint32_t a, uint32_t b) {
  int32_t x = int32_t(a), y = int32_t(b);
  if (y == 0) return 0xFFFFFFFFu;
  if (y == -1) return 0;
  int32_t r = x % y;
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  return uint32_t(r);
}
inline uint32_t shl(uint32_t a, uint32_t b) { return a << (b & 31); }
inline uint32_t shr(uint32_t a, uint32_t b) { return a >> (b & 31); }
inline uint32_t sar(uint32_t a, uint32_t b) { return uint32_t(int32_t(a) >> (b & 31)); }
inline uint32_t bor(uint32_t a, uint32_t b) { return a | b; }
inline uint32_t band(uint32_t a, uint32_t b) { return a & b; }
inline uint32_t bxor(uint32_t a, uint32_t b) { return a ^ b; }
inline uint32_t bnot(uint32_t a) { return ~a; }
inline uint32_t lnot(uint32_t a) { return a ? 0u : 1u; }
inline uint32_t lor(uint32_t a, uint32_t b) { return (a | b) ? 1u : 0u; }
inline uint32_t land(uint32_t a, uint32_t b) { return (a && b) ? 1u : 0u; }
inline uint32_t lxor(uint32_t a, uint32_t b) { return (!a != !b) ? 1u : 0u; }
inline uint32_t leq(uint32_t a, uint32_t b) { return (!a == !b) ? 1u : 0u; }
inline uint32_t bitcount(uint32_t a) { return uint32_t(std::popcount(a)); }
inline uint32_t bitrev(uint32_t a) {
  a = ((a >> 1) & 0x55555555u) | ((a & 0x55555555u) << 1);
  a = ((a >> 2) & 0x33333333u) | ((a & 0x33333333u) << 2);
  a = ((a >> 4) & 0x0F0F0F0Fu) | ((a & 0x0F0F0F0Fu) << 4);
  a = ((a >> 8) & 0x00FF00FFu) | ((a & 0x00FF00FFu) << 8);
  return (a >> 16) | (a << 16);
}

inline uint32_t ieq(uint32_t a, uint32_t b) { return a == b; }
inline uint32_t ine(uint32_t a, uint32_t b) { return a != b; }
inline uint32_t ugt(uint32_t a, uint32_t b) { return a > b; }
inline uint32_t uge(uint32_t a, uint32_t b) { return a >= b; }
inline uint32_t ult(uint32_t a, uint32_t b) { return a < b; }
inline uint32_t ule(uint32_t a, uint32_t b) { return a <= b; }
inline uint32_t sgt(uint32_t a, uint32_t b) { return int32_t(a) > int32_t(b); }
inline uint32_t sge(uint32_t a, uint32_t b) { return int32_t(a) >= int32_t(b); }
inline uint32_t slt(uint32_t a, uint32_t b) { return int32_t(a) < int32_t(b); }
inline uint32_t sle(uint32_t a, uint32_t b) { return int32_t(a) <= int32_t(b); }
inline uint32_t foeq(float a, float b) { return a == b; }
inline uint32_t fone(float a, float b) { return a < b || a > b; }
inline uint32_t folt(float a, float b) { return a < b; }
inline uint32_t fogt(float a, float b) { return a > b; }
inline uint32_t fole(float a, float b) { return a <= b; }
inline uint32_t foge(float a, float b) { return a >= b; }
inline uint32_t fueq(float a, float b) { return !(a < b || a > b); }
inline uint32_t fune(float a, float b) { return !(a == b); }
inline uint32_t fult(float a, float b) { return !(a >= b); }
inline uint32_t fugt(float a, float b) { return !(a <= b); }
inline uint32_t fule(float a, float b) { return !(a > b); }
inline uint32_t fuge(float a, float b) { return !(a < b); }
inline uint32_t isnan(float a) { return a != a; }
inline uint32_t isinf(float a) { return std::fabs(a) == std::numeric_limits<float>::infinity(); }

// Direct3D float -> integer conversions: NaN gives 0, out-of-range clamps.
inline int32_t ftoi(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(f);
}
inline uint32_t ftou(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 4294967296.0f) return 0xFFFFFFFFu;
  return uint32_t(f);
}
inline float itof(int32_t i) { return float(i); }
inline float utof(uint32_t u) { return float(u); }
inline uint32_t ident(uint32_t a) { return a; }
inline float quantize16(float f) { return halfToFloat(floatToHalf(f)); }

// GLSL.std.450 scalars. Min and max follow Direct3D: a NaN operand yields the other.
inline float roundEven(float a) { return std::nearbyint(a); }
inline float roundAway(float a) { return std::round(a); }
// floor, ceil and trunc pass a NaN on as it is, as the C library does; the
// AVX2 rounding instruction the fast path compiles to would quiet a signalling one.
inline float trunc_(float a) { return a != a ? a : std::trunc(a); }
inline float fabs_(float a) { return std::fabs(a); }
inline float fsign(float a) { return a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f; }
inline uint32_t sabs(uint32_t a) { return int32_t(a) < 0 ? 0u - a : a; }
inline uint32_t ssign(uint32_t a) { return int32_t(a) > 0 ? 1u : int32_t(a) < 0 ? 0xFFFFFFFFu : 0u; }
inline float floor_(float a) { return a != a ? a : std::floor(a); }
inline float ceil_(float a) { return a != a ? a : std::ceil(a); }
inline float fract(float a) { return a - std::floor(a); }
inline float radians(float a) { return a * 0.01745329251994329577f; }
inline float degrees(float a) { return a * 57.2957795130823208768f; }
inline float sinh_(float a) { return math::sinh(a); }
inline float cosh_(float a) { return math::cosh(a); }
inline float tanh_(float a) { return math::tanh(a); }
inline float asinh_(float a) { return math::asinh(a); }
inline float acosh_(float a) { return math::acosh(a); }
inline float atanh_(float a) { return math::atanh(a); }
inline float sqrt_(float a) { return std::sqrt(a); }
inline float rsqrt(float a) { return 1.0f / std::sqrt(a); }
// fmin and fmax as the C library computes them here (SSE minss/maxss: an equal
// pair gives b, so min(+0, -0) is -0), inline so that a wave's lanes run in
// one loop without a call each. A NaN operand gives the other; two NaNs, or a
// signalling one, give the first NaN quietened, as the library's a + b does.
// Branch-free, in masks of all ones or zero, so that the lanes' loops
// vectorise (nested conditionals left clamp's loop scalar).
inline uint32_t maskOf(bool b) { return 0u - uint32_t(b); }
inline uint32_t pick(uint32_t mask, uint32_t yes, uint32_t no) { return (yes & mask) | (no & ~mask); }
inline bool isNanBits(uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }
inline float minMaxOfNan(float m, uint32_t ua, uint32_t ub) {
  const uint32_t an = maskOf(isNanBits(ua)), bn = maskOf(isNanBits(ub));
  const uint32_t qa = ua | 0x00400000u, qb = ub | 0x00400000u;
  const uint32_t aQuiet = maskOf(ua == qa), bQuiet = maskOf(ub == qb);
  const uint32_t ofNan = pick(an, pick(aQuiet & ~bn, ub, qa), pick(bQuiet, ua, qb));
  return asF(pick(an | bn, ofNan, asU(m)));
}
inline float fmin_(float a, float b) { return minMaxOfNan(a < b ? a : b, asU(a), asU(b)); }
inline float fmax_(float a, float b) { return minMaxOfNan(a > b ? a : b, asU(a), asU(b)); }
inline uint32_t umin(uint32_t a, uint32_t b) { return std::min(a, b); }
inline uint32_t umax(uint32_t a, uint32_t b) { return std::max(a, b); }
inline uint32_t smin(uint32_t a, uint32_t b) { return uint32_t(std::min(int32_t(a), int32_t(b))); }
inline uint32_t smax(uint32_t a, uint32_t b) { return uint32_t(std::max(int32_t(a), int32_t(b))); }
inline float fclamp(float v, float lo, float hi) { return fmin_(fmax_(v, lo), hi); }
inline uint32_t uclamp(uint32_t v, uint32_t lo, uint32_t hi) { return std::min(std::max(v, lo), hi); }
inline uint32_t sclamp(uint32_t v, uint32_t lo, uint32_t hi) {
  return uint32_t(std::min(std::max(int32_t(v), int32_t(lo)), int32_t(hi)));
}
inline float fmix(float a, float b, float t) { return a + (b - a) * t; }
inline float step(float edge, float v) { return v < edge ? 0.0f : 1.0f; }
inline float smoothstep(float e0, float e1, float v) {
  float t = fclamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// A NaN operand gives the first NaN of a, b, c quietened (what the library's
// FMA instruction gives for fma(b, a, c), as this has always been called), on
// every path; otherwise the one correctly rounded result.
inline bool fmaTakesNan(float a, float b, float c) {
  return isNanBits(asU(a)) || isNanBits(asU(b)) || isNanBits(asU(c));
}
inline float fmaNan(float a, float b, float c) {
  const uint32_t first = isNanBits(asU(a)) ? asU(a) : isNanBits(asU(b)) ? asU(b) : asU(c);
  return asF(first | 0x00400000u);
}
inline float fma_(float a, float b, float c) { return fmaTakesNan(a, b, c) ? fmaNan(a, b, c) : std::fma(a, b, c); }
inline uint32_t findLsb(uint32_t a) { return a ? uint32_t(std::countr_zero(a)) : 0xFFFFFFFFu; }
inline uint32_t findUMsb(uint32_t a) { return a ? 31u - uint32_t(std::countl_zero(a)) : 0xFFFFFFFFu; }
inline uint32_t findSMsb(uint32_t a) { return findUMsb(int32_t(a) < 0 ? ~a : a); }

// The fused multiply-add in the FMA instruction where the CPU has it, instead
// of a library call per lane; a lane with a NaN operand takes fma_'s NaN.
__attribute__((target("avx2,fma"))) inline void fmaRowsFma(float* d, const float* a, const float* b, const float* c,
                                                           size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 va = _mm256_loadu_ps(a + i), vb = _mm256_loadu_ps(b + i), vc = _mm256_loadu_ps(c + i);
    const __m256 nan = _mm256_or_ps(_mm256_cmp_ps(va, vb, _CMP_UNORD_Q), _mm256_cmp_ps(vc, vc, _CMP_UNORD_Q));
    _mm256_storeu_ps(d + i, _mm256_fmadd_ps(va, vb, vc));
    if (const int lanes = _mm256_movemask_ps(nan))
      for (int l = 0; l < 8; ++l)
        if (lanes & (1 << l)) d[i + l] = fmaNan(a[i + l], b[i + l], c[i + l]);
  }
  for (; i < n; ++i) d[i] = fma_(a[i], b[i], c[i]);
}

template <>
inline void tri<float, fma_>(Exec& x, const Instr& in) {
  float* d = x.frow(in.dst);
  const float *a = x.frow(in.a), *b = x.frow(in.b), *c = x.frow(in.c);
  const size_t n = size_t(in.n) * x.W;
  if (x.avx2 && cpuHasFma()) {
    fmaRowsFma(d, a, b, c, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) d[i] = fma_(a[i], b[i], c[i]);
}

}  // namespace softgpu::h
