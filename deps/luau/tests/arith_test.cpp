// Modulo on numbers is a - floor(a / b) * b for every pair of doubles, whatever
// path the VM takes (integer remainders, constant divisors, the formula itself).
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string exact(double x) {
  if (x != x) return "nan";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  char buf[40];
  snprintf(buf, sizeof(buf), "%.17g", x);
  return buf;
}

// A literal that reads back as x (the VM parses the same text the test prints).
std::string literal(double x) {
  if (x != x) return "(0/0)";
  if (std::isinf(x)) return x > 0 ? "(1/0)" : "(-1/0)";
  if (x == 0 && std::signbit(x)) return "(-0)";
  return "(" + exact(x) + ")";
}

TEST(Arith, ModuloMatchesTheFloorFormula) {
  const double values[] = {0.0,
                           -0.0,
                           1,
                           -1,
                           2,
                           -2,
                           3,
                           -3,
                           7,
                           -7,
                           0.5,
                           -0.5,
                           5.5,
                           -5.5,
                           1e-300,
                           2147483647.0,
                           -2147483648.0,
                           2147483648.0,
                           -2147483649.0,
                           4294967296.0,
                           9007199254740991.0,
                           -9007199254740991.0,
                           9007199254740992.0,
                           1e300,
                           -1e300,
                           INFINITY,
                           -INFINITY,
                           NAN};
  auto L = luautest::newState();
  for (double a : values)
    for (double b : values) {
      std::string want = exact(a - std::floor(a / b) * b);
      // MOD with both operands in registers, and MODK with a constant divisor
      std::string source =
          "local function show(x) if x ~= x then return 'nan' end if x == 0 then "
          "return 1 / x < 0 and '-0' or '0' end return string.format('%.17g', x) end "
          "local a, b = " +
          literal(a) + ", " + literal(b) + " return show(a % b) .. ' ' .. show(a % " + literal(b) + ")";
      auto r = luautest::run(L.get(), source);
      EXPECT_EQ(r.value, want + " " + want) << exact(a) << " % " << exact(b);
    }
}

}  // namespace
