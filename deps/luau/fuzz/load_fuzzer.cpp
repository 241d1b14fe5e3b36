// Feeds arbitrary bytes to luau_load: it must refuse or accept, never crash.
// Accepted chunks are not run, since only chunks that the loader checked are
// fed to the VM by the host, and an accepted random chunk may loop forever.
#include "lua.h"
#include "lualib.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_sandbox(L);
  luau_load(L, "=fuzz", reinterpret_cast<const char*>(data), size, 0);
  lua_close(L);
  return 0;
}
