// rive::ScriptedProperty: the record behind a script's property value, one
// property of a view-model instance. It hears the value's changes and calls
// the script's listeners; it lets go of the value when the scripted object
// that was served when it was made is disposed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "rive/refcnt.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"

struct lua_State;

namespace rive {
class ScriptedObject;
class ViewModel;

class ScriptedProperty : public ViewModelInstanceValueDelegate {
 public:
  // Made inside the userdata of `tag`; `value` may be null (a property of a
  // definition alone), `instance` keeps it alive.
  ScriptedProperty(lua_State* L, int tag, ViewModelInstanceValue* value, rcp<ViewModelInstance> instance);
  ~ScriptedProperty() override;

  void valueChanged() override;
  // Lets go of the value, the owner and every listener; runs once.
  void detach();

  struct Listener {
    int callback = 0;
    int target = 0;
    int self = 0;
  };

  const int tag;
  lua_State* const mainThread;
  ViewModelInstanceValue* value = nullptr;
  rcp<ViewModelInstance> instance;
  std::vector<Listener> listeners;
  ScriptedObject* owner = nullptr;
  size_t ownerSlot = 0;
  bool detached = false;
  // The script value last handed out for `value` (assets, nested view
  // models), 0 for none; let go at every change.
  int cachedValue = 0;
  // Lists: the `ViewModel` handed out per item instance, brought up to date
  // at the first item read after a change.
  std::map<const ViewModelInstance*, int> itemCache;
  bool itemsDirty = false;
  // Nested view models: the definition of the instance referred to when the
  // value was made (for a reference to none); the file's.
  ViewModel* definition = nullptr;

  void release(int ref);
};
}  // namespace rive
