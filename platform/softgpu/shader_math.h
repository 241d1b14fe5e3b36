// The shader's transcendental functions, computed the same on every x86-64
// machine. libm picks code paths by CPU at run time (glibc uses FMA where the
// CPU has it), so its results can differ between machines; a frame-exact
// renderer cannot allow that. These use fixed range reductions and polynomials
// in plain double arithmetic (no FMA, no libm), which leaves the float results
// within a hair of correctly rounded (under 0.501 ulp).
// Special values follow C's <math.h> (sin(inf) is NaN, pow(-8, 3) is -512,
// atan2(0, -1) is pi...).
//
// The wide forms run four lanes per AVX2 register (two per SSE2 register when
// the CPU has no AVX2) and give the scalar forms' bits, lane for lane.
#pragma once

#include <cstddef>

namespace softgpu::math {

float sin(float x);
float cos(float x);
float tan(float x);
float asin(float x);
float acos(float x);
float atan(float x);
float atan2(float y, float x);
float sinh(float x);
float cosh(float x);
float tanh(float x);
float asinh(float x);
float acosh(float x);
float atanh(float x);
float exp(float x);
float exp2(float x);
float log(float x);
float log2(float x);
float pow(float x, float y);

// out[i] = f(a[i]) (or f(a[i], b[i])) for i < n; out may be a or b.
using Unary = void (*)(const float* a, float* out, size_t n);
using Binary = void (*)(const float* a, const float* b, float* out, size_t n);

struct Wide {
  Unary sin, cos, tan, asin, acos, atan, exp, exp2, log, log2;
  Binary atan2, pow;
};

const Wide& wide();      // the widest form this CPU runs
const Wide& wideSse2();  // the baseline form, on every CPU
const Wide* wideAvx2();  // null when the CPU has no AVX2 (or no FMA, which every AVX2 CPU has)

}  // namespace softgpu::math
