// The compiler's output format and the loader's refusal of damaged chunks.
#include "support.h"

#include "../src/bytecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using luautest::compile;

// Loads bytes under "=t"; returns the status and leaves nothing on the stack.
std::pair<int, std::string> load(lua_State* L, const std::string& bytes) {
  int status = luau_load(L, "=t", bytes.data(), bytes.size(), 0);
  std::string msg = status ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return {status, msg};
}

// The 40-byte chunk for "return 1" laid out by hand from the format description.
const std::vector<uint8_t> kReturnOne = {
    0x09, 0x03, 0x00, 0x00, 0x01,              // version 9, types 3, no strings, empty userdata map, 1 proto
    0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03,  // maxstack 1, 0 params, 0 upvalues, vararg, flags, no types, 3 words
    0x41, 0x00, 0x00, 0x00,                    // PREPVARARGS 0
    0x04, 0x00, 0x01, 0x00,                    // LOADN R0, 1
    0x16, 0x00, 0x02, 0x00,                    // RETURN R0, 1 value
    0x00, 0x00, 0x01, 0x00,                    // no constants, no children, line 1, no name
    0x01, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // line info: gap 24, offsets, base 1
    0x00, 0x00,                                            // no debug info, main proto 0
};

TEST(Compiler, ReturnOneMatchesTheHandWrittenChunk) {
  std::string bc = compile("return 1");
  EXPECT_EQ(std::vector<uint8_t>(bc.begin(), bc.end()), kReturnOne);
}

TEST(Compiler, SyntaxErrorsBecomeErrorChunksNamingTheLine) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"local x = (", "t:1: Expected identifier when parsing expression, got <eof>"},
      {"\n\nfunction f(", "t:3: Expected identifier when parsing function parameter, got <eof>"},
      {"x", "t:1: Incomplete statement: expected assignment or a function call"},
      {"if true then", "t:1: Expected 'end' (to close 'if' at line 1), got <eof>"},
      {"break", "t:1: break statement must be inside a loop"},
      {"local s = 'abc", "t:1: Malformed string; did you forget to finish it?"},
  };
  auto L = luautest::newState();
  for (const Case& c : cases) {
    std::string bc = compile(c.source);
    ASSERT_FALSE(bc.empty());
    EXPECT_EQ(bc[0], 0) << c.source;
    auto [status, msg] = load(L.get(), bc);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(msg, c.message) << c.source;
  }
}

TEST(Loader, HandWrittenChunkRuns) {
  auto L = luautest::newState();
  std::string bytes(kReturnOne.begin(), kReturnOne.end());
  ASSERT_EQ(luau_load(L.get(), "=t", bytes.data(), bytes.size(), 0), 0);
  ASSERT_EQ(lua_pcall(L.get(), 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(L.get(), -1), 1);
}

TEST(Loader, VersionsOutsideTheAcceptedRangeAreRefused) {
  auto L = luautest::newState();
  std::string bytes(kReturnOne.begin(), kReturnOne.end());
  for (int v : {1, 2, 15, 99, 101, 255}) {
    bytes[0] = char(v);
    auto [status, msg] = load(L.get(), bytes);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(msg, "t: bytecode version mismatch (expected [3..14], got " + std::to_string(v) + ")");
  }
  bytes[0] = 9;
  for (int t : {0, 4, 200}) {
    bytes[1] = char(t);
    auto [status, msg] = load(L.get(), bytes);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(msg, "t: bytecode type version mismatch (expected [1..3], got " + std::to_string(t) + ")");
  }
}

TEST(Loader, EveryTruncationIsRefused) {
  std::string bc = compile(R"(
        local t = {1, 2, x = "y"}
        local function f(a, ...) return a + select('#', ...) end
        for i, v in ipairs(t) do t[i] = f(v, 1, 2) end
        return t[1] .. tostring(math.pi)
    )");
  auto L = luautest::newState();
  for (size_t n = 0; n < bc.size(); n++) {
    auto [status, msg] = load(L.get(), bc.substr(0, n));
    EXPECT_EQ(status, 1) << "prefix of " << n << " bytes";
    EXPECT_FALSE(msg.empty());
  }
  EXPECT_EQ(load(L.get(), bc).first, 0);
  EXPECT_EQ(lua_gettop(L.get()), 0);
}

// Each case damages one field of the hand-written chunk.
TEST(Loader, BadIndicesAreRefused) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"string count beyond the data", 2, 0x7f},
      {"proto count beyond the data", 4, 0x40},
      {"code size beyond the data", 11, 0x7f},
      {"register beyond maxstacksize", 17, 0x05},
      {"unknown opcode", 16, 0xfe},
      {"jump-free end replaced by LOADNIL", 20, 0x02},
      {"main proto index out of range", 38, 0x01},
      {"debug name out of range", 27, 0x05},
      {"constant count beyond the data", 24, 0x30},
      {"child index not earlier than its parent", 25, 0x01},
  };
  auto L = luautest::newState();
  for (const Case& c : cases) {
    std::string bytes(kReturnOne.begin(), kReturnOne.end());
    bytes[c.offset] = char(c.value);
    auto [status, msg] = load(L.get(), bytes);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(msg.rfind("t: ", 0), 0u) << c.what << ": " << msg;
  }
}

// A varint whose value does not fit its field is refused, not cut to its low bits;
// a longer encoding of a value that fits still reads as that value.
TEST(Loader, VarintsPastTheirWidthAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> protoCount;  // replaces the one-byte count at offset 4
    int status;
  } cases[] = {
      {"1 in one byte", {0x01}, 0},
      {"1 in five bytes", {0x81, 0x80, 0x80, 0x80, 0x00}, 0},
      {"1 + 2^32: a bit past 32", {0x81, 0x80, 0x80, 0x80, 0x10}, 1},
      {"1 + 2^35 in six bytes", {0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1},
      {"eleven bytes", {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 1},
  };
  auto L = luautest::newState();
  for (const Case& c : cases) {
    std::string bytes(kReturnOne.begin(), kReturnOne.end());
    bytes.replace(4, 1, std::string(c.protoCount.begin(), c.protoCount.end()));
    auto [status, msg] = load(L.get(), bytes);
    EXPECT_EQ(status, c.status) << c.what << ": " << msg;
    if (c.status) {
      EXPECT_NE(msg.find("malformed varint"), std::string::npos) << c.what << ": " << msg;
    }
  }
}

// A jump may land only on the first word of an instruction, never on the CAPTURE
// words that follow a closure (the VM steps over them with the closure).
TEST(Loader, AJumpOntoACaptureWordIsRefused) {
  std::string bc = compile("local x = 1 if x then local function f() return x end return f end return 0");
  auto word = [&](size_t at) {
    uint32_t w;
    memcpy(&w, bc.data() + at, 4);
    return w;
  };
  auto isClosure = [](uint32_t w) { return (w & 0xff) == luau::OP_NEWCLOSURE || (w & 0xff) == luau::OP_DUPCLOSURE; };
  size_t closure = std::string::npos;
  for (size_t at = 0; at + 8 <= bc.size() && closure == std::string::npos; ++at)
    if (isClosure(word(at)) && (word(at + 4) & 0xff) == luau::OP_CAPTURE) closure = at;
  ASSERT_NE(closure, std::string::npos);
  size_t jump = std::string::npos;
  for (size_t at = closure; at >= 4 && jump == std::string::npos; at -= 4)
    if ((word(at - 4) & 0xff) == luau::OP_JUMPIFNOT) jump = at - 4;
  ASSERT_NE(jump, std::string::npos);
  auto L = luautest::newState();
  ASSERT_EQ(load(L.get(), bc).first, 0);
  // Retarget the jump from past the closure to its first CAPTURE word.
  const int offset = int((closure + 4 - jump) / 4) - 1;
  uint32_t patched = (word(jump) & 0xffff) | (uint32_t(uint16_t(offset)) << 16);
  memcpy(bc.data() + jump, &patched, 4);
  auto [status, msg] = load(L.get(), bc);
  EXPECT_EQ(status, 1);
  EXPECT_NE(msg.find("jump target out of range"), std::string::npos) << msg;
}

TEST(Loader, ChunkNamesFormTheMessagePrefix) {
  struct Case {
    const char* name;
    const char* prefix;
  } cases[] = {
      {"=game", "game:1:"},
      {"@file.luau", "file.luau:1:"},
      {"local x", "[string \"local x\"]:1:"},
  };
  auto L = luautest::newState();
  std::string bc = compile("error('boom')");
  for (const Case& c : cases) {
    ASSERT_EQ(luau_load(L.get(), c.name, bc.data(), bc.size(), 0), 0);
    EXPECT_EQ(lua_pcall(L.get(), 0, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_tostring(L.get(), -1)), std::string(c.prefix) + " boom");
    lua_pop(L.get(), 1);
  }
}

}  // namespace

namespace {

// Type syntax is parsed and dropped; the rest of Luau's syntax runs.
TEST(Compiler, ParsesTypesAttributesAndNewSyntax) {
  auto L = luautest::newState();
  auto r = luautest::run(L.get(), R"(
        --!strict
        type Point<T = number> = { x: T, y: T, [string]: any, read z: number? }
        export type Fn = (number, string?) -> (boolean, ...number)
        type Cb = <T>(T, ...T) -> T
        type U = | "a" | "b" | nil
        type function id(t) return t end
        local function f<T, U...>(a: T, ...: U...): (T, number)
            return a, select('#', ...)
        end
        local p: Point = { x = 1, y = 2 }
        local q = (p :: any) :: Point<number>
        local g: typeof(f) = f
        local r: { number } = { 1, 2, 3 }
        @native
        local function h(x: number): number return x * 2 end
        local v = if #r > 2 then "big" elseif #r > 1 then "mid" else "small"
        local w = `{v}-{h(21)}-{"%"}`
        local c = 0
        for i: number, x: number in ipairs(r) do if i == 2 then continue end c += x end
        local n = 7 // 2
        n += 1
        local s = "n"
        s ..= n
        local a, b = g(q.x, 1, 2)
        return table.concat({a, b, v, w, c, s, f<<number>>(5)}, ",")
    )");
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  EXPECT_EQ(r.value, "1,2,big,big-42-%,4,n4,5,0");  // the last call keeps both results
}

}  // namespace

namespace {

// "return 1" laid out for a given version and type-info version, following the per-version rules.
std::string returnOneChunk(int version, int types) {
  std::string proto;
  proto += std::string("\x01\x00\x00\x01", 4);            // maxstack, params, upvalues, vararg
  if (version >= 4) proto += std::string("\x02\x00", 2);  // flags, empty type info
  proto += '\x03';
  proto += std::string("\x41\x00\x00\x00\x04\x00\x01\x00\x16\x00\x02\x00", 12);
  proto += std::string("\x00\x00\x01\x00", 4);                      // constants, children, line, name
  proto += std::string("\x01\x18\x00\x00\x00\x01\x00\x00\x00", 9);  // line info
  proto += '\x00';                                                  // no debug info
  if (version >= 11) proto += '\x00';                               // no feedback slots
  std::string chunk;
  chunk += char(version);
  if (version >= 4) chunk += char(types);
  chunk += '\x00';                                  // strings
  if (version >= 4 && types == 3) chunk += '\x00';  // userdata type map
  chunk += '\x01';                                  // protos
  if (version >= 12) chunk += char(proto.size());
  chunk += proto;
  chunk += '\x00';  // main
  return chunk;
}

TEST(Loader, EveryAcceptedVersionLayoutLoadsAndRuns) {
  struct Case {
    int version, types;
  } cases[] = {{3, 0}, {4, 1}, {5, 2}, {8, 3}, {9, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}, {100, 3}};
  auto L = luautest::newState();
  for (const Case& c : cases) {
    std::string bytes = returnOneChunk(c.version, c.types);
    ASSERT_EQ(luau_load(L.get(), "=t", bytes.data(), bytes.size(), 0), 0)
        << "version " << c.version << ": " << lua_tostring(L.get(), -1);
    ASSERT_EQ(lua_pcall(L.get(), 0, 1, 0), 0);
    EXPECT_EQ(lua_tonumber(L.get(), -1), 1) << "version " << c.version;
    lua_pop(L.get(), 1);
  }
}

TEST(Loader, ProtoSizePrefixMustCoverTheRecord) {
  auto L = luautest::newState();
  std::string bytes = returnOneChunk(12, 3);
  size_t sizeAt = 5;  // version, types, strings, userdata map, proto count
  for (int delta : {-1, -5, 40}) {
    std::string damaged = bytes;
    damaged[sizeAt] = char(uint8_t(damaged[sizeAt]) + delta);
    auto [status, msg] = load(L.get(), damaged);
    EXPECT_EQ(status, 1) << delta;
  }
}

}  // namespace

namespace {

// A mutable global is read at run time, so changing it after loading shows through.
TEST(Compiler, MutableGlobalsAreNotImports) {
  const char* const mutables[] = {"setting", nullptr};
  lua_CompileOptions opts = {};
  opts.optimizationLevel = 1;
  opts.debugLevel = 1;
  opts.mutableGlobals = mutables;
  const char* source = "return setting, other";
  size_t size = 0;
  char* bc = luau_compile(source, strlen(source), &opts, &size);
  auto L = luautest::newState();
  lua_pushnumber(L.get(), 1);
  lua_setglobal(L.get(), "setting");
  lua_pushnumber(L.get(), 1);
  lua_setglobal(L.get(), "other");
  luaL_sandbox(L.get());  // safe globals: imports are resolved while loading
  ASSERT_EQ(luau_load(L.get(), "=t", bc, size, 0), 0);
  free(bc);
  lua_setreadonly(L.get(), LUA_GLOBALSINDEX, false);
  lua_pushnumber(L.get(), 2);
  lua_setglobal(L.get(), "setting");
  lua_pushnumber(L.get(), 2);
  lua_setglobal(L.get(), "other");
  ASSERT_EQ(lua_pcall(L.get(), 0, 2, 0), 0);
  EXPECT_EQ(lua_tonumber(L.get(), -2), 2);  // read now
  EXPECT_EQ(lua_tonumber(L.get(), -1), 1);  // the import resolved at load
}

}  // namespace
