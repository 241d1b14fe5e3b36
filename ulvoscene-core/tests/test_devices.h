// Direct3D 11 devices of the stand-in for the engine's tests.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include "scene_engine.h"

namespace ulvo::testing_devices {

Microsoft::WRL::ComPtr<ID3D11Device> makeDevice(UINT flags = D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                                D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0);
// Removes the device as a driver reset would (the stand-in's test switch).
void removeDevice(ID3D11Device* device);
// An engine made while no hardware device could be made.
SceneEngine* makeDevicelessEngine();

}  // namespace ulvo::testing_devices
