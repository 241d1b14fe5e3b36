// The one check of the Direct3D calls the render backends make: success goes
// on, a lost device goes to the process-wide device-lost hook (and, when the
// hook returns, the call site goes on with the object left null), and every
// other failure prints "<file>:<line>: D3D error <text>: <expression>" and ends
// the process at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace ulvo {
// Set to the engine's raiseDeviceLost by every engine; null until then.
using DeviceLostHook = void (*)(int32_t result);
extern std::atomic<DeviceLostHook> deviceLostHook;
}  // namespace ulvo

namespace rive::gpu {

// Called with every failure before the process ends; nothing installs it.
using D3DErrorHook = void (*)(int32_t result, const char* file, int line, const char* expression);
extern D3DErrorHook d3dErrorHook;

// True for the five device-loss results while a hook is set, after calling it.
bool isDeviceLostResult(int32_t result);
void reportD3DError(int32_t result, const char* file, int line, const char* expression);
// The system's message text of a result, or "unknown error".
const char* d3dErrorText(int32_t result);

[[noreturn]] void failD3D(int32_t result, const char* file, int line, const char* expression);

inline void checkD3DResult(int32_t result, const char* file, int line, const char* expression) {
  if (result == 0 || isDeviceLostResult(result)) return;
  failD3D(result, file, line, expression);
}

}  // namespace rive::gpu

#define checkD3D(EXPR) ::rive::gpu::checkD3DResult(int32_t(EXPR), __FILE__, __LINE__, #EXPR)
