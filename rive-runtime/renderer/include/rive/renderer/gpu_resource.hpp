// GPU objects whose release waits for the GPU. A GPUResource is counted; when
// its last reference goes, its manager keeps it in a release queue stamped with
// the current frame number and destroys it once the safe frame number (the
// last frame the GPU has finished) reaches the stamp. Backends advance the two
// numbers, typically with fence values. Pools keep idle resources for reuse
// under the same rule.
//
// A queued resource holds its manager, so the owner of a manager calls
// shutdown() (the GPU is idle then) before it lets the manager go.
#pragma once

#include "rive/refcnt.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace rive::gpu {

class GPUResourceManager;

class GPUResource {
 public:
  GPUResource(const GPUResource&) = delete;
  GPUResource& operator=(const GPUResource&) = delete;
  void ref() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void unref() const;
  // True once the last reference has gone: the object only waits in its
  // manager's release queue, and nothing may take a new reference to it.
  bool released() const { return m_refCount.load(std::memory_order_acquire) == 0; }
  GPUResourceManager* manager() const { return m_manager.get(); }

 protected:
  explicit GPUResource(rcp<GPUResourceManager> manager);
  virtual ~GPUResource();

 private:
  friend class GPUResourceManager;
  mutable std::atomic<int32_t> m_refCount{1};
  rcp<GPUResourceManager> m_manager;
};

class GPUResourceManager : public RefCnt<GPUResourceManager> {
 public:
  GPUResourceManager() = default;
  virtual ~GPUResourceManager();

  uint64_t currentFrameNumber() const { return m_currentFrameNumber; }
  uint64_t safeFrameNumber() const { return m_safeFrameNumber; }
  // Moves both numbers and destroys what the safe frame has passed.
  void advanceFrameNumber(uint64_t currentFrameNumber, uint64_t safeFrameNumber);
  // Destroys everything queued, whatever its stamp.
  void shutdown();
  size_t queuedForRelease();

 private:
  friend class GPUResource;
  void onRenderingResourceReleased(GPUResource* resource);
  std::mutex m_mutex;
  std::deque<std::pair<uint64_t, GPUResource*>> m_releaseQueue;
  uint64_t m_currentFrameNumber = 0;
  uint64_t m_safeFrameNumber = 0;
};

// Idle resources kept for reuse, oldest first, each stamped with the frame
// number at which it was given back.
class GPUResourcePool : public GPUResource {
 public:
  GPUResourcePool(rcp<GPUResourceManager> manager, size_t maxPoolCount);
  ~GPUResourcePool() override;
  // The oldest idle resource once the safe frame has reached its stamp, else
  // null; then idle resources beyond the maximum are destroyed, oldest first,
  // as far as the safe frame has reached them.
  rcp<GPUResource> acquire();
  void recycle(rcp<GPUResource> resource);
  size_t idleCount() const { return m_pool.size(); }

 private:
  size_t m_maxPoolCount;
  std::deque<std::pair<uint64_t, rcp<GPUResource>>> m_pool;
};

}  // namespace rive::gpu
