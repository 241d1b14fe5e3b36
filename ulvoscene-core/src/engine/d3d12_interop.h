// The engine's view of its Direct3D 12 interop device: a Direct3D 12 device on
// the adapter of the engine's Direct3D 11 device, joined to it by a shared
// fence, with its own render context. Frames are recorded and submitted on
// Direct3D 12; Direct3D 11 waits on the fence before it copies or reads what
// was drawn. The engine drives it only through this interface, so a build
// without Direct3D 12 (and the tests) can put their own device behind it.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rive/refcnt.hpp"
#include "rive/renderer/ore/ore_types.hpp"

namespace rive::gpu {
class RenderContext;
class Texture;
}  // namespace rive::gpu

namespace ulvo {

// A texture both devices use: drawn on Direct3D 12, opened on Direct3D 11.
struct SharedPicture {
  Microsoft::WRL::ComPtr<IUnknown> resource12;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture11;
  Microsoft::WRL::ComPtr<IUnknown> renderTarget;
  uint32_t width = 0, height = 0;
  void release() { *this = SharedPicture{}; }
  bool made() const { return texture11 != nullptr; }
};

// The GPU timestamps of one Direct3D 12 frame.
struct TimestampSlot {
  uint64_t fenceValue = 0;
  uint32_t frameTag = 0;
  bool pending = false;
  uint64_t begin = 0, end = 0;  // ticks
};

class D3D12Interop {
 public:
  static constexpr uint32_t kTimestampSlots = 32;

  virtual ~D3D12Interop() = default;

  // A new interop on the engine's device, or null with the reason.
  static std::unique_ptr<D3D12Interop> make(ID3D11Device* device, std::string* reason);

  virtual bool rayQueries() const = 0;
  // The Direct3D 12 render context (null in an interop made without one).
  virtual rive::gpu::RenderContext* renderContext() = 0;
  virtual void beginFrame() = 0;
  // Opens the frame and gives the GPU resource interface its list and fence
  // values; the render context's resources of finished frames become reusable.
  virtual rive::ore::ExternalFrame oreFrame() { return {}; }
  // Lets the render context reuse what frames the GPU has finished used.
  virtual void retireCompletedResources() {}
  // Flushes the render context's frame into the open command list, drawn
  // into the picture's render target.
  virtual void flushRenderContext(SharedPicture* picture) = 0;
  // Ends and submits the open frame, drawn into `picture` when given.
  virtual void submitFrame(SharedPicture* picture) = 0;
  // Makes Direct3D 11 wait on the GPU for the last submit.
  virtual void queueD3D11Wait(ID3D11DeviceContext* context) = 0;
  // Waits on the CPU for the fence to reach `value`, at most 5000 ms.
  virtual bool waitFrameFence(uint64_t value) = 0;
  virtual bool waitIdle() = 0;
  virtual uint64_t lastSubmitted() const = 0;
  virtual uint64_t completedFenceValue() const = 0;
  // Removed or hung.
  virtual bool isDeviceRemoved() = 0;
  virtual HRESULT deviceRemovedReason() = 0;
  virtual bool makeSharedPicture(uint32_t width, uint32_t height, SharedPicture& picture) = 0;
  // A B8G8R8A8 texture fed from host pixels through a ring of upload buffers.
  virtual bool makeUploadTexture(uint32_t width, uint32_t height, Microsoft::WRL::ComPtr<IUnknown>& texture) = 0;
  // Records the copy of the pixels (rows of `stride` bytes) into the texture.
  virtual void uploadPixels(IUnknown* texture, const uint8_t* bgra, uint32_t stride) = 0;
  // The upload texture as a texture the render context draws.
  virtual rive::rcp<rive::gpu::Texture> wrapUploadTexture(IUnknown* texture, uint32_t width, uint32_t height) = 0;
  // Test hook: removes the Direct3D 12 device.
  virtual void debugLoseDevice() = 0;

  bool holdFence = false;  // test hook: submits do not signal the fence
  uint32_t frameTag = 0;   // the engine's frame number of the frame being drawn
  // Timestamps: kept only while timestampFrequency is not 0.
  uint64_t timestampFrequency = 0;
  TimestampSlot timestampRing[kTimestampSlots];
};

// The interop over the platform's Direct3D 12, with its Direct3D 12 render
// context, or without one (for tests of the device half).
std::unique_ptr<D3D12Interop> makeD3D12InteropDevice(ID3D11Device* device, std::string* reason,
                                                     bool withoutRenderContext);
// The allocator of the open or last frame of an interop made by makeD3D12InteropDevice.
uint32_t d3d12InteropAllocatorIndex(D3D12Interop& interop);

// What makes an interop; the tests install their own device. Null restores
// the build's own (makeD3D12InteropDevice with a render context).
using D3D12InteropMaker = std::unique_ptr<D3D12Interop> (*)(ID3D11Device* device, std::string* reason);
void setD3D12InteropMakerForTesting(D3D12InteropMaker maker);

// The 19 process-wide backend counters (the render backends' 0 to 11, the
// interop's 12 to 18); 0 for an index past them.
uint64_t backendCounter(uint32_t index);

}  // namespace ulvo
