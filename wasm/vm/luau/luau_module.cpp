// Our Luau built as a WebAssembly script module (wasm32-wasi, no exceptions:
// errors are long jumps that the host's invoke_vii catches). The host makes a
// state with host_newstate, registers scripts as bytecode under their names
// and requires them; script output goes to the host's console.log.
#include "script_globals.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#define EXPORT(name) extern "C" __attribute__((export_name(#name)))

extern "C" __attribute__((import_module("env"), import_name("console.log"))) void hostConsoleLog(int32_t text);

namespace {

lua_State* state(int32_t handle) { return reinterpret_cast<lua_State*>(uintptr_t(uint32_t(handle))); }

const char* kModules = "host.modules";  // registry: name -> loaded chunk
const char* kLoaded = "host.loaded";    // registry: name -> what require returned

void registryTable(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// One line through console.log, which takes a length-prefixed string.
void printLine(const char* text, size_t length) {
  auto* block = static_cast<uint8_t*>(malloc(length + 4));
  if (!block) return;
  uint32_t n = uint32_t(length);
  std::memcpy(block, &n, 4);
  std::memcpy(block + 4, text, length);
  hostConsoleLog(int32_t(reinterpret_cast<uintptr_t>(block + 4)));
  free(block);
}

int print(lua_State* L) {
  std::string line;
  int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    size_t l = 0;
    const char* s = luaL_tolstring(L, i, &l);
    if (i > 1) line += '\t';
    line.append(s, l);
    lua_pop(L, 1);
  }
  printLine(line.data(), line.size());
  return 0;
}

// A C function that fails as a C++ exception would: with a bare message.
int cxxThrow(lua_State* L) {
  lua_pushstring(L, "oops");
  lua_error(L);
}

// require(name): runs a registered script once and keeps what it returned.
int require(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  registryTable(L, kLoaded);
  lua_getfield(L, -1, name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  registryTable(L, kModules);
  lua_getfield(L, -1, name);
  if (!lua_isfunction(L, -1)) luaL_error(L, "module '%s' is not registered", name);
  lua_call(L, 0, 1);
  lua_pushvalue(L, -1);
  lua_setfield(L, -4, name);
  return 1;
}

}  // namespace

EXPORT(host_newstate) int32_t hostNewState() {
  lua_State* L = lua_newstate(luautest::testAlloc, nullptr);
  if (!L) return 0;
  luaL_openlibs(L);
  const luaL_Reg globals[] = {{"print", print},
                              {"loadstring", luautest::loadstring},
                              {"makelud", luautest::makeLud},
                              {"resumeerror", luautest::resumeError},
                              {"cxxthrow", cxxThrow},
                              {"setblockallocations", luautest::setBlockAllocations},
                              {"is_native_if_supported", luautest::isNativeIfSupported},
                              {nullptr, nullptr}};
  for (const luaL_Reg* g = globals; g->name; ++g) {
    lua_pushcfunction(L, g->func, g->name);
    lua_setglobal(L, g->name);
  }
  lua_pushcclosurek(L, luautest::cYieldingIterator, "cYieldingIterator", 0, luautest::cYieldingIteratorCont);
  lua_setglobal(L, "cYieldingIterator");
  return int32_t(reinterpret_cast<uintptr_t>(L));
}

// Calls are bounded by the host's watchdog; the module keeps no clock of its own.
EXPORT(host_set_timeout) void hostSetTimeout(int32_t, int32_t) {}

EXPORT(host_install_require) void hostInstallRequire(int32_t handle) {
  lua_State* L = state(handle);
  lua_pushcfunction(L, require, "require");
  lua_setglobal(L, "require");
}

// Scripts see their globals as safe (imports resolved at load), and may still change them.
EXPORT(host_seal_env) void hostSealEnv(int32_t handle) { lua_setsafeenv(state(handle), LUA_GLOBALSINDEX, true); }

EXPORT(host_register_module)
int32_t hostRegisterModule(int32_t handle, const char* name, const char* bytecode, int32_t length) {
  lua_State* L = state(handle);
  std::string chunk = std::string("@") + name + ".luau";
  if (luau_load(L, chunk.c_str(), bytecode, size_t(length), 0) != 0) {
    lua_pop(L, 1);
    return 1;
  }
  registryTable(L, kModules);
  lua_insert(L, -2);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
  return 0;
}

// Runs the script registered under the name as the native runner does, on the
// main thread as a coroutine (so scripts may ask whether they can yield); its
// result, or the error, on the top.
EXPORT(host_require) int32_t hostRequire(int32_t handle, const char* name) {
  lua_State* L = state(handle);
  registryTable(L, kModules);
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    lua_pushfstring(L, "module '%s' is not registered", name);
    return LUA_ERRRUN;
  }
  int status = lua_resume(L, nullptr, 0);
  if (status == LUA_YIELD) {
    lua_pushstring(L, "attempt to yield from the outermost script");
    return LUA_ERRRUN;
  }
  return status;
}

EXPORT(host_tostring) int32_t hostToString(int32_t handle, int32_t index) {
  const char* s = luaL_tolstring(state(handle), index, nullptr);  // stays on the stack until settop
  return int32_t(reinterpret_cast<uintptr_t>(s));
}

EXPORT(host_ref) int32_t hostRef(int32_t handle) { return lua_ref(state(handle), -1); }
// A failed or suspended run leaves the thread dead; the host sets the top after every require.
EXPORT(host_settop) void hostSetTop(int32_t handle, int32_t top) {
  lua_State* L = state(handle);
  if (lua_status(L) != LUA_OK) lua_resetthread(L);
  lua_settop(L, top);
}

// The text of a referenced value, left on the stack.
EXPORT(host_ref_tostring) int32_t hostRefToString(int32_t handle, int32_t ref) {
  lua_State* L = state(handle);
  lua_getref(L, ref);
  return hostToString(handle, -1);
}

EXPORT(host_set_allocation_limit) void hostSetAllocationLimit(int32_t bytes) {
  luautest::allocationLimit() = size_t(uint32_t(bytes));
}

// The shadow stack pointer, saved and restored by the host around long jumps.
EXPORT(emscripten_stack_get_current) uintptr_t stackGetCurrent() {
  uintptr_t sp;
  __asm__ volatile(".globaltype __stack_pointer, i32\n\tglobal.get __stack_pointer\n\tlocal.set %0" : "=r"(sp));
  return sp;
}
EXPORT(_emscripten_stack_restore) void stackRestore(uintptr_t sp) {
  __asm__ volatile(".globaltype __stack_pointer, i32\n\tlocal.get %0\n\tglobal.set __stack_pointer" ::"r"(sp));
}
