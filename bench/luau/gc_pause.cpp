// Collector pauses: a script keeps a large live heap (a million small tables in
// a thousand groups; a step scans any one table whole) while it makes garbage. The host drives the collector the way
// the automatic pacing does at the default settings (one step per kilobyte allocated) and times every step of one
// cycle; then it times one full collection of the same heap. Printed, not asserted.
#include "lua.h"
#include "luacode.h"
#include "lualib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kHeapScript = R"(
    live = {}
    for i = 1, 1000 do
        local group = table.create(1000)
        for j = 1, 1000 do group[j] = {j} end
        live[i] = group
    end
    function churn(n)
        local g
        for i = 1, n do g = {i, i} end
        return g
    end
)";

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool runChunk(lua_State* L, const char* source) {
  size_t size = 0;
  char* bc = luau_compile(source, strlen(source), nullptr, &size);
  int status = luau_load(L, "=pause", bc, size, 0);
  free(bc);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    fprintf(stderr, "luau error: %s\n", lua_tostring(L, -1));
    lua_pop(L, 1);
    return false;
  }
  return true;
}

struct PauseRun {
  double longestStep = 0;  // seconds
  int steps = 0;
  double fullCollect = 0;  // seconds
};

PauseRun measure() {
  PauseRun r;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (!runChunk(L, kHeapScript)) {
    lua_close(L);
    return r;
  }
  lua_gc(L, LUA_GCSTOP, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);  // the cycle below starts from a pause
  bool done = false;
  while (!done) {
    // about a kilobyte of garbage: the allocation that triggers one step at the default step size
    lua_getglobal(L, "churn");
    lua_pushinteger(L, 12);
    lua_call(L, 1, 0);
    double t0 = seconds();
    done = lua_gc(L, LUA_GCSTEP, 1) != 0;
    r.longestStep = std::max(r.longestStep, seconds() - t0);
    r.steps++;
  }
  double t0 = seconds();
  lua_gc(L, LUA_GCCOLLECT, 0);
  r.fullCollect = seconds() - t0;
  lua_close(L);
  return r;
}

}  // namespace

void printCollectorPauses() {
  PauseRun best;
  best.longestStep = best.fullCollect = 1e30;
  for (int rep = 0; rep < 3; rep++) {
    PauseRun r = measure();
    best.longestStep = std::min(best.longestStep, r.longestStep);
    best.fullCollect = std::min(best.fullCollect, r.fullCollect);
    best.steps = r.steps;
  }
  printf("\ncollector pauses, 1,000,000 live tables (best of 3)\n");
  printf("%-28s %12s %12s %14s\n", "", "longest step", "steps/cycle", "full collect");
  printf("%-28s %9.3f ms %12d %11.1f ms\n", "incremental, 1 KB steps", best.longestStep * 1000, best.steps,
         best.fullCollect * 1000);
}
