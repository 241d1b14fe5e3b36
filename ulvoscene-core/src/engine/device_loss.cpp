#include "device_loss.h"

#include <cstdio>
#include <exception>

#include "scene_engine.h"

namespace ulvo {

std::atomic<uint32_t> pendingDeviceLoss{0};
std::atomic<DeviceLostHook> deviceLostHook{nullptr};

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
  pendingDeviceLoss.exchange(static_cast<uint32_t>(result));
  SceneEngine* engine = t_currentEngine;
  // Throwing while another exception unwinds would terminate the process.
  if (engine && !engine->onD3D12 && std::uncaught_exceptions() == 0)
    throw DeviceLostUnwind{static_cast<uint32_t>(result)};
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
  std::fprintf(stderr, "[ulvoscene] the D3D11 device was lost (0x%08lx): nothing draws until the engine is made again\n",
               static_cast<unsigned long>(static_cast<uint32_t>(result)));
  return true;
}

void SceneEngine::markD3D11Lost(uint32_t result) {
  d3d11Lost = true;
  d3d11NoticePending = true;
  lossResult = result;
}

}  // namespace ulvo
