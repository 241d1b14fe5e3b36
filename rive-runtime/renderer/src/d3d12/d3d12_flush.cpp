// The Direct3D 12 flush: one logical flush recorded into the caller's command
// lists, in the modes with per-pixel planes or in the depth-stencil (msaa)
// mode. Uploads go on the upload list when there is one. The frame's static
// descriptors (textures, planes, fixed samplers) are written once, at its
// first flush; each flush adds its four buffer views (and the blur's scratch
// plane when it blurs the atlas), each textured draw one view and each change
// of image sampler one sampler.
#include "rive/renderer/d3d12/render_context_d3d12_impl.hpp"

#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/patch_geometry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rive::gpu {

namespace {

// Descriptor slots of the CPU view heap, copied to the GPU heap at the same
// slots (4 to 12) once a frame; 0 to 3 are each flush's buffer views.
enum CpuSlot : uint32_t {
  kPathsSlot = 0,
  kPaintsSlot,
  kPaintAuxSlot,
  kContoursSlot,
  kTessSlot,
  kGradSlot,
  kFeatherSlot,
  kAtlasSlot,
  kColorSlot,
  kClipSlot,
  kScratchSlot,
  kCoverageSlot,
  kStaticEnd = 13,
};
enum RtvSlot : uint32_t { kGradRtv = 0, kTessRtv, kAtlasRtv, kTargetRtv, kOffscreenRtv, kAtlasBlurRtv };
enum Root : UINT {
  kRootFlushUniforms = 0,
  kRootDrawConstants,
  kRootFlushViews,
  kRootTextures,
  kRootImage,
  kRootPlanes,
  kRootSamplers,
  kRootImageSampler
};

constexpr uint32_t kSamplerSlotsFixed[4] = {0, 4, 0, 0};  // linear clamp, linear repeat, clamp, clamp

uint32_t samplerIndex(const ImageSampler& s) {
  return std::min<uint32_t>(uint32_t(s.wrapX), 2) + 3 * std::min<uint32_t>(uint32_t(s.wrapY), 2) +
         9 * std::min<uint32_t>(uint32_t(s.filter), 1);
}

// The typed format of the colour plane's view, or UNKNOWN for a format the
// planes cannot view.
DXGI_FORMAT colorViewFormat(DXGI_FORMAT target, bool typed, bool offscreen) {
  switch (target) {
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return DXGI_FORMAT_R16G16B16A16_UNORM;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return typed ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R32_UINT;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      // The offscreen plane has the RGBA channel order whatever the target's.
      if (!typed) return DXGI_FORMAT_R32_UINT;
      return offscreen ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    default:
      return DXGI_FORMAT_UNKNOWN;
  }
}

void uavBarriers(ID3D12GraphicsCommandList* list, std::initializer_list<D3D12Resource*> resources) {
  D3D12_RESOURCE_BARRIER barriers[3] = {};
  UINT n = 0;
  for (D3D12Resource* r : resources) {
    if (!r || !r->resource() || n == 3) continue;
    barriers[n].Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barriers[n].UAV.pResource = r->resource();
    ++n;
  }
  if (n) list->ResourceBarrier(n, barriers);
}

void copyRegion(ID3D12GraphicsCommandList* list, D3D12Resource* dst, D3D12Resource* src, const int32_t bounds[4]) {
  if (bounds[2] <= bounds[0] || bounds[3] <= bounds[1]) return;
  D3D12_TEXTURE_COPY_LOCATION d{dst->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  D3D12_TEXTURE_COPY_LOCATION s{src->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  const D3D12_BOX box{UINT(bounds[0]), UINT(bounds[1]), 0, UINT(bounds[2]), UINT(bounds[3]), 1};
  list->CopyTextureRegion(&d, UINT(bounds[0]), UINT(bounds[1]), 0, &s, &box);
}

// A copy command keeps to one format family, and the offscreen plane of a BGRA
// target has the shaders' RGBA channel order: their copies are draws.
bool copiesThroughDraw(DXGI_FORMAT target) {
  return target == DXGI_FORMAT_B8G8R8A8_UNORM || target == DXGI_FORMAT_B8G8R8A8_TYPELESS;
}

D3D12_VERTEX_BUFFER_VIEW vertexView(D3D12Buffer* buffer, UINT stride) {
  if (!buffer || !buffer->resource()) return {};
  return {buffer->resource()->GetGPUVirtualAddress(), buffer->sizeInBytes() / stride * stride, stride};
}

D3D12_INDEX_BUFFER_VIEW indexView(D3D12Buffer* buffer) {
  if (!buffer || !buffer->resource()) return {};
  return {buffer->resource()->GetGPUVirtualAddress(), buffer->sizeInBytes(), DXGI_FORMAT_R16_UINT};
}

}  // namespace

struct RenderContextD3D12Impl::FlushState {
  ID3D12GraphicsCommandList* list = nullptr;
  ID3D12GraphicsCommandList* uploadList = nullptr;
  RenderTargetD3D12* target = nullptr;
  InterlockMode mode = InterlockMode::rasterOrdering;
  D3D12Texture* colorTexture = nullptr;  // the target itself, or its offscreen plane (msaa: the destination copy)
  D3D12Texture* msaaColor = nullptr;     // what the msaa mode draws into; null: it draws nothing
  bool rasterTarget = false;             // the atomics resolve draws into the target
  uint16_t scissor[4] = {0xFFFF, 0xFFFF, 0, 0};  // never matches: the first batch sets its own
  int instanceStream = -1;                       // draw type bound to vertex slot 5
  D3D12_GPU_VIRTUAL_ADDRESS flushUniforms = 0;   // none: root 0 stays unset
  D3D12_GPU_DESCRIPTOR_HANDLE flushViews{};
  D3D12_GPU_DESCRIPTOR_HANDLE imageView{};
  uint32_t heapAdvance = 4;  // the GPU heap slots this flush keeps
  uint32_t copySlot = 0;     // two kept slots for the source views of copies through a draw
  bool stopped = false;      // the GPU heap ran out: no more draws this flush
};

void RenderContextD3D12Impl::transition(ID3D12GraphicsCommandList* list, D3D12Resource* resource,
                                        D3D12_RESOURCE_STATES state) {
  if (resource && resource->resource() && resource->lastState() != state)
    m_resourceManager->transitionResource(list, resource, state);
}

// The gradient and tessellation passes draw alone into their texture, whole.
void RenderContextD3D12Impl::beginFixedPass(ID3D12GraphicsCommandList* list, D3D12Texture* texture, uint32_t rtvSlot,
                                            uint32_t width, uint32_t height) {
  transition(list, texture, D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(rtvSlot);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  const D3D12_VIEWPORT viewport{0, 0, float(width), float(height), 0, 1};
  const D3D12_RECT scissor{0, 0, LONG(width), LONG(height)};
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
}

void RenderContextD3D12Impl::setHeaps(ID3D12GraphicsCommandList* list) {
  ID3D12DescriptorHeap* heaps[2] = {m_gpuViewHeap->heap(), m_samplerHeap->heap()};
  list->SetDescriptorHeaps(2, heaps);
}

// The frame's static descriptors: textures, the target's planes and the fixed
// samplers, written into the CPU heap and copied to GPU slots 4 to 12.
void RenderContextD3D12Impl::writeStaticDescriptors(FlushState& state) {
  ID3D12Device* device = m_device.Get();
  D3D12DescriptorHeap* cpu = m_cpuViewHeap.get();
  RenderTargetD3D12* target = state.target;
  if (D3D12Texture* clip = target->clipTexture(); clip->resource())
    cpu->writeTexture2DUav(device, kClipSlot, clip, DXGI_FORMAT_R32_UINT);
  if (D3D12Texture* coverage = target->coverageTexture(); coverage->resource())
    cpu->writeTexture2DUav(device, kCoverageSlot, coverage, DXGI_FORMAT_R32_UINT);
  // The msaa mode's destination copy has the target's own format.
  const DXGI_FORMAT colorFormat = colorViewFormat(target->targetFormat(), m_capabilities.typedUAVLoadStore,
                                                  state.mode != InterlockMode::msaa && !target->targetIsUAV());
  if (colorFormat != DXGI_FORMAT_UNKNOWN && state.colorTexture->resource())
    cpu->writeTexture2DUav(device, kColorSlot, state.colorTexture, colorFormat);
  target->scratchColorTexture(cpu);
  m_rtvHeap->writeRtv(device, kTargetRtv, target->targetTexture());

  if (m_gradientTexture)
    cpu->writeTextureSrv(device, kGradSlot, m_gradientTexture.get());
  else
    cpu->writeNullTexture2DSrv(device, kGradSlot, DXGI_FORMAT_R8G8B8A8_UNORM);
  if (m_tessTexture)
    cpu->writeTextureSrv(device, kTessSlot, m_tessTexture.get());
  else
    cpu->writeNullTexture2DSrv(device, kTessSlot, DXGI_FORMAT_R32G32B32A32_UINT);
  if (m_atlasTexture)
    cpu->writeTextureSrv(device, kAtlasSlot, m_atlasTexture.get());
  else
    cpu->writeNullTexture2DSrv(device, kAtlasSlot, DXGI_FORMAT_R16_FLOAT);
  cpu->writeTextureArraySrv(device, kFeatherSlot, m_featherTexture.get());

  device->CopyDescriptorsSimple(kStaticEnd - kTessSlot, m_gpuViewHeap->cpuHandle(kTessSlot), cpu->cpuHandle(kTessSlot),
                                D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  writeFixedSamplers();
  m_samplerHeap->writeSampler(device, 4, m_samplerDescs[0]);
}

void RenderContextD3D12Impl::writeFixedSamplers() {
  for (uint32_t i = 0; i < 4; ++i)
    m_samplerHeap->writeSampler(m_device.Get(), i, m_samplerDescs[kSamplerSlotsFixed[i]]);
}

// Root 2's views at the heap offset: this flush's ranges of the path, paint,
// paint-aux and contour records.
void RenderContextD3D12Impl::writeFlushViews(const FlushDescriptor& desc) {
  ID3D12Device* device = m_device.Get();
  D3D12DescriptorHeap* cpu = m_cpuViewHeap.get();
  auto view = [&](uint32_t slot, BufferKind kind, uint64_t count, uint32_t itemSize, uint32_t stride, uint64_t first) {
    D3D12VolatileBuffer* b = m_currentBuffers[kind].get();
    if (count == 0 || !b || !b->gpuBuffer()->resource())
      cpu->writeNullBufferSrv(device, slot, stride);
    else
      cpu->writeStructuredBufferSrv(device, slot, b->gpuBuffer(), uint32_t(count), itemSize, stride, uint32_t(first));
  };
  view(kPathsSlot, kPaths, desc.pathCount, sizeof(PathData), 16, desc.firstPath);
  view(kPaintsSlot, kPaints, desc.pathCount, sizeof(PaintData), 8, desc.firstPaint);
  view(kPaintAuxSlot, kPaintAux, desc.pathCount, sizeof(PaintAuxData), 16, desc.firstPaintAux);
  view(kContoursSlot, kContours, desc.contourCount, sizeof(ContourData), 16, desc.firstContour);
  device->CopyDescriptorsSimple(4, m_gpuViewHeap->cpuHandle(m_gpuHeapOffset), cpu->cpuHandle(0),
                                D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
}

void RenderContextD3D12Impl::bindTables(ID3D12GraphicsCommandList* list, const FlushState& state) {
  list->SetGraphicsRootDescriptorTable(kRootFlushViews, state.flushViews);
  list->SetGraphicsRootDescriptorTable(kRootTextures, m_gpuViewHeap->gpuHandle(kTessSlot));
  list->SetGraphicsRootDescriptorTable(kRootImage, state.imageView);
  list->SetGraphicsRootDescriptorTable(kRootPlanes, m_gpuViewHeap->gpuHandle(kColorSlot));
  list->SetGraphicsRootDescriptorTable(kRootSamplers, m_samplerHeap->gpuHandle(0));
  list->SetGraphicsRootDescriptorTable(kRootImageSampler, m_samplerHeap->gpuHandle(m_samplerHeapOffset));
}

void RenderContextD3D12Impl::blurAtlas(const FlushDescriptor& desc, FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  D3D12Texture* atlas = m_atlasTexture.get();
  D3D12Texture* scratch = m_atlasBlurTexture.get();
  // The scratch plane's view takes the first slot past what the flush keeps,
  // and is kept with them: the GPU reads it when it runs the list.
  const uint32_t scratchSlot = m_gpuHeapOffset + state.heapAdvance++;
  m_gpuViewHeap->writeTextureSrv(m_device.Get(), scratchSlot, scratch);
  list->SetGraphicsRootSignature(m_pipelineManager.m_atlasBlurRootSignature.Get());
  list->SetPipelineState(m_pipelineManager.m_atlasBlurPipeline.Get());
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  for (int pass = 0; pass < 2; ++pass) {
    D3D12Texture* source = pass == 0 ? atlas : scratch;
    D3D12Texture* destination = pass == 0 ? scratch : atlas;
    transition(list, source, D3D12_RESOURCE_STATE_GENERIC_READ);
    transition(list, destination, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(pass == 0 ? kAtlasBlurRtv : kAtlasRtv);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    list->SetGraphicsRootDescriptorTable(kAtlasBlurRootSource,
                                         m_gpuViewHeap->gpuHandle(pass == 0 ? kAtlasSlot : scratchSlot));
    for (uint64_t i = 0; i < desc.atlasBlurCount; ++i) {
      const AtlasBlur blur = atlasBlurPass(desc.atlasBlurs[i], pass);
      list->SetGraphicsRoot32BitConstants(kAtlasBlurRootConstants, sizeof(AtlasBlur) / 4, &blur, 0);
      const D3D12_RECT scissor{blur.region[0], blur.region[1], blur.region[2], blur.region[3]};
      list->RSSetScissorRects(1, &scissor);
      list->DrawInstanced(3, 1, 0, 0);
    }
  }
  list->SetGraphicsRootSignature(m_pipelineManager.m_rootSignature.Get());
  if (state.flushUniforms) list->SetGraphicsRootConstantBufferView(kRootFlushUniforms, state.flushUniforms);
  bindTables(list, state);
}

void RenderContextD3D12Impl::flush(const FlushDescriptor& desc) {
  const auto* external = static_cast<const D3D12ExternalCommandBuffer*>(desc.externalCommandList);
  auto* target = static_cast<RenderTargetD3D12*>(desc.renderTarget);
  // Every flush needs the caller's command list, a target to draw into and the
  // descriptor heaps (a heap whose creation failed has none to write).
  auto made = [](const rcp<D3D12DescriptorHeap>& heap) { return heap && heap->heap(); };
  if (!external || !external->commandList || !target || !target->targetTexture() ||
      !target->targetTexture()->resource() || !made(m_gpuViewHeap) || !made(m_cpuViewHeap) || !made(m_samplerHeap) ||
      !made(m_rtvHeap))
    return;
  // Room for the slots a flush keeps: 12 static and flush views, the blur's
  // and the copies'.
  if (m_gpuHeapOffset + 19 > kGpuViewHeapSize) {
    fprintf(stderr, "heap descriptor ran out of room ! heapOffset %i maxHeap %i\n", int(m_gpuHeapOffset),
            int(kGpuViewHeapSize));
    return;
  }
  FlushState state;
  ID3D12GraphicsCommandList* list = external->commandList;
  state.list = list;
  state.uploadList = external->copyCommandList ? external->copyCommandList : list;
  state.target = target;
  const InterlockMode mode = desc.interlockMode;
  state.mode = mode;
  state.colorTexture = mode == InterlockMode::msaa ? target->msaaDstTexture()
                       : target->targetIsUAV()     ? target->targetTexture()
                                                   : target->offscreenColorTexture();
  const bool fixedFunction = desc.fixedFunctionColorOutput;
  const bool firstFlush = m_firstFlushOfFrame;
  m_firstFlushOfFrame = false;
  state.heapAdvance = firstFlush ? 12 : 4;

  // 1. The frame's uploads and static descriptors.
  if (firstFlush) {
    auto sync = [&](BufferKind kind, bool used) {
      if (used && m_currentBuffers[kind]) m_currentBuffers[kind]->syncToGpu(state.uploadList);
    };
    sync(kFlushUniforms, true);
    sync(kPaths, desc.pathCount > 0);
    sync(kPaints, desc.pathCount > 0);
    sync(kPaintAux, desc.pathCount > 0);
    sync(kContours, desc.contourCount > 0);
    sync(kTessSpans, desc.tessVertexSpanCount > 0);
    sync(kGradSpans, desc.gradSpanCount > 0);
    sync(kTriangles, desc.hasTriangleVertices);
    sync(kImageRects, true);
    sync(kImageMeshes, true);
    writeStaticDescriptors(state);
  }
  // Bound on every flush, so that a flush may go into another list.
  list->SetGraphicsRootSignature(m_pipelineManager.m_rootSignature.Get());
  setHeaps(list);

  // 2. Flush uniforms and this flush's record views.
  if (D3D12VolatileBuffer* u = m_currentBuffers[kFlushUniforms].get(); u && u->gpuBuffer()->resource()) {
    state.flushUniforms = u->gpuBuffer()->resource()->GetGPUVirtualAddress() + desc.flushUniformDataOffsetInBytes;
    list->SetGraphicsRootConstantBufferView(kRootFlushUniforms, state.flushUniforms);
  }
  writeFlushViews(desc);
  state.flushViews = m_gpuViewHeap->gpuHandle(m_gpuHeapOffset);
  state.imageView = m_gpuViewHeap->gpuHandle(kStaticEnd - 1);
  bindTables(list, state);

  // 3. Gradient ramps.
  if (desc.gradSpanCount > 0 && m_gradientTexture && m_gradientTexture->resource()) {
    beginFixedPass(list, m_gradientTexture.get(), kGradRtv, 512, desc.gradDataHeight);
    const D3D12_VERTEX_BUFFER_VIEW spans = vertexView(m_currentBuffers[kGradSpans]->gpuBuffer(), sizeof(GradientSpan));
    list->IASetVertexBuffers(0, 1, &spans);
    list->SetPipelineState(m_pipelineManager.m_gradientPipeline.Get());
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    list->SetGraphicsRoot32BitConstant(kRootDrawConstants, UINT(desc.firstGradSpan), 0);
    // The ramp shader places the four corners of its quad by vertex id.
    list->DrawInstanced(4, UINT(desc.gradSpanCount), 0, UINT(desc.firstGradSpan));
    transition(list, m_gradientTexture.get(), D3D12_RESOURCE_STATE_GENERIC_READ);
    list->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
  }

  // 4. Tessellation.
  if (desc.tessVertexSpanCount > 0 && m_tessTexture && m_tessTexture->resource()) {
    beginFixedPass(list, m_tessTexture.get(), kTessRtv, 2048, desc.tessDataHeight);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const D3D12_VERTEX_BUFFER_VIEW spans =
        vertexView(m_currentBuffers[kTessSpans]->gpuBuffer(), sizeof(TessVertexSpan));
    list->IASetVertexBuffers(0, 1, &spans);
    const D3D12_INDEX_BUFFER_VIEW indices = indexView(m_tessSpanIndexBuffer.get());
    list->IASetIndexBuffer(&indices);
    list->SetPipelineState(m_pipelineManager.m_tesselationPipeline.Get());
    list->DrawIndexedInstanced(12, desc.tessVertexSpanCount, 0, 0, desc.firstTessVertexSpan);
    list->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
    transition(list, m_tessTexture.get(), D3D12_RESOURCE_STATE_GENERIC_READ);
    if (m_capabilities.aliasingBarrierAfterTessellation) {
      D3D12_RESOURCE_BARRIER aliasing{};
      aliasing.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
      list->ResourceBarrier(1, &aliasing);
    }
  }

  // 5. The inputs of the later passes.
  {
    D3D12_VERTEX_BUFFER_VIEW views[3] = {
        vertexView(m_patchVertexBuffer.get(), sizeof(PatchVertex)),
        desc.hasTriangleVertices && m_currentBuffers[kTriangles]
            ? vertexView(m_currentBuffers[kTriangles]->gpuBuffer(), sizeof(TriangleVertex))
            : D3D12_VERTEX_BUFFER_VIEW{},
        vertexView(m_imageRectVertexBuffer.get(), sizeof(ImageRectVertex))};
    list->IASetVertexBuffers(0, 3, views);
  }

  // 6. The feather atlas.
  if ((desc.atlasFillBatchCount || desc.atlasStrokeBatchCount) && m_atlasTexture && m_atlasTexture->resource()) {
    transition(list, m_atlasTexture.get(), D3D12_RESOURCE_STATE_RENDER_TARGET);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(kAtlasRtv);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    const float zero[4] = {0, 0, 0, 0};
    list->ClearRenderTargetView(rtv, zero, 0, nullptr);
    const D3D12_VIEWPORT viewport{0, 0, float(desc.atlasContentWidth), float(desc.atlasContentHeight), 0, 1};
    list->RSSetViewports(1, &viewport);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const D3D12_INDEX_BUFFER_VIEW indices = indexView(m_patchIndexBuffer.get());
    list->IASetIndexBuffer(&indices);
    auto atlasPass = [&](const AtlasBatch* batches, uint64_t count, ID3D12PipelineState* pipeline, UINT indexCount,
                         UINT firstIndex) {
      if (count == 0) return;
      list->SetPipelineState(pipeline);
      for (uint64_t i = 0; i < count; ++i) {
        const AtlasBatch& b = batches[i];
        const D3D12_RECT scissor{b.scissor[0], b.scissor[1], b.scissor[2], b.scissor[3]};
        list->RSSetScissorRects(1, &scissor);
        list->SetGraphicsRoot32BitConstant(kRootDrawConstants, b.basePatch, 0);
        list->DrawIndexedInstanced(indexCount, b.patchCount, firstIndex, 0, b.basePatch);
      }
    };
    atlasPass(desc.atlasFillBatches, desc.atlasFillBatchCount, m_pipelineManager.m_featherAtlasFillPipeline.Get(),
              kFeatherFanPatchIndexCount, kFeatherFanPatchBaseIndex);
    atlasPass(desc.atlasStrokeBatches, desc.atlasStrokeBatchCount, m_pipelineManager.m_featherAtlasStrokePipeline.Get(),
              kMidpointFanStrokeIndexCount, kMidpointFanPatchBaseIndex);
    if (desc.atlasBlurCount && m_atlasBlurTexture && m_atlasBlurTexture->resource() &&
        m_pipelineManager.m_atlasBlurPipeline)
      blurAtlas(desc, state);
    transition(list, m_atlasTexture.get(), D3D12_RESOURCE_STATE_GENERIC_READ);
    list->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
  }

  // 7. The main pass: load action, plane clears and targets.
  D3D12Texture* targetTexture = target->targetTexture();
  const D3D12_VIEWPORT viewport{0, 0, float(target->width()), float(target->height()), 0, 1};
  list->RSSetViewports(1, &viewport);
  if (mode == InterlockMode::msaa)
    beginMsaaPass(desc, state);
  else
    beginPlanePass(desc, state);
  m_gpuHeapOffset += state.heapAdvance;

  // 8. The draw list.
  for (const DrawBatch* batch = desc.drawList; batch && !state.stopped; batch = batch->next)
    drawBatch(desc, *batch, state);

  // 9. Copy back (the msaa mode resolves its samples), and leave the target in
  // the common state.
  const bool copyBack = mode == InterlockMode::rasterOrdering && !fixedFunction && !target->targetIsUAV();
  if (mode == InterlockMode::msaa) {
    endMsaaPass(state);
  } else if (copyBack) {
    copyColor(state, targetTexture, state.colorTexture, desc.renderTargetUpdateBounds, state.copySlot + 1);
    transition(list, targetTexture, D3D12_RESOURCE_STATE_COMMON);
    transition(list, state.colorTexture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  } else {
    transition(list, targetTexture, D3D12_RESOURCE_STATE_COMMON);
  }
  list->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
}

// The main pass of the modes that keep per-pixel planes: the colour's load
// action, the plane clears, and the target bound for fixed-function colour or
// the atomics resolve.
void RenderContextD3D12Impl::beginPlanePass(const FlushDescriptor& desc, FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  RenderTargetD3D12* target = state.target;
  D3D12Texture* targetTexture = target->targetTexture();
  const bool fixedFunction = desc.fixedFunctionColorOutput;
  const bool atomicBarriers = desc.interlockMode == InterlockMode::atomics;
  if (fixedFunction) {
    transition(list, targetTexture, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(kTargetRtv);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    if (desc.colorLoadAction == LoadAction::clear) {
      float clear[4];
      unpackColorToRGBA32FPremul(desc.clearColor, clear);
      list->ClearRenderTargetView(rtv, clear, 0, nullptr);
    }
  } else {
    if (target->targetIsUAV()) transition(list, targetTexture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    if (!target->targetIsUAV() && copiesThroughDraw(target->targetFormat())) {
      state.copySlot = m_gpuHeapOffset + state.heapAdvance;
      state.heapAdvance += 2;
    }
    if (desc.colorLoadAction == LoadAction::clear) {
      if (m_capabilities.typedUAVLoadStore) {
        float clear[4];
        unpackColorToRGBA32FPremul(desc.clearColor, clear);
        m_resourceManager->clearUnorderedAccessViewFloat(list, state.colorTexture, m_gpuViewHeap->gpuHandle(kColorSlot),
                                                         m_cpuViewHeap->cpuHandle(kColorSlot), clear, atomicBarriers);
      } else {
        const UINT clear[4] = {premultipliedRGBA8(desc.clearColor), 0, 0, 0};
        m_resourceManager->clearUnorderedAccessViewUint(list, state.colorTexture, m_gpuViewHeap->gpuHandle(kColorSlot),
                                                        m_cpuViewHeap->cpuHandle(kColorSlot), clear, atomicBarriers);
      }
    } else if (desc.colorLoadAction == LoadAction::preserveRenderTarget && !target->targetIsUAV()) {
      copyColor(state, state.colorTexture, targetTexture, desc.renderTargetUpdateBounds, state.copySlot);
      transition(list, state.colorTexture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    }
  }
  if (desc.combinedShaderFeatures & ShaderFeatures::enableClipping) {
    const UINT zero[4] = {0, 0, 0, 0};
    m_resourceManager->clearUnorderedAccessViewUint(list, target->clipTexture(), m_gpuViewHeap->gpuHandle(kClipSlot),
                                                    m_cpuViewHeap->cpuHandle(kClipSlot), zero, atomicBarriers);
  }
  {
    const UINT coverage[4] = {desc.coverageClearValue, 0, 0, 0};
    m_resourceManager->clearUnorderedAccessViewUint(list, target->coverageTexture(),
                                                    m_gpuViewHeap->gpuHandle(kCoverageSlot),
                                                    m_cpuViewHeap->cpuHandle(kCoverageSlot), coverage, atomicBarriers);
  }
  state.rasterTarget = atomicBarriers && !fixedFunction && !target->targetIsUAV();
  if (state.rasterTarget) {
    transition(list, targetTexture, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(kTargetRtv);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  }
}

// Writes the batch's image view and sampler; false when the GPU heap is full.
bool RenderContextD3D12Impl::bindImage(const DrawBatch& batch, FlushState& state) {
  ID3D12Device* device = m_device.Get();
  ID3D12GraphicsCommandList* list = state.list;
  D3D12Texture* texture = static_cast<const TextureD3D12Impl*>(batch.imageTexture)->texture();
  if (!texture || !texture->resource()) return true;
  if (texture->pendingUpload) {
    if (state.uploadList == list) transition(list, texture, D3D12_RESOURCE_STATE_COPY_DEST);
    for (UINT i = 0; i < texture->pendingFootprints.size(); ++i) {
      D3D12_TEXTURE_COPY_LOCATION dst{texture->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
      dst.SubresourceIndex = i;
      D3D12_TEXTURE_COPY_LOCATION src{texture->pendingUpload->resource(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
      src.PlacedFootprint = texture->pendingFootprints[i];
      state.uploadList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
    texture->pendingUpload->unmap();
    texture->pendingUpload.reset();
    texture->pendingFootprints.clear();
    // On a separate upload list the copy leaves the texture in the common state.
    if (state.uploadList != list) transition(list, texture, D3D12_RESOURCE_STATE_COMMON);
    transition(list, texture, D3D12_RESOURCE_STATE_GENERIC_READ);
  }
  if (m_gpuHeapOffset >= kGpuViewHeapSize) {
    fprintf(stderr, "heap descriptor ran out of room ! heapOffset %i maxHeap %i\n", int(m_gpuHeapOffset),
            int(kGpuViewHeapSize));
    return false;
  }
  m_gpuViewHeap->writeTextureSrv(device, m_gpuHeapOffset, texture);
  state.imageView = m_gpuViewHeap->gpuHandle(m_gpuHeapOffset);
  list->SetGraphicsRootDescriptorTable(kRootImage, state.imageView);
  ++m_gpuHeapOffset;
  if (!(batch.imageSampler == m_lastSampler)) {
    if (++m_samplerHeapOffset >= kSamplerHeapSize) {
      // A full sampler heap is dropped for a fresh one, and every table rebound.
      m_samplerHeap = m_samplerHeapPool->acquire();
      if (!m_samplerHeap->heap()) return false;
      m_samplerHeapOffset = 4;
      writeFixedSamplers();
      setHeaps(list);
      bindTables(list, state);
    }
    m_samplerHeap->writeSampler(device, m_samplerHeapOffset, m_samplerDescs[samplerIndex(batch.imageSampler)]);
    list->SetGraphicsRootDescriptorTable(kRootImageSampler, m_samplerHeap->gpuHandle(m_samplerHeapOffset));
    m_lastSampler = batch.imageSampler;
  }
  return true;
}

void RenderContextD3D12Impl::drawBatch(const FlushDescriptor& desc, const DrawBatch& batch, FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  const uint8_t drawType = uint8_t(batch.drawType);
  const InterlockMode mode = desc.interlockMode;
  RenderTargetD3D12* target = state.target;

  // Per-instance data of image rectangles and meshes.
  if ((drawType == 5 || drawType == 6) && state.instanceStream != drawType) {
    const BufferKind kind = drawType == 5 ? kImageRects : kImageMeshes;
    if (D3D12VolatileBuffer* b = m_currentBuffers[kind].get()) {
      const D3D12_VERTEX_BUFFER_VIEW view =
          vertexView(b->gpuBuffer(), drawType == 5 ? sizeof(ImageRectData) : sizeof(ImageMeshData));
      list->IASetVertexBuffers(5, 1, &view);
      state.instanceStream = drawType;
    }
  }

  if (drawType == 23 || drawType > 24) return;
  DrawPipelineProps props;
  props.drawType = drawType;
  props.shaderFeatures = mode == InterlockMode::atomics ? desc.combinedShaderFeatures : batch.shaderFeatures;
  props.interlockMode = uint32_t(mode);
  props.shaderMiscFlags = batch.shaderMiscFlags & ~kMsaaStateMiscMask;
  if (target->targetFormat() == DXGI_FORMAT_R16G16B16A16_FLOAT)
    props.shaderMiscFlags |= ShaderMiscFlags::rgba16FloatTarget;
  if (drawType == 24 && state.rasterTarget) props.shaderMiscFlags |= ShaderMiscFlags::atomicResolveOffscreen;
  props.drawContents = batch.drawContents;
  props.fixedFunctionColorOutput = desc.fixedFunctionColorOutput;
  props.blendMode = batch.blendMode;
  props.wireframe = desc.wireframe;
  props.unorm16Target = target->targetFormat() == DXGI_FORMAT_R16G16B16A16_UNORM ||
                        target->targetFormat() == DXGI_FORMAT_R16G16B16A16_TYPELESS;
  props.msaaStateMiscFlags = batch.shaderMiscFlags & kMsaaStateMiscMask;
  props.sampleCount = uint8_t(target->msaaSampleCount());
  // Types 10 and 14 draw as their sub-passes, each with its own pipeline.
  const bool subpasses = mode == InterlockMode::msaa && (drawType == 10 || drawType == 14);
  const D3D12Pipeline* pipeline = subpasses ? nullptr : m_pipelineManager.getPipeline(props, &m_platformFeatures);

  if (batch.barriers & 0x3)
    uavBarriers(list, {target->coverageTexture(), state.colorTexture,
                       desc.combinedShaderFeatures & ShaderFeatures::enableClipping ? target->clipTexture() : nullptr});
  if (!pipeline && !subpasses) return;
  if (mode == InterlockMode::msaa && !state.msaaColor) return;

  // The scissor: the batch's within the update bounds, set only when it changes.
  uint16_t scissor[4];
  batchScissor(desc, batch, scissor);
  if (memcmp(scissor, state.scissor, sizeof(scissor)) != 0) {
    memcpy(state.scissor, scissor, sizeof(scissor));
    const D3D12_RECT rect{scissor[0], scissor[1], scissor[2], scissor[3]};
    list->RSSetScissorRects(1, &rect);
  }
  if (pipeline) list->SetPipelineState(pipeline->m_d3dPipelineState.Get());
  if (batch.imageTexture && !bindImage(batch, state)) {
    state.stopped = true;
    return;
  }
  if (mode == InterlockMode::msaa) {
    drawMsaaBatch(desc, batch, props, state);
    return;
  }

  switch (drawType) {
    case 0:
    case 1:
    case 2:
    case 5: {
      list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      const D3D12_INDEX_BUFFER_VIEW indices =
          indexView(drawType == 5 ? m_imageRectIndexBuffer.get() : m_patchIndexBuffer.get());
      list->IASetIndexBuffer(&indices);
      list->SetGraphicsRoot32BitConstant(kRootDrawConstants, batch.baseElement, 0);
      list->DrawIndexedInstanced(batch.patchIndexCount, batch.elementCount, batch.firstPatchIndex, 0,
                                 batch.baseElement);
      break;
    }
    case 3:
    case 4:
    case 6:
    case 22:
      list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      drawVertices(batch, state);
      break;
    case 24:
      list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
      list->DrawInstanced(4, 1, 0, 0);
      break;
    default:
      break;
  }
}

// Interior triangles and atlas blits, image meshes and clip resets: drawn alike
// in every mode. An image mesh draws only when all three of its buffers are
// this backend's.
void RenderContextD3D12Impl::drawVertices(const DrawBatch& batch, FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  if (batch.drawType == DrawType::clipReset) {
    list->SetGraphicsRoot32BitConstant(kRootDrawConstants, 0, 1);
    list->DrawInstanced(batch.elementCount, 1, batch.baseElement, 0);
    return;
  }
  if (batch.drawType != DrawType::imageMesh) {
    list->DrawInstanced(batch.elementCount, 1, batch.baseElement, 0);
    return;
  }
  auto tagged = [](const RenderBuffer* b) {
    return b && static_cast<const RenderBufferD3D12Impl*>(b)->liteTypeTag() == RenderBufferD3D12Impl::kLiteTypeTag;
  };
  if (!tagged(batch.vertexBuffer) || !tagged(batch.uvBuffer) || !tagged(batch.indexBuffer)) return;
  auto sync = [&](const RenderBuffer* b) {
    return const_cast<RenderBufferD3D12Impl*>(static_cast<const RenderBufferD3D12Impl*>(b))->sync(state.uploadList);
  };
  const D3D12_VERTEX_BUFFER_VIEW views[2] = {vertexView(sync(batch.vertexBuffer), 8),
                                             vertexView(sync(batch.uvBuffer), 8)};
  list->IASetVertexBuffers(3, 2, views);
  const D3D12_INDEX_BUFFER_VIEW indices = indexView(sync(batch.indexBuffer));
  list->IASetIndexBuffer(&indices);
  list->DrawIndexedInstanced(batch.patchIndexCount, batch.elementCount, batch.firstPatchIndex, 0, batch.baseElement);
}

// ---------------------------------------------------------------------------
// The depth-stencil (msaa) mode, as the Direct3D 11 context draws it: into the
// target itself at one sample, or into a multisampled colour resolved into
// the target at the end; the depth-stencil plane at the same count. A batch
// with an advanced blend reads the colour under it from a single-sampled copy
// through the colour plane's view (a multisampled texture has no
// unordered-access view), and its output blends source-over onto the samples.

void RenderContextD3D12Impl::beginMsaaPass(const FlushDescriptor& desc, FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  RenderTargetD3D12* target = state.target;
  target->setMsaaSampleCount(desc.msaaSampleCount);
  const bool multisampled = target->msaaSampleCount() > 1;
  D3D12Texture* color = multisampled ? target->msaaColorTexture() : target->targetTexture();
  D3D12Texture* depth = target->depthStencilTexture();
  if (!color || !color->resource() || !depth || !depth->resource() || !m_dsvHeap || !m_dsvHeap->heap()) return;
  state.msaaColor = color;
  if (multisampled) m_rtvHeap->writeRtv(m_device.Get(), kOffscreenRtv, color);
  m_dsvHeap->writeDsv(m_device.Get(), 0, depth);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(multisampled ? kOffscreenRtv : kTargetRtv);
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = m_dsvHeap->cpuHandle(0);
  transition(list, color, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (desc.colorLoadAction == LoadAction::clear) {
    float clear[4];
    unpackColorToRGBA32FPremul(desc.clearColor, clear);
    list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  } else if (desc.colorLoadAction == LoadAction::preserveRenderTarget && multisampled) {
    loadMsaaColor(state);
  }
  transition(list, depth, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, desc.depthClearValue,
                              desc.stencilClearValue, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
}

// The preserved target into every sample.
void RenderContextD3D12Impl::loadMsaaColor(FlushState& state) {
  RenderTargetD3D12* target = state.target;
  const int32_t all[4] = {0, 0, int32_t(target->width()), int32_t(target->height())};
  drawCopy(state, state.msaaColor, target->targetTexture(), all, m_gpuHeapOffset + state.heapAdvance++);
}

// The colour between the target and its offscreen plane over `bounds`; a copy
// through a draw reads its source through the kept GPU heap slot `slot`.
void RenderContextD3D12Impl::copyColor(FlushState& state, D3D12Texture* dst, D3D12Texture* src, const int32_t bounds[4],
                                       uint32_t slot) {
  if (copiesThroughDraw(state.target->targetFormat())) {
    drawCopy(state, dst, src, bounds, slot);
    // The offscreen plane is also the shaders' unordered-access view.
    state.list->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
    return;
  }
  transition(state.list, src, D3D12_RESOURCE_STATE_COPY_SOURCE);
  transition(state.list, dst, D3D12_RESOURCE_STATE_COPY_DEST);
  copyRegion(state.list, dst, src, bounds);
}

// `bounds` of `src` into every sample of `dst` through one triangle over the
// viewport, on the blur's root signature (the source view at t0, written into
// the kept slot `slot`, which the GPU reads when it runs the list): the copies
// a copy command refuses, into a multisampled colour or across format
// families. The renderer's root signature is bound again after; `dst` stays
// bound as the render target.
void RenderContextD3D12Impl::drawCopy(FlushState& state, D3D12Texture* dst, D3D12Texture* src, const int32_t bounds[4],
                                      uint32_t slot) {
  ID3D12GraphicsCommandList* list = state.list;
  if (bounds[2] <= bounds[0] || bounds[3] <= bounds[1] || !dst->resource() || !src->resource()) return;
  ID3D12PipelineState* pipeline =
      m_pipelineManager.msaaLoadPipeline(renderTargetViewFormat(dst->desc().Format), dst->desc().SampleDesc.Count);
  if (!pipeline) return;
  transition(list, src, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  transition(list, dst, D3D12_RESOURCE_STATE_RENDER_TARGET);
  m_gpuViewHeap->writeTextureSrv(m_device.Get(), slot, src);
  m_rtvHeap->writeRtv(m_device.Get(), kOffscreenRtv, dst);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->cpuHandle(kOffscreenRtv);
  list->SetGraphicsRootSignature(m_pipelineManager.m_atlasBlurRootSignature.Get());
  list->SetPipelineState(pipeline);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  const D3D12_RECT rect{bounds[0], bounds[1], bounds[2], bounds[3]};
  list->RSSetScissorRects(1, &rect);
  list->SetGraphicsRootDescriptorTable(kAtlasBlurRootSource, m_gpuViewHeap->gpuHandle(slot));
  list->DrawInstanced(3, 1, 0, 0);
  list->SetGraphicsRootSignature(m_pipelineManager.m_rootSignature.Get());
  if (state.flushUniforms) list->SetGraphicsRootConstantBufferView(kRootFlushUniforms, state.flushUniforms);
  bindTables(list, state);
}

// The colour drawn so far into the destination copy that the colour plane's
// view (u0) shows the shaders.
void RenderContextD3D12Impl::copyMsaaDestination(FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  D3D12Texture* color = state.msaaColor;
  D3D12Texture* copy = state.colorTexture;
  if (!copy || !copy->resource()) return;
  if (state.target->msaaSampleCount() > 1) {
    transition(list, color, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
    transition(list, copy, D3D12_RESOURCE_STATE_RESOLVE_DEST);
    list->ResolveSubresource(copy->resource(), 0, color->resource(), 0, renderTargetViewFormat(color->desc().Format));
  } else {
    transition(list, color, D3D12_RESOURCE_STATE_COPY_SOURCE);
    transition(list, copy, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyResource(copy->resource(), color->resource());
  }
  transition(list, copy, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  transition(list, color, D3D12_RESOURCE_STATE_RENDER_TARGET);
}

void RenderContextD3D12Impl::endMsaaPass(FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  D3D12Texture* targetTexture = state.target->targetTexture();
  if (state.msaaColor && state.msaaColor != targetTexture) {
    transition(list, state.msaaColor, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
    transition(list, targetTexture, D3D12_RESOURCE_STATE_RESOLVE_DEST);
    list->ResolveSubresource(targetTexture->resource(), 0, state.msaaColor->resource(), 0,
                             renderTargetViewFormat(state.msaaColor->desc().Format));
    transition(list, state.msaaColor, D3D12_RESOURCE_STATE_RENDER_TARGET);
  }
  transition(list, targetTexture, D3D12_RESOURCE_STATE_COMMON);
}

void RenderContextD3D12Impl::drawMsaaBatch(const FlushDescriptor& desc, const DrawBatch& batch, DrawPipelineProps props,
                                           FlushState& state) {
  ID3D12GraphicsCommandList* list = state.list;
  const uint8_t drawType = uint8_t(batch.drawType);
  if ((batch.shaderFeatures & ShaderFeatures::enableAdvancedBlend) &&
      !(batch.shaderMiscFlags & ShaderMiscFlags::fixedFunctionColorOutput))
    copyMsaaDestination(state);
  const D3D12_INDEX_BUFFER_VIEW patchIndices = indexView(m_patchIndexBuffer.get());
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  forEachMsaaPass(batch, desc.fixedFunctionColorOutput, [&](const MsaaPass& pass) {
    if (pass.type != batch.drawType) {
      // A sub-pass of type 10 or 14, with a pipeline of its own.
      props.drawType = uint8_t(pass.type);
      const D3D12Pipeline* pipeline = m_pipelineManager.getPipeline(props, &m_platformFeatures);
      if (!pipeline) return;
      list->SetPipelineState(pipeline->m_d3dPipelineState.Get());
    }
    list->OMSetStencilRef(pass.state.stencilReference);
    if (drawType < 7 || drawType > 21) {
      drawVertices(batch, state);
      return;
    }
    list->IASetIndexBuffer(&patchIndices);
    forEachMsaaPatchChunk(batch, pass.baseBits, [&](uint32_t baseWord, uint32_t indexCount) {
      list->SetGraphicsRoot32BitConstant(kRootDrawConstants, baseWord, 1);
      list->DrawIndexedInstanced(indexCount, 1, batch.firstPatchIndex, 0, 0);
    });
  });
}

}  // namespace rive::gpu
