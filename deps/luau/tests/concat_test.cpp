// Concatenation formats numbers as tostring does, whichever path it takes: all
// operands plain (numbers formatted into the result), a long result, or a
// __concat metamethod among the operands; operands that cannot join fail with
// the types named.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* expr;
  const char* want;
};

TEST(Concat, NumbersJoinAsTheirShortestText) {
  const Case cases[] = {
      {"1 .. ''", "1"},
      {"'k' .. (-7)", "k-7"},
      {"'' .. 2147483647 .. ',' .. (-2147483648)", "2147483647,-2147483648"},
      {"'' .. 2147483648 .. ',' .. (-2147483649)", "2147483648,-2147483649"},
      {"'' .. 0 .. ',' .. (-0)", "0,-0"},
      {"0.5 .. '|' .. (-1.25) .. '|' .. 1e21 .. '|' .. 123456789012", "0.5|-1.25|1e+21|123456789012"},
      {"'' .. (1/0) .. ',' .. (-1/0)", "inf,-inf"},
      {"1 .. 2 .. 3 .. 4 .. 5 .. 6 .. 7 .. 8 .. 9 .. 10", "12345678910"},
      // longer than the VM's stack buffer
      {"#(string.rep('x', 600) .. 42)", "602"},
      {"(string.rep('y', 511) .. 7):sub(-3)", "yy7"},
      // a metamethod among the operands: the numbers to its right are joined first
      {"'a' .. setmetatable({}, {__concat = function(x, y) return 'M(' .. tostring(type(x)) .. ',' .. tostring(y) .. "
       "')' end}) .. 3 .. 4",
       "aM(table,34)"},
  };
  auto L = luautest::newState();
  for (const Case& c : cases) {
    auto r = luautest::run(L.get(), std::string("return ") + c.expr);
    EXPECT_EQ(r.status, LUA_OK) << c.expr;
    EXPECT_EQ(r.value, c.want) << c.expr;
  }
}

TEST(Concat, OperandsThatCannotJoinNameTheirTypes) {
  const Case cases[] = {
      {"local t = {} return 1 .. t", "attempt to concatenate number with table"},
      {"local x return 'a' .. x .. 'b'", "attempt to concatenate nil with string"},
      {"return true .. 'a'", "attempt to concatenate boolean with string"},
  };
  auto L = luautest::newState();
  for (const Case& c : cases) {
    auto r = luautest::run(L.get(), c.expr);
    EXPECT_NE(r.status, LUA_OK) << c.expr;
    EXPECT_NE(r.value.find(c.want), std::string::npos) << c.expr << ": " << r.value;
  }
}

}  // namespace
