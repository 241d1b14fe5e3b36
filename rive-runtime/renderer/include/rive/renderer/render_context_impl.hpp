// rive::gpu::RenderContextImpl: the one interface between the render context
// and a GPU backend. The backend owns the device objects (buffers, textures,
// render targets, canvas backings, the ore context); the render context tells
// it the sizes of the per-flush resources, maps and fills its buffers and
// asks it to draw each logical flush from a FlushDescriptor.
//
// Calling order within a frame: preFrame at beginFrame; prepareLogicalFlush
// once per logical flush; the changed resizes (uniforms .. image meshes, then
// the textures and backings); prepareToFlush; the maps of every buffer with a
// non-zero count; their unmaps; flush once per logical flush; postFlush.
// secondsNow may be called at any time. The declaration order below is the
// slot order.
#pragma once
#include "rive/renderer/gpu.hpp"
#include "rive/renderer/ore/ore_context.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/span.hpp"
#include <memory>

namespace rive::gpu {

class RenderCanvas;

class RenderContextImpl {
 public:
  virtual ~RenderContextImpl() = default;  // slot 0

  const PlatformFeatures& platformFeatures() const { return m_platformFeatures; }

  // 1-6: objects the factory and canvases ask for.
  virtual rcp<RenderBuffer> makeRenderBuffer(RenderBufferType, RenderBufferFlags, size_t sizeInBytes) = 0;
  virtual rcp<Texture> platformDecodeImage(Span<const uint8_t> encoded);
  virtual rcp<Texture> makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount,
                                        ImageTextureLayout layout, const uint8_t* pixels, bool flagA, bool flagB,
                                        bool flagC, bool buildMipChain) = 0;
  virtual void backRenderCanvas(RenderCanvas* canvas);
  // formatKind: 0 RGBA8 unorm, 1 RGBA16 unorm, 2 RGBA16 float.
  virtual bool supportsCanvasFormat(uint8_t formatKind, uint32_t width, uint32_t height);
  virtual std::unique_ptr<ore::Context> makeOreContext() = 0;

  // 7-16: per-flush buffer sizes in bytes (0 frees).
  virtual void resizeFlushUniformBuffer(size_t sizeInBytes) = 0;
  virtual void resizePathBuffer(size_t sizeInBytes, StorageBufferStructure) = 0;
  virtual void resizePaintBuffer(size_t sizeInBytes, StorageBufferStructure) = 0;
  virtual void resizePaintAuxBuffer(size_t sizeInBytes, StorageBufferStructure) = 0;
  virtual void resizeContourBuffer(size_t sizeInBytes, StorageBufferStructure) = 0;
  virtual void resizeGradSpanBuffer(size_t sizeInBytes) = 0;
  virtual void resizeTessVertexSpanBuffer(size_t sizeInBytes) = 0;
  virtual void resizeTriangleVertexBuffer(size_t sizeInBytes) = 0;
  virtual void resizeImageRectBuffer(size_t sizeInBytes) = 0;
  virtual void resizeImageMeshBuffer(size_t sizeInBytes) = 0;

  // 17-19: frame and flush preparation.
  virtual void preFrame(RenderContext* context);
  // Asked for every logical flush; true makes the flush end with a resolve
  // batch (and is stored as FlushDescriptor::backendPrepared).
  virtual bool prepareLogicalFlush(InterlockMode, RenderTarget*, const int32_t updateBounds[4],
                                   const int32_t frameValues[2], uint16_t combinedDrawContents,
                                   int32_t msaaSampleCount);
  virtual void prepareToFlush(uint64_t currentFrameNumber, uint64_t safeFrameNumber);

  // 20-29: a writable pointer to at least `mapSizeInBytes`, valid until the
  // matching unmap; null when mapping failed.
  virtual void* mapFlushUniformBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapPathBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapPaintBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapPaintAuxBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapContourBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapGradSpanBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapTessVertexSpanBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapTriangleVertexBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapImageRectBuffer(size_t mapSizeInBytes) = 0;
  virtual void* mapImageMeshBuffer(size_t mapSizeInBytes) = 0;

  // 30-39: the size given is the mapped size, not the bytes written.
  virtual void unmapFlushUniformBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapPathBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapPaintBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapPaintAuxBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapContourBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapGradSpanBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapTessVertexSpanBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapTriangleVertexBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapImageRectBuffer(size_t mapSizeInBytes) = 0;
  virtual void unmapImageMeshBuffer(size_t mapSizeInBytes) = 0;

  // 40-45: textures and backings.
  virtual void resizeGradientTexture(uint32_t width, uint32_t height) = 0;
  virtual void resizeTessellationTexture(uint32_t width, uint32_t height) = 0;
  virtual void resizeAtlasTexture(uint32_t width, uint32_t height);
  virtual void resizePlaneBacking(uint32_t width, uint32_t height, uint32_t planeCount);
  virtual void resizeAtomicCoverageBacking(uint32_t width, uint32_t height);
  virtual void resizeCoverageBuffer(size_t sizeInBytes);

  // 46-47: draws one logical flush; the frame's end.
  virtual void flush(const FlushDescriptor&) = 0;
  virtual void postFlush(const RenderContext::FlushResources&);

  // 48: not called by the render context.
  virtual void hook();

  // 49-50: the command list of a canvas frame (the deferred replay's).
  virtual void* acquireCommandList(RenderTarget*);
  virtual void submitCommandList(void* commandList);

  // 51: a monotonic clock in seconds.
  virtual double secondsNow() const = 0;

 protected:
  PlatformFeatures m_platformFeatures;
};

}  // namespace rive::gpu
