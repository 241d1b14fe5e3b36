/*
 * Sorts and reports failed Direct3D results. isDeviceLostResult separates the results that mean
 * the device is gone and hands them to a process-wide hook, while printD3DError passes a result to
 * a second hook and then writes it to stderr with a fixed English text. Both hooks start out null,
 * and each is tested before it is called.
 */
#include "rive/renderer/d3d/d3d_check.hpp"

#include <cstdio>
#include <string>

namespace ulvo {
std::atomic<DeviceLostHook> deviceLostHook{nullptr};
}

namespace rive::gpu {

D3DErrorHook d3dErrorHook = nullptr;

// True only when the result is one of the listed codes and a hook has taken it. With no hook
// installed, even a removed device gives false, so the caller treats it like any other result.
bool isDeviceLostResult(int32_t result) {
  switch (uint32_t(result)) {
    case 0x887A0005:  // DXGI_ERROR_DEVICE_REMOVED
    case 0x887A0006:  // DXGI_ERROR_DEVICE_HUNG
    case 0x887A0007:  // DXGI_ERROR_DEVICE_RESET
    case 0x887A0020:  // DXGI_ERROR_DRIVER_INTERNAL_ERROR
    case 0x88760870:  // D3DERR_DEVICEREMOVED
      break;
    default:
      return false;
  }
  // Loaded once into a local, so the null test and the call see the same pointer even if another
  // thread changes the hook in between.
  ulvo::DeviceLostHook hook = ulvo::deviceLostHook.load();
  if (!hook) return false;
  hook(result);
  return true;
}

void reportD3DError(int32_t result, const char* file, int line, const char* expression) {
  if (d3dErrorHook) d3dErrorHook(result, file, line, expression);
}

// Returns string literals, which the caller must not free. The cast to unsigned lets negative
// results match the labels: -2147467259 is 0x80004005.
const char* d3dErrorText(int32_t result) {
  // The message table of the results the stand-ins return; Windows would ask
  // FormatMessage for the same English texts.
  switch (uint32_t(result)) {
    case 0x00000001:
      return "Incorrect function.";  // S_FALSE as a system code
    case 0x80004001:
      return "Not implemented";
    case 0x80004002:
      return "No such interface supported";
    case 0x80004003:
      return "Invalid pointer";
    case 0x80004005:
      return "Unspecified error";
    case 0x8007000E:
      return "Not enough memory resources are available to complete this operation.";
    case 0x80070057:
      return "The parameter is incorrect.";
    case 0x887A0001:
      return "The application made a call that is invalid. Either the parameters of the call or the state of some "
             "object was incorrect.";
    case 0x887A0005:
      return "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the appropriate "
             "action.";
    case 0x887A0006:
      return "The GPU will not respond to more commands, most likely because of an invalid command passed by the "
             "calling application.";
    case 0x887A0007:
      return "The GPU will not respond to more commands, most likely because some other application submitted invalid "
             "commands.";
    case 0x887A0020:
      return "An internal issue prevented the driver from carrying out the specified operation.";
    default:
      return "unknown error";
  }
}

void printD3DError(int32_t result, const char* file, int line, const char* expression) {
  reportD3DError(result, file, line, expression);
  fprintf(stderr, "%s:%i: D3D error %s: %s\n", file, line, d3dErrorText(result), expression);
  // Flushed at once so that the message is out even if the process ends right after.
  fflush(stderr);
}

}  // namespace rive::gpu
