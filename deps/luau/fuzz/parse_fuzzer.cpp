// Feeds arbitrary text to the compiler, and loads what it produces: every
// output must be a chunk the loader accepts or an error chunk.
#include "lua.h"
#include "luacode.h"
#include "lualib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t outsize = 0;
  char* bc = luau_compile(reinterpret_cast<const char*>(data), size, nullptr, &outsize);
  if (!bc) return 0;
  lua_State* L = luaL_newstate();
  int status = luau_load(L, "=fuzz", bc, outsize, 0);
  // a compiled chunk that the loader refuses is a compiler bug
  if (status != 0 && outsize > 0 && bc[0] != 0) abort();
  lua_close(L);
  free(bc);
  return 0;
}
