// C functions that call back into Luau through lua_callyieldable and
// lua_pcallyieldable: what their continuations see, with and without a yield
// of the callee, and where errors raised after a resume land.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the last continuation saw: its stack depth and the value on top.
int seenTop;
double seenValue;
int seenStatus;

int recordCont(lua_State* L, int status) {
  seenTop = lua_gettop(L);
  seenValue = lua_tonumber(L, -1);
  seenStatus = status;
  return 1;
}

// callwith(n, f, ...): one slot of its own (n), then f(...) adjusted to n results (-1: all)
int callWith(lua_State* L) {
  int nresults = luaL_checkinteger(L, 1);
  return lua_callyieldable(L, lua_gettop(L) - 2, nresults);
}

// pcallwith(f): f() under protection with one result
int pcallWith(lua_State* L) { return lua_pcallyieldable(L, 0, 1, 0); }

// Runs body in a coroutine, resuming it until it ends; returns the coroutine's first result.
luautest::RunResult runInCoroutine(lua_State* L, const std::string& body) {
  return luautest::run(L, "local co = coroutine.create(function() " + body +
                              " end) local ok, e = coroutine.resume(co) while coroutine.status(co) == 'suspended' do "
                              "ok, e = coroutine.resume(co) end assert(ok, e) return e");
}

luautest::StatePtr newStateWithHelpers() {
  auto L = luautest::newState();
  lua_pushcclosurek(L.get(), callWith, "callwith", 0, recordCont);
  lua_setglobal(L.get(), "callwith");
  lua_pushcclosurek(L.get(), pcallWith, "pcallwith", 0, recordCont);
  lua_setglobal(L.get(), "pcallwith");
  return L;
}

TEST(CallYieldable, ContinuationSeesItsSlotsAndTheResultsAfterAResume) {
  struct Case {
    const char* source;
    int top;  // the continuation's stack depth: its slot plus the results
    double value;
  } cases[] = {
      {"return callwith(1, function(x) coroutine.yield() return x, 7 end, 0.5)", 2, 0.5},
      {"return callwith(3, function(x) coroutine.yield() return x, 7 end, 0.5)", 4, 0},
      {"return callwith(-1, function(x) coroutine.yield() return x, 7 end, 0.5)", 3, 7},
      {"return callwith(0, function(x) coroutine.yield() return x end, 0.5)", 1, 0},
      // the callee is itself a yielding C function
      {"return callwith(1, coroutine.yield, 0.5)", 2, 0},
      // no yield: the continuation runs at once
      {"return callwith(1, function(x) return x, 7 end, 0.5)", 2, 0.5},
  };
  for (const Case& c : cases) {
    auto L = newStateWithHelpers();
    seenTop = -1;
    auto r = runInCoroutine(L.get(), c.source);
    EXPECT_EQ(r.status, LUA_OK) << c.source << ": " << r.value;
    EXPECT_EQ(seenTop, c.top) << c.source;
    EXPECT_EQ(seenValue, c.value) << c.source;
    EXPECT_EQ(seenStatus, LUA_OK) << c.source;
  }
}

TEST(PcallYieldable, ErrorsReachTheContinuationWithAndWithoutAYield) {
  const char* cases[] = {
      "return pcallwith(function() error('boom') end)",
      "return pcallwith(function() coroutine.yield() error('boom') end)",
  };
  for (const char* c : cases) {
    auto L = newStateWithHelpers();
    seenStatus = -1;
    auto r = runInCoroutine(L.get(), c);
    EXPECT_EQ(r.status, LUA_OK) << c << ": " << r.value;
    EXPECT_EQ(seenStatus, LUA_ERRRUN) << c;
    EXPECT_EQ(seenTop, 1) << c;  // the error sits where the function was, as after lua_pcall
    EXPECT_NE(r.value.find("boom"), std::string::npos) << c << ": " << r.value;
  }
}

// pcallthencall(f, g): f() protected, then g() plainly; g's errors must leave the function
int pcallThenCallCont(lua_State* L, int status) {
  if (lua_gettop(L) == 3) {
    lua_pushvalue(L, 2);
    return lua_callyieldable(L, 0, 1);
  }
  return recordCont(L, status);
}

int pcallThenCall(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, 1);
  return lua_pcallyieldable(L, 0, 1, 0);
}

TEST(PcallYieldable, ProtectionEndsWithTheProtectedCallAfterAResume) {
  auto L = newStateWithHelpers();
  lua_pushcclosurek(L.get(), pcallThenCall, "pcallthencall", 0, pcallThenCallCont);
  lua_setglobal(L.get(), "pcallthencall");
  auto r = luautest::run(L.get(), R"(
        local calls = 0
        local co = coroutine.create(function()
            return pcallthencall(function() coroutine.yield(1) end, function() calls += 1 error('later') end)
        end)
        assert(coroutine.resume(co))
        local ok, e = coroutine.resume(co)
        assert(not ok and e:find('later'), e)
        return coroutine.status(co) .. " " .. calls
    )");
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  EXPECT_EQ(r.value, "dead 1");  // the error went straight out; the continuation did not see it
}

}  // namespace
