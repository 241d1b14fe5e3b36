// `Artboard` and `Drawable`, the artboard library's types.
#pragma once
#include "lua_host.hpp"

namespace rive {
class Artboard;
class DataContext;
}  // namespace rive

namespace rive::lua {
// An `Artboard` over a fresh instance of `source` (frame origin off, a fresh
// view-model instance) under the view-model instances of `context` and its
// parents, pushed; false (nothing pushed) when no instance can be made.
bool pushInputArtboard(lua_State* L, const Artboard& source, const DataContext* context);

int openArtboardLibrary(lua_State* L);
}  // namespace rive::lua
