// The incremental collector: bounded marking steps over a large live heap, the
// write barriers (a store into an object already scanned must not lose the
// stored value), and weak tables and destructors across a cycle.
#include "../src/gcdebug.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using luautest::run;

std::string runOK(lua_State* L, const std::string& source) {
  luautest::RunResult r = run(L, source);
  return r.status == LUA_OK ? r.value : "error: " + r.value;
}

// Explicit small steps until the collector is marking and the global 'name' is scanned (black).
bool stepUntilBlack(lua_State* L, const char* name) {
  for (int i = 0; i < 100000; i++) {
    lua_getglobal(L, name);
    bool black = luau::luaC_colour(L, -1) == luau::GCBlack;
    lua_pop(L, 1);
    if (black && luau::luaC_gcstate(L) == 1) return true;
    lua_gc(L, LUA_GCSTEP, 0);
  }
  return false;
}

// Finishes the cycle in progress by steps (a full collection would drop the mark), then runs a whole cycle.
void finishCycle(lua_State* L) {
  while (!lua_gc(L, LUA_GCSTEP, 0)) {
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
}

luautest::StatePtr stoppedState() {
  auto L = luautest::newState();
  lua_gc(L.get(), LUA_GCSTOP, 0);
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  luau::luaC_setstress(L.get(), true);  // verifies the heap after every atomic step
  return L;
}

TEST(LuauGC, LargeLiveHeapIsMarkedInBoundedSteps) {
  auto L = stoppedState();
  ASSERT_EQ(runOK(L.get(), R"(
        local n = 200000
        local head = nil
        for i = 1, n do head = {next = head, i = i} end
        chain = head
        array = table.create(n)
        for i = 1, n do array[i] = {i = i} end
        return "OK"
    )"),
            "OK");
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  size_t arrayCost = 200000 * 16;
  int steps = 0, overBudget = 0;
  bool finished = false;
  while (!finished) {
    finished = lua_gc(L.get(), LUA_GCSTEP, 1);
    luau::GCStepInfo s = luau::luaC_laststep(L.get());
    steps++;
    ASSERT_LE(s.work, s.budget + s.largest) << "step " << steps;
    ASSERT_LE(s.largest, arrayCost + 1024) << "step " << steps;
    if (s.largest > s.budget) overBudget++;
    if (steps % 5000 == 0 && luau::luaC_gcstate(L.get()) == 1) {
      ASSERT_EQ(luau::luaC_validate(L.get()), "") << "step " << steps;
    }
  }
  EXPECT_GT(steps, 1000);
  EXPECT_LE(overBudget, 3);  // the array's own scan and the atomic step
  EXPECT_EQ(luau::luaC_stressfailure(L.get()), "");
  EXPECT_EQ(runOK(L.get(), R"(
        local n, c = 0, chain
        while c do
            if c.i ~= 200000 - n then return "chain broken at " .. n end
            n += 1
            c = c.next
        end
        for i = 1, #array do if array[i].i ~= i then return "array broken at " .. i end end
        return n + #array
    )"),
            "400000");
}

// A store into an object the mark has scanned; the stored value must outlive the cycle.
struct BarrierCase {
  const char* name;
  const char* setup;        // makes the global 'old'
  const char* store;        // stores a new object into 'old' while it is black
  const char* check;        // returns "OK" when the stored object survived
  bool collectDuringStore;  // the collector steps while 'store' runs
};

const BarrierCase kBarrierCases[] = {
    {"TableField", "old = {x = 0}", "old.x = {tag = 1}", "return old.x.tag == 1 and 'OK'", false},
    {"TableNewKey", "old = {}", "old[{tag = 1}] = true", "return next(old).tag == 1 and 'OK'", false},
    {"TableArraySlot", "old = {0, 0}", "old[2] = {tag = 1}", "return old[2].tag == 1 and 'OK'", false},
    {"TableAppend", "old = {}", "old[#old + 1] = {tag = 1}", "return old[1].tag == 1 and 'OK'", false},
    {"Rawset", "old = {x = 0}", "rawset(old, 'x', {tag = 1})", "return old.x.tag == 1 and 'OK'", false},
    {"TableInsert", "old = {}", "table.insert(old, {tag = 1})", "return old[1].tag == 1 and 'OK'", false},
    {"Global", "old = _G; x = 0", "x = {tag = 1}", "return x.tag == 1 and 'OK'", false},
    {"ClosedUpvalue", "do local u = 0; old = function(v) u = v end; get = function() return u end end",
     "old({tag = 1})", "return get().tag == 1 and 'OK'", false},
    // the thread dies with the closure's upvalue still open: the store goes into the dead thread's stack
    {"UpvalueOfDeadCoroutine", "old = {}",
     "local co = coroutine.wrap(function() local u = 0; old.f = function(v) if v then u = v end return u end; "
     "coroutine.yield() end) co() co = nil old.f({tag = 1})",
     "return old.f().tag == 1 and 'OK'", false},
    {"Setmetatable", "old = {}", "setmetatable(old, {__index = {tag = 1}})", "return old.tag == 1 and 'OK'", false},
    {"Setfenv", "old = function() return tag end", "setfenv(old, {tag = 1})", "return old() == 1 and 'OK'", false},
    {"TableFilledWhileMarking", "old = {}", "for i = 1, 20000 do old[i] = {tag = i}; old['k' .. i] = {tag = i} end",
     "for i = 1, 20000 do if old[i].tag ~= i or old['k' .. i].tag ~= i then return i end end return 'OK'", true},
    {"ListFilledWhileMarking", "old = {}",
     "for i = 1, 5000 do old[i] = {{tag = i}, {tag = -i}, string.rep('s', i % 50)} end",
     "for i = 1, 5000 do if old[i][1].tag ~= i or old[i][2].tag ~= -i then return i end end return 'OK'", true},
};

class LuauGCBarrier : public ::testing::TestWithParam<BarrierCase> {};

TEST_P(LuauGCBarrier, StoredValueSurvives) {
  const BarrierCase& c = GetParam();
  auto L = stoppedState();
  ASSERT_EQ(runOK(L.get(), std::string(c.setup) + " return 'OK'"), "OK");
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  ASSERT_TRUE(stepUntilBlack(L.get(), "old"));
  if (c.collectDuringStore) lua_gc(L.get(), LUA_GCRESTART, 0);  // in stress mode: a tiny step at every check
  ASSERT_EQ(runOK(L.get(), std::string(c.store) + " return 'OK'"), "OK");
  lua_gc(L.get(), LUA_GCSTOP, 0);
  finishCycle(L.get());
  EXPECT_EQ(luau::luaC_stressfailure(L.get()), "");
  EXPECT_EQ(runOK(L.get(), c.check), "OK");
}

INSTANTIATE_TEST_SUITE_P(Stores, LuauGCBarrier, ::testing::ValuesIn(kBarrierCases),
                         [](const ::testing::TestParamInfo<BarrierCase>& info) {
                           return std::string(info.param.name);
                         });

// The same through the C API: 'old' (at index 1) is black when the new table {tag = 7} on top is stored.
struct ApiStoreCase {
  const char* name;
  void (*setup)(lua_State* L);  // makes the global 'old'
  void (*store)(lua_State* L);  // pops the new table
  void (*fetch)(lua_State* L);  // pushes it back
};

void oldTable(lua_State* L) { luautest::run(L, "old = {x = 0, 0}"); }

// keeper(v?): stores v into its upvalue when given; returns the upvalue.
int keeper(lua_State* L) {
  if (lua_gettop(L) > 0) {
    lua_pushvalue(L, 1);
    lua_replace(L, lua_upvalueindex(1));
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  return 1;
}

void callKeeper(lua_State* L, int nargs) {
  lua_pushvalue(L, 1);
  lua_insert(L, -1 - nargs);
  lua_call(L, nargs, nargs ? 0 : 1);
}

const ApiStoreCase kApiStoreCases[] = {
    {"Ref",
     [](lua_State* L) {
       lua_pushvalue(L, LUA_REGISTRYINDEX);
       lua_setglobal(L, "old");
     },
     [](lua_State* L) {
       lua_pushinteger(L, lua_ref(L, -1));
       lua_setglobal(L, "ref");
       lua_pop(L, 1);
     },
     [](lua_State* L) {
       lua_getglobal(L, "ref");
       lua_getref(L, int(lua_tointeger(L, -1)));
       lua_remove(L, -2);
     }},
    {"Rawsetfield", oldTable, [](lua_State* L) { lua_rawsetfield(L, 1, "x"); },
     [](lua_State* L) { lua_getfield(L, 1, "x"); }},
    {"Rawset", oldTable,
     [](lua_State* L) {
       lua_pushstring(L, "x");
       lua_insert(L, -2);
       lua_rawset(L, 1);
     },
     [](lua_State* L) { lua_getfield(L, 1, "x"); }},
    {"Rawseti", oldTable, [](lua_State* L) { lua_rawseti(L, 1, 1); }, [](lua_State* L) { lua_rawgeti(L, 1, 1); }},
    {"Setfield", oldTable, [](lua_State* L) { lua_setfield(L, 1, "x"); },
     [](lua_State* L) { lua_getfield(L, 1, "x"); }},
    {"SetupvalueOfLuaClosure",
     [](lua_State* L) { luautest::run(L, "do local u = 0; old = function() return u end end"); },
     [](lua_State* L) { lua_setupvalue(L, 1, 1); }, [](lua_State* L) { lua_getupvalue(L, 1, 1); }},
    // u is assigned after the capture, so the closure refers to a closed upvalue instead of holding the value
    {"SetupvalueOfClosedUpvalue",
     [](lua_State* L) { luautest::run(L, "do local u = 0; old = function() return u end; u = 1 end"); },
     [](lua_State* L) { lua_setupvalue(L, 1, 1); }, [](lua_State* L) { lua_getupvalue(L, 1, 1); }},
    {"ReplaceCUpvalue",
     [](lua_State* L) {
       lua_pushinteger(L, 0);
       lua_pushcclosure(L, keeper, "keeper", 1);
       lua_setglobal(L, "old");
     },
     [](lua_State* L) { callKeeper(L, 1); }, [](lua_State* L) { callKeeper(L, 0); }},
};

class LuauGCApiStore : public ::testing::TestWithParam<ApiStoreCase> {};

TEST_P(LuauGCApiStore, StoredValueSurvives) {
  const ApiStoreCase& c = GetParam();
  auto L = stoppedState();
  lua_State* l = L.get();
  c.setup(l);
  lua_gc(l, LUA_GCCOLLECT, 0);
  ASSERT_TRUE(stepUntilBlack(l, "old"));
  lua_getglobal(l, "old");
  lua_newtable(l);
  lua_pushinteger(l, 7);
  lua_setfield(l, -2, "tag");
  c.store(l);
  ASSERT_EQ(lua_gettop(l), 1);
  finishCycle(l);
  EXPECT_EQ(luau::luaC_stressfailure(l), "");
  c.fetch(l);
  ASSERT_EQ(lua_type(l, -1), LUA_TTABLE);
  lua_getfield(l, -1, "tag");
  EXPECT_EQ(lua_tointeger(l, -1), 7);
}

INSTANTIATE_TEST_SUITE_P(Stores, LuauGCApiStore, ::testing::ValuesIn(kApiStoreCases),
                         [](const ::testing::TestParamInfo<ApiStoreCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LuauGC, WeakEntriesMadeWhileMarking) {
  auto L = stoppedState();
  ASSERT_EQ(runOK(L.get(), R"(
        weakk = setmetatable({}, {__mode = "k"})
        weakv = setmetatable({}, {__mode = "v"})
        old = {}
        return "OK"
    )"),
            "OK");
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  ASSERT_TRUE(stepUntilBlack(L.get(), "old"));
  ASSERT_EQ(runOK(L.get(), R"(
        local live = {}
        old.live = live
        weakk[live] = {}
        weakk[{}] = live
        weakv[1] = live
        weakv[2] = {}
        weakv.s = "strings stay"
        return "OK"
    )"),
            "OK");
  finishCycle(L.get());
  EXPECT_EQ(luau::luaC_stressfailure(L.get()), "");
  EXPECT_EQ(runOK(L.get(), R"(
        local nk = 0
        for k, v in weakk do nk += 1; if k ~= old.live or type(v) ~= "table" then return "wrong weak key" end end
        if nk ~= 1 then return "weak keys: " .. nk end
        if weakv[1] ~= old.live or weakv[2] ~= nil or weakv.s ~= "strings stay" then return "wrong weak values" end
        return "OK"
    )"),
            "OK");
}

std::vector<int>& destructorCalls() {
  static std::vector<int> calls;
  return calls;
}

void countDestructor(void* p) { destructorCalls()[*static_cast<int*>(p)]++; }

// Userdata with a destructor, numbered by id; kept ones go into the global table 'keep'.
void makeUserdata(lua_State* L, int first, int count, bool keep) {
  lua_getglobal(L, "keep");
  for (int id = first; id < first + count; id++) {
    *static_cast<int*>(lua_newuserdatadtor(L, sizeof(int), countDestructor)) = id;
    if (keep)
      lua_rawseti(L, -2, id + 1);
    else
      lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

// An interrupt that stops the script from inside a collector step (as a deadline
// does) must leave the collector working.
TEST(LuauGC, ErrorFromTheStepInterruptKeepsTheCollectorOn) {
  auto L = luautest::newState();
  lua_callbacks(L.get())->interrupt = [](lua_State* l, int gc) {
    if (gc >= 0) luaL_error(l, "deadline");
  };
  auto r = run(L.get(), "local t = {} for i = 1, 100000 do t[i] = {i} end");
  EXPECT_EQ(r.status, LUA_ERRRUN);
  EXPECT_NE(r.value.find("deadline"), std::string::npos) << r.value;
  lua_callbacks(L.get())->interrupt = nullptr;
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  int before = lua_gc(L.get(), LUA_GCCOUNT, 0);
  r = run(L.get(), "for i = 1, 200000 do local t = {i, i, i, i} end");
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  lua_gc(L.get(), LUA_GCCOLLECT, 0);
  EXPECT_LE(lua_gc(L.get(), LUA_GCCOUNT, 0), before + 64) << "garbage stayed: the collector is off";
}

TEST(LuauGC, DestructorsRunOnceAlsoForUserdataMadeWhileMarking) {
  const int n = 1000;
  destructorCalls().assign(4 * n, 0);
  {
    auto L = stoppedState();
    lua_State* l = L.get();
    lua_newtable(l);
    lua_setglobal(l, "keep");
    makeUserdata(l, 0, n, true);
    makeUserdata(l, n, n, false);
    lua_getglobal(l, "keep");
    lua_setglobal(l, "old");
    ASSERT_TRUE(stepUntilBlack(l, "old"));
    makeUserdata(l, 2 * n, n, true);
    makeUserdata(l, 3 * n, n, false);
    finishCycle(l);
    EXPECT_EQ(luau::luaC_stressfailure(l), "");
    for (int id = 0; id < 4 * n; id++)
      ASSERT_EQ(destructorCalls()[id], (id / n) % 2) << "userdata " << id << " before close";
  }
  for (int id = 0; id < 4 * n; id++) ASSERT_EQ(destructorCalls()[id], 1) << "userdata " << id << " after close";
}

}  // namespace
