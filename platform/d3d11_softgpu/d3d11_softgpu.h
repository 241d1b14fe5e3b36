// Settings of the soft GPU behind the Direct3D 11 stand-in that Direct3D has
// no call for (on Windows the driver's watchdog timeout plays this part); for
// tests.
#pragma once

#include <cstdint>

namespace ulvo::d3d11::soft {

// Back-edges (loop iterations) each shader wave may take before its draw or
// dispatch counts as hung and the device is removed with
// DXGI_ERROR_DEVICE_HUNG. 0 restores the default budget.
void setShaderBudget(uint64_t backEdges);

}  // namespace ulvo::d3d11::soft
