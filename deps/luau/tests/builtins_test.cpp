// The builtins behind FASTCALL give exactly what their library functions give:
// each case runs through the fast path, with the builtins disabled at compile
// time, and in an unsafe environment, and the three results must agree.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Handed to the compiler as disabledBuiltins for the Disabled path. No count goes with it, so the
// closing nullptr is what ends the list and must stay last. Global functions stand under their
// bare name and library functions as library.member. A builtin that is fast-called but left out
// here would still take its fast path in the Disabled run, and that comparison would then check
// the fast path against itself, so a new builtin needs an entry here as well as cases in kCases.
const char* const kAllBuiltins[] = {"assert",
                                    "type",
                                    "typeof",
                                    "rawset",
                                    "rawget",
                                    "rawequal",
                                    "rawlen",
                                    "unpack",
                                    "getmetatable",
                                    "setmetatable",
                                    "tonumber",
                                    "tostring",
                                    "select",
                                    "math.abs",
                                    "math.acos",
                                    "math.asin",
                                    "math.atan2",
                                    "math.atan",
                                    "math.ceil",
                                    "math.cosh",
                                    "math.cos",
                                    "math.deg",
                                    "math.exp",
                                    "math.floor",
                                    "math.fmod",
                                    "math.frexp",
                                    "math.ldexp",
                                    "math.log10",
                                    "math.log",
                                    "math.max",
                                    "math.min",
                                    "math.modf",
                                    "math.pow",
                                    "math.rad",
                                    "math.sinh",
                                    "math.sin",
                                    "math.sqrt",
                                    "math.tanh",
                                    "math.tan",
                                    "math.clamp",
                                    "math.sign",
                                    "math.round",
                                    "math.lerp",
                                    "math.isnan",
                                    "math.isinf",
                                    "math.isfinite",
                                    "bit32.arshift",
                                    "bit32.band",
                                    "bit32.bnot",
                                    "bit32.bor",
                                    "bit32.bxor",
                                    "bit32.btest",
                                    "bit32.extract",
                                    "bit32.lrotate",
                                    "bit32.lshift",
                                    "bit32.replace",
                                    "bit32.rrotate",
                                    "bit32.rshift",
                                    "bit32.countlz",
                                    "bit32.countrz",
                                    "bit32.byteswap",
                                    "string.byte",
                                    "string.char",
                                    "string.len",
                                    "string.sub",
                                    "table.insert",
                                    "table.unpack",
                                    "vector.create",
                                    "vector.magnitude",
                                    "vector.normalize",
                                    "vector.cross",
                                    "vector.dot",
                                    "vector.floor",
                                    "vector.ceil",
                                    "vector.abs",
                                    "vector.sign",
                                    "vector.clamp",
                                    "vector.min",
                                    "vector.max",
                                    "vector.lerp",
                                    "buffer.readi8",
                                    "buffer.readu8",
                                    "buffer.writei8",
                                    "buffer.writeu8",
                                    "buffer.readi16",
                                    "buffer.readu16",
                                    "buffer.writei16",
                                    "buffer.writeu16",
                                    "buffer.readi32",
                                    "buffer.readu32",
                                    "buffer.writei32",
                                    "buffer.writeu32",
                                    "buffer.readf32",
                                    "buffer.writef32",
                                    "buffer.readf64",
                                    "buffer.writef64",
                                    nullptr};

// The three ways runCase can run one expression. Disabled changes the compile options, so
// different bytecode is produced. UnsafeEnv keeps the bytecode of Fast and clears a flag on the
// globals table instead, so the fast path is refused at run time and the ordinary call that
// follows it in the bytecode has to do the work.
enum class Path { Fast, Disabled, UnsafeEnv };

// Prints every value exactly (numbers to 17 digits, -0 and vectors by component), without the builtins under test.
const char* const kPrelude = R"lua(
local function show1(x)
    local t = type(x)
    if t == "number" then
        if x ~= x then return "nan" end
        if x == 0 and 1 / x < 0 then return "-0" end
        return string.format("%.17g", x)
    elseif t == "vector" then
        return "v(" .. string.format("%.9g,%.9g,%.9g", x.x, x.y, x.z) .. ")"
    elseif t == "string" then
        return string.format("%q", x)
    elseif t == "boolean" or t == "nil" then
        return t == "nil" and "nil" or (x and "true" or "false")
    end
    return t
end
local function show(ok, ...)
    local out = ok and "" or "error "
    for i = 1, select("#", ...) do out = out .. show1((select(i, ...))) .. " " end
    return out
end
local t, s = {1, 2, 3}, "hello"
local v = vector.create(1, 2, 3)
local locked = setmetatable({}, {__metatable = "locked"})
local named = setmetatable({}, {__tostring = function() return "custom" end})
local ro = table.freeze({1})
)lua";

// Returns the text that the prelude's show makes of the results. The inner pcall turns a Lua error
// into a value, printed as "error " and the quoted message, so failing cases can be compared like
// any other. With single false, "assert(1, 2, 3)" gives "1 2 3 "; with single true the same call
// gives "1 2 ", and a call with one result is padded, so "math.frexp(12)" keeps both of its
// results but "math.modf(1/0)" is likewise cut or filled to exactly two.
std::string runCase(const std::string& expr, Path path, bool single) {
  // the call in argument position passes every result on; the local form asks for exactly two
  std::string body = single ? "local a, b = " + expr + " return a, b" : "return " + expr;
  // The expression sits in a function nested in the prelude's chunk, so it can name the prelude's
  // locals (t, s, v, locked, named, ro) as upvalues. The pcall is the last argument of show, which
  // passes on however many results there are, nils at the end included, since show counts them
  // with select("#").
  std::string source = std::string(kPrelude) + "return show(pcall(function() " + body + " end))";
  lua_CompileOptions opts = {};
  // Level 1 is the one that tests the builtins: in Luau, level 0 emits no fast calls, and level 2
  // may fold a call with constant arguments, such as math.abs(-3), at compile time, so nothing
  // would be left to run.
  opts.optimizationLevel = 1;
  // Keeps line information, so runtime messages carry a "test:<line>:" prefix. Those messages are
  // compared verbatim, and the prefix agrees because the source and the chunk name are the same on
  // every path.
  opts.debugLevel = 1;
  // On the other two paths the field stays null from the zero initialisation, which disables
  // nothing.
  if (path == Path::Disabled) opts.disabledBuiltins = kAllBuiltins;
  size_t size = 0;
  // A syntax error does not show up here: Luau encodes the message in the returned buffer and
  // luau_load then fails with it. A malformed case therefore ends as a "host error", not as a
  // crash or an empty result. The buffer comes from malloc and belongs to this function.
  char* bc = luau_compile(source.data(), source.size(), &opts, &size);
  // A new state for every run, because cases may change the tables of the prelude or of the
  // libraries, and one path must not see what another left behind.
  auto L = luautest::newState();
  // Cleared before the chunk is loaded, so that both loading and running see the globals as
  // unsafe.
  if (path == Path::UnsafeEnv) lua_setsafeenv(L.get(), LUA_GLOBALSINDEX, false);
  std::string out;
  // The order matters: if loading fails, the || stops before lua_pcall and the load message is on
  // top of the stack. On success one result is requested, the string built by show, so either way
  // index -1 is the text to take. An error reaching this lua_pcall comes from outside the inner
  // pcall, for example from the prelude itself.
  if (luau_load(L.get(), "=test", bc, size, 0) != 0 || lua_pcall(L.get(), 0, 1, 0) != 0)
    out = std::string("host error: ") + lua_tostring(L.get(), -1);
  else
    out = lua_tostring(L.get(), -1);
  // The loaded function does not refer to the bytecode buffer, so it can go once luau_load has
  // returned. The text in out is already a copy, which matters because lua_tostring points into
  // memory owned by the state.
  free(bc);
  return out;
}

// Each entry is an expression list that must be valid after both "return" and "local a, b =", so
// cases that need statements wrap them in a function called on the spot. An error ends the whole
// list, so a call expected to raise belongs in its own entry or at the end. A call followed by a
// comma is cut to one result. Tables print as their type, which keeps addresses out of the
// comparison. Neighbouring C++ literals join, so a dropped comma silently merges two cases into
// one.
const char* const kCases[] = {
    // math, on ordinary values, special values, convertible strings and wrong arguments
    "math.abs(-3), math.abs(-0), math.abs('-2')",
    "math.abs()",
    "math.abs({})",
    "math.floor(-3.5), math.ceil(-3.5), math.ceil(0/0), math.floor(-0)",
    "math.sqrt(-1), math.sqrt(2)",
    "math.max(1, 5, 3), math.max(0/0, 1), math.max(1, 0/0), math.min(2, '0'), math.min(-0, 0)",
    "math.max(1, 'x')",
    "math.fmod(7, -3), math.fmod(1, 0), math.fmod(-6, 3)",
    "math.pow(2, 0.5), math.pow(-8, 1/3)",
    "math.log(8, 2), math.log(100, 10), math.log(9, 3), math.log(0), math.log(2, nil)",
    "math.log(2, 'x')",
    "math.frexp(12)",
    "math.frexp(0)",
    "math.modf(-3.7)",
    "math.modf(1/0)",
    "math.modf(-0)",
    "math.ldexp(1, 1025), math.ldexp(1, 3.9), math.ldexp(3, -2)",
    "math.ldexp(1, 2^40)",
    "math.deg(math.pi), math.rad(180)",
    "math.clamp(5, 1, 3), math.clamp(-1, 1, 3), math.clamp(0/0, 1, 3)",
    "math.clamp(1, 3, 2)",
    "math.sign(-0), math.sign(-2), math.sign(0/0), math.sign(7)",
    "math.round(-2.5), math.round(0.5), math.round(-0.4)",
    "math.lerp(1, 3, 0.5), math.lerp(1, 3, 1), math.lerp(1, 1/0, 0)",
    "math.isnan(0/0), math.isinf(-1/0), math.isfinite(1), math.isfinite(1/0)",
    "math.isnan('x')",
    "math.atan2(1, -1), math.exp(1), math.sin(1), math.cos(1), math.tan(1)",
    "math.sinh(1), math.cosh(1), math.tanh(1), math.asin(0.5), math.acos(0.5), math.atan(1), math.log10(1000)",
    // bit32
    "bit32.band(0xff, 0x0f, 0x3), bit32.bor(1, 2, 4), bit32.bxor(-1, 1), bit32.btest(1, 2), bit32.btest(3, 2)",
    "bit32.bnot(0), bit32.bnot(2^40 + 5), bit32.band(-1.5), bit32.band('3', 1)",
    "bit32.lshift(1, 31), bit32.lshift(1, 32), bit32.lshift(8, -2), bit32.rshift(-1, 28), bit32.rshift(1, -3)",
    "bit32.arshift(-256, 4), bit32.arshift(-1, 40), bit32.arshift(256, -2), bit32.arshift(2^31, 1)",
    "bit32.lrotate(0x80000001, 1), bit32.rrotate(1, -33), bit32.lrotate(5, 64)",
    "bit32.lshift(1, 'x')",
    "bit32.extract(0xf0, 4, 4), bit32.extract(0xf0, 4), bit32.extract(t[1] + 0xf0, 4, 4), bit32.extract(-1, 0, 32)",
    "bit32.extract(0xf0, 30, 4)",
    "bit32.extract(0xf0, -1)",
    "bit32.extract(0xf0, 1, 0)",
    "bit32.replace(0, 7, 4, 3), bit32.replace(-1, 0, 31), bit32.replace(0, 1, 0, 32)",
    "bit32.replace(0, 1, 32)",
    "bit32.countlz(1), bit32.countlz(0), bit32.countrz(8), bit32.countrz(0), bit32.byteswap(0x01020304)",
    // base library
    "assert(1, 2, 3)",
    "assert(false)",
    "assert(nil, 'message')",
    "assert(false, {})",
    "assert()",
    "type(nil), type(1), type('x'), type({}), type(print), type(v), type(buffer.create(1)), "
    "type(coroutine.create(print))",
    "typeof(v), typeof(t), typeof(newproxy(true)), typeof(named)",
    "type()",
    "rawequal(t, t), rawequal(1, '1'), rawequal(0/0, 0/0), rawequal(-0, 0)",
    "rawequal(1)",
    "rawget(t, 2), rawget(t, nil), rawget(t, 0/0), rawget(locked, 'x')",
    "rawget('x', 1)",
    "rawset({}, 'k', 1).k, rawset({}, 1, nil)[1]",
    "rawset({}, nil, 1)",
    "rawset(ro, 1, 2)",
    "rawset({}, 0/0, 1)",
    "rawlen(t), rawlen(s), rawlen({n = 1})",
    "rawlen(1)",
    "getmetatable(locked), getmetatable(s).__index == string, getmetatable(1), getmetatable(t)",
    "getmetatable()",
    "setmetatable({}, nil) ~= nil, getmetatable(setmetatable({}, locked)) == locked",
    "setmetatable(locked, {})",
    "setmetatable(ro, {})",
    "setmetatable({}, 1)",
    "setmetatable(1, {})",
    "tonumber('0x10'), tonumber(' 12 '), tonumber('z'), tonumber(5), tonumber('1e2'), tonumber(nil), tonumber(v)",
    "tonumber('ff', 16), tonumber('10', 10), tonumber(10, 10), tonumber('z', 36)",
    "tonumber()",
    "tonumber('1', 99)",
    "tostring(1/3), tostring(-0), tostring(0/0), tostring(true), tostring(nil), tostring(s), tostring(1e300)",
    "tostring(named), tostring(v)",
    "tostring()",
    "(function(...) local x = select(2, ...) return x end)('a', 'b', 'c')",
    "(function(...) local x = select('#', ...) return x end)('a', nil, nil)",
    "(function(...) local x = select(-1, ...) return x end)('a', 'b')",
    "(function(...) local x = select(5, ...) return x end)('a', 'b')",
    "(function(...) local x = select(1.5, ...) return x end)('a', 'b')",
    "(function(...) local x = select(0, ...) return x end)('a')",
    "(function(...) local x = select('x', ...) return x end)('a')",
    // string
    "string.byte(s), string.byte(s, 2, 4)",
    "string.byte(s, -1), string.byte(s, 10), string.byte(s, 0, 100)",
    "string.byte(123, 1), string.byte(s, '2')",
    "string.byte()",
    "string.char(72, 105), string.char(0, 255)",
    "string.char(256)",
    "string.char(-1)",
    "string.char('65')",
    "string.len(s), string.len(''), string.len(12)",
    "string.len({})",
    "string.sub(s, 2), string.sub(s, -3, -2), string.sub(s, 0), string.sub(s, 4, 2), string.sub(s, 1, -1)",
    "string.sub(s, -100, 100), string.sub(s, 2.7), string.sub(1234, 2)",
    "string.sub(s)",
    // table
    "(function() local q = {1} table.insert(q, 5) table.insert(q, 'x') return #q, q[2], q[3] end)()",
    "table.insert(ro, 1)",
    "table.insert(1, 2)",
    "(function() local q = {} table.insert(q, nil) return #q end)()",
    "unpack(t), table.unpack(t, 2), table.unpack(t, 2, 5), table.unpack(t, 3, 1), table.unpack(t, nil, 2)",
    "unpack(1)",
    "unpack(t, 1, 1e6)",
    // vector
    "vector.create(1, 2), vector.create(1, 2, 3), vector.create(0.1, 1e40, -0)",
    "vector.create('1', 2)",
    "vector.create(1)",
    "vector.magnitude(v), vector.normalize(v), vector.cross(v, vector.create(0, 1, 0)), vector.dot(v, v)",
    "vector.floor(vector.create(1.5, -1.5, 0)), vector.ceil(vector.create(1.5, -1.5, 0)), vector.abs(vector.create(-1, "
    "0, 2))",
    "vector.sign(vector.create(-3, 0, 2)), vector.normalize(vector.create(0, 0, 0))",
    "vector.clamp(v, vector.create(0, 0, 0), vector.create(2, 2, 2))",
    "vector.clamp(v, vector.create(3, 0, 0), vector.create(2, 2, 2))",
    "vector.min(v, vector.create(0, 5, 0)), vector.max(v, vector.create(0, 5, 0), vector.create(9, 0, 0))",
    "vector.lerp(v, vector.create(3, 3, 3), 0.5)",
    "vector.magnitude(1)",
    "vector.dot(v, 1)",
    // a call or ... as the last argument: the builtin takes the arguments up to the top
    "math.max(unpack(t)), assert(pcall(tostring, 1)), string.char(unpack({72, 105})), bit32.bor(unpack(t))",
    "(function(...) return math.min(...), type(...) end)(3, 1, 2)",
    "(function(...) return math.min(...) end)()",
    // through a local bound once to a library, also from an inner function
    "(function() local m, b = math, bit32 return m.abs(-2), b.band(6, 3), (function() return m.max(1, 9) end)() end)()",
    "(function() local m = math m = string return m.len('abc') end)()",
    // buffer
    "(function() local b = buffer.create(16) buffer.writeu8(b, 0, 300) buffer.writei16(b, 2, -2) buffer.writeu32(b, 4, "
    "2^32 + 5) "
    "buffer.writef32(b, 8, 1/3) buffer.writei8(b, 12, -1) buffer.writei32(b, 13, -7) return buffer.readu8(b, 0), "
    "buffer.readi8(b, 0), buffer.readi16(b, 2), buffer.readu16(b, 2), buffer.readu32(b, 4), buffer.readi32(b, 4), "
    "buffer.readf32(b, 8), buffer.readi8(b, 12), buffer.readu8(b, 12), buffer.readi32(b, 13) end)()",
    "(function() local b = buffer.create(8) buffer.writef64(b, 0, -0.1) buffer.writeu16(b, 0, 65537) return "
    "buffer.readf64(b, 0), buffer.readu16(b, 0) end)()",
    "buffer.readu8(buffer.create(2), 2)",
    "buffer.readu32(buffer.create(8), 5)",
    "buffer.readu8(buffer.create(2), 0.5)",
    "buffer.readu8(buffer.create(2), -1)",
    "buffer.writeu8(buffer.create(1), 0, 'x')",
    "buffer.readu8('x', 0)",
    "buffer.writef64(buffer.create(8), '0', 1)",
};

// The Fast result is the reference for both slower paths, and each expression goes through the
// open form and the two-result form, since a builtin has to place its results correctly for a
// fixed count as well as for an open one.
TEST(Builtins, FastAndSlowPathsAgree) {
  for (const char* expr : kCases)
    for (bool single : {false, true}) {
      std::string fast = runCase(expr, Path::Fast, single);
      // Without this check a case that does not even compile would pass, because all three paths
      // would return the same host error.
      EXPECT_EQ(fast.find("host error: "), std::string::npos) << expr << ": " << fast;
      // The whole text is compared, so error messages must match too, down to the argument number
      // and the type names they mention.
      EXPECT_EQ(fast, runCase(expr, Path::Disabled, single)) << expr << (single ? " (two results)" : "");
      EXPECT_EQ(fast, runCase(expr, Path::UnsafeEnv, single)) << expr << (single ? " (two results)" : "");
    }
}

// A few results pinned, so that agreement cannot hide a shared mistake in the printing.
TEST(Builtins, KnownResults) {
  // abs clears the sign of -0, so show1 prints "0" and not "-0"; 0xf0 shifted right by 4 and
  // masked to 4 bits is 15. The trailing space comes from show, which adds one after every value.
  EXPECT_EQ(runCase("math.abs(-0), math.max(1, 5, 3), bit32.extract(0xf0, 4, 4)", Path::Fast, false), "0 5 15 ");
  // Bytes 2 and 3 of "hello" are e and l, 101 and 108.
  EXPECT_EQ(runCase("string.byte(s, 2, 3)", Path::Fast, false), "101 108 ");
  // The inner quotes come from the %q format that show1 uses for strings, so a string result
  // cannot be mistaken for a number or a bare type name.
  EXPECT_EQ(runCase("tostring(named), typeof(v)", Path::Fast, false), "\"custom\" \"vector\" ");
  // select(2, 7, 8) yields the values from the second on, here just 8, and the local keeps one of
  // them.
  EXPECT_EQ(runCase("(function(...) local x = select(2, ...) return x end)(7, 8)", Path::Fast, false), "8 ");
}

// A builtin fed by a call's results must leave the stack top where the frame keeps it, or a
// metamethod called later pushes its arguments over the loop's registers.
TEST(Builtins, CallResultsAsArgumentsRestoreTheTop) {
  auto L = luautest::newState();
  // assert(g()) is the call whose argument count is open, and it has to come before the loop. Each
  // t.X then calls the __index function, whose arguments are pushed at the stack top. With a wrong
  // top they would land on the registers holding i, the limit or n, and the loop would miscount or
  // fail.
  auto r = luautest::run(L.get(), R"(
        local function g() return true end
        local t = setmetatable({}, {__index = function() return 3 end})
        assert(g())
        local n = 0
        for i = 1, 20 do if t.X == 3 then n += 1 end end
        return n
    )");
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  // All 20 iterations see 3 from __index, so n rises by one each time.
  EXPECT_EQ(r.value, "20");
}

// Runs source once on L and returns how many VM safepoints it passed. Despite the name this is not
// a pure call count, as loop back edges are safepoints too, so a result means something only next
// to that of a similar script. disabled is a list ended by nullptr, or nullptr to disable nothing.
int countCalls(lua_State* L, const char* source, const char* const* disabled) {
  // Static because the callback is a plain function pointer: a lambda converts to one only without
  // captures, and a static local can be used without capturing it. It outlives the call, hence the
  // reset on the next line.
  static int interrupts;
  interrupts = 0;
  lua_callbacks(L)->interrupt = [](lua_State*, int gc) { interrupts += gc < 0; };  // not the collector's steps
  lua_CompileOptions opts = {};
  opts.optimizationLevel = 1;
  opts.debugLevel = 1;
  opts.disabledBuiltins = disabled;
  size_t size = 0;
  char* bc = luau_compile(source, strlen(source), &opts, &size);
  // The fatal ASSERT macros of gtest need a function returning void, so failures are recorded with
  // EXPECT.
  EXPECT_EQ(luau_load(L, "=test", bc, size, 0), 0);
  free(bc);
  // Asking for no results leaves the stack as it was, which lets the caller reuse L for several
  // counts.
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0);
  // Removed so that later scripts on the same state run without the counting callback.
  lua_callbacks(L)->interrupt = nullptr;
  return interrupts;
}

// CALL is an interrupt safepoint of the VM; a builtin that takes its fast path skips it.
TEST(Builtins, FastPathSkipsTheCallUnlessDisabledOrShadowed) {
  auto L = luautest::newState();
  // The loop makes 100 calls and otherwise does the same work in every variant, so differences
  // between counts come from how math.abs is called.
  const char* loop = "local x = 0 for i = 1, 100 do x = x + math.abs(i) end";
  int fast = countCalls(L.get(), loop, nullptr);
  const char* disabled[] = {"math.abs", nullptr};
  int slow = countCalls(L.get(), loop, disabled);
  // Each of the 100 calls passes one more safepoint when it goes through CALL. The test asks for
  // at least that many, not for an exact total.
  EXPECT_GE(slow - fast, 100);
  // Names are matched in full: "abs" without its library and a different function of the same
  // library must both leave math.abs on its fast path.
  const char* otherDisabled[] = {"abs", "math.floor", nullptr};
  EXPECT_EQ(countCalls(L.get(), loop, otherDisabled), fast);
  // m is bound once to math and not reassigned, so m.abs is recognised as math.abs and costs no
  // extra safepoints.
  EXPECT_EQ(countCalls(L.get(), "local m = math local x = 0 for i = 1, 100 do x = x + m.abs(i) end", nullptr), fast);
  // Disabling goes by the library function that is reached, so "math.abs" also covers a call
  // written m.abs.
  EXPECT_EQ(countCalls(L.get(), "local m = math local x = 0 for i = 1, 100 do x = x + m.abs(i) end", disabled), slow);
  // a library the script assigns is called as it is
  auto r = luautest::run(
      L.get(), "local m = math math = {abs = function() return 'mine' end} local x = math.abs(-1) math = m return x");
  // The builtin would have given 1. The script puts the real library back through m before it
  // returns, as L is used again below.
  EXPECT_EQ(r.value, "mine");
  // Calling getfenv makes Luau mark the environment as unsafe, so typeof has to give its answer
  // through the ordinary call.
  r = luautest::run(L.get(), "local f = getfenv(1) return typeof(1)");
  EXPECT_EQ(r.value, "number");
}

}  // namespace
