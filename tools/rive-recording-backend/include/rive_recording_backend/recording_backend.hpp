// RecordingBackend: a RenderContextImpl that draws nothing and keeps what
// the render context gave it: the calls in order, each flush's descriptor
// with a copy of its batch list and of the buffers as they were unmapped.
// Its clock is set by the test.
#pragma once
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/ore/ore_context.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace rivetest {

class RecordingTexture : public rive::gpu::Texture {
 public:
  RecordingTexture(uint32_t width, uint32_t height, uint32_t mipLevels)
      : Texture(width, height), mipLevels(mipLevels) {}
  uint32_t mipLevels;
};

class RecordingRenderTarget : public rive::gpu::RenderTarget {
 public:
  using RenderTarget::RenderTarget;
};

class RecordingRenderBuffer : public rive::RenderBuffer {
 public:
  RecordingRenderBuffer(rive::RenderBufferType type, rive::RenderBufferFlags flags, size_t size)
      : RenderBuffer(type, flags, size), bytes(size) {}
  void* map() override { return bytes.data(); }
  void unmap() override {}
  std::vector<uint8_t> bytes;
};

// Indices of the ten per-flush buffers (GpuAllocationCounts 0 to 9).
enum BufferIndex : int {
  kUniformBuffer,
  kPathBuffer,
  kPaintBuffer,
  kPaintAuxBuffer,
  kContourBuffer,
  kGradSpanBuffer,
  kTessSpanBuffer,
  kTriangleBuffer,
  kImageRectBuffer,
  kImageMeshBuffer,
  kBufferCount
};

class RecordingBackend : public rive::gpu::RenderContextImpl {
 public:
  struct Call {
    std::string name;
    std::vector<uint64_t> args;
  };
  struct RecordedFlush {
    rive::gpu::FlushDescriptor desc;
    std::vector<rive::gpu::DrawBatch> batches;  // the draw list in order (links cleared)
    std::vector<rive::gpu::AtlasBatch> atlasFills, atlasStrokes;
    std::array<std::vector<uint8_t>, kBufferCount> buffers;  // as unmapped in this frame
    uint64_t frame;
  };

  explicit RecordingBackend(const rive::gpu::PlatformFeatures& features = {});
  rive::gpu::PlatformFeatures& features() { return m_platformFeatures; }

  // What the test reads.
  std::vector<Call> calls;
  std::vector<RecordedFlush> flushes;
  uint64_t frameCount = 0;  // postFlush calls
  std::array<size_t, kBufferCount> bufferSizes{};
  uint32_t gradTextureHeight = 0, tessTextureHeight = 0, atlasWidth = 0, atlasHeight = 0;
  std::vector<uint8_t> lastImagePixels;  // the RGBA8 pixels of the last image texture made
  // The calls named `name`, in order.
  std::vector<Call> callsNamed(const std::string& name) const;
  // Records of type T from buffer `index` of flush `flush`, starting at `first`.
  template <typename T>
  const T* records(size_t flush, int index, size_t first = 0) const {
    return reinterpret_cast<const T*>(flushes[flush].buffers[index].data()) + first;
  }
  template <typename T>
  size_t recordCount(size_t flush, int index) const {
    return flushes[flush].buffers[index].size() / sizeof(T);
  }

  // What the test controls.
  mutable double clock = 0;
  double clockStep = 0;     // seconds the clock moves at each reading
  int failMapOf = -1;       // this buffer's next map returns null
  bool keepRecords = true;  // false: keep nothing (no allocation per frame)
  bool keepBuffers = true;  // false: keep the descriptors and batches but no buffer bytes
  bool canvasFormatKind1 = true, canvasFormatKind2 = false;
  bool prepareAnswer = false;  // every logical flush's preparation answer

  rive::rcp<rive::RenderBuffer> makeRenderBuffer(rive::RenderBufferType, rive::RenderBufferFlags, size_t) override;
  rive::rcp<rive::gpu::Texture> makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount,
                                                 rive::gpu::ImageTextureLayout, const uint8_t*, bool, bool, bool,
                                                 bool) override;
  void backRenderCanvas(rive::gpu::RenderCanvas* canvas) override;
  bool supportsCanvasFormat(uint8_t formatKind, uint32_t width, uint32_t height) override;
  std::unique_ptr<rive::ore::Context> makeOreContext() override {
    note("makeOreContext", {});
    return nullptr;
  }

  void resizeFlushUniformBuffer(size_t s) override { resize(kUniformBuffer, s, "resizeFlushUniformBuffer"); }
  void resizePathBuffer(size_t s, rive::gpu::StorageBufferStructure) override {
    resize(kPathBuffer, s, "resizePathBuffer");
  }
  void resizePaintBuffer(size_t s, rive::gpu::StorageBufferStructure) override {
    resize(kPaintBuffer, s, "resizePaintBuffer");
  }
  void resizePaintAuxBuffer(size_t s, rive::gpu::StorageBufferStructure) override {
    resize(kPaintAuxBuffer, s, "resizePaintAuxBuffer");
  }
  void resizeContourBuffer(size_t s, rive::gpu::StorageBufferStructure) override {
    resize(kContourBuffer, s, "resizeContourBuffer");
  }
  void resizeGradSpanBuffer(size_t s) override { resize(kGradSpanBuffer, s, "resizeGradSpanBuffer"); }
  void resizeTessVertexSpanBuffer(size_t s) override { resize(kTessSpanBuffer, s, "resizeTessVertexSpanBuffer"); }
  void resizeTriangleVertexBuffer(size_t s) override { resize(kTriangleBuffer, s, "resizeTriangleVertexBuffer"); }
  void resizeImageRectBuffer(size_t s) override { resize(kImageRectBuffer, s, "resizeImageRectBuffer"); }
  void resizeImageMeshBuffer(size_t s) override { resize(kImageMeshBuffer, s, "resizeImageMeshBuffer"); }

  void* mapFlushUniformBuffer(size_t s) override { return map(kUniformBuffer, s); }
  void* mapPathBuffer(size_t s) override { return map(kPathBuffer, s); }
  void* mapPaintBuffer(size_t s) override { return map(kPaintBuffer, s); }
  void* mapPaintAuxBuffer(size_t s) override { return map(kPaintAuxBuffer, s); }
  void* mapContourBuffer(size_t s) override { return map(kContourBuffer, s); }
  void* mapGradSpanBuffer(size_t s) override { return map(kGradSpanBuffer, s); }
  void* mapTessVertexSpanBuffer(size_t s) override { return map(kTessSpanBuffer, s); }
  void* mapTriangleVertexBuffer(size_t s) override { return map(kTriangleBuffer, s); }
  void* mapImageRectBuffer(size_t s) override { return map(kImageRectBuffer, s); }
  void* mapImageMeshBuffer(size_t s) override { return map(kImageMeshBuffer, s); }

  void unmapFlushUniformBuffer(size_t s) override { unmap(kUniformBuffer, s); }
  void unmapPathBuffer(size_t s) override { unmap(kPathBuffer, s); }
  void unmapPaintBuffer(size_t s) override { unmap(kPaintBuffer, s); }
  void unmapPaintAuxBuffer(size_t s) override { unmap(kPaintAuxBuffer, s); }
  void unmapContourBuffer(size_t s) override { unmap(kContourBuffer, s); }
  void unmapGradSpanBuffer(size_t s) override { unmap(kGradSpanBuffer, s); }
  void unmapTessVertexSpanBuffer(size_t s) override { unmap(kTessSpanBuffer, s); }
  void unmapTriangleVertexBuffer(size_t s) override { unmap(kTriangleBuffer, s); }
  void unmapImageRectBuffer(size_t s) override { unmap(kImageRectBuffer, s); }
  void unmapImageMeshBuffer(size_t s) override { unmap(kImageMeshBuffer, s); }

  void resizeGradientTexture(uint32_t width, uint32_t height) override;
  void resizeTessellationTexture(uint32_t width, uint32_t height) override;
  void resizeAtlasTexture(uint32_t width, uint32_t height) override;
  void resizePlaneBacking(uint32_t width, uint32_t height, uint32_t planes) override;
  void resizeAtomicCoverageBacking(uint32_t width, uint32_t height) override;
  void resizeCoverageBuffer(size_t size) override;
  bool prepareLogicalFlush(rive::gpu::InterlockMode, rive::gpu::RenderTarget*, const int32_t[4], const int32_t[2],
                           uint16_t, int32_t) override {
    return prepareAnswer;
  }
  void prepareToFlush(uint64_t current, uint64_t safe) override;
  void flush(const rive::gpu::FlushDescriptor& desc) override;
  void postFlush(const rive::gpu::RenderContext::FlushResources&) override;
  double secondsNow() const override {
    const double now = clock;
    clock += clockStep;
    return now;
  }

 private:
  void note(const char* name, std::initializer_list<uint64_t> args);
  void resize(int index, size_t size, const char* name);
  void* map(int index, size_t size);
  void unmap(int index, size_t size);

  std::array<std::vector<uint8_t>, kBufferCount> m_storage;
  std::array<std::vector<uint8_t>, kBufferCount> m_unmapped;  // this frame's unmapped contents
};

// The features of a Direct3D 11 device: raster ordering and atomics, large
// textures and batches split by scissor.
inline rive::gpu::PlatformFeatures d3d11Features() {
  rive::gpu::PlatformFeatures f;
  f.supportsRasterOrdering = true;
  f.supportsAtomics = true;
  f.maxTextureSize = 16384;
  f.scissorAwareBatching = true;
  return f;
}

// A render context over a recording backend, with the backend kept at hand.
struct RecordingContext {
  explicit RecordingContext(const rive::gpu::PlatformFeatures& features = {});
  RecordingBackend* backend;
  std::unique_ptr<rive::gpu::RenderContext> context;
  rive::rcp<RecordingRenderTarget> target;
  // beginFrame with the target's size and the given frame fields.
  void begin(uint32_t width, uint32_t height, rive::gpu::RenderContext::FrameDescriptor frame = {});
  void flush();
};

}  // namespace rivetest
