// Collector internals for tests: the heap verifier, the work of the last step,
// and a stress mode that interleaves tiny collector steps with the program so
// that a missing write barrier shows up as a verifier failure.
#pragma once

#include "lua.h"

#include <cstddef>
#include <string>

namespace luau {

struct GCStepInfo {
  size_t work;     // work units done by the last step
  size_t budget;   // what the step was allowed
  size_t largest;  // the costliest single object it scanned (scanned whole, it may exceed the budget)
};

// Empty while the heap keeps the invariant of the current phase: no black object refers to a white
// one while marking and after the atomic phase, and every object on the gray lists is gray.
// Otherwise the first violation found.
std::string luaC_validate(lua_State* L);

GCStepInfo luaC_laststep(lua_State* L);

// Stress mode: every GC check runs a tiny step, one cycle follows another, and the heap is verified
// after every atomic phase and every few marking steps.
void luaC_setstress(lua_State* L, bool on);

// The first verifier failure seen in stress mode, or an empty string.
std::string luaC_stressfailure(lua_State* L);

// The collector's phase: 0 pause, 1 propagate, 3 sweep.
int luaC_gcstate(lua_State* L);

enum GCColour {
  GCWhite,
  GCGray,
  GCBlack,
  GCNotCollectable,
};
GCColour luaC_colour(lua_State* L, int idx);

}  // namespace luau
