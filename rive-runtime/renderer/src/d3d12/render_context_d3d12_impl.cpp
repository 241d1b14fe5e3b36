// The Direct3D 12 backend: creation and probes, the fixed resources, textures,
// render buffers, render targets, canvases, the per-flush pools and the
// command-list pool. The flush itself is in d3d12_flush.cpp.
#include "rive/renderer/d3d12/render_context_d3d12_impl.hpp"

#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"

#include "rive/renderer/d3d/d3d_check.hpp"
#include "rive/renderer/d3d/mip_chain.hpp"
#include "rive/renderer/gaussian_integral.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/patch_geometry.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace rive::gpu {

using Microsoft::WRL::ComPtr;

namespace {

// Owns the GPU side of a render context: it probes the device, builds the fixed resources, and
// creates textures, render buffers and targets. A flush is bracketed by prepareToFlush, which
// takes buffers and descriptor heaps from pools, and postFlush, which returns them; mapping works
// on the set taken in between. Resizing a buffer only sets a target that the next acquisition
// honours. Command lists are reused once a fence shows the GPU has finished with them, and the
// destructor waits on that same fence before letting go of resources.
constexpr uint32_t kBufferMinimumSizes[RenderContextD3D12Impl::kBufferKindCount] = {256, 1, 1, 1, 1, 1, 1, 1, 128, 80};

// Texture subresources into a fresh upload buffer (left mapped for the
// caller's copies, or filled and unmapped), by their copyable footprints.
struct FootprintUpload {
  // Where each subresource starts in the buffer, with its row pitch. Pitches are padded to 256
  // bytes, so source rows must be copied one at a time.
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
  // Rows to copy per subresource. For block-compressed formats these are rows of blocks, not of
  // pixels.
  std::vector<UINT> rows;
  // Bytes of real data in a row, without the pitch padding.
  std::vector<UINT64> rowSizes;
  UINT64 total = 0;
};

// Lays out the first count subresources from offset 0, leaving the arithmetic and alignment to the
// device. For a texture with one layer, subresource numbers equal mip levels; with one mip, they
// equal layers.
FootprintUpload footprintsOf(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc, UINT count) {
  FootprintUpload f;
  f.footprints.resize(count);
  f.rows.resize(count);
  f.rowSizes.resize(count);
  device->GetCopyableFootprints(&desc, 0, count, 0, f.footprints.data(), f.rows.data(), f.rowSizes.data(), &f.total);
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Textures and render buffers.

TextureD3D12Impl::TextureD3D12Impl(rcp<D3D12Texture> texture)
    : Texture(texture ? uint32_t(texture->desc().Width) : 0, texture ? texture->desc().Height : 0),
      m_texture(std::move(texture)) {}

// Creates the GPU buffer and an upload buffer of equal size. The CPU writes to the second, and
// sync() carries the bytes to the first.
RenderBufferD3D12Impl::RenderBufferD3D12Impl(RenderContextD3D12Impl* impl, RenderBufferType type,
                                             RenderBufferFlags flags, size_t sizeInBytes)
    : RenderBuffer(type, flags, sizeInBytes) {
  D3D12ResourceManager* manager = impl->resourceManager();
  m_gpuBuffer = manager->makeBuffer(uint32_t(sizeInBytes), D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE);
  m_uploadBuffer =
      manager->makeUploadBuffer(uint32_t(sizeInBytes), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_HEAP_FLAG_NONE);
  // A map-once buffer is mapped from the start, and map() then hands out this stored pointer.
  if (uint8_t(flags) & uint8_t(RenderBufferFlags::mappedOnceAtInitialization)) m_mappedPointer = m_uploadBuffer->map();
}

// Marks the contents as changed, even if the caller ends up writing nothing, so the next sync()
// records a copy. Returns null once a map-once buffer has given up its upload buffer.
void* RenderBufferD3D12Impl::map() {
  m_dirty = true;
  if (m_mappedPointer) return m_mappedPointer;
  return m_uploadBuffer ? m_uploadBuffer->map() : nullptr;
}

void RenderBufferD3D12Impl::unmap() {
  if (m_uploadBuffer) m_uploadBuffer->unmap();
  m_mappedPointer = nullptr;  // a map-once buffer is written once
}

// Called when a command list is about to use the buffer. It records a copy only if map() ran since
// the last sync, and otherwise just returns the GPU buffer.
D3D12Buffer* RenderBufferD3D12Impl::sync(ID3D12GraphicsCommandList* list) {
  if (!m_dirty || !m_uploadBuffer) return m_gpuBuffer.get();
  m_dirty = false;
  // The manager comes from the buffer itself, so this object needs no pointer back to the context.
  auto* manager = static_cast<D3D12ResourceManager*>(m_gpuBuffer->manager());
  manager->transitionResource(list, m_gpuBuffer.get(), D3D12_RESOURCE_STATE_COPY_DEST);
  list->CopyBufferRegion(m_gpuBuffer->resource(), 0, m_uploadBuffer->resource(), 0, m_uploadBuffer->sizeInBytes());
  manager->transitionResource(list, m_gpuBuffer.get(), D3D12_RESOURCE_STATE_COMMON);
  // The contents of a map-once buffer are final, so its staging memory is dropped after this copy.
  // The copy has only been recorded at this point; the manager's deferred release keeps the memory
  // alive until the GPU has passed it.
  if (uint8_t(flags()) & uint8_t(RenderBufferFlags::mappedOnceAtInitialization)) m_uploadBuffer.reset();
  return m_gpuBuffer.get();
}

// ---------------------------------------------------------------------------
// Render targets.

namespace {

// The format of the offscreen and scratch colour planes.
DXGI_FORMAT colorFormatClass(DXGI_FORMAT target) {
  // Half-float targets keep their format, and the other two 16-bit formats share UNORM. Everything
  // else, BGRA8 included, gets typeless RGBA8, which can be viewed either as UNORM or as R32_UINT.
  switch (target) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return DXGI_FORMAT_R16G16B16A16_UNORM;
    default:
      return DXGI_FORMAT_R8G8B8A8_TYPELESS;
  }
}

}  // namespace

RenderTargetD3D12::RenderTargetD3D12(RenderContextD3D12Impl* impl, uint32_t width, uint32_t height)
    : RenderTarget(width, height),
      m_manager(ref_rcp(impl->resourceManager())),
      m_typedUAVSupported(impl->capabilities().typedUAVLoadStore) {}

// Points the target at a resource supplied by the caller, such as a swap chain buffer. It must not
// be null and must be in COMMON, because state tracking for the new wrapper begins there.
void RenderTargetD3D12::setTargetResource(ID3D12Resource* resource) {
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  // Direct writes need both the resource's own flag and typed load/store support on the device.
  m_targetIsUAV = (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) && m_typedUAVSupported;
  // Both textures are created in the target's format, so a new format makes them useless. They are
  // recreated on the next request.
  if (desc.Format != m_targetFormat) m_msaaColorTexture.reset(), m_msaaDstTexture.reset();
  m_targetFormat = desc.Format;
  m_targetTexture = m_manager->makeExternalTexture(resource, D3D12_RESOURCE_STATE_COMMON);
}

// A null texture, or one whose creation failed, leaves the recorded format and UAV flag as they
// were. Unlike setTargetResource, this trusts the caller's isUAV and keeps the state already
// tracked in the texture.
void RenderTargetD3D12::setTargetTexture(rcp<D3D12Texture> texture, bool isUAV) {
  if (texture && texture->resource()) {
    if (texture->desc().Format != m_targetFormat) m_msaaColorTexture.reset(), m_msaaDstTexture.reset();
    m_targetFormat = texture->desc().Format;
    m_targetIsUAV = isUAV;
  }
  m_targetTexture = std::move(texture);
}

// Creates a single-mip plane of the target's size. It starts in UNORDERED_ACCESS, so flags must
// include ALLOW_UNORDERED_ACCESS, as they do in the callers here.
rcp<D3D12Texture> RenderTargetD3D12::makePlane(DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags) {
  return m_manager->makeTexture(width(), height(), 1, format, flags, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                D3D12_HEAP_FLAG_ALLOW_SHADER_ATOMICS);
}

// Created on first use and kept. It allows both render-target and unordered access, so it can
// stand in for a target that lacks the latter.
D3D12Texture* RenderTargetD3D12::offscreenColorTexture() {
  if (!m_offscreenColorTexture)
    m_offscreenColorTexture =
        makePlane(colorFormatClass(m_targetFormat),
                  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  return m_offscreenColorTexture.get();
}

// Drops the textures whose sample count no longer matches. The colour and depth textures must
// agree because Direct3D requires equal sample counts for attachments bound together. The
// destination copy is single-sampled, so it stays.
void RenderTargetD3D12::setMsaaSampleCount(int32_t frameSampleCount) {
  const uint32_t samples = msaaTargetSampleCount(frameSampleCount);
  if (samples == m_msaaSampleCount) return;
  m_msaaSampleCount = samples;
  m_msaaColorTexture.reset();
  m_depthStencilTexture.reset();
}

// Returns null when the sample count is 1 or less, since no separate multisampled texture is
// needed then.
D3D12Texture* RenderTargetD3D12::msaaColorTexture() {
  if (!m_msaaColorTexture && m_msaaSampleCount > 1)
    m_msaaColorTexture =
        m_manager->makeTexture(width(), height(), 1, m_targetFormat, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                               D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_HEAP_FLAG_NONE, nullptr, m_msaaSampleCount);
  return m_msaaColorTexture.get();
}

D3D12Texture* RenderTargetD3D12::depthStencilTexture() {
  if (!m_depthStencilTexture) {
    // The optimised clear value matches a clear to depth 0 and stencil 0. Clearing to other values
    // still works but can be slower and draws a debug-layer warning.
    D3D12_CLEAR_VALUE clear{};
    clear.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    clear.DepthStencil = {0, 0};
    m_depthStencilTexture = m_manager->makeTexture(
        width(), height(), 1, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL,
        D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_HEAP_FLAG_NONE, &clear, m_msaaSampleCount);
  }
  return m_depthStencilTexture.get();
}

D3D12Texture* RenderTargetD3D12::msaaDstTexture() {
  if (!m_msaaDstTexture) m_msaaDstTexture = makePlane(m_targetFormat, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  return m_msaaDstTexture.get();
}

D3D12Texture* RenderTargetD3D12::clipTexture() {
  if (!m_clipTexture) m_clipTexture = makePlane(DXGI_FORMAT_R32_UINT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  return m_clipTexture.get();
}

D3D12Texture* RenderTargetD3D12::coverageTexture() {
  if (!m_coverageTexture)
    m_coverageTexture = makePlane(DXGI_FORMAT_R32_UINT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  return m_coverageTexture.get();
}

// Besides creating the plane on first use, this writes its view into cpuHeap on every call. The
// heap comes from a pool and changes between flushes, so a view written earlier cannot be relied
// on.
D3D12Texture* RenderTargetD3D12::scratchColorTexture(D3D12DescriptorHeap* cpuHeap) {
  if (!m_scratchColorTexture)
    m_scratchColorTexture = makePlane(colorFormatClass(m_targetFormat), D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  // Picks the view format for the plane. A BGRA8 target, for instance, has a typeless RGBA8 plane,
  // viewed as RGBA8_UNORM if typed loads work and as R32_UINT if not. R32_UINT is the fallback
  // because Direct3D guarantees typed loads for it.
  const DXGI_FORMAT format = m_targetFormat == DXGI_FORMAT_R16G16B16A16_FLOAT ? DXGI_FORMAT_R16G16B16A16_FLOAT
                             : colorFormatClass(m_targetFormat) == DXGI_FORMAT_R16G16B16A16_UNORM
                                 ? DXGI_FORMAT_R16G16B16A16_UNORM
                             : m_typedUAVSupported ? DXGI_FORMAT_R8G8B8A8_UNORM
                                                   : DXGI_FORMAT_R32_UINT;
  if (m_scratchColorTexture->resource())
    cpuHeap->writeTexture2DUav(m_manager->device(), 10, m_scratchColorTexture.get(), format);
  return m_scratchColorTexture.get();
}

// ---------------------------------------------------------------------------
// Creation.

D3DBackendCapabilities RenderContextD3D12Impl::probeCapabilities(ID3D12Device* device,
                                                                 const D3DBackendOptions& options) {
  D3DBackendCapabilities caps;
  caps.isDirect3D12 = true;
  D3D12_FEATURE_DATA_D3D12_OPTIONS d3d12Options{};
  static_assert(sizeof(d3d12Options) == 60);
  // If the query fails, the capabilities keep their defaults and only the options below still
  // apply.
  if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &d3d12Options, sizeof(d3d12Options)))) {
    if (d3d12Options.ROVsSupported && !options.avoidRasterOrdering) caps.rasterOrdering = true;
    if (d3d12Options.TypedUAVLoadAdditionalFormats) {
      // Asks about one format at a time, because the general flag does not promise support for
      // formats outside the guaranteed set.
      auto typedLoadStore = [device](DXGI_FORMAT format) {
        D3D12_FEATURE_DATA_FORMAT_SUPPORT support{};
        support.Format = format;
        if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof(support)))) return false;
        const UINT both = D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE;
        // Both bits have to be present: a format that can be stored but not loaded does not
        // qualify.
        return (support.Support2 & both) == both;
      };
      // RGBA8 and BGRA8 must both pass before typed access is used at all. The 16-bit formats are
      // probed only after that and are reported separately, so losing one of them does not disable
      // the rest.
      if (typedLoadStore(DXGI_FORMAT_R8G8B8A8_UNORM) && typedLoadStore(DXGI_FORMAT_B8G8R8A8_UNORM)) {
        caps.typedUAVLoadStore = true;
        caps.rgba16UnormTypedUAV = typedLoadStore(DXGI_FORMAT_R16G16B16A16_UNORM);
        caps.rgba16FloatTypedUAV = typedLoadStore(DXGI_FORMAT_R16G16B16A16_FLOAT);
      }
      caps.min16Precision = d3d12Options.MinPrecisionSupport & D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT;
    }
  }
  // The disabling options are applied after the probe so that they override whatever the device
  // reports.
  if (options.disableRasterOrdering) caps.rasterOrdering = false;
  if (options.disableTypedUAVLoadStore)
    caps.typedUAVLoadStore = caps.rgba16UnormTypedUAV = caps.rgba16FloatTypedUAV = false;
  caps.aliasingBarrierAfterTessellation = options.aliasingBarrierAfterTessellation;
  return caps;
}

// Builds the context on an existing device. Uploads of the fixed resources are recorded into
// uploadList, which is neither closed nor executed here; the caller has to run it before drawing.
std::unique_ptr<RenderContext> RenderContextD3D12Impl::makeContextOnDevice(ComPtr<ID3D12Device> device,
                                                                           ID3D12GraphicsCommandList* uploadList,
                                                                           const D3DBackendOptions& options) {
  const D3DBackendCapabilities caps = probeCapabilities(device.Get(), options);
  auto impl =
      std::make_unique<RenderContextD3D12Impl>(std::move(device), uploadList, caps, options.shaderCompilationMode,
                                               options.gradientRowsOnly, options.featherBlur);
  return std::make_unique<RenderContext>(std::move(impl));
}

RenderContextD3D12Impl::RenderContextD3D12Impl(ComPtr<ID3D12Device> device, ID3D12GraphicsCommandList* uploadList,
                                               const D3DBackendCapabilities& capabilities,
                                               uint32_t shaderCompilationMode, bool gradientRowsOnly, bool featherBlur)
    : m_device(device),
      m_capabilities(capabilities),
      m_pipelineManager(device, capabilities, shaderCompilationMode),
      m_resourceManager(make_rcp<D3D12ResourceManager>(device)),
      m_gradientRowsOnly(gradientRowsOnly) {
  // One pool per buffer kind, so that a recycled buffer is only compared with the target size of
  // its own kind.
  for (int i = 0; i < kBufferKindCount; ++i)
    m_bufferPools[i] =
        make_rcp<D3D12VolatileBufferPool>(m_resourceManager, kBufferMinimumSizes[i], kBufferMinimumSizes[i]);
  // Shaders read from the shader-visible heap. The CPU-only heap next to it supplies handles such
  // as the CPU one that unordered-access clears demand.
  m_gpuViewHeapPool =
      make_rcp<D3D12DescriptorHeapPool>(m_resourceManager, kGpuViewHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  m_cpuViewHeapPool = make_rcp<D3D12DescriptorHeapPool>(
      m_resourceManager, kCpuViewHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  m_samplerHeapPool =
      make_rcp<D3D12DescriptorHeapPool>(m_resourceManager, kSamplerHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);

  m_platformFeatures = d3dPlatformFeatures(capabilities, gradientRowsOnly);
  m_platformFeatures.atlasBlur = featherBlur;

  // Slot 5 beyond the renderer's five: the atlas blur's scratch plane.
  m_rtvHeap = m_resourceManager->makeHeap(6, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  m_dsvHeap = m_resourceManager->makeHeap(1, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);

  // The pipeline's format has to match the texture that resizeGradientTexture creates, so both
  // choose it from the same gradientRowsOnly flag.
  m_pipelineManager.makeGradientPipeline(gradientRowsOnly ? DXGI_FORMAT_R16G16B16A16_UNORM
                                                          : DXGI_FORMAT_R8G8B8A8_UNORM);
  m_pipelineManager.makeTessellationPipeline();
  m_pipelineManager.makeFeatherAtlasPipelines();
  // resizeAtlasTexture later checks for this pipeline to decide whether the blur's scratch texture
  // is needed.
  if (featherBlur) m_pipelineManager.makeAtlasBlurPipeline();

  constexpr D3D12_TEXTURE_ADDRESS_MODE kAddress[] = {D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                                     D3D12_TEXTURE_ADDRESS_MODE_MIRROR};
  for (int filter = 0; filter < 2; ++filter)
    for (int wrapY = 0; wrapY < 3; ++wrapY)
      for (int wrapX = 0; wrapX < 3; ++wrapX) {
        // Index layout: wrapX varies fastest, then wrapY, then filter. Horizontal wrap (1),
        // vertical mirror (2) and point filtering (1) give 1 + 6 + 9 = 16, out of 18 entries.
        // kAddress must list its modes in the same order as the wrap values used to index it.
        D3D12_SAMPLER_DESC& d = m_samplerDescs[wrapX + 3 * wrapY + 9 * filter];
        // Filter 0 smooths within a mip level but still snaps to the nearest level; filter 1 takes
        // the nearest texel throughout.
        d.Filter = filter == 0 ? D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT : D3D12_FILTER_MIN_MAG_MIP_POINT;
        d.AddressU = kAddress[wrapX];
        d.AddressV = kAddress[wrapY];
        d.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        d.MipLODBias = 0;
        d.MaxAnisotropy = 1;
        d.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
        d.MinLOD = 0;
        // No upper limit, so every mip level a texture has can be selected.
        d.MaxLOD = FLT_MAX;
      }

  std::vector<PatchVertex> vertices(kPatchVertexCount);
  std::vector<uint16_t> indices(kPatchIndexCount, 0);
  generatePatchBufferData(vertices.data(), indices.data());

  // The construction's upload buffers are released once the GPU is past frame 1.
  m_resourceManager->advanceFrameNumber(1, 0);
  m_patchVertexBuffer = uploadFixedBuffer(uploadList, vertices.data(), kPatchVertexBufferSize);
  m_patchIndexBuffer = uploadFixedBuffer(uploadList, indices.data(), kPatchIndexBufferSize);
  m_tessSpanIndexBuffer = uploadFixedBuffer(uploadList, kTessSpanIndices, sizeof(kTessSpanIndices));
  m_imageRectVertexBuffer = uploadFixedBuffer(uploadList, kImageRectVertices, sizeof(kImageRectVertices));
  m_imageRectIndexBuffer = uploadFixedBuffer(uploadList, kImageRectIndices, sizeof(kImageRectIndices));

  // Two layers of one row each: the Gaussian integral in layer 0 and its inverse in layer 1.
  m_featherTexture =
      m_resourceManager->makeTextureArray(kGaussianTableSize, 2, 1, DXGI_FORMAT_R16_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE);
  if (m_featherTexture->resource()) {
    // The layers cannot simply be packed end to end, since Direct3D aligns the start of each
    // placed subresource. The offsets come from the device instead.
    FootprintUpload layers = footprintsOf(m_device.Get(), m_featherTexture->desc(), 2);
    rcp<D3D12Buffer> upload = m_resourceManager->makeUploadBuffer(
        uint32_t(std::max<UINT64>(layers.total, 2048)), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_HEAP_FLAG_NONE);
    if (auto* mapped = static_cast<uint8_t*>(upload->map())) {
      const uint16_t* tables[2] = {gaussianIntegralTableF16(), inverseGaussianIntegralTableF16()};
      for (int layer = 0; layer < 2; ++layer)
        memcpy(mapped + layers.footprints[layer].Offset, tables[layer], kGaussianTableSize * sizeof(uint16_t));
      upload->unmap();
      for (UINT layer = 0; layer < 2; ++layer) {
        D3D12_TEXTURE_COPY_LOCATION dst{m_featherTexture->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
        // With a single mip level the subresource index is just the layer number.
        dst.SubresourceIndex = layer;
        D3D12_TEXTURE_COPY_LOCATION src{upload->resource(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
        src.PlacedFootprint = layers.footprints[layer];
        uploadList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
      }
    }
  }
}

// Creates a GPU buffer and records its filling through a temporary upload buffer. The data is
// copied out before returning, so the caller's memory may go away, but the list must still execute
// for the contents to arrive.
rcp<D3D12Buffer> RenderContextD3D12Impl::uploadFixedBuffer(ID3D12GraphicsCommandList* list, const void* data,
                                                           size_t size) {
  rcp<D3D12Buffer> upload =
      m_resourceManager->makeUploadBuffer(uint32_t(size), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_HEAP_FLAG_NONE);
  rcp<D3D12Buffer> buffer =
      m_resourceManager->makeBuffer(uint32_t(size), D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE);
  // Mapping is skipped if the destination could not be created. The returned wrapper is non-null
  // either way.
  if (void* mapped = buffer->resource() ? upload->map() : nullptr) {
    memcpy(mapped, data, size);
    upload->unmap();
    // No barriers are needed: a buffer in COMMON is promoted to copy destination by its first use
    // and decays back once the list has executed.
    list->CopyBufferRegion(buffer->resource(), 0, upload->resource(), 0, size);
  }
  return buffer;
}

RenderContextD3D12Impl::~RenderContextD3D12Impl() {
  // Resources may still be in use by submitted lists, so the destructor blocks until the last
  // signalled value is reached. The fence is null if no command list was ever acquired from the
  // pool.
  if (m_fence && m_fence->GetCompletedValue() < m_lastFenceValue) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event) {
      if (SUCCEEDED(m_fence->SetEventOnCompletion(m_lastFenceValue, event))) WaitForSingleObject(event, INFINITE);
      CloseHandle(event);
    }
  }
  // These references have to go before the manager shuts down, so that the objects land in its
  // queue and are freed by the steps at the end.
  m_patchVertexBuffer.reset(), m_patchIndexBuffer.reset(), m_tessSpanIndexBuffer.reset();
  m_imageRectVertexBuffer.reset(), m_imageRectIndexBuffer.reset();
  m_dsvHeap.reset(), m_rtvHeap.reset();
  for (auto& b : m_currentBuffers) b.reset();
  m_gpuViewHeap.reset(), m_cpuViewHeap.reset(), m_samplerHeap.reset();
  for (auto& p : m_bufferPools) p.reset();
  m_gpuViewHeapPool.reset(), m_cpuViewHeapPool.reset(), m_samplerHeapPool.reset();
  m_gradientTexture.reset(), m_tessTexture.reset(), m_atlasTexture.reset(), m_featherTexture.reset();
  m_atlasBlurTexture.reset();
  // The GPU is idle: what is queued goes now, and what callers release later
  // goes at once.
  const uint64_t done = std::max<uint64_t>(m_lastFenceValue, m_resourceManager->currentFrameNumber());
  m_resourceManager->advanceFrameNumber(done, done);
  m_resourceManager->shutdown();
}

// ---------------------------------------------------------------------------
// Factory slots.

rcp<RenderBuffer> RenderContextD3D12Impl::makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags,
                                                           size_t sizeInBytes) {
  // Direct3D cannot create a buffer of zero bytes, so an empty request yields null.
  if (sizeInBytes == 0) return nullptr;
  return make_rcp<RenderBufferD3D12Impl>(this, type, flags, sizeInBytes);
}

// Creates the texture and fills an upload buffer with its levels, but records no copy, because no
// command list is at hand. Without a built mip chain, pixels must hold every level tightly packed,
// largest first. BC7 data always works that way, since chains are built for RGBA8 only.
rcp<Texture> RenderContextD3D12Impl::makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount,
                                                      ImageTextureLayout layout, const uint8_t* pixels, bool, bool,
                                                      bool, bool buildMipChainFlag) {
  // Other compressed layouts are refused with null.
  if (layout != ImageTextureLayout::rgba8 && layout != ImageTextureLayout::bc7) return nullptr;
  // Beyond the device's limit the creation would fail and print its line.
  if (width == 0 || height == 0 || width > m_platformFeatures.maxTextureSize ||
      height > m_platformFeatures.maxTextureSize || mipLevelCount == 0 || !pixels)
    return nullptr;
  const bool bc7 = layout == ImageTextureLayout::bc7;
  rcp<D3D12Texture> texture = m_resourceManager->makeTexture(
      width, height, uint16_t(mipLevelCount), bc7 ? DXGI_FORMAT_BC7_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM,
      D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE);
  if (!texture->resource()) return nullptr;
  // rowSizes and rows already account for BC7 blocks, so the loop below treats both layouts alike.
  FootprintUpload levels = footprintsOf(m_device.Get(), texture->desc(), mipLevelCount);
  MipChain chain;
  if (!bc7 && buildMipChainFlag && mipLevelCount > 1) chain = buildMipChain(pixels, width, height, mipLevelCount);
  rcp<D3D12Buffer> upload = m_resourceManager->makeUploadBuffer(
      uint32_t(levels.total + 65536), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_HEAP_FLAG_NONE);
  auto* mapped = static_cast<uint8_t*>(upload->map());
  if (!mapped) return make_rcp<TextureD3D12Impl>(width, height, std::move(texture));
  const uint8_t* src = pixels;
  for (uint32_t level = 0; level < mipLevelCount; ++level) {
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& f = levels.footprints[level];
    const size_t rowSize = size_t(levels.rowSizes[level]);
    // The built chain starts at level 1, hence the index level - 1; level 0 is always read from
    // the caller's pixels.
    const uint8_t* levelPixels = level == 0 || chain.levels.empty() ? src : chain.levels[level - 1].pixels;
    // Rows are tight in the source and padded in the buffer. A 4-pixel-wide RGBA8 level has
    // 16-byte rows, read at 0, 16, 32 and written at pitch 256 to 0, 256, 512 past the level's
    // offset.
    for (UINT row = 0; row < levels.rows[level]; ++row)
      memcpy(mapped + f.Offset + size_t(row) * f.Footprint.RowPitch, levelPixels + row * rowSize, rowSize);
    // Moves to the next packed level. A 4x4 RGBA8 level advances by 16 * 4 = 64 bytes, and an 8x8
    // BC7 level by 32 * 2 = 64.
    if (level == 0 || chain.levels.empty()) src += rowSize * levels.rows[level];
  }
  // The filled buffer and its footprints travel with the texture, so whoever records the copy
  // finds both there. They have to be kept together, because the offsets describe this buffer.
  texture->pendingUpload = std::move(upload);
  texture->pendingFootprints = std::move(levels.footprints);
  return make_rcp<TextureD3D12Impl>(width, height, std::move(texture));
}

// Wraps a caller's resource for sampling. It must already be in PIXEL_SHADER_RESOURCE, where state
// tracking begins. The resulting texture takes its size from the resource's description.
rcp<Texture> RenderContextD3D12Impl::makeTextureFromResource(ID3D12Resource* resource, uint32_t width, uint32_t height,
                                                             DXGI_FORMAT srvFormat) {
  if (!resource || width == 0 || height == 0) return nullptr;
  rcp<D3D12Texture> texture =
      m_resourceManager->makeExternalTexture(resource, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // writeTextureSrv prefers this format; DXGI_FORMAT_UNKNOWN makes it fall back to the resource's
  // own.
  texture->m_srvFormat = srvFormat;
  return make_rcp<TextureD3D12Impl>(std::move(texture));
}

// Gives a canvas its GPU texture, once: a canvas that already has a backing is left untouched.
void RenderContextD3D12Impl::backRenderCanvas(RenderCanvas* canvas) {
  if (!canvas || canvas->backing()) return;
  const DXGI_FORMAT format = canvas->formatKind() == 2   ? DXGI_FORMAT_R16G16B16A16_FLOAT
                             : canvas->formatKind() == 1 ? DXGI_FORMAT_R16G16B16A16_UNORM
                                                         : DXGI_FORMAT_R8G8B8A8_UNORM;
  rcp<D3D12Texture> texture = m_resourceManager->makeTexture(
      canvas->width(), canvas->height(), 1, format,
      D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON,
      D3D12_HEAP_FLAG_NONE);
  auto target = make_rcp<RenderTargetD3D12>(this, canvas->width(), canvas->height());
  // The render target and the sampled texture share one D3D12Texture, and with it one tracked
  // state. Drawing to the canvas and then sampling it therefore produces matching barriers.
  target->setTargetTexture(texture, m_capabilities.typedUAVLoadStore);
  canvas->setBacking(std::move(target), make_rcp<TextureD3D12Impl>(std::move(texture)));
}

bool RenderContextD3D12Impl::supportsCanvasFormat(uint8_t formatKind, uint32_t, uint32_t) {
  // Only kind 2, the half-float format, depends on the device; the other kinds are accepted
  // without a check.
  return formatKind != 2 || m_capabilities.rgba16FloatTypedUAV;
}

std::unique_ptr<ore::Context> RenderContextD3D12Impl::makeOreContext() {
  // A failure is kept and never retried.
  if (!m_oreFailure.empty()) return nullptr;
  std::string error;
  std::unique_ptr<ore::ContextD3D12> context =
      ore::ContextD3D12::makeOnDevice(m_resourceManager, m_device.Get(), &error);
  if (context) return context;
  // A failure without a message still needs some text here, because the check at the top
  // recognises an earlier failure by this string not being empty.
  m_oreFailure = error.empty() ? "unknown" : error;
  fprintf(stderr, "Ore D3D12: no context: %s\n", m_oreFailure.c_str());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Per-flush buffers, heaps and textures.

void RenderContextD3D12Impl::resizeBuffer(BufferKind kind, size_t sizeInBytes) {
  // Buffer sizes are 32-bit, so larger requests are clamped: 5 GiB becomes 4294967295 rather than
  // wrapping round to 1 GiB.
  m_bufferPools[kind]->setTargetSize(uint32_t(std::min<size_t>(sizeInBytes, UINT32_MAX)));
}

// Valid between prepareToFlush and postFlush, when a current buffer exists. The pointer leads to
// upload memory, and the data reaches the GPU buffer only when syncToGpu is recorded.
void* RenderContextD3D12Impl::mapBuffer(BufferKind kind, size_t mapSizeInBytes) {
  D3D12VolatileBuffer* buffer = m_currentBuffers[kind].get();
  if (!buffer) return nullptr;
  buffer->m_mapSizeInBytes = mapSizeInBytes;
  return buffer->uploadBuffer()->map();
}

void RenderContextD3D12Impl::unmapBuffer(BufferKind kind) {
  if (D3D12VolatileBuffer* buffer = m_currentBuffers[kind].get()) buffer->uploadBuffer()->unmap();
}

// Replaces a render-target texture and its view in one step, so that the slot in m_rtvHeap matches
// the new texture. An empty size returns null and leaves the slot's old view in place, so the slot
// must not be used without checking the texture.
rcp<D3D12Texture> RenderContextD3D12Impl::remakeTexture(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                                        uint32_t rtvSlot, const D3D12_CLEAR_VALUE* clear) {
  if (width == 0 || height == 0) return nullptr;
  rcp<D3D12Texture> texture =
      m_resourceManager->makeTexture(width, height, 1, format, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                     D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE, clear);
  // Overwriting the slot does not disturb commands recorded earlier, since Direct3D reads render
  // target descriptors at the time of recording.
  if (texture->resource() && m_rtvHeap->heap()) m_rtvHeap->writeRtv(m_device.Get(), rtvSlot, texture.get());
  return texture;
}

void RenderContextD3D12Impl::resizeGradientTexture(uint32_t width, uint32_t height) {
  m_gradientTexture = remakeTexture(
      width, height, m_gradientRowsOnly ? DXGI_FORMAT_R16G16B16A16_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM, 0, nullptr);
}

void RenderContextD3D12Impl::resizeTessellationTexture(uint32_t width, uint32_t height) {
  m_tessTexture = remakeTexture(width, height, DXGI_FORMAT_R32G32B32A32_UINT, 1, nullptr);
}

void RenderContextD3D12Impl::resizeAtlasTexture(uint32_t width, uint32_t height) {
  // The optimised clear colour is all zeros, and its format has to equal the texture's.
  D3D12_CLEAR_VALUE clear{};
  clear.Format = DXGI_FORMAT_R16_FLOAT;
  m_atlasTexture = remakeTexture(width, height, DXGI_FORMAT_R16_FLOAT, 2, &clear);
  // The scratch plane matches the atlas in size and format and exists only when the blur pipeline
  // was built. Slot 5 is its own, so both views can be used together.
  m_atlasBlurTexture =
      m_pipelineManager.m_atlasBlurPipeline ? remakeTexture(width, height, DXGI_FORMAT_R16_FLOAT, 5, nullptr) : nullptr;
}

// Takes a fresh set of buffers and heaps for one flush, to be returned by postFlush. Sizes set
// through resizeBuffer take effect here, so resizing has to come first and mapping after.
void RenderContextD3D12Impl::prepareToFlush(uint64_t currentFrameNumber, uint64_t safeFrameNumber) {
  // Runs before the acquisitions so that the pools work with the latest finished frame. A frame
  // number of 0 leaves the manager's numbers as they are.
  if (currentFrameNumber != 0) m_resourceManager->advanceFrameNumber(currentFrameNumber, safeFrameNumber);
  for (int i = 0; i < kBufferKindCount; ++i) m_currentBuffers[i] = m_bufferPools[i]->acquire();
  m_gpuViewHeap = m_gpuViewHeapPool->acquire();
  m_cpuViewHeap = m_cpuViewHeapPool->acquire();
  m_samplerHeap = m_samplerHeapPool->acquire();
  m_firstFlushOfFrame = true;
  // The offsets and the remembered sampler describe positions in the heaps just acquired, so they
  // restart with them. The sampler offset begins past slots 0 to 3.
  m_gpuHeapOffset = 0;
  m_samplerHeapOffset = 4;
  m_lastSampler = ImageSampler{};
}

// Hands the flush's buffers and heaps back to the pools they came from. The GPU may not have run
// the commands yet, so nothing may write to them after this point.
void RenderContextD3D12Impl::postFlush(const RenderContext::FlushResources&) {
  for (int i = 0; i < kBufferKindCount; ++i) m_bufferPools[i]->recycle(std::move(m_currentBuffers[i]));
  m_gpuViewHeapPool->recycle(std::move(m_gpuViewHeap));
  m_cpuViewHeapPool->recycle(std::move(m_cpuViewHeap));
  m_samplerHeapPool->recycle(std::move(m_samplerHeap));
}

// ---------------------------------------------------------------------------
// The command-list pool.

void* RenderContextD3D12Impl::acquireCommandList(RenderTarget*) {
  if (!m_commandQueue) return nullptr;
  // The fence is created on first use at value 0, and the first submission signals 1.
  if (!m_fence && FAILED(m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&m_fence)))) return nullptr;
  const uint64_t completed = m_fence->GetCompletedValue();
  CommandListEntry* entry = nullptr;
  for (auto& e : m_commandLists) {
    // UINT64_MAX marks an entry still being recorded; any other value above completed is still
    // running on the GPU. With 5 completed, entries at 6 and UINT64_MAX are passed over and one at
    // 4 is taken.
    if (e->fenceValue == UINT64_MAX || e->fenceValue > completed) continue;
    // An allocator may be reset only after the GPU has finished the lists recorded from it, which
    // the fence test has just shown. It is reset before the list, which then records into the
    // emptied memory.
    if (FAILED(e->allocator->Reset()) || FAILED(e->ownedList->Reset(e->allocator.Get(), nullptr))) return nullptr;
    entry = e.get();
    break;
  }
  if (!entry) {
    auto made = std::make_unique<CommandListEntry>();
    // A newly created list is already open, so this path needs no Reset. The entry joins the pool
    // only after both objects exist.
    if (FAILED(m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&made->allocator))) ||
        FAILED(m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, made->allocator.Get(), nullptr,
                                           IID_PPV_ARGS(&made->ownedList))))
      return nullptr;
    entry = made.get();
    m_commandLists.push_back(std::move(made));
  }
  // Reserves the entry until it is submitted, so that a second acquisition in the meantime picks
  // or creates another.
  entry->fenceValue = UINT64_MAX;
  entry->copyCommandList = nullptr;
  entry->commandList = entry->ownedList.Get();
  return entry;
}

void RenderContextD3D12Impl::submitCommandList(void* commandList) {
  auto* entry = static_cast<CommandListEntry*>(commandList);
  if (!entry) return;
  // A list that fails to close is reported and runs nothing; its fence value
  // passes all the same, so that the frame's buffers and heaps come back.
  if (checkD3D(entry->ownedList->Close())) {
    ID3D12CommandList* lists[] = {entry->ownedList.Get()};
    m_commandQueue->ExecuteCommandLists(1, lists);
  }
  // The signal is queued behind the list, so the fence reaches this value only after the list's
  // work is done. The destructor waits for the latest of these values.
  m_commandQueue->Signal(m_fence.Get(), ++m_lastFenceValue);
  // Replaces the in-use mark with a real value, which makes the entry available again once the
  // fence gets there.
  entry->fenceValue = m_lastFenceValue;
}

}  // namespace rive::gpu
