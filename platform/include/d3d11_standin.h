// Stand-in-only calls for tests and test hooks; the Windows SDK has no such
// header. They act on devices made by the Direct3D 11 stand-in.
#pragma once

#include <d3d11.h>

#ifdef __cplusplus
extern "C" {
#endif

// Removes the device as a driver fault would: from now on GetDeviceRemovedReason
// answers `reason` (a failure code such as DXGI_ERROR_DEVICE_REMOVED,
// DXGI_ERROR_DEVICE_HUNG or DXGI_ERROR_DEVICE_RESET; anything else becomes
// DXGI_ERROR_DEVICE_REMOVED), creation calls fail with DXGI_ERROR_DEVICE_REMOVED,
// maps fail, and the context's other commands do nothing. Devices that share
// resources with it stay healthy. E_INVALIDARG for a device not made here.
HRESULT UlvoD3D11RemoveDevice(ID3D11Device* device, HRESULT reason);

// How many device children (resources, views, states, shaders, input layouts,
// queries, fences...) have been made on the device since it was made; 0 for
// a device not made here.
UINT64 UlvoD3D11DeviceChildrenMade(ID3D11Device* device);

#ifdef __cplusplus
}
#endif
