// The GPU resource interface on Direct3D 12: one context on the renderer's
// device that records into the frame's command list it is handed at
// beginFrame (it owns no queue, list or fence). CPU descriptors come from
// four CPU heaps through a slot recycler that outlives the context; shader-
// visible descriptors are taken per frame from two rings whose ranges are
// freed once the GPU has passed the frame that took them. Vertex, index and
// uniform buffers live mapped on the upload heap and change backing only when
// the GPU may still read the old one; textures track their state per
// subresource. Ray meshes and scenes (ore_ray_d3d12.hpp) need ray tracing
// tier 1.1 and the DirectX shader compiler.
#pragma once

#include "rive/renderer/ore/ore_context.hpp"

#include <d3d12_standin.h>
#include <wrl/client.h>

#include <memory>
#include <mutex>

namespace rive::ulvo {
class PipelineLibrary;
}

namespace rive::ore {

class ContextD3D12;
class BufferD3D12;
class RayMeshD3D12;
class RaySceneD3D12;
// Where a ray mesh or scene finds its context: null once the context is gone,
// so that one the caller keeps longer asks for no more work.
using RayOwner = std::shared_ptr<ContextD3D12*>;

// CPU descriptor slots given back by their owners, shared so that an object
// that outlives its context can still give its slots back.
class D3D12CpuSlotRecycler {
 public:
  enum Kind : uint32_t { srv = 0, rtv = 1, dsv = 2, sampler = 3 };
  static constexpr uint32_t kNone = UINT32_MAX;
  // A free slot of the kind (last freed first), else the counter's next, else kNone.
  uint32_t allocate(Kind kind, uint32_t* counter, uint32_t capacity);
  void release(Kind kind, uint32_t slot);

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> m_free[4];
};

// Shader-visible slots of one heap: ranges tagged with the fence value of the
// frame that took them, freed when the GPU has completed that value.
struct D3D12GpuSlotRing {
  struct Range {
    uint64_t fenceValue;
    uint32_t first, end;
  };
  uint32_t capacity = 0;
  uint32_t cursor = 0;
  std::vector<Range> held;

  // The first of n consecutive slots for the frame `fenceValue`, else kNone.
  uint32_t take(uint32_t n, uint64_t fenceValue);
  void release(uint64_t completedFenceValue, uint64_t frameFenceValue);
};

class BufferD3D12 final : public Buffer {
 public:
  BufferD3D12(ContextD3D12* context, const BufferDesc& desc, uint64_t allocationSize);
  ~BufferD3D12() override;
  void update(const void* data, uint32_t length, uint32_t offset) override;

  ID3D12Resource* native() const { return m_resource.Get(); }
  D3D12_GPU_VIRTUAL_ADDRESS address() const { return m_resource ? m_resource->GetGPUVirtualAddress() : 0; }
  bool isStorage() const { return m_storage; }
  // The current backing is read by the open frame.
  void markUsed();
  // Storage buffers: one whole-resource barrier to `state` unless it is there.
  void transition(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES state);
  D3D12_RESOURCE_STATES state() const { return m_state; }
  size_t retiredCount() const { return m_retired.size(); }

 private:
  friend class ContextD3D12;
  friend class TextureD3D12;
  struct Backing {
    Microsoft::WRL::ComPtr<ID3D12Resource> resource;
    uint8_t* mapped;
    uint64_t lastUse;
  };
  bool acquireBacking();

  Microsoft::WRL::ComPtr<ID3D12Resource> m_resource;
  uint8_t* m_mapped = nullptr;
  uint8_t* m_previous = nullptr;  // the backing before the last change
  std::vector<Backing> m_retired;
  uint64_t m_lastUse = 0;
  bool m_used = false;
  uint64_t m_allocationSize;
  ContextD3D12* m_context;
  bool m_storage = false;
  D3D12_RESOURCE_STATES m_state = D3D12_RESOURCE_STATE_GENERIC_READ;
  bool m_counted = false;  // made by makeBuffer (upload staging and refused buffers count nothing)
};

class TextureD3D12 final : public Texture {
 public:
  TextureD3D12(ContextD3D12* context, const TextureDesc& desc, Microsoft::WRL::ComPtr<ID3D12Resource> resource,
               D3D12_RESOURCE_STATES state, bool external);
  ~TextureD3D12() override;
  void upload(const TextureUploadDesc& desc) override;
  bool uploadRestriction(const TextureUploadDesc& desc, std::string* error) override;

  struct Exclusion {
    uint32_t mip, firstLayer, layerCount;
  };
  // Barriers for the subresources of the range that are not in `state`, but
  // for the excluded ones. Counts of 0 (or past the end) run to the last.
  void transitionSubresources(ID3D12GraphicsCommandList* list, uint32_t baseMip, uint32_t mipCount, uint32_t baseLayer,
                              uint32_t layerCount, D3D12_RESOURCE_STATES state,
                              const std::vector<Exclusion>& exclusions = {});
  void transitionAll(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES state) {
    transitionSubresources(list, 0, 0, 0, 0, state);
  }
  ID3D12Resource* native() const { return m_resource.Get(); }
  bool external() const { return m_external; }
  D3D12_RESOURCE_STATES restState() const { return m_restState; }
  // The state of one subresource.
  D3D12_RESOURCE_STATES stateOf(uint32_t subresource) const {
    return m_states.empty() ? m_state : m_states[subresource];
  }
  uint32_t nativeLayers() const;

 private:
  friend class ContextD3D12;
  Microsoft::WRL::ComPtr<ID3D12Resource> m_resource;
  D3D12_RESOURCE_STATES m_state;
  std::vector<D3D12_RESOURCE_STATES> m_states;  // per subresource; empty while uniform
  bool m_depth;
  bool m_external;
  D3D12_RESOURCE_STATES m_restState;
  ContextD3D12* m_context;
  rcp<BufferD3D12> m_staging;
};

class TextureViewD3D12 final : public TextureView {
 public:
  TextureViewD3D12(const TextureViewDesc& desc, std::shared_ptr<D3D12CpuSlotRecycler> recycler);
  ~TextureViewD3D12() override;
  TextureD3D12* textureD3D12() const { return static_cast<TextureD3D12*>(m_texture.get()); }

  std::shared_ptr<D3D12CpuSlotRecycler> recycler;
  uint32_t srvSlot = D3D12CpuSlotRecycler::kNone, rtvSlot = D3D12CpuSlotRecycler::kNone,
           dsvSlot = D3D12CpuSlotRecycler::kNone;
  D3D12_CPU_DESCRIPTOR_HANDLE srv{}, rtv{}, dsv{};
  bool hasRtvDesc = false, hasDsvDesc = false;
  D3D12_RENDER_TARGET_VIEW_DESC rtvDesc{};
  D3D12_DEPTH_STENCIL_VIEW_DESC dsvDesc{};
  bool ownsRtvSlot = true;  // the dedicated target slot is never given back
};

class SamplerD3D12 final : public Sampler {
 public:
  SamplerD3D12(const SamplerDesc& desc, std::shared_ptr<D3D12CpuSlotRecycler> recycler, uint32_t slot,
               D3D12_CPU_DESCRIPTOR_HANDLE handle);
  ~SamplerD3D12() override;
  D3D12_CPU_DESCRIPTOR_HANDLE handle() const { return m_handle; }

 private:
  std::shared_ptr<D3D12CpuSlotRecycler> m_recycler;
  uint32_t m_slot;
  D3D12_CPU_DESCRIPTOR_HANDLE m_handle;
};

class ShaderModuleD3D12 final : public ShaderModule {
 public:
  explicit ShaderModuleD3D12(const ShaderModuleDesc& desc);
  std::vector<uint8_t> code;
  bool vertex = false, compute = false, traced = false;
  std::string keptSource, keptEntry;  // vertex modules made while ray queries are on
  std::vector<uint8_t> vertexDxil;
};

// Register classes in the order of a group's table: b, t, u, then s.
enum RegisterClassD3D12 : uint32_t { kClassCbv = 0, kClassSrv = 1, kClassUav = 2, kClassSampler = 3 };

class BindGroupLayoutD3D12 final : public BindGroupLayout {
 public:
  BindGroupLayoutD3D12(uint32_t groupIndex, const BindGroupLayoutEntry* entries, uint32_t count);
  uint8_t counts[4] = {};
  uint8_t bases[4] = {};
};

// Where a pipeline's root signature puts each group: its four class counts
// and base registers, and the root indexes of its resource and sampler tables.
struct GroupBindingMapD3D12 {
  static constexpr uint8_t kNoTable = 0xFF;
  uint8_t counts[4] = {};
  uint8_t bases[4] = {};
  uint8_t resourceTable = kNoTable;
  uint8_t samplerTable = kNoTable;
};

class PipelineD3D12 final : public Pipeline {
 public:
  explicit PipelineD3D12(const PipelineDesc& desc) : Pipeline(nullptr, desc) { setKindTag(kind::pipelineD3D12); }
  explicit PipelineD3D12(const ComputePipelineDesc& desc) : Pipeline(nullptr, desc) { setKindTag(kind::pipelineD3D12); }
  Microsoft::WRL::ComPtr<ID3D12PipelineState> state;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> rootSignature;
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  GroupBindingMapD3D12 map[kMaxBindGroups];
  uint32_t strides[kMaxVertexLayouts] = {};
  uint32_t rayParameter = UINT32_MAX;
};

class BindGroupD3D12 final : public BindGroup {
 public:
  static constexpr uint32_t kRegisters = 32;
  BindGroupD3D12(const BindGroupDesc& desc, std::shared_ptr<D3D12CpuSlotRecycler> recycler);
  ~BindGroupD3D12() override;

  struct Uniform {
    BufferD3D12* buffer = nullptr;
    uint32_t offset = 0, size = 0;
  };
  struct SampledTexture {
    TextureD3D12* texture = nullptr;
    uint32_t baseMip = 0, mipCount = 0, baseLayer = 0, layerCount = 0;
  };
  Uniform uniforms[kRegisters];
  uint32_t uniformMask = 0, dynamicMask = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE srvs[kRegisters] = {};
  SampledTexture textures[kRegisters];
  uint32_t srvMask = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE samplers[kRegisters] = {};
  uint32_t samplerMask = 0;
  BufferD3D12* uavBuffers[kRegisters] = {};
  D3D12_CPU_DESCRIPTOR_HANDLE uavs[kRegisters] = {};
  uint32_t uavMask = 0;
  BufferD3D12* readOnlyBuffers[kRegisters] = {};
  uint32_t readOnlyMask = 0;
  std::vector<rcp<Resource>> held;
  std::shared_ptr<D3D12CpuSlotRecycler> recycler;
  std::vector<uint32_t> storageSlots;
};

class RenderPassD3D12 final : public RenderPass {
 public:
  RenderPassD3D12(ContextD3D12* context, const RenderPassDesc& desc, ID3D12GraphicsCommandList* list);
  ~RenderPassD3D12() override;

  void setPipeline(Pipeline* pipeline) override;
  void setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) override;
  void setIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset) override;
  void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) override;
  void setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) override;
  void setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  void setStencilReference(uint32_t value) override;
  void setRayScene(RayScene* scene) override { m_rayScene = ref_rcp(scene); }
  void setBlendColor(float r, float g, float b, float a) override;
  void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override;
  void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                   uint32_t firstInstance) override;
  void finish() override;

  struct Attachment {
    TextureD3D12* texture = nullptr;
    D3D12_RESOURCE_STATES rest = D3D12_RESOURCE_STATE_COMMON;
    uint32_t mip = 0, firstLayer = 0, layerCount = 1;
  };
  const Attachment* colorAttachments() const { return m_colors; }
  uint32_t colorAttachmentCount() const { return m_attachedColors; }
  TextureD3D12* depthTexture() const { return m_depth.texture; }

 private:
  friend class ContextD3D12;
  struct Resolve {
    TextureD3D12 *source, *destination;
    uint32_t sourceSubresource, destinationSubresource;
    DXGI_FORMAT format;
    D3D12_RESOURCE_STATES destinationRest;
  };
  bool applyVertexBuffers();
  // When the held pipeline is traced: its ray parameters, or false to skip the draw.
  bool bindRayResources();

  ID3D12GraphicsCommandList* m_list;
  ContextD3D12* m_owner;
  rcp<PipelineD3D12> m_pipeline;
  rcp<RayScene> m_rayScene;
  ID3D12RootSignature* m_rootSignature = nullptr;
  ID3D12RootSignature* m_groupRootSignature[kMaxBindGroups] = {};
  uint64_t m_groupHash[kMaxBindGroups] = {};
  rcp<BindGroup> m_groups[kMaxBindGroups];
  rcp<Buffer> m_vertexBuffers[kMaxVertexLayouts];
  uint32_t m_vertexOffsets[kMaxVertexLayouts] = {};
  uint8_t m_dirty = 0;
  uint32_t m_stencilReference = 0;
  float m_blendColor[4] = {0, 0, 0, 0};
  Attachment m_colors[kMaxColorAttachments];
  uint32_t m_attachedColors = 0;
  Attachment m_depth;
  std::vector<Resolve> m_resolves;
  std::vector<rcp<Texture>> m_attachmentRefs;
};

class ComputePassD3D12 final : public ComputePass {
 public:
  ComputePassD3D12(ContextD3D12* context, ID3D12GraphicsCommandList* list);
  ~ComputePassD3D12() override;
  void setPipeline(Pipeline* pipeline) override;
  void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) override;
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
  void finish() override;

 private:
  ContextD3D12* m_owner;
  ID3D12GraphicsCommandList* m_list;
  rcp<PipelineD3D12> m_pipeline;
  ID3D12RootSignature* m_rootSignature = nullptr;
  std::vector<rcp<BufferD3D12>> m_written;
  bool m_finished = false;
};

class ContextD3D12 final : public Context {
 public:
  static constexpr uint32_t kCpuSrvCapacity = 1024, kCpuRtvCapacity = 1024, kCpuDsvCapacity = 256,
                            kCpuSamplerCapacity = 256, kGpuSrvCapacity = 16384, kGpuSamplerCapacity = 2048;

  // Null with the reason in `error` when a descriptor heap cannot be made.
  static std::unique_ptr<ContextD3D12> makeOnDevice(rcp<gpu::GPUResourceManager> manager, ID3D12Device* device,
                                                    std::string* error);
  ~ContextD3D12() override;

  rcp<Buffer> makeBuffer(const BufferDesc& desc) override;
  rcp<Texture> makeTexture(const TextureDesc& desc) override;
  rcp<Sampler> makeSampler(const SamplerDesc& desc) override;
  rcp<ShaderModule> makeShaderModule(const ShaderModuleDesc& desc) override;
  rcp<BindGroupLayout> makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries, uint32_t count,
                                           const char* label) override;
  rcp<Pipeline> makePipeline(const PipelineDesc& desc, std::string* error) override;
  rcp<Pipeline> makeComputePipeline(const ComputePipelineDesc& desc, std::string* error) override;
  rcp<BindGroup> makeBindGroup(const BindGroupDesc& desc) override;
  rcp<RenderPass> beginRenderPass(const RenderPassDesc& desc) override;
  rcp<RenderPass> beginRenderPass(const RenderPassDesc& desc, std::string* error);
  rcp<ComputePass> beginComputePass(std::string* error) override;
  void beginFrame(const ExternalFrame* frame) override;
  void endFrame() override { m_list = nullptr; }
  rcp<TextureView> wrapCanvasTexture(gpu::RenderCanvas* canvas) override;
  rcp<TextureView> wrapTarget(gpu::RenderTarget* target) override;
  rcp<TextureView> wrapRiveTexture(const gpu::Texture* texture, uint32_t width, uint32_t height) override;
  uint8_t backendType() const override { return 3; }
  bool rayQueriesSupported() const override { return m_raySupported; }
  void enableRayQueries(bool on) override;
  bool rayQueriesEnabled() const override { return m_rayEnabled; }
  rcp<RayMesh> makeRayMesh(const RayMeshDesc& desc) override;
  rcp<RayScene> makeRayScene(const RaySceneDesc& desc) override;

  ID3D12Device* device() const { return m_device.Get(); }
  ID3D12GraphicsCommandList* commandList() const { return m_list; }
  bool frameOpen() const { return m_list != nullptr; }
  uint64_t frameFenceValue() const { return m_frameFence; }
  uint64_t completedFenceValue() const { return m_completedFence; }
  // A fence value at or below the completed one, of another frame than the open one.
  bool finished(uint64_t fenceValue) const { return fenceValue <= m_completedFence && fenceValue < m_frameFence; }

  // n consecutive shader-visible slots for the open frame, else -1 with the last error set.
  uint32_t d3d12AllocGpuSrvSlots(uint32_t n);
  uint32_t d3d12AllocGpuSamplerSlots(uint32_t n);
  D3D12_CPU_DESCRIPTOR_HANDLE gpuSrvCpuHandle(uint32_t slot) const;
  D3D12_GPU_DESCRIPTOR_HANDLE gpuSrvHandle(uint32_t slot) const;
  D3D12_CPU_DESCRIPTOR_HANDLE gpuSamplerCpuHandle(uint32_t slot) const;
  D3D12_GPU_DESCRIPTOR_HANDLE gpuSamplerHandle(uint32_t slot) const;
  // A CPU slot of the kind and its handle; kNone when the heap is full.
  uint32_t allocateCpuSlot(D3D12CpuSlotRecycler::Kind kind);
  D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle(D3D12CpuSlotRecycler::Kind kind, uint32_t slot) const;
  const std::shared_ptr<D3D12CpuSlotRecycler>& recycler() const { return m_recycler; }
  D3D12_CPU_DESCRIPTOR_HANDLE nullSrv() const { return m_nullSrv; }
  D3D12_CPU_DESCRIPTOR_HANDLE nullSampler() const { return m_nullSampler; }
  // The high-water marks of the CPU heaps (SRV, RTV, DSV, sampler).
  uint32_t cpuHighWater(D3D12CpuSlotRecycler::Kind kind) const { return m_counters[kind]; }
  const D3D12GpuSlotRing& srvRing() const { return m_srvRing; }

  // Records the queued uploads and copies into the open frame's list.
  void recordPendingTextureUploads();
  void recordPendingBufferCopies();
  // A committed buffer on the upload heap, mapped whole; false on failure.
  bool makeUploadBuffer(uint64_t size, Microsoft::WRL::ComPtr<ID3D12Resource>* resource, uint8_t** mapped,
                        HRESULT* result = nullptr);
  void queueTextureUpload(rcp<TextureD3D12> texture, rcp<BufferD3D12> staging,
                          const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint, uint32_t subresource, uint32_t x,
                          uint32_t y, uint32_t z);
  void queueBufferCopy(Microsoft::WRL::ComPtr<ID3D12Resource> staging, rcp<BufferD3D12> buffer, uint32_t bytes);
  // Released once the GPU has passed the frame that last read it.
  void retire(Microsoft::WRL::ComPtr<ID3D12Resource> resource);

  void applyBindGroup(ID3D12GraphicsCommandList* list, PipelineD3D12* pipeline, uint32_t groupIndex,
                      BindGroupD3D12* group, const uint32_t* dynamicOffsets, uint32_t count, bool compute,
                      RenderPassD3D12* pass);
  void setRenderPassOpen(bool open) { m_renderPassOpen = open; }
  void setComputePassOpen(bool open) { m_computePassOpen = open; }

  // Records the ray-structure work queued since the last pass (geometry and
  // posed-buffer uploads, first builds, refits, scene builds) into the open
  // frame's list; passes call it as they begin.
  void recordPendingRayWork();
  // 256 bytes on the upload heap that traced shaders read when there is
  // nothing to trace, made on first need; null when it cannot be made.
  ID3D12Resource* emptyRayBuffer();
  // What traced shaders read at t1 and t3 (null until needed).
  ID3D12Resource* rayGeometryBuffer() const { return m_rayGeometryUpload.Get(); }
  ID3D12Resource* posedNormalBuffer() const { return m_posedBuffer.Get(); }
  const std::vector<uint8_t>& rayGeometry() const { return m_rayGeometry; }
  uint64_t posedBytesAllocated() const { return m_posedAllocated; }
  // Resources waiting for the GPU to pass the frame that last read them.
  size_t retiredCount() const { return m_retired.size(); }
  // True the first time the pipeline draws with nothing to trace in this context.
  bool firstRaylessDraw(const PipelineD3D12* pipeline);

 protected:
  rcp<TextureView> makeTextureViewBackend(const TextureViewDesc& desc) override;

 private:
  ContextD3D12(rcp<gpu::GPUResourceManager> manager, ID3D12Device* device);
  rcp<TextureView> wrapRenderTarget(ID3D12Resource* resource, uint32_t width, uint32_t height, bool forTarget);
  ulvo::PipelineLibrary* pipelineLibrary();
  // Ray tracing tier 1.1 and the DirectX shader compiler.
  void probeRayQuerySupport();
  friend class RayMeshD3D12;
  friend class RaySceneD3D12;
  // Queues the scene for a build at the next pass, once.
  void markRaySceneDirty(RaySceneD3D12* scene);
  void queueRefit(RayMeshD3D12* mesh);
  // Records the GPU copy of a posed mesh's normals into the posed-normal buffer.
  void copyPosedNormals(RayMeshD3D12* mesh, BufferD3D12* vertexBuffer);
  bool ensurePosedCopyPipeline();
  void uploadRayGeometry();
  void growPosedBuffer();
  void recordFirstBuilds(ID3D12GraphicsCommandList4* list);
  void recordRefits(ID3D12GraphicsCommandList4* list);
  void recordSceneBuilds(ID3D12GraphicsCommandList4* list);

  struct PendingTextureUpload {
    rcp<TextureD3D12> texture;
    rcp<BufferD3D12> staging;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
    uint32_t subresource, x, y, z;
  };
  struct PendingBufferCopy {
    Microsoft::WRL::ComPtr<ID3D12Resource> staging;
    rcp<BufferD3D12> buffer;
    uint32_t bytes;
  };
  struct Retired {
    uint64_t fenceValue;
    Microsoft::WRL::ComPtr<ID3D12Resource> resource;
  };

  std::vector<PendingBufferCopy> m_pendingCopies;
  bool m_computePassOpen = false, m_renderPassOpen = false;
  bool m_raySupported = false, m_rayEnabled = false;
  std::vector<Retired> m_retired;
  Microsoft::WRL::ComPtr<ID3D12Device> m_device;
  std::shared_ptr<ulvo::PipelineLibrary> m_pipelineLibrary;
  ID3D12GraphicsCommandList* m_list = nullptr;
  std::vector<PendingTextureUpload> m_pendingUploads;
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> m_cpuHeaps[4];  // by recycler kind
  std::shared_ptr<D3D12CpuSlotRecycler> m_recycler;
  uint32_t m_counters[4] = {};
  uint32_t m_targetSlot = D3D12CpuSlotRecycler::kNone;
  uint32_t m_increments[4] = {};  // by recycler kind
  D3D12_CPU_DESCRIPTOR_HANDLE m_nullSrv{}, m_nullSampler{};
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> m_gpuSrvHeap, m_gpuSamplerHeap;
  D3D12GpuSlotRing m_srvRing, m_samplerRing;
  uint64_t m_frameFence = 0, m_completedFence = 0;

  // Ray state: the queues hold their meshes and scenes until the work is recorded.
  RayOwner m_rayOwner = std::make_shared<ContextD3D12*>(this);
  Microsoft::WRL::ComPtr<ID3D12Device5> m_device5;
  std::vector<rcp<RayMeshD3D12>> m_pendingMeshBuilds, m_pendingRefits;
  std::vector<rcp<RaySceneD3D12>> m_pendingSceneBuilds;
  std::vector<uint8_t> m_rayGeometry;
  Microsoft::WRL::ComPtr<ID3D12Resource> m_rayGeometryUpload;
  uint8_t* m_rayGeometryMapped = nullptr;
  uint64_t m_rayGeometryCapacity = 0, m_rayGeometryUploaded = 0;
  bool m_rayGeometryDirty = false;
  Microsoft::WRL::ComPtr<ID3D12Resource> m_posedBuffer;
  uint64_t m_posedCapacity = 0, m_posedAllocated = 0;
  D3D12_RESOURCE_STATES m_posedState = D3D12_RESOURCE_STATE_COMMON;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> m_posedCopyRoot;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_posedCopyPipeline;
  bool m_posedCopyAttempted = false, m_posedCopyRan = false;
  Microsoft::WRL::ComPtr<ID3D12Resource> m_emptyRayBuffer;
  std::vector<const PipelineD3D12*> m_raylessPipelines;  // already told that every ray misses
};

// A committed buffer of at least 64 bytes (a smaller width is raised), or null.
Microsoft::WRL::ComPtr<ID3D12Resource> createCommittedBuffer(ID3D12Device* device, uint64_t width, D3D12_HEAP_TYPE heap,
                                                             D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state);
// The root signature of a pipeline's bind-group layouts: per group a table of
// its resources and one of its samplers, and with `rayIndex` given, four root
// shader resource views (t0 to t3 of `raySpace`, pixel stage) whose first
// index goes there. Null with the result and the reason when it fails.
constexpr uint32_t kRayRegisterSpace = 63;
ID3D12RootSignature* buildRootSignature(ID3D12Device* device, BindGroupLayout* const* layouts, uint32_t count,
                                        GroupBindingMapD3D12* map, HRESULT* result, std::string* failure,
                                        uint32_t* rayIndex, uint32_t raySpace, bool compute);
// Tags a root signature with the content hash of its serialised blob, by which
// the pipeline library names the pipeline states made with it.
void tagRootSignature(ID3D12RootSignature* signature, const void* blob, size_t size);

}  // namespace rive::ore
