// The `DataContext` values scripts get from their context, and the
// `DataValue` types.
#pragma once
#include "lua_host.hpp"

namespace rive {
class DataContext;
}

namespace rive::lua {
// A `DataContext` over the context and its parents, pushed.
void pushDataContext(lua_State* L, const DataContext* context);
// The scene context a `DataContext` value was made over (compared only), or null.
const void* dataContextIdentity(lua_State* L, int index);

int openDataContextLibrary(lua_State* L);
int openDataValueLibrary(lua_State* L);
}  // namespace rive::lua
