// `Artboard` and `Drawable`, the artboard library's types.
#pragma once
#include "lua_host.hpp"

namespace rive {
class Artboard;
class ArtboardInstance;
class Component;
class DataContext;
struct TransitionChildRecord;
}  // namespace rive

namespace rive::lua {
// An `Artboard` over a fresh instance of `source` (frame origin off, a fresh
// view-model instance) under the view-model instances of `context` and its
// parents, pushed; false (nothing pushed) when no instance can be made.
bool pushInputArtboard(lua_State* L, const Artboard& source, const DataContext* context);

// One side of a scripted transition for one script call: the artboard to
// draw (null once the call is over) and where.
struct ScriptedTransitionChild {
  ArtboardInstance* artboard = nullptr;
  float transform[6] = {1, 0, 0, 1, 0, 0};
};
// A `TransitionChild` of the record, pushed; nil (and null) for a record
// without an artboard.
ScriptedTransitionChild* pushTransitionChild(lua_State* L, const TransitionChildRecord& record);

// The `NodeData` a path effect gets for `target`, pushed: a shape paint's
// node is its shape and carries the paint; it holds no artboard. Nil when
// the target is no transform component, nor a paint of one.
void pushEffectNode(lua_State* L, Component* target);

int openArtboardLibrary(lua_State* L);
}  // namespace rive::lua
