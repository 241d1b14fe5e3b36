// ScriptedViewModel: the record behind the Luau `ViewModel` type, a view-model
// instance of the scene (or a definition alone) with the property values its
// lookups made, one per name.
#pragma once
#include <map>
#include <string>

#include "lua_host.hpp"
#include "rive/refcnt.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

namespace rive::lua {
struct ScriptedViewModel {
  ScriptedViewModel(lua_State* L, ViewModel* definition, rcp<ViewModelInstance> instance);
  ~ScriptedViewModel();

  lua_State* mainThread;
  ViewModel* definition;  // belongs to the file
  rcp<ViewModelInstance> instance;
  // Registry references of the first lookup of each name (0 for nil).
  std::map<std::string, int, std::less<>> properties;
};

// A new `ViewModel` for the instance (and its definition when not given), pushed.
ScriptedViewModel* pushViewModel(lua_State* L, ViewModel* definition, rcp<ViewModelInstance> instance);

int openViewModelTypes(lua_State* L);
}  // namespace rive::lua
