#include "device_loss.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "scene_engine.h"

namespace ulvo {

std::atomic<uint32_t> pendingDeviceLoss{0};

namespace {
thread_local SceneEngine* t_currentEngine = nullptr;
}

SceneEngine* currentEngine() { return t_currentEngine; }

CurrentEngineScope::CurrentEngineScope(SceneEngine* engine, bool active) : m_saved(t_currentEngine), m_active(active) {
  if (m_active) t_currentEngine = engine;
}

CurrentEngineScope::~CurrentEngineScope() {
  if (m_active) t_currentEngine = m_saved;
}

void raiseDeviceLost(int32_t result) {
  SceneEngine* engine = t_currentEngine;
  // A thread with no engine current (a pipeline worker) cannot say whose device
  // failed: a lost engine's worker may still be compiling long after its engine
  // went, and a pending loss would send the next healthy Direct3D 12 engine to
  // Direct3D 11. The failed device is removed, and its engine finds that itself.
  if (!engine) return;
  pendingDeviceLoss.exchange(static_cast<uint32_t>(result));
  // Throwing while another exception unwinds would terminate the process.
  if (!engine->onD3D12 && std::uncaught_exceptions() == 0) throw DeviceLostUnwind{static_cast<uint32_t>(result)};
}

void noteUnwound(SceneEngine* engine, uint32_t result) {
  uint32_t expected = result;
  pendingDeviceLoss.compare_exchange_strong(expected, 0);
  if (!engine || engine->d3d11Lost) return;
  engine->markD3D11Lost(result);
  std::fprintf(stderr,
               "[ulvoscene] the D3D11 device was lost during a call (0x%08lx): the call was unwound; nothing draws "
               "until the engine is made again\n",
               static_cast<unsigned long>(result));
}

bool SceneEngine::checkDeviceRemoved() {
  if (!device) return false;
  if (d3d11Lost) return true;
  HRESULT result = reportRemoved ? DXGI_ERROR_DEVICE_REMOVED : device->GetDeviceRemovedReason();
  if (result >= 0) return false;
  markD3D11Lost(static_cast<uint32_t>(result));
  std::fprintf(stderr,
               "[ulvoscene] the D3D11 device was lost (0x%08lx): nothing draws until the engine is made again\n",
               static_cast<unsigned long>(static_cast<uint32_t>(result)));
  return true;
}

void SceneEngine::markD3D11Lost(uint32_t result) {
  d3d11Lost = true;
  d3d11NoticePending = true;
  lossResult = result;
}

bool SceneEngine::d3d12Unhealthy() { return interop && (pendingDeviceLoss.load() != 0 || interop->isDeviceRemoved()); }

D3D12Interop* SceneEngine::ensureD3D12Interop() {
  if (interop || interopTried || hostBackendD3D11) return interop.get();
  interopTried = true;
  deviceLostHook.exchange(raiseDeviceLost);
  interop = D3D12Interop::make(device.Get(), &interopUnavailableReason);
  if (interop)
    std::fprintf(stderr, "[ulvoscene] D3D12 ready (ray queries %s)\n", interop->rayQueries() ? "on" : "off");
  else
    std::fprintf(stderr, "[ulvoscene] D3D12 unavailable: %s\n", interopUnavailableReason.c_str());
  return interop.get();
}

void SceneEngine::fallBackToD3D11() {
  uint32_t result = pendingDeviceLoss.load();
  if (result == 0 && interop) result = static_cast<uint32_t>(interop->deviceRemovedReason());
  lossResult = result;
  std::fprintf(stderr, "[ulvoscene] the D3D12 device was lost (0x%08lx): drawing on D3D11 for this session\n",
               static_cast<unsigned long>(result));
  d3d12Lost = true;
  d3d12NoticePending = true;
  std::vector<uint8_t> bytes = keptBytes;
  dropInstances();
  // What the replays made belongs to the Direct3D 12 render context, and the
  // session records for it: both go before it does (the reload makes them anew).
  replayState.reset();
  deferredSession.reset();
  clearHostPictures();
  d3d12Picture.release();
  onD3D12 = false;
  activeRenderContext = d3d11RenderContext.get();
  interop.reset();
  // Only now: the lost device may report its loss again while it is torn down
  // (a pipeline compile of its render context's worker that was running), and
  // a loss left pending would send the next engine straight to Direct3D 11.
  pendingDeviceLoss.store(0);
  if (!bytes.empty()) UlvoScene_LoadRiv(handle(), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void SceneEngine::injectedLossAt(uint32_t site) {
  if (injectedLossMode == 0 || site != injectedLossSite) return;
  const uint32_t mode = injectedLossMode;
  injectedLossMode = 0;
  if (mode != 2) {
    raiseDeviceLost(DXGI_ERROR_DEVICE_REMOVED);
    return;
  }
  // The second loss arrives while the first one's unwind passes through here,
  // where it may only be recorded.
  struct RaiseWhileUnwinding {
    ~RaiseWhileUnwinding() {
      if (std::uncaught_exceptions() > 0) raiseDeviceLost(DXGI_ERROR_DEVICE_REMOVED);
    }
  } again;
  raiseDeviceLost(DXGI_ERROR_DEVICE_REMOVED);
}

}  // namespace ulvo
