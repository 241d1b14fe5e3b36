// The `DataContext` values scripts get from their context, and the
// `DataValue` types.
#pragma once
#include "lua_host.hpp"

namespace rive {
class DataContext;
class DataValue;
struct ConvertedValue;
}  // namespace rive

namespace rive::lua {
// A `DataContext` over the context and its parents, pushed.
void pushDataContext(lua_State* L, const DataContext* context);
// Whether the value at `index` is a `DataContext` over the same chain of
// instances as `context` and its parents now.
bool isDataContextOf(lua_State* L, int index, const DataContext* context);

// A new DataValueNumber, DataValueString, DataValueBoolean or DataValueColor
// holding `value`, pushed; false, with nothing pushed, for other kinds.
bool pushDataValue(lua_State* L, const DataValue& value);
// The data value at `index` as a converter's answer; false when it is none.
bool toConvertedValue(lua_State* L, int index, ConvertedValue* out);

int openDataContextLibrary(lua_State* L);
int openDataValueLibrary(lua_State* L);
}  // namespace rive::lua
