// Test helpers that single conformance scripts call: yielding C functions,
// a vector metatable and userdata types made through the public C API. Each
// script gets only the helpers it names, so the others run in a plain state.
#pragma once

#include "lua.h"

#include <cstddef>
#include <string>

namespace luautest {

struct ScriptHarness {
  void (*open)(lua_State* L) = nullptr;  // registers the script's helpers as globals
  int debugLevel = 1;                    // the compiler's debug level for the script
  size_t allocationLimit = 0;            // largest single allocation (0: none)
  // Runs each time the script yields to the runner; returns an empty string or what went wrong.
  std::string (*onYield)(lua_State* L) = nullptr;
};

// singleYield, multipleYields, multipleYieldsWithNestedCall, passthroughCall*, pcallThenCall, pcallThenPcall
void openYieldHelpers(lua_State* L);
// A vector metatable with component access, Magnitude, Unit, Dot and Cross.
void openVectorHelpers(lua_State* L);
// int64(n): a 64-bit integer userdata with arithmetic, comparison and a mutable value field.
void openInt64Helpers(lua_State* L);
// vec2(x, y) and vertex(pos, normal, uv): userdata with fields and methods.
void openVertexHelpers(lua_State* L);
// Checks the upvalue of clo_test while the script is suspended inside it.
std::string checkCloTestUpvalue(lua_State* L);

}  // namespace luautest
