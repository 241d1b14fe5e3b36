// The process-wide backend counters that UlvoScene_BackendCounters copies out:
// resource and pass counts of the GPU resource interface, shader compilations,
// shader-cache hits and the Direct3D 12 interop's record. Relaxed atomics; a
// reader sees each counter on its own, not a snapshot of all.
#pragma once

#include <atomic>
#include <cstdint>

namespace rive::gpu {

enum class BackendCounter : uint32_t {
  oreBuffersMade = 0,
  oreBufferBytes = 1,
  oreBuffersDestroyed = 2,
  oreBufferUpdates = 3,
  oreBufferUpdateBytes = 4,
  oreTexturesMade = 5,
  oreTexturesDestroyed = 6,
  oreRenderPasses = 7,
  shaderCompiles = 8,
  shaderCompileMicroseconds = 9,
  shaderCacheMemoryHits = 10,
  shaderCacheFileHits = 11,
  d3d12CanvasContents = 12,
  d3d12CanvasContentMicroseconds = 13,
  d3d12BlockingFenceWaits = 14,
  d3d12FenceWaitMicroseconds = 15,
  d3d12RetirementsAhead = 16,
  d3d12RetirementsRaised = 17,
  d3d12Hangs = 18,
};
constexpr uint32_t kBackendCounterCount = 19;

extern std::atomic<uint64_t> g_backendCounters[kBackendCounterCount];

inline void addBackendCounter(BackendCounter counter, uint64_t amount = 1) {
  g_backendCounters[uint32_t(counter)].fetch_add(amount, std::memory_order_relaxed);
}
inline uint64_t backendCounter(BackendCounter counter) {
  return g_backendCounters[uint32_t(counter)].load(std::memory_order_relaxed);
}

}  // namespace rive::gpu
