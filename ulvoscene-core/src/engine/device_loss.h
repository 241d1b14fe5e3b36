// The device-loss path inside an engine call: the process-wide pending loss and
// hook, the handler that unwinds a call whose engine lost its Direct3D 11
// device, and the thread's current engine, without which nothing unwinds.
#pragma once

#include "rive/renderer/d3d/d3d_check.hpp"

#include <atomic>
#include <cstdint>

namespace ulvo {

class SceneEngine;

// Thrown inside an engine call to unwind it after a device loss; every export
// that may see it catches it (export_frame.h). Not a std::exception, so that the
// catches of other exceptions inside bodies leave it alone.
struct DeviceLostUnwind {
  uint32_t result;  // the loss HRESULT
};

// The last loss result the hook received that nobody has handled yet; 0 none.
extern std::atomic<uint32_t> pendingDeviceLoss;

// What every engine sets deviceLostHook (d3d_check.hpp) to, which the render
// backends' error check calls with a loss result on any thread. Records the
// loss when an engine is current on this thread (elsewhere the loss is left to
// the removed device's own engine); unwinds the call when that engine draws on
// Direct3D 11 and no exception is unwinding already.
void raiseDeviceLost(int32_t result);

// The catch of an unwound call: clears the pending loss when it is this one and
// marks the engine (if any, and not yet) Direct3D 11 lost.
void noteUnwound(SceneEngine* engine, uint32_t result);

SceneEngine* currentEngine();

// Makes an engine the thread's current engine for a scope (when `active`).
class CurrentEngineScope {
 public:
  explicit CurrentEngineScope(SceneEngine* engine, bool active = true);
  ~CurrentEngineScope();
  CurrentEngineScope(const CurrentEngineScope&) = delete;
  CurrentEngineScope& operator=(const CurrentEngineScope&) = delete;

 private:
  SceneEngine* m_saved;
  bool m_active;
};

}  // namespace ulvo
