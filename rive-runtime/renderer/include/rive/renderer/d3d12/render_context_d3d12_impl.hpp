// The Direct3D 12 backend of the path renderer: image textures, render buffers
// and render targets over the resource manager's GPU objects; per-frame pools
// of volatile buffers and descriptor heaps; the fixed geometry, samplers and
// feather tables; a pool of command lists with its fence for callers that have
// no frame list of their own; and the flush, recorded into the caller's lists.
#pragma once

#include "rive/renderer/d3d/d3d.hpp"
#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"
#include "rive/renderer/d3d12/d3d12_utils.hpp"
#include "rive/renderer/render_context_impl.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace rive::gpu {

class RenderContextD3D12Impl;

class TextureD3D12Impl final : public Texture {
 public:
  TextureD3D12Impl(uint32_t width, uint32_t height, rcp<D3D12Texture> texture)
      : Texture(width, height), m_texture(std::move(texture)) {}
  // Sized from the resource's description; never uploads.
  explicit TextureD3D12Impl(rcp<D3D12Texture> texture);
  D3D12Texture* texture() const { return m_texture.get(); }

 private:
  rcp<D3D12Texture> m_texture;
};

class RenderBufferD3D12Impl final : public RenderBuffer {
 public:
  static constexpr uint32_t kLiteTypeTag = 0x37526542;
  RenderBufferD3D12Impl(RenderContextD3D12Impl* impl, RenderBufferType, RenderBufferFlags, size_t sizeInBytes);
  void* map() override;
  void unmap() override;
  uint32_t liteTypeTag() const { return m_tag; }
  // The GPU copy, brought up to date on `list` when a map changed it.
  D3D12Buffer* sync(ID3D12GraphicsCommandList* list);

 private:
  const uint32_t m_tag = kLiteTypeTag;
  rcp<D3D12Buffer> m_gpuBuffer;
  rcp<D3D12Buffer> m_uploadBuffer;
  void* m_mappedPointer = nullptr;
  bool m_dirty = false;
};

class RenderTargetD3D12 final : public RenderTarget {
 public:
  RenderTargetD3D12(RenderContextD3D12Impl* impl, uint32_t width, uint32_t height);
  // Draws into `resource` from now on (tracked as in the common state).
  void setTargetResource(ID3D12Resource* resource);
  void setTargetTexture(rcp<D3D12Texture> texture, bool isUAV);

  D3D12Texture* targetTexture() const { return m_targetTexture.get(); }
  bool targetIsUAV() const { return m_targetIsUAV; }
  DXGI_FORMAT targetFormat() const { return m_targetFormat; }

  // Made at first need, kept for the target's life.
  D3D12Texture* offscreenColorTexture();
  D3D12Texture* clipTexture();
  D3D12Texture* coverageTexture();
  // Made at first need; its view is written into `cpuHeap` slot 10 each call.
  D3D12Texture* scratchColorTexture(D3D12DescriptorHeap* cpuHeap);

  // The depth-stencil (msaa) mode's planes at the frame's sample count, remade
  // when it changes. With one sample the mode draws into the target itself;
  // with more, into msaaColorTexture (the target's format), resolved into the
  // target at the end of each flush. The destination copy holds the colour
  // under an advanced blend, single-sampled, for the shaders to read.
  void setMsaaSampleCount(int32_t frameSampleCount);
  uint32_t msaaSampleCount() const { return m_msaaSampleCount; }
  D3D12Texture* msaaColorTexture();
  D3D12Texture* depthStencilTexture();
  D3D12Texture* msaaDstTexture();

 private:
  rcp<D3D12Texture> makePlane(DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags);

  rcp<D3D12ResourceManager> m_manager;
  bool m_typedUAVSupported;
  rcp<D3D12Texture> m_targetTexture;
  bool m_targetIsUAV = false;
  DXGI_FORMAT m_targetFormat = DXGI_FORMAT_UNKNOWN;
  rcp<D3D12Texture> m_offscreenColorTexture;
  rcp<D3D12Texture> m_coverageTexture;
  rcp<D3D12Texture> m_scratchColorTexture;
  rcp<D3D12Texture> m_clipTexture;
  uint32_t m_msaaSampleCount = 1;
  rcp<D3D12Texture> m_msaaColorTexture;
  rcp<D3D12Texture> m_depthStencilTexture;
  rcp<D3D12Texture> m_msaaDstTexture;
};

// One pooled command list. The first two fields are the layout of a flush's
// external command buffer, so an acquired entry is passed to the flush as it is.
struct CommandListEntry {
  ID3D12GraphicsCommandList* copyCommandList = nullptr;
  ID3D12GraphicsCommandList* commandList = nullptr;
  Microsoft::WRL::ComPtr<ID3D12CommandAllocator> allocator;
  Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> ownedList;
  uint64_t fenceValue = UINT64_MAX;  // while recording; then the value that marks completion
};

// What FlushResources::externalCommandList points to: the upload list (null:
// uploads go on the command list) and the command list.
struct D3D12ExternalCommandBuffer {
  ID3D12GraphicsCommandList* copyCommandList = nullptr;
  ID3D12GraphicsCommandList* commandList = nullptr;
};

class RenderContextD3D12Impl : public RenderContextImpl {
 public:
  // A render context on `device`; the fixed resources' copies are recorded on
  // `uploadCommandList`, which the caller executes and waits for before the
  // first flush. Install a queue before acquiring command lists.
  static std::unique_ptr<RenderContext> makeContextOnDevice(Microsoft::WRL::ComPtr<ID3D12Device> device,
                                                            ID3D12GraphicsCommandList* uploadCommandList,
                                                            const D3DBackendOptions& options = {});
  static D3DBackendCapabilities probeCapabilities(ID3D12Device* device, const D3DBackendOptions& options);

  RenderContextD3D12Impl(Microsoft::WRL::ComPtr<ID3D12Device> device, ID3D12GraphicsCommandList* uploadCommandList,
                         const D3DBackendCapabilities& capabilities, uint32_t shaderCompilationMode,
                         bool gradientRowsOnly, bool featherBlur);
  ~RenderContextD3D12Impl() override;

  ID3D12Device* device() const { return m_device.Get(); }
  const D3DBackendCapabilities& capabilities() const { return m_capabilities; }
  D3D12ResourceManager* resourceManager() const { return m_resourceManager.get(); }
  D3D12PipelineManager& pipelineManager() { return m_pipelineManager; }
  void setCommandQueue(ID3D12CommandQueue* queue) { m_commandQueue = queue; }
  ID3D12Fence* fence() const { return m_fence.Get(); }
  uint64_t lastFenceValue() const { return m_lastFenceValue; }
  size_t commandListCount() const { return m_commandLists.size(); }

  // A caller's texture (tracked as a pixel-shader resource) as a renderer texture.
  rcp<Texture> makeTextureFromResource(ID3D12Resource* resource, uint32_t width, uint32_t height,
                                       DXGI_FORMAT srvFormat);

  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType, RenderBufferFlags, size_t sizeInBytes) override;
  rcp<Texture> makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount, ImageTextureLayout,
                                const uint8_t* pixels, bool, bool, bool, bool buildMipChain) override;
  void backRenderCanvas(RenderCanvas* canvas) override;
  bool supportsCanvasFormat(uint8_t formatKind, uint32_t width, uint32_t height) override;
  std::unique_ptr<ore::Context> makeOreContext() override;

  void resizeFlushUniformBuffer(size_t sizeInBytes) override { resizeBuffer(kFlushUniforms, sizeInBytes); }
  void resizePathBuffer(size_t sizeInBytes, StorageBufferStructure) override { resizeBuffer(kPaths, sizeInBytes); }
  void resizePaintBuffer(size_t sizeInBytes, StorageBufferStructure) override { resizeBuffer(kPaints, sizeInBytes); }
  void resizePaintAuxBuffer(size_t sizeInBytes, StorageBufferStructure) override {
    resizeBuffer(kPaintAux, sizeInBytes);
  }
  void resizeContourBuffer(size_t sizeInBytes, StorageBufferStructure) override {
    resizeBuffer(kContours, sizeInBytes);
  }
  void resizeGradSpanBuffer(size_t sizeInBytes) override { resizeBuffer(kGradSpans, sizeInBytes); }
  void resizeTessVertexSpanBuffer(size_t sizeInBytes) override { resizeBuffer(kTessSpans, sizeInBytes); }
  void resizeTriangleVertexBuffer(size_t sizeInBytes) override { resizeBuffer(kTriangles, sizeInBytes); }
  void resizeImageRectBuffer(size_t sizeInBytes) override { resizeBuffer(kImageRects, sizeInBytes); }
  void resizeImageMeshBuffer(size_t sizeInBytes) override { resizeBuffer(kImageMeshes, sizeInBytes); }

  void prepareToFlush(uint64_t currentFrameNumber, uint64_t safeFrameNumber) override;

  void* mapFlushUniformBuffer(size_t n) override { return mapBuffer(kFlushUniforms, n); }
  void* mapPathBuffer(size_t n) override { return mapBuffer(kPaths, n); }
  void* mapPaintBuffer(size_t n) override { return mapBuffer(kPaints, n); }
  void* mapPaintAuxBuffer(size_t n) override { return mapBuffer(kPaintAux, n); }
  void* mapContourBuffer(size_t n) override { return mapBuffer(kContours, n); }
  void* mapGradSpanBuffer(size_t n) override { return mapBuffer(kGradSpans, n); }
  void* mapTessVertexSpanBuffer(size_t n) override { return mapBuffer(kTessSpans, n); }
  void* mapTriangleVertexBuffer(size_t n) override { return mapBuffer(kTriangles, n); }
  void* mapImageRectBuffer(size_t n) override { return mapBuffer(kImageRects, n); }
  void* mapImageMeshBuffer(size_t n) override { return mapBuffer(kImageMeshes, n); }

  void unmapFlushUniformBuffer(size_t) override { unmapBuffer(kFlushUniforms); }
  void unmapPathBuffer(size_t) override { unmapBuffer(kPaths); }
  void unmapPaintBuffer(size_t) override { unmapBuffer(kPaints); }
  void unmapPaintAuxBuffer(size_t) override { unmapBuffer(kPaintAux); }
  void unmapContourBuffer(size_t) override { unmapBuffer(kContours); }
  void unmapGradSpanBuffer(size_t) override { unmapBuffer(kGradSpans); }
  void unmapTessVertexSpanBuffer(size_t) override { unmapBuffer(kTessSpans); }
  void unmapTriangleVertexBuffer(size_t) override { unmapBuffer(kTriangles); }
  void unmapImageRectBuffer(size_t) override { unmapBuffer(kImageRects); }
  void unmapImageMeshBuffer(size_t) override { unmapBuffer(kImageMeshes); }

  void resizeGradientTexture(uint32_t width, uint32_t height) override;
  void resizeTessellationTexture(uint32_t width, uint32_t height) override;
  void resizeAtlasTexture(uint32_t width, uint32_t height) override;

  void flush(const FlushDescriptor&) override;
  void postFlush(const RenderContext::FlushResources&) override;

  // Returns a CommandListEntry* (null on failure); submit executes it and
  // signals the fence, never waiting.
  void* acquireCommandList(RenderTarget*) override;
  void submitCommandList(void* commandList) override;

  double secondsNow() const override {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_startTime)
                      .count()) /
           1e9;
  }

  // The per-flush buffers, in the order of their slots.
  enum BufferKind {
    kFlushUniforms,
    kPaths,
    kPaints,
    kPaintAux,
    kContours,
    kGradSpans,
    kTessSpans,
    kTriangles,
    kImageRects,
    kImageMeshes,
    kBufferKindCount
  };
  D3D12VolatileBufferPool* bufferPool(BufferKind kind) const { return m_bufferPools[kind].get(); }
  D3D12VolatileBuffer* currentBuffer(BufferKind kind) const { return m_currentBuffers[kind].get(); }
  uint32_t gpuHeapOffset() const { return m_gpuHeapOffset; }
  uint32_t samplerHeapOffset() const { return m_samplerHeapOffset; }
  D3D12Texture* gradientTexture() const { return m_gradientTexture.get(); }
  D3D12Texture* tessellationTexture() const { return m_tessTexture.get(); }
  D3D12Texture* atlasTexture() const { return m_atlasTexture.get(); }
  D3D12Texture* atlasBlurTexture() const { return m_atlasBlurTexture.get(); }
  const D3D12_SAMPLER_DESC& samplerDesc(uint32_t index) const { return m_samplerDescs[index]; }

  static constexpr uint32_t kGpuViewHeapSize = 100000;
  static constexpr uint32_t kCpuViewHeapSize = 13;
  static constexpr uint32_t kSamplerHeapSize = 2000;

 private:
  struct FlushState;
  void resizeBuffer(BufferKind kind, size_t sizeInBytes);
  void* mapBuffer(BufferKind kind, size_t mapSizeInBytes);
  void unmapBuffer(BufferKind kind);
  rcp<D3D12Buffer> uploadFixedBuffer(ID3D12GraphicsCommandList* list, const void* data, size_t size);
  rcp<D3D12Texture> remakeTexture(uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t rtvSlot,
                                  const D3D12_CLEAR_VALUE* clear);
  void transition(ID3D12GraphicsCommandList* list, D3D12Resource* resource, D3D12_RESOURCE_STATES state);
  void writeStaticDescriptors(FlushState& state);
  // Slots 0 to 3 of the current sampler heap: the fixed samplers.
  void writeFixedSamplers();
  void writeFlushViews(const FlushDescriptor& desc);
  // Roots 2 to 7 from the flush's views, its image view and the sampler offset.
  void bindTables(ID3D12GraphicsCommandList* list, const FlushState& state);
  // Each blur across into the scratch plane, then down back into the atlas,
  // on the blur's root signature; the renderer's is bound again after.
  void blurAtlas(const FlushDescriptor& desc, FlushState& state);
  void setHeaps(ID3D12GraphicsCommandList* list);
  void beginFixedPass(ID3D12GraphicsCommandList* list, D3D12Texture* texture, uint32_t rtvSlot, uint32_t width,
                      uint32_t height);
  void drawBatch(const FlushDescriptor& desc, const DrawBatch& batch, FlushState& state);
  bool bindImage(const DrawBatch& batch, FlushState& state);
  void drawVertices(const DrawBatch& batch, FlushState& state);
  void beginPlanePass(const FlushDescriptor& desc, FlushState& state);
  void beginMsaaPass(const FlushDescriptor& desc, FlushState& state);
  void loadMsaaColor(FlushState& state);
  void copyColor(FlushState& state, D3D12Texture* dst, D3D12Texture* src, const int32_t bounds[4], uint32_t slot);
  void drawCopy(FlushState& state, D3D12Texture* dst, D3D12Texture* src, const int32_t bounds[4], uint32_t slot);
  void copyMsaaDestination(FlushState& state);
  void endMsaaPass(FlushState& state);
  void drawMsaaBatch(const FlushDescriptor& desc, const DrawBatch& batch, DrawPipelineProps props, FlushState& state);

  Microsoft::WRL::ComPtr<ID3D12Device> m_device;
  ID3D12CommandQueue* m_commandQueue = nullptr;  // the creator's, not owned
  std::vector<std::unique_ptr<CommandListEntry>> m_commandLists;
  Microsoft::WRL::ComPtr<ID3D12Fence> m_fence;
  uint64_t m_lastFenceValue = 0;
  D3DBackendCapabilities m_capabilities;
  D3D12PipelineManager m_pipelineManager;
  rcp<D3D12ResourceManager> m_resourceManager;
  rcp<D3D12Texture> m_gradientTexture;
  rcp<D3D12Texture> m_tessTexture;
  rcp<D3D12Texture> m_atlasTexture;
  rcp<D3D12Texture> m_atlasBlurTexture;  // the blur's first pass writes here
  rcp<D3D12TextureArray> m_featherTexture;
  std::string m_oreFailure;

  rcp<D3D12VolatileBufferPool> m_bufferPools[kBufferKindCount];
  rcp<D3D12VolatileBuffer> m_currentBuffers[kBufferKindCount];
  rcp<D3D12DescriptorHeapPool> m_gpuViewHeapPool, m_cpuViewHeapPool, m_samplerHeapPool;
  rcp<D3D12DescriptorHeap> m_gpuViewHeap, m_cpuViewHeap, m_samplerHeap;
  rcp<D3D12DescriptorHeap> m_rtvHeap, m_dsvHeap;
  uint32_t m_gpuHeapOffset = 0;
  uint32_t m_samplerHeapOffset = 4;
  ImageSampler m_lastSampler;

  rcp<D3D12Buffer> m_patchVertexBuffer, m_patchIndexBuffer, m_tessSpanIndexBuffer;
  rcp<D3D12Buffer> m_imageRectVertexBuffer, m_imageRectIndexBuffer;
  D3D12_SAMPLER_DESC m_samplerDescs[18] = {};
  std::chrono::steady_clock::time_point m_startTime = std::chrono::steady_clock::now();
  bool m_firstFlushOfFrame = true;
  bool m_gradientRowsOnly;
};

}  // namespace rive::gpu
