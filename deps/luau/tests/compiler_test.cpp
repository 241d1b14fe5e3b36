// Compiler output that the loader and VM must accept: bodies so large that
// jumps across them exceed the 16-bit D field and need JUMPX or trampolines.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using luautest::run;

// 40000 one-word statements: every jump across them is beyond D's reach.
std::string bigBody() {
  std::string s;
  // Scripts must declare x as a local, or the statement would not be a single instruction. D is
  // signed and reaches 32767 words at most, which 40000 exceeds. Each pass adds 40000 to x, so the
  // final x tells how often the body ran, and each statement also takes one source line, which the
  // line number test relies on.
  for (int i = 0; i < 40000; i++) s += "x = x + 1\n";
  return s;
}

// The counterpart of bigBody for places that take an expression, such as the operands of and and
// or, where statements cannot stand. Loading the 40000 elements makes the code long, and # of the
// table gives 40000 when it was built in full.
std::string bigTable() {
  std::string s = "{";
  for (int i = 0; i < 40000; i++) s += "1,";
  return s + "}";
}

// expected is the script's result as text, and name is there to identify the case in a failure.
struct LongJumpCase {
  const char* name;
  std::string source;
  const char* expected;
};

// Expected values follow from the number of passes. In "nested loops" the second body runs for all
// four pairs of i and j and the first for the two unequal ones: 6 * 40000 = 240000. In "continue"
// the passes with i = 1 and 3 reach the body, giving 80000. A jump landing in the wrong place
// changes the count or fails the script.
TEST(LongJumps, EveryConstructRunsAcrossLargeBodies) {
  const std::string B = bigBody();
  const std::string T = bigTable();
  const LongJumpCase cases[] = {
      {"if taken", "local x = 0 local c = true if c then\n" + B + "end return x", "40000"},
      {"if not taken", "local x = 0 local c = false if c then\n" + B + "end return x", "0"},
      {"if else", "local x = 0 local c = false if c then\n" + B + "else x = -1 end return x", "-1"},
      {"elseif chain",
       "local x = 0 local c = 2 if c == 1 then\n" + B + "elseif c == 2 then\n" + B + "else x = -1 end return x",
       "40000"},
      {"compare with aux", "local x, a, b = 0, 1, 2 if a < b then\n" + B + "end if b <= a then\n" + B + "end return x",
       "40000"},
      {"nil and string constants",
       "local x, v, s = 0, nil, 'k' if v == nil then\n" + B + "end if s ~= 'k' then\n" + B + "end return x", "40000"},
      {"while", "local x, i = 0, 0 while i < 3 do i = i + 1\n" + B + "end return x", "120000"},
      {"repeat", "local x, i = 0, 0 repeat i = i + 1\n" + B + "until i >= 3 return x", "120000"},
      {"repeat with captured local",
       "local x, i, f = 0, 0 repeat local j = i i = i + 1 f = function() return j end\n" + B +
           "until i >= 3 and f() == 2 return x",
       "120000"},
      {"numeric for", "local x = 0 for i = 1, 3 do\n" + B + "end return x", "120000"},
      {"numeric for, zero trips", "local x = 0 for i = 3, 1 do\n" + B + "end return x", "0"},
      {"ipairs", "local x = 0 for _, v in ipairs({1, 2, 3}) do\n" + B + "end return x", "120000"},
      {"pairs", "local x = 0 for k, v in pairs({a = 1, b = 2}) do\n" + B + "end return x", "80000"},
      {"iterator function",
       "local x = 0 local function it(n, i) if i < n then return i + 1 end end for i in it, 2, 0 do\n" + B +
           "end return x",
       "80000"},
      {"nested loops",
       "local x = 0 for i = 1, 2 do for j = 1, 2 do if i ~= j then\n" + B + "end\n" + B + "end end return x", "240000"},
      {"break", "local x, i = 0, 0 while true do i = i + 1 if i > 2 then break end\n" + B + "end return x", "80000"},
      {"continue", "local x, i = 0, 0 while i < 4 do i = i + 1 if i % 2 == 0 then continue end\n" + B + "end return x",
       "80000"},
      {"continue in for", "local x = 0 for i = 1, 4 do if i > 1 then continue end\n" + B + "end return x", "40000"},
      {"and value",
       "local a, b = true, false local t = a and " + T + " local u = b and " + T + " return #t + (u and 1 or 0)",
       "40000"},
      {"or value", "local a = false local t = a or " + T + " local u = t or " + T + " return #u", "40000"},
      {"and or conditions",
       "local x, a, b = 0, 1, nil if a and #" + T + " > 0 then x = 1 end if b or #" + T +
           " == 0 then x = 2 end return x",
       "1"},
      {"if expression", "local c = false local t = if c then " + T + " else {} return #t", "0"},
      {"fast call before a long jump", "local x, y = 0, -2 if math.abs(y) > 1 then\n" + B + "end return x", "40000"},
      {"comparison value", "local x, a = 0, 1 local r = a < 2 if r then\n" + B + "end return tostring(r) .. x",
       "true40000"},
  };
  // Each case gets its own state, so a failing script cannot affect those after it.
  for (const LongJumpCase& c : cases) {
    auto L = luautest::newState();
    auto r = run(L.get(), c.source);
    EXPECT_EQ(r.status, LUA_OK) << c.name << ": " << r.value;
    EXPECT_EQ(r.value, c.expected) << c.name;
  }
}

// Line info survives the inserted words: errors after a trampolined jump name their own line.
TEST(LongJumps, LinesStayWithTheirInstructions) {
  std::string source = "local x, i = 0, 0\nwhile i < 2 do\ni = i + 1\n" + bigBody() + "end\nerror('here')\n";
  auto L = luautest::newState();
  auto r = run(L.get(), source);
  EXPECT_EQ(r.status, LUA_ERRRUN);
  EXPECT_EQ(r.value, "test:40005: here");
}

}  // namespace
