// Test helpers: states with the standard libraries, compiling and running
// source through the public API.
#pragma once

#include "script_globals.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace luautest {

struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};
using StatePtr = std::unique_ptr<lua_State, StateCloser>;

// cxxthrow(): a C function that fails with a C++ exception
inline int cxxThrow(lua_State*) { throw std::runtime_error("oops"); }

inline StatePtr newState() {
  lua_State* L = lua_newstate(testAlloc, nullptr);
  luaL_openlibs(L);
  lua_pushcfunction(L, loadstring, "loadstring");
  lua_setglobal(L, "loadstring");
  lua_pushcclosurek(L, cYieldingIterator, "cYieldingIterator", 0, cYieldingIteratorCont);
  lua_setglobal(L, "cYieldingIterator");
  lua_pushcfunction(L, makeLud, "makelud");
  lua_setglobal(L, "makelud");
  lua_pushcfunction(L, resumeError, "resumeerror");
  lua_setglobal(L, "resumeerror");
  lua_pushcfunction(L, cxxThrow, "cxxthrow");
  lua_setglobal(L, "cxxthrow");
  lua_pushcfunction(L, setBlockAllocations, "setblockallocations");
  lua_setglobal(L, "setblockallocations");
  lua_pushcfunction(L, isNativeIfSupported, "is_native_if_supported");
  lua_setglobal(L, "is_native_if_supported");
  // the scripts run with safe globals (imports resolved at load) that they may still change
  lua_setsafeenv(L, LUA_GLOBALSINDEX, true);
  return StatePtr(L);
}

struct RunResult {
  int status = -1;
  std::string value;  // the first result or the error message
};

// The status of a run of L's main thread and its first result (or error); empties the stack.
inline RunResult finishRun(lua_State* L, int status) {
  RunResult r;
  r.status = status;
  if (lua_gettop(L) > 0) {
    const char* s = luaL_tolstring(L, r.status == LUA_OK ? 1 : -1, nullptr);
    r.value = s ? s : "";
  }
  if (r.status != LUA_OK && r.status != LUA_YIELD)
    lua_resetthread(L);  // a failed run leaves the thread dead, holding its frames
  lua_settop(L, 0);
  return r;
}

// Compiles and runs source on the main thread of L (emptied first); returns the status and first result.
inline RunResult run(lua_State* L, const std::string& source, const char* chunkname = "=test",
                     lua_CompileOptions* options = nullptr) {
  if (lua_status(L) != LUA_OK) lua_resetthread(L);  // a failed run leaves the thread dead
  lua_settop(L, 0);
  std::string bc = compile(source, options);
  if (luau_load(L, chunkname, bc.data(), bc.size(), 0) != 0) {
    RunResult r;
    r.status = LUA_ERRSYNTAX;
    r.value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return r;
  }
  return finishRun(L, lua_resume(L, nullptr, 0));
}

// Continues a run that yielded, passing no values.
inline RunResult resumeRun(lua_State* L) { return finishRun(L, lua_resume(L, nullptr, 0)); }

}  // namespace luautest
