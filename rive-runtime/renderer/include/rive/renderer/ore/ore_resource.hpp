// The base of every object of the GPU resource interface: a reference-counted
// GPU resource (freed through its manager once the GPU is done with it) that
// carries the kind tag of its most derived class. Contexts accept an argument
// only when its tag is the one of their own class for that kind, so a resource
// of another context or backend counts as absent.
#pragma once

#include "rive/renderer/gpu_resource.hpp"
#include "rive/renderer/ore/ore_types.hpp"

#include <atomic>

namespace rive::ore {

namespace kind {
constexpr uint32_t texture = 0x95FDFBC6;
constexpr uint32_t textureView = 0x359B6ED4;
constexpr uint32_t pipeline = 0xAF81FB87;
constexpr uint32_t bindGroupLayout = 0xE2F5EDCB;
constexpr uint32_t bufferD3D12 = 0x96636CE5;
constexpr uint32_t textureD3D12 = 0xEEDD7B8C;
constexpr uint32_t textureViewD3D12 = 0x9C3EA583;
constexpr uint32_t samplerD3D12 = 0x9286E000;
constexpr uint32_t shaderModuleD3D12 = 0xFE0E8C8C;
constexpr uint32_t pipelineD3D12 = 0xF30C4538;
constexpr uint32_t bindGroupLayoutD3D12 = 0x0D5209F7;
constexpr uint32_t bindGroupD3D12 = 0x604EFE08;
constexpr uint32_t rayMeshD3D12 = 0x19EBCA33;
constexpr uint32_t raySceneD3D12 = 0x022841AF;
constexpr uint32_t bufferD3D11 = 0xBD4E3F26;
constexpr uint32_t textureD3D11 = 0xC5F0284F;
constexpr uint32_t textureViewD3D11 = 0xB713F640;
constexpr uint32_t samplerD3D11 = 0xB9ABB3C3;
constexpr uint32_t shaderModuleD3D11 = 0xD523DF4F;
constexpr uint32_t pipelineD3D11 = 0xD82116FB;
constexpr uint32_t bindGroupD3D11 = 0x4B63ADCB;
constexpr uint32_t deferredBuffer = 0x443BF6B4;
constexpr uint32_t deferredTexture = 0xA82F68F8;
constexpr uint32_t deferredTextureView = 0x315C0C63;
constexpr uint32_t deferredSampler = 0xC1C5596C;
constexpr uint32_t deferredShaderModule = 0xC4D6DCC1;
constexpr uint32_t deferredBindGroupLayout = 0xAAD50136;
constexpr uint32_t deferredPipeline = 0x6EDD34BF;
constexpr uint32_t deferredComputePipeline = 0xB81C17A0;
constexpr uint32_t deferredBindGroup = 0x94510B59;
constexpr uint32_t deferredRayMesh = 0x19170FDB;
constexpr uint32_t deferredRayScene = 0x1CF38E86;
}  // namespace kind

class Resource : public gpu::GPUResource {
 public:
  uint32_t kindTag() const { return m_kindTag; }
  // Objects of this interface alive in the process (resources and passes).
  static int64_t liveCount() { return s_live.load(std::memory_order_relaxed); }

 protected:
  Resource(rcp<gpu::GPUResourceManager> manager, uint32_t tag) : GPUResource(std::move(manager)), m_kindTag(tag) {
    s_live.fetch_add(1, std::memory_order_relaxed);
  }
  ~Resource() override { s_live.fetch_sub(1, std::memory_order_relaxed); }
  // Each constructor writes its class's tag after its base's.
  void setKindTag(uint32_t tag) { m_kindTag = tag; }

 private:
  uint32_t m_kindTag;
  static inline std::atomic<int64_t> s_live{0};
};

// The object when its tag is `tag`, else null: a foreign argument counts as absent.
template <typename T, typename U>
T* ownResource(U* resource, uint32_t tag) {
  return resource && resource->kindTag() == tag ? static_cast<T*>(resource) : nullptr;
}

}  // namespace rive::ore
