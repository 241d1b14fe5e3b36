// The global functions that the conformance scripts expect of their runner,
// as C functions over the public API, and the allocator of test states. They
// raise errors only as Luau errors, so that the runner of Luau built without
// C++ exceptions (inside WebAssembly) shares them with the native one.
#pragma once

#include "lua.h"
#include "luacode.h"
#include "lualib.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace luautest {

inline std::string compile(const std::string& source, lua_CompileOptions* options = nullptr) {
  size_t size = 0;
  char* bc = luau_compile(source.data(), source.size(), options, &size);
  std::string out(bc, size);
  free(bc);
  return out;
}

// loadstring(source, chunkname?) as the conformance scripts expect it
inline int loadstring(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  const char* chunkname = luaL_optstring(L, 2, s);
  std::string bc = compile(std::string(s, l));
  if (luau_load(L, chunkname, bc.data(), bc.size(), 0) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// The conformance scripts check that code runs natively where native code is supported; it is not here.
inline int isNativeIfSupported(lua_State* L) {
  lua_pushboolean(L, true);
  return 1;
}

// setblockallocations(on): while on, every growing allocation fails (the collector must cope).
inline bool& blockAllocations() {
  static bool blocked = false;
  return blocked;
}

// The largest single block a test state may allocate (0: no limit), as a test
// harness's memory cap would refuse it.
inline size_t& allocationLimit() {
  static size_t limit = 0;
  return limit;
}

inline void* testAlloc(void*, void* ptr, size_t osize, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  if (blockAllocations() && nsize > osize) return nullptr;
  if (allocationLimit() != 0 && nsize > allocationLimit()) return nullptr;
  return realloc(ptr, nsize);
}

inline int setBlockAllocations(lua_State* L) {
  blockAllocations() = lua_toboolean(L, 1);
  return 0;
}

// resumeerror(co, value): resumes co by raising value at its yield
inline int resumeError(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argexpected(L, co, 1, "thread");
  lua_pushvalue(L, 2);
  lua_xmove(L, co, 1);
  int status = lua_resumeerror(co, L);
  lua_pushboolean(L, status == LUA_OK || status == LUA_YIELD);
  return 1;
}

// cYieldingIterator(limit, index): a C iterator that yields index + 1 and then returns it
inline int cYieldingIteratorCont(lua_State* L, int) {
  lua_pushinteger(L, luaL_checkinteger(L, 2) + 1);
  return 1;
}

inline int cYieldingIterator(lua_State* L) {
  int limit = luaL_checkinteger(L, 1);
  int index = luaL_checkinteger(L, 2);
  if (index >= limit) return 0;
  lua_pushinteger(L, index + 1);
  return lua_yield(L, 1);
}

// makelud(n or s): a light userdata whose pointer is n, or the bytes of string s
inline int makeLud(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING)
    lua_pushlightuserdata(L, const_cast<char*>(lua_tostring(L, 1)));
  else
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(luaL_checkinteger(L, 1))));
  return 1;
}

}  // namespace luautest
