// Deferred release of GPU objects, and pools of idle ones.
#include "rive/renderer/gpu_resource.hpp"

#include <vector>

namespace rive::gpu {

GPUResource::GPUResource(rcp<GPUResourceManager> manager) : m_manager(std::move(manager)) {}

GPUResource::~GPUResource() = default;

void GPUResource::unref() const {
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  auto* self = const_cast<GPUResource*>(this);
  if (m_manager)
    m_manager->onRenderingResourceReleased(self);
  else
    delete self;
}

GPUResourceManager::~GPUResourceManager() { shutdown(); }

void GPUResourceManager::onRenderingResourceReleased(GPUResource* resource) {
  {
    std::lock_guard lock(m_mutex);
    if (m_safeFrameNumber < m_currentFrameNumber) {
      m_releaseQueue.push_back({m_currentFrameNumber, resource});
      return;
    }
  }
  delete resource;  // the GPU has finished every frame that could use it
}

void GPUResourceManager::advanceFrameNumber(uint64_t currentFrameNumber, uint64_t safeFrameNumber) {
  // Destroying a resource drops its reference to this manager: keep it alive.
  rcp<GPUResourceManager> keep = ref_rcp(this);
  std::vector<GPUResource*> done;
  {
    std::lock_guard lock(m_mutex);
    m_currentFrameNumber = currentFrameNumber;
    m_safeFrameNumber = safeFrameNumber;
    while (!m_releaseQueue.empty() && m_releaseQueue.front().first <= safeFrameNumber) {
      done.push_back(m_releaseQueue.front().second);
      m_releaseQueue.pop_front();
    }
  }
  for (GPUResource* r : done) delete r;
}

void GPUResourceManager::shutdown() {
  std::vector<GPUResource*> done;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [stamp, r] : m_releaseQueue) done.push_back(r);
    m_releaseQueue.clear();
  }
  // Each queued resource holds a reference to this manager; the last one may
  // be the one that keeps it alive, so the references go after the deletes.
  std::vector<rcp<GPUResourceManager>> managers;
  for (GPUResource* r : done) {
    managers.push_back(std::move(r->m_manager));
    delete r;
  }
}

size_t GPUResourceManager::queuedForRelease() {
  std::lock_guard lock(m_mutex);
  return m_releaseQueue.size();
}

GPUResourcePool::GPUResourcePool(rcp<GPUResourceManager> manager, size_t maxPoolCount)
    : GPUResource(std::move(manager)), m_maxPoolCount(maxPoolCount) {}

GPUResourcePool::~GPUResourcePool() = default;

rcp<GPUResource> GPUResourcePool::acquire() {
  rcp<GPUResource> taken;
  const uint64_t safe = manager()->safeFrameNumber();
  if (!m_pool.empty() && m_pool.front().first <= safe) {
    taken = std::move(m_pool.front().second);
    m_pool.pop_front();
  }
  while (m_pool.size() > m_maxPoolCount && m_pool.front().first <= safe) m_pool.pop_front();
  return taken;
}

void GPUResourcePool::recycle(rcp<GPUResource> resource) {
  if (resource) m_pool.push_back({manager()->currentFrameNumber(), std::move(resource)});
}

}  // namespace rive::gpu
