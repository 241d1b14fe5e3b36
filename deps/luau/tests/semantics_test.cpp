// Luau as scripts meet it, where generated programs compared with Lua cannot
// reach: Luau's own syntax (continue, compound assignment, interpolation, if
// expressions, //, generalized iteration), the library behaviour Luau takes from
// Lua 5.3, and the exact messages that scripts print. Each case is a script that
// returns one string, with the string it must return.
#include "support.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of small Luau scripts and compares the string that each returns with the one stored
// beside it. The table is handed to GoogleTest, which makes a separate test of each entry. That
// test opens a new state, puts the prelude's two helpers in front of the script, and runs both as
// a single chunk. The helpers turn raised errors and lists of values into strings, so a plain
// string comparison is enough to check them. Entries share no Lua state and can be added, removed
// or reordered freely.
struct Case {
  // Becomes the last part of the test's name, so GoogleTest needs it to be non-empty, unique in
  // the table and made of letters, digits or underscores.
  const char* name;
  const char* source;
  // Compared with the script's first result only. Both sides pass through C strings that end at
  // the first zero byte, so a script whose result holds zero bytes must replace them first, as
  // SortOrdersNumbersStringsAndMetamethods does by turning `\0` into `0`.
  const char* expected;
};

// Returns the message of the error that f raises, or "no error".
const char* const kPrelude = R"lua(
local function err(f, ...)
    local ok, e = pcall(f, ...)
    if ok then return "no error" end
    return tostring(e)
end
local function join(...)
    local t = table.pack(...)
    for i = 1, t.n do t[i] = tostring(t[i]) end
    return table.concat(t, " ", 1, t.n)
end
)lua";

// Where an error's position does not matter, a script strips it with `gsub("^[^:]*:%d+: ", "")`;
// ErrorMessages keeps it, so inserting a line there shifts the numbers expected after it. Several
// results are worked out by hand. In the compound assignment case `t[key()]` reads 10 and adds 5,
// giving `set k=15`, while x goes 7 // 2 = 3, 3 ^ 2 = 9, 9 % 5 = 4. `string.packsize("!8 b d")` is
// 16: one byte, seven of padding, then an aligned eight-byte double. In the `string.find` case
// only the last call keeps both its results, hence `1 0` at the end.
const Case kCases[] = {
    // each iteration of a loop has its own control variable for the closures made in it
    {"NumericForClosuresOwnTheirVariable", R"lua(
        local a = {}
        for i = 1, 3 do
            a[i] = {get = function() return i end, set = function(v) i = v end}
        end
        a[2].set('a')
        return join(a[1].get(), a[2].get(), a[3].get()))lua",
     "1 a 3"},
    {"ForInClosuresOwnTheirVariables", R"lua(
        local fs = {}
        for k, v in ipairs({10, 20, 30}) do fs[k] = function() v = v + 1 return v end end
        fs[1]()
        return join(fs[1](), fs[2](), fs[3]()))lua",
     "12 21 31"},
    {"ContinueSkipsTheRestOfTheBodyAndClosuresKeepTheirIteration", R"lua(
        local fs = {}
        for i = 1, 6 do
            local x = i * 10
            if i % 2 == 0 then continue end
            fs[#fs + 1] = function() return x end
        end
        local n, out = 0, {}
        while n < 5 do
            n += 1
            if n == 3 then continue end
            out[#out + 1] = n
        end
        local r = 0
        repeat
            r += 1
            if r < 3 then continue end
            out[#out + 1] = "r" .. r
        until r >= 4
        return join(fs[1](), fs[2](), fs[3](), table.concat(out, ",")))lua",
     "10 30 50 1,2,4,5,r3,r4"},
    {"CompoundAssignmentEvaluatesTheTargetOnce", R"lua(
        local log = {}
        local t = setmetatable({}, {
            __index = function(_, k) log[#log + 1] = "get " .. k return 10 end,
            __newindex = function(_, k, v) log[#log + 1] = "set " .. k .. "=" .. v end,
        })
        local function key() log[#log + 1] = "key" return "k" end
        local function value() log[#log + 1] = "value" return 5 end
        t[key()] += value()
        local a = {1, 2}
        a[#a] += 1
        local s = "a"
        s ..= "b" .. 1
        local x = 7
        x //= 2
        x ^= 2
        x %= 5
        return table.concat(log, ", ") .. " | " .. join(a[1], a[2], s, x))lua",
     "key, get k, value, set k=15 | 1 3 ab1 4"},
    {"InterpolatedStrings", R"lua(
        local name, n = "world", 3
        local obj = setmetatable({}, {__tostring = function() return "OBJ" end})
        return `hello {name}! {n + 1} {0.1} {1 / 3} {nil} {true} {obj} \{literal} {`nested {n}`}`)lua",
     "hello world! 4 0.1 0.3333333333333333 nil true OBJ {literal} nested 3"},
    {"IfExpressionsEvaluateOnlyTheChosenBranch", R"lua(
        local calls = 0
        local function f(v) calls += 1 return v end
        local function pick(x) return if x > 0 then f("pos") elseif x < 0 then f("neg") else f("zero") end
        local r = join(pick(1), pick(-1), pick(0), calls)
        local nested = if false then 1 else if nil then 2 else 3
        return r .. " " .. nested)lua",
     "pos neg zero 3 3"},
    {"FloorDivision", R"lua(
        local t = setmetatable({}, {__idiv = function(a, b) return "idiv" end})
        return join(7 // 2, -7 // 2, 7 // -2, 7.5 // 2, 1 // 0, -1 // 0, (0 / 0) // 1 ~= (0 / 0) // 1, t // 1, 2 // t))lua",
     "3 -4 -4 3 inf -inf true idiv idiv"},
    {"IterMetamethodDrivesTheLoop", R"lua(
        local t = setmetatable({}, {__iter = function(self)
            local i = 0
            return function() i += 1 if i <= 3 then return i, i * i end end
        end})
        local out = {}
        for k, v in t do out[#out + 1] = k .. "=" .. v end
        local u = setmetatable({}, {__iter = function() return next, {x = 1} end})
        for k, v in u do out[#out + 1] = k .. v end
        return table.concat(out, " "))lua",
     "1=1 2=4 3=9 x1"},
    {"GeneralizedIterationVisitsTheArrayInOrderThenTheRest", R"lua(
        local out = {}
        for i, v in {10, 20, 30} do out[#out + 1] = i .. ":" .. v end
        local n = 0
        for k, v in {1, 2, a = 3, b = 4} do n += v end
        local ok, e = pcall(function() for x in 5 do end end)
        return table.concat(out, " ") .. " " .. n .. " " .. tostring(e):gsub("^[^:]*:%d+: ", ""))lua",
     "1:10 2:20 3:30 10 attempt to iterate over a number value"},
    {"StringPackIntegerFormats", R"lua(
        return join(string.unpack("B", string.pack("B", 0xff)), string.unpack("b", string.pack("b", -1)),
            string.unpack("<i2", string.pack("<i2", -2)), string.unpack(">I3", string.pack(">I3", 0x123456)),
            #string.pack("i16", 1), string.unpack("i16", string.pack("i16", -5)), string.packsize("!8 b d")))lua",
     "255 -1 -2 1193046 16 -5 16"},
    {"StringPackErrors", R"lua(
        return table.concat({err(string.pack, "i17", 1), err(string.pack, "y", 1), err(string.pack, "b", 128),
            err(string.unpack, "i4", "abc"), err(string.packsize, "s")}, " | "))lua",
     "integral size (17) out of limits [1,16] | invalid format option 'y' | invalid argument #2 to 'pack' (integer "
     "overflow) | "
     "invalid argument #2 to 'unpack' (data string too short) | invalid argument #1 to 'packsize' (variable-length "
     "format)"},
    // numbers without an integer value where integers are taken: what x64's truncation gives, never undefined
    {"NonIntegralNumbersAsIntegers", R"lua(
        local t = {}
        local nan, huge = 0 / 0, 2 ^ 70
        return join((err(function() t[#t / 0] = 1 end):gsub("^[^:]*:%d+: ", "")), rawlen(t),
            string.format("%d %x", huge, nan), bit32.band(huge, 0xff), bit32.bor(-huge), string.rep("a", nan),
            err(string.pack, "i4", huge), buffer.readu8((function() local b = buffer.create(1) buffer.writeu8(b, 0, nan) return b end)(), 0),
            type(math.noise(nan, huge, -huge))))lua",
     "table index is NaN 0 -9223372036854775808 8000000000000000 0 0  invalid argument #2 to 'pack' (integer overflow) "
     "0 number"},
    {"SortRaisesWhenTheComparatorGrowsTheArray", R"lua(
        local t = {5, 3, 1, 4, 2}
        return err(table.sort, t, function(a, b) t[#t + 1] = 0 return a < b end))lua",
     "table modified during sorting"},
    {"SortRaisesForAnInconsistentOrder", R"lua(
        local t = {}
        for i = 1, 100 do t[i] = i % 7 end
        return err(table.sort, t, function(a, b) return true end))lua",
     "invalid order function for sorting"},
    {"SortOrdersNumbersStringsAndMetamethods", R"lua(
        local t = {}
        for i = 1, 50 do t[i] = (i * 37) % 101 end
        table.sort(t)
        local ok = true
        for i = 2, #t do ok = ok and t[i - 1] <= t[i] end
        local s = {"b", "a", "c", "a\0b", "a\0a"}
        table.sort(s, function(x, y) return x > y end)
        local mt = {__lt = function(x, y) return x.v < y.v end}
        local o = {}
        for i = 1, 20 do o[i] = setmetatable({v = (i * 7) % 20}, mt) end
        table.sort(o)
        local mok = true
        for i = 2, #o do mok = mok and o[i - 1].v <= o[i].v end
        return join(ok, #t, table.concat(s, ","):gsub("%z", "0"), mok, err(table.sort, {1, "x", 2})))lua",
     "true 50 c,b,a0b,a0a,a true attempt to compare string < number"},
    {"SortKeepsItsElementsWhileTheComparatorMakesGarbage", R"lua(
        local t = {}
        for i = 1, 300 do t[i] = {v = (i * 7919) % 300, s = "item" .. i} end
        local junk
        table.sort(t, function(a, b)
            for k = 1, 20 do junk = {k, tostring(k) .. a.s} end
            return a.v < b.v
        end)
        local ok = true
        for i = 1, #t do ok = ok and t[i].v == i - 1 and t[i].s:sub(1, 4) == "item" end
        return join(ok, #t))lua",
     "true 300"},
    // Luau calls __eq even for the same object, where Lua compares identical objects as equal
    {"EqMetamethodDecidesForTheSameObject", R"lua(
        local calls = 0
        local t = setmetatable({}, {__eq = function(a, b) calls += 1 return false end})
        local u = setmetatable({}, getmetatable(t))
        return join(t == t, t ~= t, rawequal(t, t), t == u, calls))lua",
     "false true true false 3"},
    {"HexStringsConvertAsTheLexerDoes", R"lua(
        return join(tonumber("0xf3c9f0ac9056a4a") == 0xf3c9f0ac9056a4a, tonumber("0x20000000000001") == 0x20000000000001,
            tonumber("0xffffffffffffffff") == 2^64, tonumber("-0x10"), tonumber("  0X1f  ")))lua",
     "true true true -16 31"},
    {"HexFloatStrings", R"lua(
        return join(tonumber("0x1p4"), tonumber("0x.8"), tonumber("0xA.8p1"), tonumber("0x1P-2"), tonumber("0x1p"),
            tonumber("0x"), tonumber("0x.p1"), tonumber("0x1p4", 10), "0x1p4" + 0))lua",
     "16 0.5 21 0.25 nil nil nil 16 16"},
    {"FindPastTheEndStillMatchesTheEmptyString", R"lua(
        return join(string.find("abc", "", 10), string.find("abc", "x*", 4), string.match("abc", "()", 9), string.find("", "")))lua",
     "4 4 4 1 0"},
    {"BareReturnInAFunctionWithParameters", R"lua(
        local function f(a, b, c) if a then return end return b end
        return join(select("#", f(1, 2)), f(nil, 2)))lua",
     "0 2"},
    {"SquaresFoldAsTheyRun", R"lua(
        local x = 123456789
        return join(123456789 ^ 2 == x ^ 2, 123456789 ^ 2 == x * x))lua",
     "true true"},
    {"DegreesAsLuaComputesThem", R"lua(
        local x = 0.1
        return string.format("%.17g %.17g", math.deg(x), math.deg(0.1)))lua",
     "5.7295779513082321 5.7295779513082321"},
    // the messages scripts show their users
    {"ErrorMessages", R"lua(
        local lines = {
            err(function() local t = nil return t.x end),
            err(function() return nil + 1 end),
            err(function() return {} .. "x" end),
            err(function() return 1 < "x" end),
            err(function() local f f() end),
            err(function() local t = {} t:m() end),
            err(function() error("boom") end),
            err(function() error("boom", 0) end),
            err(function() error({}) end) == "table: " and "" or "table",
            err(function() string.rep() end),
            err(function() ("x"):rep("y") end),
            err(function() for i = 1, "x" do end end),
            err(function() return #nil end),
            err(function() local t = table.freeze({}) t.x = 1 end),
            err(function() assert(false) end),
            err(function() assert(nil, "custom") end),
            err(function() table.concat({{}}) end),
        }
        return table.concat(lines, "\n"))lua",
     "[string \"test\"]:3: attempt to index nil with 'x'\n"
     "[string \"test\"]:4: attempt to perform arithmetic (add) on nil and number\n"
     "[string \"test\"]:5: attempt to concatenate table with string\n"
     "[string \"test\"]:6: attempt to compare number < string\n"
     "[string \"test\"]:7: attempt to call a nil value\n"
     "[string \"test\"]:8: attempt to call missing method 'm' of table\n"
     "[string \"test\"]:9: boom\n"
     "boom\n"
     "table\n"
     "[string \"test\"]:12: missing argument #1 to 'rep' (string expected)\n"
     "[string \"test\"]:13: invalid argument #2 to 'rep' (number expected, got string)\n"
     "[string \"test\"]:14: invalid 'for' limit (number expected, got string)\n"
     "[string \"test\"]:15: attempt to get length of a nil value\n"
     "[string \"test\"]:16: attempt to modify a readonly table\n"
     "[string \"test\"]:17: assertion failed!\n"
     "[string \"test\"]:18: custom\n"
     "[string \"test\"]:19: invalid value (at index 1) in table for 'concat'"},
};

// Only ties the parameter type to the suite's name. It holds no state and no set-up, so whatever a
// test needs is created in its body and ends with it.
class Semantics : public ::testing::TestWithParam<Case> {};

// The body runs once for each entry of the table, with `GetParam()` giving the current one. A
// script passes only if it finishes normally and its first result matches exactly; errors that a
// script means to provoke must be caught inside it, usually by `err`, or the run itself counts as
// failed.
TEST_P(Semantics, ScriptReturnsExpected) {
  // A new state per case keeps changed globals, metatables and leftover garbage from reaching the
  // next script. The smart pointer closes the state on each way out of the body, including the
  // early return of a failed ASSERT.
  auto L = luautest::newState();
  // the prelude shares the first line with the case, so that the line numbers in messages are the case's own
  std::string prelude = kPrelude;
  // Line breaks become spaces instead of being removed, so that neighbouring words stay separate
  // tokens. Left in place, the prelude's 11 line breaks would move the first position in
  // ErrorMessages from 3 to 14. Because the helpers end up on one line, a `--` comment must not be
  // added to the prelude: it would swallow the rest of it.
  for (char& c : prelude)
    if (c == '\n') c = ' ';
  // The helpers must come first, since Lua locals are visible only after their declaration. The
  // chunk name has no leading `=`, so messages show it as `[string "test"]`, the form the expected
  // texts contain; the default `=test` would print as plain `test`. A script that does not compile
  // also comes back through `r`, with LUA_ERRSYNTAX and the compiler's message.
  auto r = luautest::run(L.get(), prelude + GetParam().source, "test");
  // Stops the test here because after a failure `r.value` holds the error message and not a
  // result, so comparing it would only add noise. The message is printed instead. A script that
  // yields fails here too, as its status is LUA_YIELD.
  ASSERT_EQ(r.status, LUA_OK) << r.value;
  // `r.value` is a std::string, so this compares the characters and not the pointers.
  EXPECT_EQ(r.value, GetParam().expected);
}

// The last argument builds the test names from the entries; without it GoogleTest would number
// them, and reordering the table would rename tests. With it, a single script can be picked by
// filter, for example `Cases/Semantics.ScriptReturnsExpected/FloorDivision`.
INSTANTIATE_TEST_SUITE_P(Cases, Semantics, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
