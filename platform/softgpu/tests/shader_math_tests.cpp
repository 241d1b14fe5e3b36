// The shader's own transcendentals: accuracy against long double libm over
// sweeps of every exponent, C's special values, and the wide forms giving the
// scalar forms' bits.
#include <gtest/gtest.h>

#include "shader_math.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace softgpu::math {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each result is within this many units in the last place of the exact value:
// correctly rounded but for results within a hair of half-way between floats.
constexpr double kMaxUlps = 0.501;

double ulpsFrom(float ours, long double exact) {
  const float rounded = float(exact);
  if (std::isnan(exact)) return std::isnan(ours) ? 0 : 1e9;
  if (std::isinf(rounded) || rounded == 0) {
    // Overflow and underflow: the same rounding as the exact value's.
    if (ours == rounded && std::signbit(ours) == std::signbit(rounded)) return 0;
    if (std::isinf(rounded) || std::isinf(ours)) return 1e9;
  }
  const int e = std::max(std::ilogb(double(exact)), -126);
  return double(std::fabs((long double)ours - exact) / std::ldexp(1.0L, e - 23));
}

// Floats spread evenly over their bit patterns between lo and hi (both signs
// when `bothSigns`): every exponent gets its share.
std::vector<float> sweep(float lo, float hi, uint32_t count, bool bothSigns) {
  std::vector<float> v;
  const uint32_t a = std::bit_cast<uint32_t>(lo), b = std::bit_cast<uint32_t>(hi);
  const uint32_t stride = std::max(1u, (b - a) / count);
  for (uint32_t u = a; u <= b && u >= a; u += stride) {
    const float f = std::bit_cast<float>(u);
    v.push_back(f);
    if (bothSigns) v.push_back(-f);
  }
  return v;
}

// Edge values every unary sweep includes.
const float kEdges[] = {0.0f,         -0.0f,        FLT_TRUE_MIN, -FLT_TRUE_MIN,  1e-40f,       FLT_MIN,
                        1.0f,         -1.0f,        0.5f,         3.14159265f,    -3.14159265f, 1.57079633f,
                        -1.57079633f, 0.785398163f, 1e6f,         1048576.0f,     1048575.9f,   -1048576.0f,
                        1e10f,        -1e10f,       1.5e38f,      FLT_MAX,        -FLT_MAX,     88.7f,
                        -103.9f,      127.9f,       -149.5f,      0x1.fffffep-1f, 0x1.000002p0f};

struct UnaryCase {
  const char* name;
  float (*ours)(float);
  long double (*exact)(long double);
  float lo, hi;  // the sweep's magnitudes
  bool bothSigns;
};

const UnaryCase kUnary[] = {
    {"sin", sin, sinl, 0, FLT_MAX, true},
    {"cos", cos, cosl, 0, FLT_MAX, true},
    {"tan", tan, tanl, 0, FLT_MAX, true},
    {"asin", asin, asinl, 0, 1, true},
    {"acos", acos, acosl, 0, 1, true},
    {"atan", atan, atanl, 0, FLT_MAX, true},
    {"sinh", sinh, sinhl, 0, 100, true},
    {"cosh", cosh, coshl, 0, 100, true},
    {"tanh", tanh, tanhl, 0, 100, true},
    {"asinh", asinh, asinhl, 0, FLT_MAX, true},
    {"acosh", acosh, acoshl, 1, FLT_MAX, false},
    {"atanh", atanh, atanhl, 0, 1, true},
    {"exp", exp, expl, 0, 110, true},
    {"exp2", exp2, exp2l, 0, 160, true},
    {"log", log, logl, 0, FLT_MAX, false},
    {"log2", log2, log2l, 0, FLT_MAX, false},
};

TEST(ShaderMath, UnaryFunctionsAreWithinHalfAnUlpOverEveryExponent) {
  for (const UnaryCase& c : kUnary) {
    std::vector<float> xs = sweep(c.lo, c.hi, 150000, c.bothSigns);
    // Densely where shaders live: a linear sweep of [-10, 10] within the domain.
    for (int i = -100000; i <= 100000; ++i) {
      const float x = float(i) * 1e-4f;
      if (std::fabs(x) >= c.lo && std::fabs(x) <= c.hi && (c.bothSigns || x >= 0)) xs.push_back(x);
    }
    xs.insert(xs.end(), std::begin(kEdges), std::end(kEdges));
    double worst = 0;
    float worstAt = 0;
    size_t rounded = 0;
    for (float x : xs) {
      const long double exact = c.exact(x);
      const float ours = c.ours(x);
      const double ulps = ulpsFrom(ours, exact);
      if (ulps > worst) worst = ulps, worstAt = x;
      rounded += ours == float(exact) || (std::isnan(ours) && std::isnan(exact));
    }
    EXPECT_LE(worst, kMaxUlps) << c.name << " at " << worstAt << " (" << std::hexfloat << worstAt << ")";
    // Correctly rounded in all but a handful.
    EXPECT_GE(double(rounded), 0.9999 * double(xs.size())) << c.name;
  }
}

TEST(ShaderMath, BinaryFunctionsAreWithinHalfAnUlp) {
  std::vector<float> values = sweep(0, FLT_MAX, 400, true);
  for (float v : {0.5f, 1.0f, 2.0f, 3.0f, 10.0f, 2.4f, 1.0f / 2.4f, 0.1f, 1e-3f, 1e3f}) values.push_back(v);
  double worstPow = 0, worstAtan2 = 0;
  for (float x : values) {
    for (float y : values) {
      worstAtan2 = std::max(worstAtan2, ulpsFrom(atan2(y, x), atan2l(y, x)));
      if (x > 0 || y == std::nearbyint(y)) worstPow = std::max(worstPow, ulpsFrom(pow(x, y), powl(x, y)));
    }
  }
  // Bases near one with large exponents, where the error of log2 x is multiplied by y.
  for (float x : sweep(0.5f, 2.0f, 2000, false))
    for (float y : {-150.0f, -37.5f, 1e3f, 57.3f, 127.0f, 0.37f})
      worstPow = std::max(worstPow, ulpsFrom(pow(x, y), powl(x, y)));
  EXPECT_LE(worstPow, kMaxUlps);
  EXPECT_LE(worstAtan2, kMaxUlps);
}

bool same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b); }

TEST(ShaderMath, SpecialValuesFollowC) {
  struct Case {
    const char* what;
    float got, want;
  };
  const float pi = 3.14159265358979f;
  const Case cases[] = {
      {"sin(-0)", sin(-0.0f), -0.0f},
      {"sin(inf)", sin(kInf), kNaN},
      {"cos(nan)", cos(kNaN), kNaN},
      {"cos(-0)", cos(-0.0f), 1.0f},
      {"tan(-inf)", tan(-kInf), kNaN},
      {"asin(-0)", asin(-0.0f), -0.0f},
      {"asin(1.5)", asin(1.5f), kNaN},
      {"acos(1)", acos(1.0f), 0.0f},
      {"acos(-1)", acos(-1.0f), pi},
      {"atan(-inf)", atan(-kInf), -pi / 2},
      {"exp(-inf)", exp(-kInf), 0.0f},
      {"exp(inf)", exp(kInf), kInf},
      {"exp(89)", exp(89.0f), kInf},
      {"exp(0)", exp(0.0f), 1.0f},
      {"exp2(10)", exp2(10.0f), 1024.0f},
      {"exp2(-149)", exp2(-149.0f), FLT_TRUE_MIN},
      {"exp2(-151)", exp2(-151.0f), 0.0f},
      {"log(0)", log(0.0f), -kInf},
      {"log(-0)", log(-0.0f), -kInf},
      {"log(-1)", log(-1.0f), kNaN},
      {"log(inf)", log(kInf), kInf},
      {"log(1)", log(1.0f), 0.0f},
      {"log2(8)", log2(8.0f), 3.0f},
      {"log2(denormal)", log2(FLT_TRUE_MIN), -149.0f},
      {"sinh(-inf)", sinh(-kInf), -kInf},
      {"cosh(-inf)", cosh(-kInf), kInf},
      {"tanh(-inf)", tanh(-kInf), -1.0f},
      {"tanh(-0)", tanh(-0.0f), -0.0f},
      {"asinh(-inf)", asinh(-kInf), -kInf},
      {"acosh(0.5)", acosh(0.5f), kNaN},
      {"atanh(-1)", atanh(-1.0f), -kInf},
      {"atanh(2)", atanh(2.0f), kNaN},
      {"pow(nan, 0)", pow(kNaN, 0.0f), 1.0f},
      {"pow(1, nan)", pow(1.0f, kNaN), 1.0f},
      {"pow(nan, 1)", pow(kNaN, 1.0f), kNaN},
      {"pow(-8, 3)", pow(-8.0f, 3.0f), -512.0f},
      {"pow(-8, 2)", pow(-8.0f, 2.0f), 64.0f},
      {"pow(-8, 1/3)", pow(-8.0f, 1.0f / 3), kNaN},
      {"pow(-0, -3)", pow(-0.0f, -3.0f), -kInf},
      {"pow(-0, -2)", pow(-0.0f, -2.0f), kInf},
      {"pow(-0, 3)", pow(-0.0f, 3.0f), -0.0f},
      {"pow(0, 0.5)", pow(0.0f, 0.5f), 0.0f},
      {"pow(-1, inf)", pow(-1.0f, kInf), 1.0f},
      {"pow(0.5, -inf)", pow(0.5f, -kInf), kInf},
      {"pow(2, -inf)", pow(2.0f, -kInf), 0.0f},
      {"pow(-inf, -3)", pow(-kInf, -3.0f), -0.0f},
      {"pow(-inf, 3)", pow(-kInf, 3.0f), -kInf},
      {"pow(-inf, 2)", pow(-kInf, 2.0f), kInf},
      {"pow(inf, -1)", pow(kInf, -1.0f), 0.0f},
      {"pow(2, 10)", pow(2.0f, 10.0f), 1024.0f},
      {"pow(10, 3)", pow(10.0f, 3.0f), 1000.0f},
      {"pow(2, 200)", pow(2.0f, 200.0f), kInf},
      {"pow(-3, 2^25)", pow(-3.0f, 33554432.0f), kInf},
      {"atan2(0, -0)", atan2(0.0f, -0.0f), pi},
      {"atan2(-0, -0)", atan2(-0.0f, -0.0f), -pi},
      {"atan2(-0, 0)", atan2(-0.0f, 0.0f), -0.0f},
      {"atan2(1, -0)", atan2(1.0f, -0.0f), pi / 2},
      {"atan2(-1, 0)", atan2(-1.0f, 0.0f), -pi / 2},
      {"atan2(0, -1)", atan2(0.0f, -1.0f), pi},
      {"atan2(inf, inf)", atan2(kInf, kInf), pi / 4},
      {"atan2(-inf, -inf)", atan2(-kInf, -kInf), -3 * pi / 4},
      {"atan2(inf, 1)", atan2(kInf, 1.0f), pi / 2},
      {"atan2(1, -inf)", atan2(1.0f, -kInf), pi},
      {"atan2(-1, inf)", atan2(-1.0f, kInf), -0.0f},
      {"atan2(nan, 1)", atan2(kNaN, 1.0f), kNaN},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(c.got, c.want)) << c.what << ": " << c.got << ", not " << c.want;
}

// Every bit pattern kind: random bits, the edges, and values near the wide
// forms' range limits, so that both their SIMD lanes and their scalar hand-offs run.
std::vector<float> mixedInputs() {
  std::vector<float> v(std::begin(kEdges), std::end(kEdges));
  for (float f : {kInf, -kInf, kNaN, -kNaN, 1048576.5f, 99.9f, 100.0f, -150.0f, -149.9f, 199.9f, 200.0f, -200.0f})
    v.push_back(f);
  uint32_t seed = 12345;
  for (int i = 0; i < 40000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t bits = seed;
    // Half of them random bits, half ordinary values in [-64, 64).
    v.push_back(i % 2 ? std::bit_cast<float>(bits) : float(int32_t(bits)) * 0x1p-25f);
  }
  v.push_back(std::bit_cast<float>(0x7FC01234u));  // a NaN with a payload
  return v;
}

TEST(ShaderMath, WideFormsGiveTheScalarBits) {
  struct Unary1 {
    const char* name;
    Unary Wide::*wide;
    float (*scalar)(float);
  };
  const Unary1 unaries[] = {{"sin", &Wide::sin, sin},    {"cos", &Wide::cos, cos},    {"tan", &Wide::tan, tan},
                            {"asin", &Wide::asin, asin}, {"acos", &Wide::acos, acos}, {"atan", &Wide::atan, atan},
                            {"exp", &Wide::exp, exp},    {"exp2", &Wide::exp2, exp2}, {"log", &Wide::log, log},
                            {"log2", &Wide::log2, log2}};
  struct Binary1 {
    const char* name;
    Binary Wide::*wide;
    float (*scalar)(float, float);
  };
  const Binary1 binaries[] = {{"atan2", &Wide::atan2, atan2}, {"pow", &Wide::pow, pow}};

  const std::vector<float> a = mixedInputs();
  std::vector<float> b(a.rbegin(), a.rend());
  std::vector<const Wide*> forms = {&wideSse2()};
  if (wideAvx2()) forms.push_back(wideAvx2());
  forms.push_back(&wide());
  for (const Wide* form : forms) {
    // Not a multiple of eight: the last five lanes take the scalar tail.
    const size_t n = a.size() / 8 * 8 - 3;
    std::vector<float> out(n);
    for (const Unary1& f : unaries) {
      (form->*f.wide)(a.data(), out.data(), n);
      size_t differ = 0;
      for (size_t i = 0; i < n; ++i)
        differ += std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(f.scalar(a[i]));
      EXPECT_EQ(differ, 0u) << f.name << (form == wideAvx2() ? " (AVX2)" : " (SSE2)");
      // In place.
      std::vector<float> io(a.begin(), a.begin() + n);
      (form->*f.wide)(io.data(), io.data(), n);
      EXPECT_EQ(0, std::memcmp(io.data(), out.data(), n * 4)) << f.name << " in place";
    }
    for (const Binary1& f : binaries) {
      (form->*f.wide)(a.data(), b.data(), out.data(), n);
      size_t differ = 0;
      for (size_t i = 0; i < n; ++i)
        differ += std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(f.scalar(a[i], b[i]));
      EXPECT_EQ(differ, 0u) << f.name << (form == wideAvx2() ? " (AVX2)" : " (SSE2)");
    }
  }
}

// The wide sin and cos take a shorter path than the scalar forms and keep
// the lanes it cannot be sure of for the scalar form. These inputs are ones
// where the short path's double rounds to another float than the scalar
// form's does (found by searching every float below 2^20), so a wide form
// that kept them would differ here; their neighbours and tiny, zero and large
// inputs go with them. (A tool, softgpu_math_every_float, compares every float.)
TEST(ShaderMath, WideSinAndCosGiveTheScalarBitsWhereTheirShortPathIsUnsure) {
  const uint32_t hardSin[] = {0x3eb00d62, 0x3f357550, 0x3f434989, 0x3f50cd91, 0x3fb0c677, 0x3fc5d3a6, 0x3fe24c0b,
                              0x400005f4, 0x409ce706, 0x40e70813, 0x40eeb951, 0x413dff73, 0x3f91df5b, 0x3fadffc7};
  const uint32_t hardCos[] = {0x39800001, 0x39800004, 0x39ddb3da, 0x39ddb3e3, 0x4044b042, 0x40a49d53,
                              0x41176a9e, 0x4179e3a4, 0x4200917a, 0x42578e56, 0x42a9fee4, 0x431c8c0e,
                              0x437a9408, 0x43e3f086, 0x444e8d38, 0x45062386};
  auto around = [](const uint32_t* hard, size_t count) {
    std::vector<float> v;
    for (size_t i = 0; i < count; ++i)
      for (uint32_t sign : {0u, 0x80000000u})
        for (int d = -3; d <= 3; ++d) v.push_back(std::bit_cast<float>((hard[i] + uint32_t(d)) | sign));
    for (float f : {0.0f, -0.0f, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, -FLT_MIN, 0x1p-127f, 1048575.9f, -1048575.9f,
                    1048576.0f, kInf, kNaN})
      v.push_back(f);
    return v;
  };
  struct Case {
    const char* name;
    Unary Wide::*wide;
    float (*scalar)(float);
    std::vector<float> inputs;
  };
  const Case cases[] = {{"sin", &Wide::sin, sin, around(hardSin, std::size(hardSin))},
                        {"cos", &Wide::cos, cos, around(hardCos, std::size(hardCos))}};
  std::vector<const Wide*> forms = {&wideSse2()};
  if (wideAvx2()) forms.push_back(wideAvx2());
  for (const Wide* form : forms) {
    for (const Case& c : cases) {
      std::vector<float> out(c.inputs.size());
      (form->*c.wide)(c.inputs.data(), out.data(), out.size());
      for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(c.scalar(c.inputs[i])))
            << c.name << (form == wideAvx2() ? " (AVX2)" : " (SSE2)") << " at " << std::hexfloat << c.inputs[i];
    }
  }
}

}  // namespace
}  // namespace softgpu::math
