// rive::ScriptedContext: the record behind a script instance's `Context`. It
// names the scripted object the instance serves until the instance goes, and
// keeps the view-model values it handed out so that asking again for the
// same instance gives the same value.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct lua_State;

namespace rive {
class ScriptedObject;
class ViewModelInstance;

struct ScriptedContext {
  // A registry reference to a `ViewModel` value and the instance it stands
  // for (kept alive by the value).
  struct CachedViewModel {
    int ref = 0;
    const ViewModelInstance* instance = nullptr;
  };

  ScriptedContext(lua_State* L, ScriptedObject* served);
  ~ScriptedContext();
  ScriptedContext(const ScriptedContext&) = delete;
  ScriptedContext& operator=(const ScriptedContext&) = delete;

  ScriptedObject* owner = nullptr;
  // Set when the script asked for view-model data or a data context that the
  // owner does not have; such an instance does not count as initialised.
  uint8_t missingData = 0;
  lua_State* mainThread = nullptr;
  CachedViewModel viewModel;
  CachedViewModel rootViewModel;
  std::map<std::string, CachedViewModel, std::less<>> globalViewModels;
  // A registry reference to the `DataContext` value last handed out, which
  // holds the instances of the chain it was made over.
  struct CachedDataContext {
    int ref = 0;
  } dataContext;

  // Forgets the owner and lets go of every cached value.
  void detach();
};
}  // namespace rive
