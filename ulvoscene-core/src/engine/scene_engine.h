// SceneEngine: the object behind every engine handle of the exported interface.
// One heap object per handle, used by one thread at a time. It owns the
// Direct3D 11 device (its own, or a reference to the host's), the render
// contexts and everything one playing scene needs; the exports' bodies operate
// on its members.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ulvoscene_core.h"

namespace rive::gpu {
class RenderContext;
}

namespace ulvo {

using Microsoft::WRL::ComPtr;

class SceneEngine {
 public:
  // Own device. Without a hardware device the engine exists with no device
  // and every export answers as for no engine.
  SceneEngine();
  // A host device, already validated (validateHostDevice).
  explicit SceneEngine(ComPtr<ID3D11Device> hostDevice);
  ~SceneEngine();
  SceneEngine(const SceneEngine&) = delete;
  SceneEngine& operator=(const SceneEngine&) = delete;

  static SceneEngine* fromHandle(UlvoSceneEngine* handle) { return reinterpret_cast<SceneEngine*>(handle); }
  UlvoSceneEngine* handle() { return reinterpret_cast<UlvoSceneEngine*>(this); }

  bool hasDevice() const { return device != nullptr; }
  // Polls the device's removed reason; marks the engine lost when it is removed.
  bool checkDeviceRemoved();
  // Direct3D 11 lost with notice 2 pending and the result recorded, in one step.
  void markD3D11Lost(uint32_t result);

  // Identity, device and output.
  const uint64_t workOwner;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> immediateContext;
  uint32_t outputWidth = 0, outputHeight = 0;
  float renderScale = 1.0f;
  // None until the Direct3D 11 render backend exists; the active context is
  // then the Direct3D 11 one, or the Direct3D 12 interop's.
  rive::gpu::RenderContext* activeRenderContext = nullptr;
  bool onD3D12 = false;

  // Backend wishes and device loss.
  bool tracingWanted = false;
  bool hostBackendD3D12 = false;
  bool hostBackendD3D11 = false;
  bool previewCompatibility = false;
  bool interopTried = false;
  std::string interopUnavailableReason;
  bool d3d12Lost = false;
  bool d3d12NoticePending = false;
  uint32_t lossResult = 0;
  bool d3d11Lost = false;
  bool d3d11NoticePending = false;
  bool reportRemoved = false;
  uint32_t injectedLossMode = 0;
  uint32_t injectedLossSite = 1;

  // Playback and selection.
  int32_t activeAnimationIndex = -1;
  int32_t activeStateMachineIndex = -1;
  float speed = 1.0f;
  uint32_t requestedInstanceIndex = 0;
  int32_t boundViewModelIndex = -1;
  int32_t boundInstanceIndex = -1;
  uint32_t activeArtboardIndex = 0;
  bool runUnsignedScripts = true;

 private:
  void initHostBackend();
};

// Checks a host's device; on success the text is empty and `held` holds the
// ID3D11Device reference.
std::string validateHostDevice(IUnknown* device, ComPtr<ID3D11Device>* held);

// Bodies of UlvoScene_CreateEngine, UlvoScene_CreateEngineOnDevice and
// UlvoScene_DestroyEngine.
SceneEngine* createEngine();
SceneEngine* createEngineOnDevice(IUnknown* device, char* error, uint32_t capacity);
void destroyEngine(SceneEngine* engine);

// Copies text cut to capacity - 1 bytes with a NUL; nothing for a null buffer
// or capacity 0.
void copyCut(const char* text, char* buffer, uint32_t capacity);

// Process-wide state of the engine's life cycle.
extern std::atomic<uint64_t> leakedEngines;       // engines left unfreed on a lost device
extern std::atomic<uint32_t> badAllocTestValue;   // 1 next DrainScriptLog, 2 next CreateEngineOnDevice throws
// Consumes the bad-allocation test value when it equals `code`.
bool takeBadAllocTest(uint32_t code);
// The kept-views switch read once from ULVO_GFX_KEEP_VIEWS (on unless it starts with '0').
bool keptViewsEnabled();

// Test seam: what makes the engine's own device (D3D11CreateDevice; null restores it).
void setDeviceFactoryForTesting(PFN_D3D11_CREATE_DEVICE factory);
// Test seam: what makes the Direct3D 11 render context during initHostBackend
// (nothing until the backend exists).
using RenderContextMaker = void (*)(SceneEngine* engine);
void setRenderContextMakerForTesting(RenderContextMaker maker);
// How often the debug layer's exception handler was registered (at most once).
uint32_t debugLayerHandlerRegistrations();

}  // namespace ulvo
