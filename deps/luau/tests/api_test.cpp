// The C API as the script host uses it: sandboxing, interrupts, thread data,
// references, tagged userdata with destructors and atoms, yields from C
// functions, message handlers and memory accounting.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using luautest::run;

// The cases reach read-only tables by four routes: plain assignment, table.insert or _G fields,
// rawset, and metatables. All must end in the same runtime error, so a bypass such as rawset can't
// slip past the check.
TEST(Sandbox, ReadOnlyGlobalsAndLibrariesRefuseWrites) {
  auto L = luautest::newState();
  luaL_sandbox(L.get());
  const char* cases[] = {
      "string.upper = nil",     "math.pi = 3",
      "table.insert = print",   "_G.print = nil",
      "rawset(string, 'x', 1)", "getmetatable('').__index = {}",
      "setmetatable(os, {})",
  };
  for (const char* source : cases) {
    auto r = run(L.get(), source);
    EXPECT_EQ(r.status, LUA_ERRRUN) << source;
    EXPECT_NE(r.value.find("attempt to modify a readonly table"), std::string::npos) << source << ": " << r.value;
  }
}

TEST(Sandbox, ThreadGlobalsAreWritableAndPrivate) {
  auto L = luautest::newState();
  luaL_sandbox(L.get());
  // The new thread stays on L's stack, which keeps it from being collected while T is in use.
  lua_State* T = lua_newthread(L.get());
  // Gives T its own globals table that falls back to the shared one for reads. That is why the
  // chunk can write answer and still find string.rep; the result is 42 + 3 = 45.
  luaL_sandboxthread(T);
  std::string bc = luautest::compile("answer = 42; return answer + #string.rep('x', 3)");
  ASSERT_EQ(luau_load(T, "=t", bc.data(), bc.size(), 0), 0);
  ASSERT_EQ(lua_resume(T, L.get(), 0), LUA_OK);
  EXPECT_EQ(lua_tonumber(T, -1), 45);
  lua_getglobal(L.get(), "answer");
  EXPECT_TRUE(lua_isnil(L.get(), -1));  // the shared globals did not change
}

TEST(Interrupt, StopsARunawayLoop) {
  auto L = luautest::newState();
  // Static because a lambda with captures can't convert to the plain function pointer the callback
  // needs. It is reset below so that a repeated run starts from zero.
  static int calls;
  calls = 0;
  lua_callbacks(L.get())->interrupt = [](lua_State* L, int gc) {
    // A non-negative gc means the collector made the call, where raising an error is not allowed.
    // Only calls from running script code count.
    if (gc >= 0) return;
    if (++calls > 1000) luaL_error(L, "timeout");
  };
  auto r = run(L.get(), "local n = 0 while true do n += 1 end");
  EXPECT_EQ(r.status, LUA_ERRRUN);
  EXPECT_NE(r.value.find("timeout"), std::string::npos) << r.value;
  EXPECT_GT(calls, 1000);
}

// A new thread starts with null data even though its parent's is already set, and setting one
// leaves the other unchanged.
TEST(Threads, ThreadDataBelongsToEachThread) {
  auto L = luautest::newState();
  int a = 1, b = 2;
  lua_setthreaddata(L.get(), &a);
  lua_State* T = lua_newthread(L.get());
  EXPECT_EQ(lua_getthreaddata(T), nullptr);
  lua_setthreaddata(T, &b);
  EXPECT_EQ(lua_getthreaddata(L.get()), &a);
  EXPECT_EQ(lua_getthreaddata(T), &b);
}

TEST(References, RefKeepsAValueAliveAndUnrefFreesTheSlot) {
  auto L = luautest::newState();
  lua_newtable(L.get());
  lua_pushnumber(L.get(), 7);
  lua_setfield(L.get(), -2, "v");
  int ref = lua_ref(L.get(), -1);
  // lua_ref leaves the value on the stack, so this pop makes the reference the only thing that
  // keeps the table alive through the collection.
  lua_pop(L.get(), 1);
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  lua_getref(L.get(), ref);
  lua_getfield(L.get(), -1, "v");
  EXPECT_EQ(lua_tonumber(L.get(), -1), 7);
  lua_pop(L.get(), 2);
  lua_unref(L.get(), ref);
  lua_pushboolean(L.get(), 1);
  EXPECT_EQ(lua_ref(L.get(), -1), ref);  // freed keys are reused
  lua_pushnil(L.get());
  // nil takes no slot; it gives the fixed LUA_REFNIL.
  EXPECT_EQ(lua_ref(L.get(), -1), LUA_REFNIL);
}

struct Point {
  float x, y;
};
// Ties together the type check, the metatable and the destructor, which are all looked up by this
// tag.
constexpr int kPointTag = 15;
// Global so that captureless destructor callbacks can reach it. Tests share it, so each one that
// counts must reset it first.
int destroyed = 0;

// Handles every pt:method() call. Argument 1 is the userdata, and the method is chosen by the
// integer atom that the useratom callback gave its name, which avoids string compares here. Atom 1
// returns x + y and atom 2 returns x.
int pointNamecall(lua_State* L) {
  Point* p = static_cast<Point*>(luaL_checkudatatagged(L, 1, kPointTag));
  int atom = -1;
  const char* name = lua_namecallatom(L, &atom);
  if (atom == 1) {
    lua_pushnumber(L, p->x + p->y);
    return 1;
  }
  if (atom == 2) {
    lua_pushnumber(L, p->x);
    return 1;
  }
  // luaL_error does not return, so this path needs no return value.
  luaL_error(L, "%s is not a valid method of Point", name);
}

TEST(Userdata, TaggedUserdataWithMetatableDestructorAndAtoms) {
  auto L = luautest::newState();
  // Installed before any script names a method, because the VM keeps the atom with the string. The
  // numbers must match the branches in pointNamecall; -1 sends a name to its error branch.
  lua_callbacks(L.get())->useratom = [](lua_State*, const char* s, size_t l) -> int16_t {
    if (l == 3 && memcmp(s, "sum", 3) == 0) return 1;
    return (l == 1 && s[0] == 'x') ? 2 : -1;
  };
  destroyed = 0;
  luaL_newmetatable(L.get(), "Point");
  // __type supplies the name that typeof and argument errors report, as checked below.
  lua_pushstring(L.get(), "Point");
  lua_setfield(L.get(), -2, "__type");
  lua_pushcfunction(L.get(), pointNamecall, "__namecall");
  lua_setfield(L.get(), -2, "__namecall");
  // Must come before the userdata is created, since lua_newuserdatataggedwithmetatable attaches
  // the metatable registered for the tag.
  lua_setuserdatametatable(L.get(), kPointTag);
  lua_setuserdatadtor(L.get(), kPointTag, [](lua_State*, void* p) {
    destroyed++;
    static_cast<Point*>(p)->x = -1;
  });
  Point* p = static_cast<Point*>(lua_newuserdatataggedwithmetatable(L.get(), sizeof(Point), kPointTag));
  *p = {2, 3};
  lua_setglobal(L.get(), "pt");

  auto r = run(L.get(), "return pt:sum()");
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  EXPECT_EQ(r.value, "5");
  // a method call among the arguments leaves the outer call's method name alone
  r = run(L.get(), "return pt:sum(pt:x(), pt:x())");
  EXPECT_EQ(r.value, "5");
  r = run(L.get(), "local q = pt return q:sum(q:x())");
  EXPECT_EQ(r.value, "5");
  r = run(L.get(), "return pt:nope()");
  EXPECT_NE(r.value.find("nope is not a valid method of Point"), std::string::npos) << r.value;
  r = run(L.get(), "return typeof(pt)");
  EXPECT_EQ(r.value, "Point");
  r = run(L.get(), "return string.rep(pt)");
  EXPECT_NE(r.value.find("invalid argument #1 to 'rep' (string expected, got Point)"), std::string::npos) << r.value;

  // The global holds the last reference, so clearing it lets the full collection run the
  // destructor, once.
  lua_pushnil(L.get());
  lua_setglobal(L.get(), "pt");
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(Userdata, DestructorsRunWhenTheStateCloses) {
  destroyed = 0;
  {
    // The inner scope closes the state before the count is checked. The three userdata are still
    // on the stack until then, so it is the close that destroys them.
    auto L = luautest::newState();
    lua_setuserdatadtor(L.get(), kPointTag, [](lua_State*, void*) { destroyed++; });
    for (int i = 0; i < 3; i++) lua_newuserdatatagged(L.get(), sizeof(Point), kPointTag);
  }
  EXPECT_EQ(destroyed, 3);
}

// A C function that yields, then finishes with the values it is resumed with.
int yieldTwice(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) * 2);
  // Nothing runs after the yield: the values passed to the next resume become the results of this
  // call.
  return lua_yield(L, 1);
}

// Traced: co(5) yields 10; co(11) sets got to 11 and yields 22 from inside pcall; co(22) makes
// pcall return true, 22, and the function returns 23.
TEST(Coroutines, YieldFromACFunctionAndResume) {
  auto L = luautest::newState();
  lua_pushcfunction(L.get(), yieldTwice, "yieldTwice");
  lua_setglobal(L.get(), "yieldTwice");
  auto r = run(L.get(), R"(
        local co = coroutine.wrap(function(x)
            local got = yieldTwice(x)
            local ok, v = pcall(function() return yieldTwice(got) end)
            return ok and v + 1
        end)
        local a = co(5)      -- 10
        local b = co(a + 1)  -- 22
        local c = co(b)      -- pcall returned b, plus 1
        return a .. "," .. b .. "," .. c
    )");
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  EXPECT_EQ(r.value, "10,22,23");
}

// The VM runs an __index function through a nested C call, which can't be suspended. The yield
// raises an error instead, and coroutine.resume returns it as err.
TEST(Coroutines, YieldAcrossAMetamethodIsRefused) {
  auto L = luautest::newState();
  auto r = run(L.get(), R"(
        local t = setmetatable({}, {__index = function() coroutine.yield() end})
        local co = coroutine.create(function() return t.x end)
        local ok, err = coroutine.resume(co)
        return err
    )");
  EXPECT_NE(r.value.find("attempt to yield across metamethod/C-call boundary"), std::string::npos) << r.value;
}

TEST(ProtectedCalls, MessageHandlerSeesTheFailingFrames) {
  auto L = luautest::newState();
  // Pushed first so that it sits at index 1, the handler position given to lua_pcall.
  lua_pushcfunction(
      L.get(),
      [](lua_State* L) {
        // The handler runs before the stack unwinds, so inner and outer are still there to list.
        // Level 1 skips the handler's own frame.
        luaL_traceback(L, L, lua_tostring(L, 1), 1);
        return 1;
      },
      "handler");
  std::string bc =
      luautest::compile("local function inner() error('deep') end\nlocal function outer() inner() end\nouter()");
  ASSERT_EQ(luau_load(L.get(), "=chunk", bc.data(), bc.size(), 0), 0);
  EXPECT_EQ(lua_pcall(L.get(), 0, 0, 1), LUA_ERRRUN);
  std::string msg = lua_tostring(L.get(), -1);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(msg.rfind("chunk:1: deep\n", 0), 0u) << msg;
  EXPECT_NE(msg.find("function inner"), std::string::npos) << msg;
  EXPECT_NE(msg.find("function outer"), std::string::npos) << msg;
}

// An error inside the handler replaces both messages with a fixed one and changes the status to
// LUA_ERRERR.
TEST(ProtectedCalls, FailingHandlerGivesErrorInErrorHandling) {
  auto L = luautest::newState();
  lua_pushcfunction(
      L.get(), [](lua_State* L) -> int { luaL_error(L, "again"); }, "handler");
  lua_pushcfunction(
      L.get(), [](lua_State* L) -> int { luaL_error(L, "first"); }, "f");
  EXPECT_EQ(lua_pcall(L.get(), 0, 0, 1), LUA_ERRERR);
  EXPECT_STREQ(lua_tostring(L.get(), -1), "error in error handling");
}

// live is the number of bytes now allocated; limit caps it, and SIZE_MAX means no cap.
struct Counting {
  size_t live = 0;
  size_t limit = SIZE_MAX;
};

void* countingAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  Counting* c = static_cast<Counting*>(ud);
  // Size zero means free. It is handled apart because realloc with size zero is not portable.
  if (nsize == 0) {
    c->live -= osize;
    free(ptr);
    return nullptr;
  }
  // live already includes osize, so the subtraction can't wrap. With live 100, growing a block
  // from 40 to 64 asks for 124. A refusal leaves the old block and the count untouched.
  if (c->live - osize + nsize > c->limit) return nullptr;
  void* p = realloc(ptr, nsize);
  // A failed realloc keeps the old block, so the count changes only on success.
  if (p) c->live = c->live - osize + nsize;
  return p;
}

TEST(Memory, EveryByteGoesThroughTheAllocator) {
  Counting c;
  lua_State* L = lua_newstate(countingAlloc, &c);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  auto r = run(L, "local t = {} for i = 1, 1000 do t[i] = tostring(i) end return #t");
  EXPECT_EQ(r.value, "1000");
  // Category -1 asks for the total over all memory categories, which must agree with the
  // allocator's own count.
  EXPECT_EQ(lua_totalbytes(L, -1), c.live);
  lua_close(L);
  EXPECT_EQ(c.live, 0u);
}

TEST(Memory, RunningOutOfMemoryIsAnErrorNotACrash) {
  Counting c;
  lua_State* L = lua_newstate(countingAlloc, &c);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  // Set after the libraries load, so startup can't fail. The 262,144 bytes of headroom can't hold
  // the ten million tables the loop tries to keep.
  c.limit = c.live + 256 * 1024;
  auto r = run(L, "local t = {} for i = 1, 1e7 do t[i] = {i} end");
  EXPECT_EQ(r.status, LUA_ERRMEM);
  EXPECT_EQ(r.value, "not enough memory");
  c.limit = SIZE_MAX;
  lua_close(L);
  EXPECT_EQ(c.live, 0u);
}

// The cases sit on both sides of the switch to exponents: 1e20 prints in full but 1e21 does not,
// and 0.000001 stays decimal but 1e-7 does not. Negative zero keeps its sign.
TEST(Strings, NumbersPrintInTheShortestForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},
               {1e21, "1e+21"},
               {1e20, "100000000000000000000"},
               {123456789012, "123456789012"},
               {-0.0, "-0"},
               {1.0 / 3, "0.3333333333333333"},
               {1e-7, "1e-7"},
               {0.000001, "0.000001"}};
  auto L = luautest::newState();
  for (const Case& c : cases) {
    lua_pushnumber(L.get(), c.value);
    EXPECT_STREQ(luaL_tolstring(L.get(), -1, nullptr), c.text);
    // Drops the number and the string luaL_tolstring pushed. The returned text belongs to that
    // string, so it must be compared first.
    lua_settop(L.get(), 0);
  }
}

}  // namespace
