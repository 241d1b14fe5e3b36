// rive::ScriptedContext: the record behind a script instance's `Context`. It
// names the scripted object the instance serves until the instance goes.
#pragma once
#include <cstdint>

namespace rive {
class ScriptedObject;

struct ScriptedContext {
  ScriptedObject* owner = nullptr;
  // Set when the script asked for view-model data or a data context that the
  // owner does not have; such an instance does not count as initialised.
  uint8_t missingData = 0;

  void detach() { owner = nullptr; }
};
}  // namespace rive
