// The one check of the Direct3D calls the render backends make: success goes
// on, a lost device goes to the process-wide device-lost hook (and, when the
// hook returns, the call site goes on with the object left null), and every
// other failure prints "<file>:<line>: D3D error <text>: <expression>" and the
// call site goes on with the object left null as well. Failures never end the
// process: sizes from scene files and scripts reach these creations, and the
// callers skip the work whose object is missing.
#pragma once

#include <atomic>
#include <cstdint>

namespace ulvo {
// Set to the engine's raiseDeviceLost by every engine; null until then.
using DeviceLostHook = void (*)(int32_t result);
extern std::atomic<DeviceLostHook> deviceLostHook;
}  // namespace ulvo

namespace rive::gpu {

// Called with every failure before it is printed; nothing installs it.
using D3DErrorHook = void (*)(int32_t result, const char* file, int line, const char* expression);
extern D3DErrorHook d3dErrorHook;

// True for the five device-loss results while a hook is set, after calling it.
bool isDeviceLostResult(int32_t result);
void reportD3DError(int32_t result, const char* file, int line, const char* expression);
// The system's message text of a result, or "unknown error".
const char* d3dErrorText(int32_t result);

// Reports a failure that is not an absorbed loss and prints its line.
void printD3DError(int32_t result, const char* file, int line, const char* expression);

// True when the call succeeded (S_OK only); the object it made can be used.
inline bool checkD3DResult(int32_t result, const char* file, int line, const char* expression) {
  if (result == 0) return true;
  if (!isDeviceLostResult(result)) printD3DError(result, file, line, expression);
  return false;
}

}  // namespace rive::gpu

#define checkD3D(EXPR) ::rive::gpu::checkD3DResult(int32_t(EXPR), __FILE__, __LINE__, #EXPR)
