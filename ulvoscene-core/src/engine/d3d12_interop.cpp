// The interop's maker and the process-wide backend counters.
#include "d3d12_interop.h"

namespace ulvo {

std::atomic<uint64_t> d3d12InteropCounters[7];
std::atomic<uint64_t> backendCounters[12];

namespace {

std::unique_ptr<D3D12Interop> noInterop(ID3D11Device*, std::string* reason) {
  if (reason) *reason = "this build of the engine has no Direct3D 12 interop device";
  return nullptr;
}

D3D12InteropMaker g_maker = noInterop;

}  // namespace

void setD3D12InteropMakerForTesting(D3D12InteropMaker maker) { g_maker = maker ? maker : noInterop; }

std::unique_ptr<D3D12Interop> D3D12Interop::make(ID3D11Device* device, std::string* reason) {
  return g_maker(device, reason);
}

uint64_t backendCounter(uint32_t index) {
  if (index < 12) return backendCounters[index].load();
  if (index < 19) return d3d12InteropCounters[index - 12].load();
  return 0;
}

}  // namespace ulvo
