// Exports of device loss, the backends, their counters and the test hooks.
#include <algorithm>
#include <exception>

#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

namespace {
// Reports lost graphics devices to the host and gives tests ways to provoke such losses. The
// engine keeps separate flags for what is lost and for what the host has yet to be told, so
// polling the state does not use up a notice. The debug exports act on the engine's interop
// object, on its injection fields or on the process-wide pendingDeviceLoss value.
constexpr uint32_t kDeviceRemoved = static_cast<uint32_t>(DXGI_ERROR_DEVICE_REMOVED);
}

extern "C" {

ULVOSCENE_API int32_t UlvoScene_TakeDeviceLostNotice(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::TakeDeviceLostNotice>(engine, [](SceneEngine* e) {
    // One call hands over one notice and clears it. With both pending, the first call answers
    // D3D12, the second D3D11 and the third 0, so a host that wants them all calls until it gets
    // 0.
    if (e->d3d12NoticePending) {
      e->d3d12NoticePending = false;
      return int32_t(ULVOSCENE_NOTICE_D3D12_LOST);
    }
    if (e->d3d11NoticePending) {
      e->d3d11NoticePending = false;
      return int32_t(ULVOSCENE_NOTICE_D3D11_LOST);
    }
    return 0;
  });
}

ULVOSCENE_API int32_t UlvoScene_GetDeviceLostState(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetDeviceLostState>(engine, [](SceneEngine* e) -> int32_t {
    // D3D11 wins when both are lost, the reverse of the order in which notices are taken.
    return e->d3d11Lost   ? ULVOSCENE_DEVICE_D3D11_LOST
           : e->d3d12Lost ? ULVOSCENE_DEVICE_D3D12_LOST
                          : ULVOSCENE_DEVICE_HEALTHY;
  });
}

ULVOSCENE_API int32_t UlvoScene_GetDeviceLostReason(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetDeviceLostReason>(engine, [](SceneEngine* e) -> int32_t {
    // A recorded result comes first. Without one, an unhealthy D3D12 engine answers with the
    // pending process-wide code, and failing that with the reason the device itself gives. The
    // bits are kept, so 0x887A0005 arrives as a negative number.
    if (e->lossResult != 0) return static_cast<int32_t>(e->lossResult);
    if (e->onD3D12 && e->d3d12Unhealthy()) {
      const uint32_t pending = ulvo::pendingDeviceLoss.load();
      return pending ? static_cast<int32_t>(pending) : static_cast<int32_t>(e->interop->deviceRemovedReason());
    }
    return 0;
  });
}

ULVOSCENE_API int32_t UlvoScene_GetBackend(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetBackend>(
      engine, [](SceneEngine* e) -> int32_t { return e->onD3D12 ? ULVOSCENE_BACKEND_D3D12 : ULVOSCENE_BACKEND_D3D11; });
}

ULVOSCENE_API int32_t UlvoScene_CanTrace(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::CanTrace>(engine, [](SceneEngine* e) {
    if (e->hostBackendD3D11) return 0;
    ulvo::D3D12Interop* interop = e->ensureD3D12Interop();
    return interop && interop->rayQueries() ? 1 : 0;
  });
}

ULVOSCENE_API uint32_t UlvoScene_BackendCounters(uint64_t* counters, uint32_t capacity) {
  return ulvo::exportFrameNoEngine<ExportId::BackendCounters>([&]() -> uint32_t {
    if (!counters || capacity == 0) return 0;
    // Capacity counts elements, not bytes: 64 gives 19 counters, 5 gives the first 5.
    const uint32_t n = std::min<uint32_t>(capacity, 19);
    for (uint32_t i = 0; i < n; ++i) counters[i] = ulvo::backendCounter(i);
    return n;
  });
}

ULVOSCENE_API int32_t UlvoScene_DebugCallLostHandler(void) {
  return ulvo::exportFrameNoEngine<ExportId::DebugCallLostHandler>([]() -> int32_t {
    const uint32_t kept = ulvo::pendingDeviceLoss.exchange(kDeviceRemoved);
    SceneEngine* current = ulvo::currentEngine();
    // Throwing while another exception unwinds could end the process, so that case puts the old
    // pending value back and returns, as do a missing engine (1) and an engine on D3D12 (0).
    if (!current || current->onD3D12 || std::uncaught_exceptions() > 0) {
      ulvo::pendingDeviceLoss.store(kept);
      return current ? 0 : 1;
    }
    throw ulvo::DeviceLostUnwind{kDeviceRemoved};
  });
}

ULVOSCENE_API void UlvoScene_DebugHoldD3D12Fence(UlvoSceneEngine* engine, int32_t flag) {
  ulvo::exportFrame<ExportId::DebugHoldD3D12Fence>(engine, [&](SceneEngine* e) {
    if (e->interop) e->interop->holdFence = flag != 0;
  });
}

ULVOSCENE_API int32_t UlvoScene_DebugIdleD3D12(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::DebugIdleD3D12>(
      engine, [](SceneEngine* e) { return e->interop ? (e->interop->waitIdle() ? 1 : 0) : -1; });
}

ULVOSCENE_API void UlvoScene_DebugInjectD3D11Loss(UlvoSceneEngine* engine, int32_t code) {
  ulvo::exportFrame<ExportId::DebugInjectD3D11Loss>(engine, [&](SceneEngine* e) {
    const uint32_t c = static_cast<uint32_t>(code);
    // The code packs a mode and a site: 3 gives mode 3 at site 1, 14 gives mode 1 at site 4, and
    // 25 gives mode 2 at site 5.
    if (c < 10) {
      e->injectedLossMode = c;
      e->injectedLossSite = 1;
    } else if (c < 20) {
      e->injectedLossMode = 1;
      e->injectedLossSite = c - 10;
    } else {
      e->injectedLossMode = 2;
      e->injectedLossSite = c % 10;
    }
  });
}

ULVOSCENE_API void UlvoScene_DebugLoseD3D12Device(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::DebugLoseD3D12Device>(engine, [](SceneEngine* e) {
    if (e->interop) e->interop->debugLoseDevice();
  });
}

ULVOSCENE_API void UlvoScene_DebugReportD3D11Removed(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::DebugReportD3D11Removed>(engine, [](SceneEngine* e) { e->reportRemoved = true; });
}

}  // extern "C"
