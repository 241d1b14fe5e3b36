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

int openDataContextLibrary(lua_State* L);
int openDataValueLibrary(lua_State* L);
}  // namespace rive::lua
