// The interpreter's inline fmin, fmax and clamp give the C library's bits for
// every operand class (signed zeros, infinities, denormals, quiet and
// signalling NaNs with payloads), and its fma the library's correctly rounded
// result, through the baseline and the AVX2 loops.
#include <gtest/gtest.h>

#include "handlers.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace softgpu::h {
namespace {

// Through pointers the compiler cannot see into, so that each call is the
// library's and not a folded builtin.
float (*volatile libmMin)(float, float) = ::fminf;
float (*volatile libmMax)(float, float) = ::fmaxf;
float (*volatile libmFma)(float, float, float) = ::fmaf;

const uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x00000001u, 0x807FFFFFu,
                             0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                             0x7FC12345u, 0xFFC00001u, 0x7FA00000u, 0xFF800001u, 0x7F800123u, 0x3EAAAAABu};

// The special values, then random bit patterns (half of them near one, where
// clamps and fused products round).
std::vector<uint32_t> operands(size_t randomCount) {
  std::vector<uint32_t> v(std::begin(kSpecial), std::end(kSpecial));
  std::mt19937 rng(32);
  for (size_t i = 0; i < randomCount; ++i) v.push_back(i % 2 ? uint32_t(rng()) : 0x3F000000u + (rng() & 0x00FFFFFFu));
  return v;
}

std::string hex(uint32_t u) {
  char s[16];
  std::snprintf(s, sizeof s, "%08x", u);
  return s;
}

// Runs one handler over rows a, b, c of `lanes` lanes (not a multiple of the
// vector width, so the tails run too) and returns the result row.
std::vector<uint32_t> runHandler(Handler fn, bool avx2, const std::vector<float>& a, const std::vector<float>& b,
                                 const std::vector<float>& c) {
  Exec x;
  x.W = uint32_t(a.size());
  x.avx2 = avx2 && cpuHasAvx2();
  x.regs.assign(size_t(4) * x.W, 0);
  x.R = x.regs.data();
  for (uint32_t l = 0; l < x.W; ++l) {
    x.frow(0)[l] = a[l];
    x.frow(1)[l] = b[l];
    x.frow(2)[l] = c[l];
  }
  Instr in;
  in.fn = fn;
  in.dst = 3, in.n = 1, in.a = 0, in.b = 1, in.c = 2;
  fn(x, in);
  return std::vector<uint32_t>(x.row(3), x.row(3) + x.W);
}

TEST(HandlerMath, MinMaxAndClampGiveTheLibraryBitsForEveryPairOfOperandClasses) {
  const std::vector<uint32_t> v = operands(2000);
  for (uint32_t ua : v)
    for (uint32_t ub : kSpecial) {
      for (auto [p, q] : {std::pair{ua, ub}, std::pair{ub, ua}}) {
        const float a = std::bit_cast<float>(p), b = std::bit_cast<float>(q);
        ASSERT_EQ(hex(asU(fmin_(a, b))), hex(asU(libmMin(a, b)))) << "fmin " << hex(p) << " " << hex(q);
        ASSERT_EQ(hex(asU(fmax_(a, b))), hex(asU(libmMax(a, b)))) << "fmax " << hex(p) << " " << hex(q);
        for (uint32_t uc : kSpecial) {
          const float c = std::bit_cast<float>(uc);
          ASSERT_EQ(hex(asU(fclamp(a, b, c))), hex(asU(libmMin(libmMax(a, b), c))))
              << "clamp " << hex(p) << " " << hex(q) << " " << hex(uc);
        }
      }
    }
}

// The handlers' loops, each lane one triple of operands, against the library
// lane by lane.
TEST(HandlerMath, MinMaxClampAndFmaLoopsGiveTheLibraryBitsOnEveryPath) {
  const std::vector<uint32_t> v = operands(3000);
  std::vector<float> a, b, c;
  std::mt19937 rng(7);
  for (uint32_t ua : v)
    for (uint32_t ub : kSpecial) {
      a.push_back(std::bit_cast<float>(ua));
      b.push_back(std::bit_cast<float>(ub));
      c.push_back(std::bit_cast<float>(v[rng() % v.size()]));
      // Operands in each position of the call.
      a.push_back(std::bit_cast<float>(ub));
      b.push_back(std::bit_cast<float>(v[rng() % v.size()]));
      c.push_back(std::bit_cast<float>(ua));
    }
  a.push_back(1.0f), b.push_back(2.0f), c.push_back(3.0f);  // an odd lane count: the loops' tails run
  struct Case {
    const char* name;
    Handler fn;
    float (*want)(float, float, float);
  };
  const Case cases[] = {
      {"fmin", bin<float, fmin_>, [](float p, float q, float) { return libmMin(p, q); }},
      {"fmax", bin<float, fmax_>, [](float p, float q, float) { return libmMax(p, q); }},
      {"clamp", tri<float, fclamp>, [](float p, float q, float r) { return libmMin(libmMax(p, q), r); }},
      // A NaN operand: the first NaN of the three, quietened.
      {"fma", tri<float, fma_>,
       [](float p, float q, float r) {
         for (float f : {p, q, r})
           if (f != f) return asF(asU(f) | 0x00400000u);
         return libmFma(p, q, r);
       }},
  };
  for (const Case& k : cases)
    for (bool avx2 : {false, true}) {
      const std::vector<uint32_t> got = runHandler(k.fn, avx2, a, b, c);
      for (size_t l = 0; l < a.size(); ++l)
        ASSERT_EQ(hex(got[l]), hex(asU(k.want(a[l], b[l], c[l]))))
            << k.name << (avx2 ? " avx2 " : " baseline ") << hex(asU(a[l])) << " " << hex(asU(b[l])) << " "
            << hex(asU(c[l]));
    }
}

}  // namespace
}  // namespace softgpu::h
