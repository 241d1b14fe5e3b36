// Every function is a "core" written once over a lane type D (double, or two
// or four doubles in a GCC vector: one SSE2 or AVX register) for the arguments
// it handles in one straight path, plus a scalar "special" path for the rest
// (NaN, infinities, huge arguments, domain edges). A scalar call runs the core
// on one double; a wide call runs it on a register of them, then sends the
// lanes outside the core's range to the scalar form, so both give the same
// bits: the core is the same sequence of IEEE operations on each lane. The
// library is built with -ffp-contract=off, so a * b + c is never fused behind
// our back (GCC's C++ modes would fuse it in any function whose target has
// FMA); only the wide short paths of sin and cos fuse, by hand, and they keep
// the core's floats (see HalfPeriodTrig). Lane types pass only between
// always-inlined helpers: a call that is not inlined passes a V4 in registers
// from an AVX function and reads it from memory in one without AVX.
#include "shader_math.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace softgpu::math {
namespace {

#define LANE [[gnu::always_inline]] inline

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using I2 = int64_t __attribute__((vector_size(16)));
using I4 = int64_t __attribute__((vector_size(32)));
using U2 = uint64_t __attribute__((vector_size(16)));
using U4 = uint64_t __attribute__((vector_size(32)));
using F2 = float __attribute__((vector_size(8)));
using F4 = float __attribute__((vector_size(16)));

template <class D>
struct LanesOf;
// A lane's bits as an unsigned integer (sums wrap, as two's complement
// integers stored in them need).
template <>
struct LanesOf<double> {
  using I = uint64_t;
};
template <>
struct LanesOf<V2> {
  using I = U2;
  using F = F2;
};
template <>
struct LanesOf<V4> {
  using I = U4;
  using F = F4;
};
template <class D>
using Int = typename LanesOf<D>::I;

template <class D>
LANE D splat(double v) {
  D d;
  if constexpr (sizeof(D) == sizeof(double))
    d = v;
  else
    for (size_t i = 0; i < sizeof(D) / sizeof(double); ++i) d[i] = v;
  return d;
}
template <class D>
LANE Int<D> splatInt(int64_t v) {
  Int<D> d;
  if constexpr (sizeof(D) == sizeof(double))
    d = v;
  else
    for (size_t i = 0; i < sizeof(D) / sizeof(double); ++i) d[i] = v;
  return d;
}
// Vector casts between vectors of one size keep the bits.
template <class D>
LANE Int<D> bitsOf(D x) {
  if constexpr (sizeof(D) == sizeof(double))
    return std::bit_cast<uint64_t>(x);
  else
    return (Int<D>)x;
}
template <class I>
LANE auto fromBits(I x) {
  if constexpr (sizeof(I) == sizeof(double))
    return std::bit_cast<double>(x);
  else if constexpr (sizeof(I) == sizeof(V2))
    return (V2)x;
  else
    return (V4)x;
}

// Lane masks are all ones or all zeros per lane; a scalar comparison's bool
// becomes one, and choices are bitwise, as SIMD makes them.
LANE uint64_t maskOf(bool b) { return -uint64_t(b); }
LANE U2 maskOf(I2 m) { return (U2)m; }
LANE U4 maskOf(I4 m) { return (U4)m; }
template <class D>
LANE D select(Int<D> m, D a, D b) {
  return fromBits((bitsOf(a) & m) | (bitsOf(b) & ~m));
}
template <class I>
LANE I selectInt(I m, I a, I b) {
  return (a & m) | (b & ~m);
}
// All ones where bit `bit` of q is set.
template <class I>
LANE I bitMask(I q, int bit) {
  return maskOf((q & (int64_t(1) << bit)) != 0);
}

template <class D>
LANE D absOf(D x) {
  return fromBits(bitsOf(x) & splatInt<D>(INT64_MAX));
}
template <class D>
LANE D withSignOf(D magnitude, D sign) {
  return fromBits(bitsOf(magnitude) | (bitsOf(sign) & splatInt<D>(INT64_MIN)));
}
template <class D>
LANE Int<D> signMask(D x) {
  return Int<D>{} - (bitsOf(x) >> 63);
}
LANE double sqrtOf(double x) { return __builtin_sqrt(x); }  // IEEE sqrtsd (the build has no errno for math)
LANE V2 sqrtOf(V2 x) { return _mm_sqrt_pd(x); }
LANE V4 sqrtOf(V4 x) {  // the AVX form's callers are not AVX functions until inlined
  for (int i = 0; i < 4; ++i) x[i] = __builtin_sqrt(x[i]);
  return x;
}

template <class D, size_t N>
LANE D horner(D z, const double (&c)[N]) {
  D p = splat<D>(c[N - 1]);
  for (size_t i = N - 1; i-- > 0;) p = p * z + c[i];
  return p;
}

// Adding then subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer,
// and the sum's low mantissa bits hold that integer in two's complement.
constexpr double kRound = 0x1.8p52;
template <class D>
LANE Int<D> integerOf(D roundedPlusKRound) {
  return bitsOf(roundedPlusKRound) - splatInt<D>(std::bit_cast<int64_t>(kRound));  // wraps below zero
}
template <class D>
LANE D toDouble(Int<D> k) {
  return fromBits(k + splatInt<D>(std::bit_cast<int64_t>(kRound))) - kRound;
}
template <class D>
LANE D powerOfTwo(Int<D> k) {  // 2^k for -1022 <= k <= 1023
  return fromBits((k + splatInt<D>(1023)) << 52);
}

constexpr double kPi = 0x1.921fb54442d18p+1, kPiOver2 = 0x1.921fb54442d18p+0, kPiOver4 = 0x1.921fb54442d18p-1;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 in three parts: the first two have 33 bits, so their products with an
// integer below 2^20 are exact.
constexpr double kPiOver2Part1 = 0x1.921fb544p+0, kPiOver2Part2 = 0x1.0b4611a6p-34,
                 kPiOver2Part3 = 0x1.3198a2e037073p-69;
constexpr double kLn2 = 0x1.62e42fefa39efp-1, kLog2E = 0x1.71547652b82fep+0;
// ln 2 in two parts: the first has 44 bits (exact times any exponent here).
constexpr double kLn2Part1 = 0x1.62e42fefa38p-1, kLn2Part2 = 0x1.ef35793c7673p-45;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- sine and cosine ------------------------------------------------------

// sin r = r + r z S(z), cos r = 1 + z C(z), z = r^2, |r| <= pi/4. S and C are
// Chebyshev fits of degree 5 on [0, (pi/4)^2] (mpmath's chebyfit), within
// 2^-55 and 2^-51 of (sin r - r) / r^3 and (cos r - 1) / r^2: the sum is
// then within about 2^-52 of sin or cos, far below a float's half ulp.
constexpr double kSin[] = {-0x1.5555555555555p-3, 0x1.1111111110bb2p-7,   -0x1.a01a019e83816p-13,
                           0x1.71de379654304p-19, -0x1.ae600aca92c64p-26, 0x1.5e0b05bff20f2p-33};
constexpr double kCos[] = {-0x1.ffffffffffffap-2, 0x1.5555555554134p-5,   -0x1.6c16c1691d3cep-10,
                           0x1.a019fc7ae6b8bp-16, -0x1.27e0f5440bb64p-22, 0x1.1c063511f828dp-29};

// c0 + c1 z + ... + c5 z^5 in Estrin's order: half the dependent steps of Horner's.
template <class D>
LANE D poly5(D z, const double (&c)[6]) {
  const D z2 = z * z;
  return (c[0] + c[1] * z) + z2 * ((c[2] + c[3] * z) + z2 * (c[4] + c[5] * z));
}

// x = q pi/2 + r; only q's two low bits are used.
template <class D>
struct Quadrant {
  D r;
  Int<D> q;
};

// For |x| < 2^20: the first two products are exact, the first difference is
// exact, so r keeps about 52 bits even where x is close to a multiple of pi/2.
template <class D>
LANE Quadrant<D> reduce(D x) {
  const D t = x * kTwoOverPi + kRound;
  const D n = t - kRound;
  D r = x - n * kPiOver2Part1;
  r = r - n * kPiOver2Part2;
  r = r - n * kPiOver2Part3;
  return {r, bitsOf(t)};
}

// Bits of 2/pi from the one worth 2^31, most significant first: a word of
// zeros, then those after the point.
constexpr uint32_t kTwoOverPiBits[] = {0,          0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599,
                                       0x3C439041, 0xFE5163AB, 0xDEBBC561, 0xB7246E3A, 0x424DD2E0};

// For finite |x| >= 2^20 (Payne and Hanek): x = m 2^e with a 24-bit m, and
// x 2/pi mod 4 needs only the 96 bits of 2/pi from the one worth 2^(1 - e) on.
Quadrant<double> reduceLarge(float x) {
  const uint32_t u = std::bit_cast<uint32_t>(x);
  const uint64_t m = (u & 0x7FFFFF) | 0x800000;
  const int e = int((u >> 23) & 0xFF) - 150;
  using U128 = unsigned __int128;
  // The 96 bits worth 2^(1 - e) to 2^(-94 - e): the four words holding them,
  // shifted (e >= -3 here).
  const int first = e + 30, w = first / 32;
  U128 words = 0;
  for (int k = 0; k < 4; ++k) words = (words << 32) | kTwoOverPiBits[w + k];
  const U128 window = (words << (first % 32)) >> 32;
  // x 2/pi = m window 2^-94 (mod 4).
  const U128 product = window * m;
  const U128 one = U128(1) << 94;
  uint64_t q = uint64_t(product >> 94) & 3;
  const U128 fraction = product & (one - 1);
  double f;
  if (fraction >= one / 2) {
    f = -double(one - fraction) * 0x1p-94;
    ++q;
  } else {
    f = double(fraction) * 0x1p-94;
  }
  double r = f * kPiOver2;
  if (x < 0) r = -r, q = 0 - q;
  return {r, q};
}

enum class Circular { Sin, Cos, Tan };

// sin, cos or tan of q pi/2 + r from sin r and cos r; sin r keeps r's sign,
// including -0's (which the sum alone would lose).
template <Circular K, class D>
LANE D circularOf(const Quadrant<D>& a) {
  const D z = a.r * a.r;
  const D s = withSignOf(a.r + a.r * z * poly5(z, kSin), a.r);
  const D c = 1.0 + z * poly5(z, kCos);
  const Int<D> odd = bitMask(a.q, 0);
  if constexpr (K == Circular::Tan) {
    return select(odd, -c / s, s / c);
  } else {
    const D v = K == Circular::Sin ? select(odd, c, s) : select(odd, -s, c);
    return select(bitMask(a.q, 1), -v, v);
  }
}

template <Circular K>
struct Trig {
  template <class D>
  LANE static Int<D> usual(D x) {
    return maskOf(absOf(x) < 0x1p20);
  }
  template <class D>
  LANE static D core(D x) {
    return circularOf<K>(reduce(x));
  }
  static float special(float x) { return x - x == 0 ? float(circularOf<K>(reduceLarge(x))) : x - x; }
};
using Tan = Trig<Circular::Tan>;

// The wide forms of sin and cos take a shorter path whose float is the core's
// wherever it is certain to be: one reduction by half periods, x = m pi/2 + r
// with m even for sin and odd for cos, so that both are +-sin r with
// |r| <= pi/2, and one polynomial. sin r = r + r z P(z), z = r^2, with P a
// Chebyshev fit of degree 5 on [0, (pi/2 (1 + 2^-20))^2] (mpmath's chebyfit),
// within 2^-41.5 of sin r relatively: under 2^12 units in the last place of
// the double. Where that double lies within kUnsureUlps of a float rounding
// boundary (about one lane in 2^17) the float could differ from the core's,
// and the lane takes the scalar form; a test-support tool checks every float.
constexpr double kSinHalfPeriod[] = {-0x1.55555555549cbp-3, 0x1.1111110fc0488p-7,   -0x1.a01a0011bc7d8p-13,
                                     0x1.71dd8de2b99adp-19, -0x1.ae20c4ceb0f9ep-26, 0x1.54e75c89c6fa0p-33};
constexpr double kOneOverPi = 0x1.45f306dc9c883p-2;
constexpr uint64_t kUnsureUlps = 1 << 13;  // a power of two

// a * b + c: fused on the AVX2 form of the short paths (the core never is).
// __builtin_fma rounds once wherever it is expanded (here: the instruction, in
// the FMA function this is inlined into); the intrinsic cannot be inlined into
// a helper without FMA's target.
template <bool Fused, class D>
LANE D mulAdd(D a, D b, D c) {
  if constexpr (Fused) {
    for (int i = 0; i < 4; ++i) a[i] = __builtin_fma(a[i], b[i], c[i]);
    return a;
  } else {
    return a * b + c;
  }
}

template <Circular K>
struct HalfPeriodTrig : Trig<K> {
  template <bool Fused, class D>
  LANE static D fast(D x) {
    const D zero = splat<D>(0);
    // sin: n = round(x / pi), m = 2n; cos: n = round(x / pi - 1/2), m = 2n + 1.
    const D t = K == Circular::Sin ? mulAdd<Fused>(x, zero + kOneOverPi, zero + kRound)
                                   : mulAdd<Fused>(x, zero + kOneOverPi, zero - 0.5) + kRound;
    const D n = t - kRound;
    const D m = K == Circular::Sin ? n + n : n + n + 1.0;
    // The products with the first two parts are exact, so fusing them changes no bit.
    D r = mulAdd<Fused>(-m, zero + kPiOver2Part1, x);
    r = mulAdd<Fused>(-m, zero + kPiOver2Part2, r);
    r = mulAdd<Fused>(-m, zero + kPiOver2Part3, r);
    const D z = r * r, z2 = z * z;
    const double(&c)[6] = kSinHalfPeriod;
    const D p = mulAdd<Fused>(
        z2, mulAdd<Fused>(z2, mulAdd<Fused>(zero + c[5], z, zero + c[4]), mulAdd<Fused>(zero + c[3], z, zero + c[2])),
        mulAdd<Fused>(zero + c[1], z, zero + c[0]));
    const D s = mulAdd<Fused>(r * z, p, r);
    // sin(2n pi/2 + r) = (-1)^n sin r; cos((2n + 1) pi/2 + r) = -(-1)^n sin r.
    Int<D> negative = bitsOf(t) << 63;
    if constexpr (K == Circular::Cos) negative = negative ^ splatInt<D>(INT64_MIN);
    return fromBits(bitsOf(s) ^ negative);
  }
  // Where v rounds to the float that any double within kUnsureUlps of it
  // rounds to: away from the float midpoints (the low 29 of its 52 fraction
  // bits, plus kUnsureUlps, outside [2^28, 2^28 + 2 kUnsureUlps); a carry out
  // of them is far from a midpoint too), and a normal float (zero and the tiny
  // results of tiny x, whose signs and roundings the core keeps, take the
  // scalar form).
  template <class D>
  LANE static Int<D> sure(D v) {
    constexpr uint64_t kWindow = (uint64_t(1) << 29) - 2 * kUnsureUlps;  // the bits above the window's width
    const Int<D> nearMidpoint = maskOf(((bitsOf(v) + kUnsureUlps) & kWindow) == (uint64_t(1) << 28));
    return ~nearMidpoint & maskOf(absOf(v) >= 0x1p-126);
  }
};
using Sin = HalfPeriodTrig<Circular::Sin>;
using Cos = HalfPeriodTrig<Circular::Cos>;

// ---- exponentials and logarithms -------------------------------------------

// e^r for |r| <= ln2 / 2: the Taylor series to r^13 (the next term is below 2^-57).
constexpr double kExp[] = {
    1.0,        1.0,         1.0 / 2,      1.0 / 6,       1.0 / 24,       1.0 / 120,         1.0 / 720,
    1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600.0, 1.0 / 6227020800.0};

// e^x for |x| < 700.
template <class D>
LANE D expOf(D x) {
  const D t = x * kLog2E + kRound;
  const D n = t - kRound;
  const D r = (x - n * kLn2Part1) - n * kLn2Part2;  // the first difference is exact
  return horner(r, kExp) * powerOfTwo<D>(integerOf(t));
}
// 2^x for |x| < 1000.
template <class D>
LANE D exp2Of(D x) {
  const D t = x + kRound;
  const D n = t - kRound;
  return horner((x - n) * kLn2, kExp) * powerOfTwo<D>(integerOf(t));
}

// ln m for m in [sqrt(1/2), sqrt(2)]: 2 atanh s with s = (m - 1) / (m + 1),
// |s| <= 0.172, as 2s + 2s z Q(z) to s^19 (the next term is below 2^-55).
constexpr double kLog[] = {1.0 / 3, 1.0 / 5, 1.0 / 7, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19};
template <class D>
LANE D twiceAtanh(D s) {
  const D s2 = s + s, z = s * s;
  return s2 + s2 * z * horner(z, kLog);
}
template <class D>
LANE D lnNearOne(D m) {
  return twiceAtanh((m - 1.0) / (m + 1.0));
}

// A positive normal double as m 2^e, m in [sqrt(1/2), sqrt(2)).
template <class D>
struct Split {
  D m, e;
};
template <class D>
LANE Split<D> split(D x) {
  const Int<D> bits = bitsOf(x);
  const Int<D> e = (bits >> 52) - 1023;
  const D m = fromBits((bits & splatInt<D>(0xFFFFFFFFFFFFF)) | splatInt<D>(int64_t(1023) << 52));
  const Int<D> high = maskOf(m > kSqrt2);
  return {select(high, m * 0.5, m), toDouble<D>(selectInt(high, e + 1, e))};
}
template <class D>
LANE D lnOf(D x) {
  const Split<D> s = split(x);
  return s.e * kLn2Part1 + (s.e * kLn2Part2 + lnNearOne(s.m));
}
template <class D>
LANE D log2Of(D x) {
  const Split<D> s = split(x);
  return s.e + lnNearOne(s.m) * kLog2E;
}

template <class D>
LANE Int<D> finite(D x) {
  return maskOf(absOf(x) < kInf);
}
template <class D>
LANE Int<D> positiveFinite(D x) {
  return maskOf(x > 0.0) & maskOf(x < kInf);
}

enum class Base { E, Two };

// e^x or 2^x. The core's range holds every argument whose float result is
// neither zero nor infinite.
template <Base B>
struct Exponential {
  static constexpr double kLow = B == Base::E ? -150.0 : -200.0, kHigh = B == Base::E ? 100.0 : 200.0;
  template <class D>
  LANE static Int<D> usual(D x) {
    return maskOf(x > kLow) & maskOf(x < kHigh);
  }
  template <class D>
  LANE static D core(D x) {
    if constexpr (B == Base::E)
      return expOf(x);
    else
      return exp2Of(x);
  }
  static float special(float x) { return x != x ? x + x : x > 0 ? std::numeric_limits<float>::infinity() : 0.0f; }
};
using Exp = Exponential<Base::E>;
using Exp2 = Exponential<Base::Two>;

// ln x or log2 x.
template <Base B>
struct Logarithm {
  template <class D>
  LANE static Int<D> usual(D x) {
    return positiveFinite(x);
  }
  template <class D>
  LANE static D core(D x) {
    if constexpr (B == Base::E)
      return lnOf(x);
    else
      return log2Of(x);
  }
  static float special(float x) {
    if (x != x) return x + x;
    if (x == 0) return -std::numeric_limits<float>::infinity();
    return x < 0 ? std::numeric_limits<float>::quiet_NaN() : x;
  }
};
using Log = Logarithm<Base::E>;
using Log2 = Logarithm<Base::Two>;

// 0: not an integer, 1: odd, 2: even.
int integerKind(float y) {
  const uint32_t u = std::bit_cast<uint32_t>(y) & 0x7FFFFFFF;
  const int e = int(u >> 23) - 127;
  if (e >= 24) return 2;
  if (e < 0) return u == 0 ? 2 : 0;
  const uint32_t mantissa = (u & 0x7FFFFF) | 0x800000;
  if (mantissa & ((1u << (23 - e)) - 1)) return 0;
  return (mantissa >> (23 - e)) & 1 ? 1 : 2;
}

struct Pow {
  template <class D>
  LANE static Int<D> usual(D x, D y) {
    return positiveFinite(x) & finite(y);
  }
  template <class D>
  LANE static D core(D x, D y) {
    D t = y * log2Of(x);  // |t| > 300 is infinity or zero as a float either way
    t = select(maskOf(t > 300.0), splat<D>(300.0), t);
    t = select(maskOf(t < -300.0), splat<D>(-300.0), t);
    return exp2Of(t);
  }
  static float special(float x, float y);
};

float Pow::special(float x, float y) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (y == 0 || x == 1) return 1.0f;
  if (x != x || y != y) return x + y;
  const float ax = x < 0 ? -x : x;
  const int kind = integerKind(y);
  const bool negative = std::bit_cast<int32_t>(x) < 0 && kind == 1;  // odd powers keep x's sign
  if (y == inf || y == -inf) {
    if (ax == 1) return 1.0f;
    return (ax > 1) == (y > 0) ? inf : 0.0f;
  }
  if (ax == 0 || ax == inf) {
    const float magnitude = (ax == 0) == (y < 0) ? inf : 0.0f;
    return negative ? -magnitude : magnitude;
  }
  if (x < 0 && kind == 0) return std::numeric_limits<float>::quiet_NaN();
  const float magnitude = float(core(double(ax), double(y)));
  return negative ? -magnitude : magnitude;
}

// ---- inverse trigonometry ---------------------------------------------------

// atan a for a in [0, 1]: two halvings, atan a = 2 atan(a / (1 + sqrt(1 + a^2))),
// leave |t| <= tan(pi/16), where the Taylor series to t^21 is within 2^-55.
constexpr double kAtan[] = {-1.0 / 3, 1.0 / 5,   -1.0 / 7, 1.0 / 9,   -1.0 / 11,
                            1.0 / 13, -1.0 / 15, 1.0 / 17, -1.0 / 19, 1.0 / 21};
template <class D>
LANE D atanUnit(D a) {
  D t = a / (1.0 + sqrtOf(1.0 + a * a));
  t = t / (1.0 + sqrtOf(1.0 + t * t));
  const D z = t * t;
  return (t + t * z * horner(z, kAtan)) * 4.0;
}
// The angle of (x, y) for finite values, not both zero.
template <class D>
LANE D angleOf(D y, D x) {
  const D ax = absOf(x), ay = absOf(y);
  const Int<D> steep = maskOf(ay > ax);
  D a = atanUnit(select(steep, ax, ay) / select(steep, ay, ax));
  a = select(steep, kPiOver2 - a, a);
  a = select(signMask(x), kPi - a, a);
  return withSignOf(a, y);
}

struct Atan {
  template <class D>
  LANE static Int<D> usual(D x) {
    return finite(x);
  }
  template <class D>
  LANE static D core(D x) {
    const D a = absOf(x);
    const Int<D> flip = maskOf(a > 1.0);
    const D t = atanUnit(select(flip, 1.0 / a, a));
    return withSignOf(select(flip, kPiOver2 - t, t), x);
  }
  static float special(float x) { return x != x ? x + x : x > 0 ? float(kPiOver2) : -float(kPiOver2); }
};
struct Asin {
  template <class D>
  LANE static Int<D> usual(D x) {
    return maskOf(absOf(x) <= 1.0);
  }
  template <class D>
  LANE static D core(D x) {
    return angleOf(x, sqrtOf((1.0 - x) * (1.0 + x)));
  }
  static float special(float x) { return x != x ? x + x : std::numeric_limits<float>::quiet_NaN(); }
};
struct Acos {
  template <class D>
  LANE static Int<D> usual(D x) {
    return maskOf(absOf(x) <= 1.0);
  }
  template <class D>
  LANE static D core(D x) {
    return angleOf(sqrtOf((1.0 - x) * (1.0 + x)), x);
  }
  static float special(float x) { return Asin::special(x); }
};
struct Atan2 {  // (y, x)
  template <class D>
  LANE static Int<D> usual(D y, D x) {
    return finite(x) & finite(y) & maskOf((absOf(x) + absOf(y)) > 0.0);
  }
  template <class D>
  LANE static D core(D y, D x) {
    return angleOf(y, x);
  }
  static float special(float y, float x);
};

float Atan2::special(float y, float x) {
  if (x != x || y != y) return x + y;
  const bool left = std::bit_cast<int32_t>(x) < 0;
  const double ax = x < 0 ? -double(x) : double(x), ay = y < 0 ? -double(y) : double(y);
  double a;
  if (ay == 0)
    a = left ? kPi : 0;
  else if (ay == kInf)
    a = ax == kInf ? (left ? 3 * kPiOver4 : kPiOver4) : kPiOver2;
  else
    a = left ? kPi : 0;  // x is infinite
  return float(withSignOf(a, double(y)));
}

// ---- hyperbolic functions (scalar only; rare in shaders) ------------------

// sinh and cosh by their Taylor series for |x| < 1/2 (to x^15 and x^16).
constexpr double kSinhSmall[] = {1.0,          1.0 / 6,        1.0 / 120,          1.0 / 5040,
                                 1.0 / 362880, 1.0 / 39916800, 1.0 / 6227020800.0, 1.0 / 1307674368000.0};
constexpr double kCoshSmall[] = {1.0,
                                 1.0 / 2,
                                 1.0 / 24,
                                 1.0 / 720,
                                 1.0 / 40320,
                                 1.0 / 3628800,
                                 1.0 / 479001600.0,
                                 1.0 / 87178291200.0,
                                 1.0 / 20922789888000.0};
double sinhSmall(double x) { return x * horner(x * x, kSinhSmall); }
double coshSmall(double x) { return horner(x * x, kCoshSmall); }

// ln(1 + u) for u >= 0 (or u > -1 near zero) without losing u's low bits.
double ln1p(double u) {
  if (u < kSqrt2 - 1) return twiceAtanh(u / (2.0 + u));  // s = u / (2 + u): 1 + u = (1 + s) / (1 - s)
  return lnOf(1.0 + u);
}

}  // namespace

// ---- scalar forms -----------------------------------------------------------

template <class F>
float unary(float x) {
  const double d = x;
  return F::usual(d) ? float(F::core(d)) : F::special(x);
}
template <class F>
float binary(float a, float b) {
  const double x = a, y = b;
  return F::usual(x, y) ? float(F::core(x, y)) : F::special(a, b);
}

float sin(float x) { return unary<Sin>(x); }
float cos(float x) { return unary<Cos>(x); }
float tan(float x) { return unary<Tan>(x); }
float asin(float x) { return unary<Asin>(x); }
float acos(float x) { return unary<Acos>(x); }
float atan(float x) { return unary<Atan>(x); }
float atan2(float y, float x) { return binary<Atan2>(y, x); }
float exp(float x) { return unary<Exp>(x); }
float exp2(float x) { return unary<Exp2>(x); }
float log(float x) { return unary<Log>(x); }
float log2(float x) { return unary<Log2>(x); }
float pow(float x, float y) { return binary<Pow>(x, y); }

float sinh(float x) {
  const double a = absOf(double(x));
  if (!(a < 0.5)) {
    if (a != a) return x + x;
    if (a > 100) return withSignOf(kInf, double(x));
    const double e = expOf(a);
    return float(withSignOf((e - 1.0 / e) * 0.5, double(x)));
  }
  return float(sinhSmall(double(x)));
}
float cosh(float x) {
  const double a = absOf(double(x));
  if (a < 0.5) return float(coshSmall(a));
  if (a != a) return x + x;
  if (a > 100) return std::numeric_limits<float>::infinity();
  const double e = expOf(a);
  return float((e + 1.0 / e) * 0.5);
}
float tanh(float x) {
  const double a = absOf(double(x));
  double t;
  if (a < 0.5) {
    t = sinhSmall(a) / coshSmall(a);
  } else {
    if (a != a) return x + x;
    const double e = expOf(a > 20 ? 40.0 : a + a);  // tanh 20 is 1 as a float
    t = (e - 1.0) / (e + 1.0);
  }
  return float(withSignOf(t, double(x)));
}
float asinh(float x) {
  const double a = absOf(double(x));
  if (a != a) return x + x;
  if (a == kInf) return x;
  // asinh a = ln(a + sqrt(a^2 + 1)) = ln(1 + a + a^2 / (1 + sqrt(1 + a^2)))
  const double r = ln1p(a + a * a / (1.0 + sqrtOf(1.0 + a * a)));
  return float(withSignOf(r, double(x)));
}
float acosh(float x) {
  if (x != x) return x + x;
  if (x < 1) return std::numeric_limits<float>::quiet_NaN();
  if (x == std::numeric_limits<float>::infinity()) return x;
  const double t = double(x) - 1.0;  // exact
  return float(ln1p(t + sqrtOf(t * (double(x) + 1.0))));
}
float atanh(float x) {
  const double a = absOf(double(x));
  if (a != a) return x + x;
  if (a > 1) return std::numeric_limits<float>::quiet_NaN();
  if (a == 1) return float(withSignOf(kInf, double(x)));
  return float(withSignOf(0.5 * ln1p((a + a) / (1.0 - a)), double(x)));
}

// ---- wide forms ---------------------------------------------------------------

namespace {

// Whether any lane of a mask (all ones or zero a lane) is clear: the lanes ANDed in halves.
LANE bool anyClear(U2 m) { return ~(m[0] & m[1]) != 0; }
LANE bool anyClear(U4 m) {
  const U2 low = {m[0], m[1]}, high = {m[2], m[3]};
  return anyClear(U2(low & high));
}

// The wide result of a register of lanes, and the lanes it holds the scalar
// form's bits for: F's fast path with its sure lanes where F has one, else its core.
template <class D>
struct WideResult {
  D v;
  Int<D> ok;
};
template <class F, bool Fused, class D>
LANE WideResult<D> wideOf(D x) {
  if constexpr (requires { F::template fast<Fused>(x); }) {
    const D v = F::template fast<Fused>(x);
    return {v, F::usual(x) & F::sure(v)};
  } else {
    return {F::core(x), F::usual(x)};
  }
}

// Two registers of D lanes at a time (two independent chains of operations,
// which the CPU overlaps), then one; the scalar form for the lanes the wide
// path does not hold and for the last n % lanes.
template <class F, class D, bool Fused = false>
LANE void unaryLanes(const float* a, float* out, size_t n) {
  using Floats = typename LanesOf<D>::F;
  constexpr size_t kLanes = sizeof(D) / sizeof(double);
  size_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    Floats f[2];
    std::memcpy(f, a + i, sizeof f);  // both read before either is written: out may be a
    const auto w0 = wideOf<F, Fused>(__builtin_convertvector(f[0], D));
    const auto w1 = wideOf<F, Fused>(__builtin_convertvector(f[1], D));
    const Floats r[2] = {__builtin_convertvector(w0.v, Floats), __builtin_convertvector(w1.v, Floats)};
    std::memcpy(out + i, r, sizeof r);
    if (anyClear(w0.ok & w1.ok))
      for (size_t l = 0; l < kLanes; ++l) {
        if (!w0.ok[l]) out[i + l] = unary<F>(f[0][l]);
        if (!w1.ok[l]) out[i + kLanes + l] = unary<F>(f[1][l]);
      }
  }
  for (; i + kLanes <= n; i += kLanes) {
    Floats f;
    std::memcpy(&f, a + i, sizeof f);
    const auto w = wideOf<F, Fused>(__builtin_convertvector(f, D));
    const Floats r = __builtin_convertvector(w.v, Floats);
    std::memcpy(out + i, &r, sizeof r);
    if (anyClear(w.ok))
      for (size_t l = 0; l < kLanes; ++l)
        if (!w.ok[l]) out[i + l] = unary<F>(f[l]);
  }
  for (; i < n; ++i) out[i] = unary<F>(a[i]);
}
template <class F, class D>
LANE void binaryLanes(const float* a, const float* b, float* out, size_t n) {
  using Floats = typename LanesOf<D>::F;
  constexpr size_t kLanes = sizeof(D) / sizeof(double);
  size_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    Floats fa[2], fb[2];
    std::memcpy(fa, a + i, sizeof fa);
    std::memcpy(fb, b + i, sizeof fb);
    const D x0 = __builtin_convertvector(fa[0], D), x1 = __builtin_convertvector(fa[1], D);
    const D y0 = __builtin_convertvector(fb[0], D), y1 = __builtin_convertvector(fb[1], D);
    const Floats r[2] = {__builtin_convertvector(F::core(x0, y0), Floats),
                         __builtin_convertvector(F::core(x1, y1), Floats)};
    const Int<D> usual0 = F::usual(x0, y0), usual1 = F::usual(x1, y1);
    std::memcpy(out + i, r, sizeof r);
    if (anyClear(usual0 & usual1))
      for (size_t l = 0; l < kLanes; ++l) {
        if (!usual0[l]) out[i + l] = F::special(fa[0][l], fb[0][l]);
        if (!usual1[l]) out[i + kLanes + l] = F::special(fa[1][l], fb[1][l]);
      }
  }
  for (; i + kLanes <= n; i += kLanes) {
    Floats fa, fb;
    std::memcpy(&fa, a + i, sizeof fa);
    std::memcpy(&fb, b + i, sizeof fb);
    const D x = __builtin_convertvector(fa, D), y = __builtin_convertvector(fb, D);
    const Floats r = __builtin_convertvector(F::core(x, y), Floats);
    const Int<D> usual = F::usual(x, y);
    std::memcpy(out + i, &r, sizeof r);
    if (anyClear(usual))
      for (size_t l = 0; l < kLanes; ++l)
        if (!usual[l]) out[i + l] = F::special(fa[l], fb[l]);
  }
  for (; i < n; ++i) out[i] = binary<F>(a[i], b[i]);
}

template <class F>
void unarySse2(const float* a, float* out, size_t n) {
  unaryLanes<F, V2>(a, out, n);
}
template <class F>
__attribute__((target("avx2"))) void unaryAvx2(const float* a, float* out, size_t n) {
  unaryLanes<F, V4>(a, out, n);
}
// The AVX2 form of the functions with a short path, which fuses its products:
// every AVX2 CPU made has FMA, and wideAvx2 asks for both.
template <class F>
__attribute__((target("avx2,fma"))) void unaryAvx2Fused(const float* a, float* out, size_t n) {
  unaryLanes<F, V4, true>(a, out, n);
}
template <class F>
void binarySse2(const float* a, const float* b, float* out, size_t n) {
  binaryLanes<F, V2>(a, b, out, n);
}
template <class F>
__attribute__((target("avx2"))) void binaryAvx2(const float* a, const float* b, float* out, size_t n) {
  binaryLanes<F, V4>(a, b, out, n);
}

const Wide kSse2 = {unarySse2<Sin>,  unarySse2<Cos>,  unarySse2<Tan>,    unarySse2<Asin>,
                    unarySse2<Acos>, unarySse2<Atan>, unarySse2<Exp>,    unarySse2<Exp2>,
                    unarySse2<Log>,  unarySse2<Log2>, binarySse2<Atan2>, binarySse2<Pow>};
const Wide kAvx2 = {unaryAvx2Fused<Sin>, unaryAvx2Fused<Cos>, unaryAvx2<Tan>,    unaryAvx2<Asin>,
                    unaryAvx2<Acos>,     unaryAvx2<Atan>,     unaryAvx2<Exp>,    unaryAvx2<Exp2>,
                    unaryAvx2<Log>,      unaryAvx2<Log2>,     binaryAvx2<Atan2>, binaryAvx2<Pow>};

}  // namespace

const Wide& wideSse2() { return kSse2; }
const Wide* wideAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2 ? &kAvx2 : nullptr;
}
const Wide& wide() {
  static const Wide& chosen = wideAvx2() ? *wideAvx2() : kSse2;
  return chosen;
}

}  // namespace softgpu::math
