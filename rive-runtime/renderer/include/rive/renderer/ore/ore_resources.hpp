// The resources of the GPU resource interface: buffers, textures and their
// views, samplers, bind-group layouts and bind groups, pipelines, and the ray
// objects. The fields here are those the shared checks read; each backend
// derives its own classes with the native objects.
#pragma once

#include "rive/renderer/ore/ore_shader_module.hpp"

#include <string>
#include <vector>

namespace rive::ore {

class Buffer : public Resource {
 public:
  virtual void update(const void* data, uint32_t length, uint32_t offset) = 0;
  uint32_t size() const { return m_size; }
  BufferUsage usage() const { return m_usage; }

 protected:
  Buffer(rcp<gpu::GPUResourceManager> manager, uint32_t size, BufferUsage usage)
      : Resource(std::move(manager), 0), m_size(size), m_usage(usage) {}
  uint32_t m_size;
  BufferUsage m_usage;
};

// One region of one mip level and layer. Zero fields are completed by the check.
struct TextureUploadDesc {
  const void* data = nullptr;
  uint32_t dataSize = 0;      // 0: not given, not compared
  uint32_t bytesPerRow = 0;   // 0: tightly packed
  uint32_t rowsPerImage = 0;  // 0: the region's rows
  uint32_t mipLevel = 0;
  uint32_t layer = 0;
  uint32_t x = 0, y = 0, z = 0;
  uint32_t width = 0, height = 0, depth = 0;  // 0: to the edge of the mip level
};

class Texture : public Resource {
 public:
  // The shared checks, then the backend's restriction, then the upload. False
  // with the reason in `error` (when given) on a refusal.
  bool validateUpload(TextureUploadDesc& desc, std::string* error);
  virtual void upload(const TextureUploadDesc& desc) = 0;
  // A backend's further refusal of an upload that passed the shared checks:
  // true, with the reason in `error` (when given), when it refuses.
  virtual bool uploadRestriction(const TextureUploadDesc& desc, std::string* error);

  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint32_t depthOrArrayLayers() const { return m_depthOrArrayLayers; }
  TextureFormat format() const { return m_format; }
  TextureType type() const { return m_type; }
  uint32_t mipLevelCount() const { return m_mipLevelCount; }
  uint32_t sampleCount() const { return m_sampleCount; }
  // Layers a view or an upload may address: 6 for a cube, the array's layers, else 1.
  uint32_t layerCount() const {
    return m_type == TextureType::cube ? 6 : m_type == TextureType::d2Array ? m_depthOrArrayLayers : 1;
  }

 protected:
  Texture(rcp<gpu::GPUResourceManager> manager, const TextureDesc& desc)
      : Resource(std::move(manager), kind::texture),
        m_width(desc.width),
        m_height(desc.height),
        m_depthOrArrayLayers(desc.depthOrArrayLayers),
        m_format(desc.format),
        m_type(desc.type),
        m_mipLevelCount(desc.mipLevelCount),
        m_sampleCount(desc.sampleCount) {}
  uint32_t m_width, m_height, m_depthOrArrayLayers;
  TextureFormat m_format;
  TextureType m_type;
  uint32_t m_mipLevelCount, m_sampleCount;
};

class TextureView : public Resource {
 public:
  Texture* texture() const { return m_texture.get(); }
  ViewDimension dimension() const { return m_desc.dimension; }
  TextureAspect aspect() const { return m_desc.aspect; }
  uint32_t baseMipLevel() const { return m_desc.baseMipLevel; }
  uint32_t mipLevelCount() const { return m_desc.mipLevelCount; }
  uint32_t baseArrayLayer() const { return m_desc.baseArrayLayer; }
  uint32_t arrayLayerCount() const { return m_desc.arrayLayerCount; }

 protected:
  TextureView(rcp<gpu::GPUResourceManager> manager, const TextureViewDesc& desc)
      : Resource(std::move(manager), kind::textureView), m_texture(ref_rcp(desc.texture)), m_desc(desc) {
    m_desc.texture = nullptr;  // held by m_texture
  }
  rcp<Texture> m_texture;
  TextureViewDesc m_desc;
};

class Sampler : public Resource {
 public:
  bool stateKnown() const { return m_stateKnown; }
  bool filtering() const { return m_filtering; }
  bool hasCompare() const { return m_hasCompare; }

 protected:
  explicit Sampler(rcp<gpu::GPUResourceManager> manager) : Resource(std::move(manager), 0) {}
  void setState(const SamplerDesc& desc) {
    m_stateKnown = true;
    m_filtering =
        desc.minFilter == Filter::linear || desc.magFilter == Filter::linear || desc.mipmapFilter == Filter::linear;
    m_hasCompare = desc.compare != CompareFunction::none;
  }
  bool m_stateKnown = false;
  bool m_filtering = false;
  bool m_hasCompare = false;
};

struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  BindingKind kind = BindingKind::uniformBuffer;
  uint8_t visibility = 0;  // kStageVertex | kStageFragment | kStageCompute
  bool hasDynamicOffset = false;
  ViewDimension viewDimension = ViewDimension::d2;
  SampleType sampleType = SampleType::float_;
  bool multisampled = false;
  bool nonFiltering = false;
  uint8_t reserved = 0;
  uint32_t minBindingSize = 0;  // the shader's uniform block size, 0 when not given
  int32_t vertexSlot = -1, fragmentSlot = -1, computeSlot = -1;

  // The native register: the vertex slot, else the fragment slot.
  int32_t registerSlot() const { return vertexSlot != -1 ? vertexSlot : fragmentSlot; }
};

// The register class of a kind: 0 uniform buffers, 1 read-only storage and
// sampled textures, 2 writable storage, 3 samplers.
uint32_t registerClassOf(BindingKind kind);
// "uniformBuffer" ... "comparisonSampler", "?" for others.
const char* bindingKindName(uint32_t kind);

class BindGroupLayout : public Resource {
 public:
  // The layout object itself: the Direct3D 11 context uses it as its own.
  BindGroupLayout(rcp<gpu::GPUResourceManager> manager, uint32_t groupIndex, const BindGroupLayoutEntry* entries,
                  uint32_t count)
      : Resource(std::move(manager), kind::bindGroupLayout),
        m_groupIndex(groupIndex),
        m_entries(entries, entries + count) {}

  uint32_t groupIndex() const { return m_groupIndex; }
  const std::vector<BindGroupLayoutEntry>& entries() const { return m_entries; }
  const BindGroupLayoutEntry* findEntry(uint32_t binding) const;
  bool hasDynamicOffset(uint32_t binding) const;
  // A compute-only entry and a vertex or fragment entry on one register of one class.
  bool findComputeRenderClash(uint32_t* computeBinding, uint32_t* renderBinding, uint32_t* reg) const;
  // Claims the once-per-layout warning about undeclared entries; true for the first caller.
  bool claimUndeclaredWarning() { return !m_warnedUndeclared.exchange(true); }

 private:
  uint32_t m_groupIndex;
  std::vector<BindGroupLayoutEntry> m_entries;
  std::atomic<bool> m_warnedUndeclared{false};
};

// A uniform buffer bound with a dynamic offset.
struct DynamicUniformBuffer {
  uint32_t binding = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint64_t bufferSize = 0;
};

// Its dynamic uniform buffers and the layout's count of them are worked out on
// construction from the descriptor and its layout.
class BindGroup : public Resource {
 public:
  BindGroupLayout* layout() const { return m_layout.get(); }
  const std::vector<DynamicUniformBuffer>& dynamicUniformBuffers() const { return m_dynamic; }
  uint32_t declaredDynamicCount() const { return m_declaredDynamicCount; }

 protected:
  BindGroup(rcp<gpu::GPUResourceManager> manager, const BindGroupDesc& desc);
  friend void sortBindGroupEntries(BindGroup* group, const BindGroupDesc& desc);

  rcp<BindGroupLayout> m_layout;
  std::vector<std::pair<BufferBinding, rcp<Buffer>>> m_uniformBuffers;
  std::vector<std::pair<uint32_t, rcp<TextureView>>> m_textures;
  std::vector<std::pair<uint32_t, rcp<Sampler>>> m_samplers;
  std::vector<std::pair<BufferBinding, rcp<Buffer>>> m_storageBuffers;
  std::vector<DynamicUniformBuffer> m_dynamic;
  uint32_t m_declaredDynamicCount = 0;
};

// Render and compute pipelines alike: what every backend builds on.
class Pipeline : public Resource {
 public:
  const BindingTable& bindingTable() const { return m_table; }
  bool entryPointsFound() const { return m_entryPointsFound; }
  const std::vector<TextureSamplerPair>& pairs() const { return m_pairs; }
  BindGroupLayout* layout(uint32_t i) const { return i < kMaxBindGroups ? m_layouts[i].get() : nullptr; }
  const PipelineDesc& desc() const { return m_desc; }
  bool isCompute() const { return m_isCompute; }
  const std::string& computeEntry() const { return m_computeEntry; }

 protected:
  Pipeline(rcp<gpu::GPUResourceManager> manager, const PipelineDesc& desc);
  Pipeline(rcp<gpu::GPUResourceManager> manager, const ComputePipelineDesc& desc);
  // References the first four layouts and points the copied descriptor at them.
  void adoptLayouts(BindGroupLayout* const* layouts, uint32_t count);

  BindingTable m_table;
  bool m_entryPointsFound = false;
  std::vector<TextureSamplerPair> m_pairs;
  rcp<BindGroupLayout> m_layouts[kMaxBindGroups];
  PipelineDesc m_desc;
  bool m_isCompute = false;
  std::string m_computeEntry;
  std::vector<VertexLayout> m_vertexLayouts;
  std::vector<VertexAttribute> m_attributes;
  std::string m_vertexEntry, m_fragmentEntry;
  BindGroupLayout* m_layoutPointers[kMaxBindGroups] = {};
};

class RayMesh : public Resource {
 public:
  virtual bool refit() = 0;
  uint32_t triangleCount() const { return m_triangleCount; }
  uint64_t structureSize() const { return m_structureSize; }

 protected:
  explicit RayMesh(rcp<gpu::GPUResourceManager> manager) : Resource(std::move(manager), 0) {}
  uint32_t m_triangleCount = 0;
  uint64_t m_structureSize = 0;
};

class RayScene : public Resource {
 public:
  virtual bool build(const RayInstance* instances, uint32_t count) = 0;
  uint32_t instanceCount() const { return m_instanceCount; }  // in the last build
  uint64_t structureSize() const { return m_structureSize; }

 protected:
  explicit RayScene(rcp<gpu::GPUResourceManager> manager) : Resource(std::move(manager), 0) {}
  uint32_t m_instanceCount = 0;
  uint64_t m_structureSize = 0;
};

}  // namespace rive::ore
