// The interop's maker and the process-wide backend counters.
#include "d3d12_interop.h"

#include "rive/renderer/d3d/backend_counters.hpp"

namespace ulvo {

namespace {

// The false asks for a render context; the wrapper exists to fit the two-argument maker pointer.
std::unique_ptr<D3D12Interop> buildInterop(ID3D11Device* device, std::string* reason) {
  return makeD3D12InteropDevice(device, reason, false);
}

D3D12InteropMaker g_maker = buildInterop;

}  // namespace

// g_maker is never null, so D3D12Interop::make calls it unchecked.
void setD3D12InteropMakerForTesting(D3D12InteropMaker maker) { g_maker = maker ? maker : buildInterop; }

std::unique_ptr<D3D12Interop> D3D12Interop::make(ID3D11Device* device, std::string* reason) {
  return g_maker(device, reason);
}

uint64_t backendCounter(uint32_t index) {
  // The bound is tested before the cast, so an index past the counters gives 0.
  return index < rive::gpu::kBackendCounterCount
             ? rive::gpu::backendCounter(static_cast<rive::gpu::BackendCounter>(index))
             : 0;
}

}  // namespace ulvo
