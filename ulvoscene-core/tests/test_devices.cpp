/*
 * Makes D3D11 devices for tests, puts one into the removed state, and builds an engine without a
 * device by making device creation fail while the engine is constructed.
 */
#include "test_devices.h"

#include <d3d11_standin.h>
#include <gtest/gtest.h>

namespace ulvo::testing_devices {

Microsoft::WRL::ComPtr<ID3D11Device> makeDevice(UINT flags, D3D_FEATURE_LEVEL level) {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, &level, 1, D3D11_SDK_VERSION,
                                 device.GetAddressOf(), nullptr, nullptr);
  // A function that returns a value cannot use ASSERT_, so after a failure the caller gets a null
  // pointer.
  EXPECT_EQ(hr, S_OK);
  return device;
}

void removeDevice(ID3D11Device* device) { EXPECT_EQ(UlvoD3D11RemoveDevice(device, DXGI_ERROR_DEVICE_REMOVED), S_OK); }

SceneEngine* makeDevicelessEngine() {
  setDeviceFactoryForTesting([](IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                                ID3D11Device**, D3D_FEATURE_LEVEL*,
                                ID3D11DeviceContext**) -> HRESULT { return DXGI_ERROR_UNSUPPORTED; });
  testing::internal::CaptureStderr();
  UlvoSceneEngine* engine = UlvoScene_CreateEngine();
  std::string err = testing::internal::GetCapturedStderr();
  // The factory outlives this call, so it is reset before later engines are made.
  setDeviceFactoryForTesting(nullptr);
  EXPECT_EQ(err, "Failed to create D3D11 Device\n");
  return SceneEngine::fromHandle(engine);
}

}  // namespace ulvo::testing_devices
