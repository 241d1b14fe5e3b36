// ScriptedPath: the record behind the Luau `Path` and `PathData` types, the
// runtime's raw path with the state of the render path drawn from it.
#pragma once
#include <cstdint>

#include "lua_host.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"

namespace rive::lua {
struct ScriptedPath {
  RawPath path;
  // The geometry changed since a render path was last filled from it.
  bool dirty = true;
  rcp<RenderPath> renderPath;
};

// A new `PathData` holding a copy of the geometry, pushed.
ScriptedPath* pushPathData(lua_State* L, const RawPath& path);
// The record of a `Path` or `PathData`, or null.
ScriptedPath* toScriptedPath(lua_State* L, int index);

// The first contour of a copy of `path` (or nil), and a measure of the whole path, pushed.
int pushContours(lua_State* L, const RawPath& path);
int pushPathMeasure(lua_State* L, const RawPath& path);
void openPathMeasureTypes(lua_State* L);

int openPathTypes(lua_State* L);
int openRendererLibrary(lua_State* L);
}  // namespace rive::lua
