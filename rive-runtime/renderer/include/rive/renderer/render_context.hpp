// rive::gpu::RenderContext: the front end of the path renderer. A
// RiveRenderer turns drawing calls into draws and pushes them here; the
// context collects a frame's draws into logical flushes, sizes, maps and
// fills the backend's per-flush resources and hands each logical flush to the
// backend (RenderContextImpl). It is also the Factory of GPU-backed paths,
// paints, gradients, buffers and images, and makes render canvases.
//
// A frame: beginFrame, drawing through a RiveRenderer, flush.
#pragma once
#include "rive/factory.hpp"
#include "rive/renderer/gpu.hpp"
#include "rive/renderer/triangulation_budget.hpp"
#include "rive/renderer/trivial_arena.hpp"
#include <cstdint>
#include <memory>
#include <vector>

namespace rive::ore {
class Context;
}
namespace rive {
struct RiveRendererStorage;
}

namespace rive::gpu {

class RenderContextImpl;
class RenderCanvas;
class LogicalFlush;
class Draw;
class IntersectionBoard;

// Draws live in the frame's arena: deleting one runs its destructor only.
struct DrawDeleter {
  void operator()(Draw* draw) const;
};
using DrawUniquePtr = std::unique_ptr<Draw, DrawDeleter>;

// A pixel rectangle: left, top, right, bottom (right and bottom exclusive).
struct IAABB {
  int32_t left, top, right, bottom;
  bool empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const IAABB&, const IAABB&) = default;
};

// A decoded image: width x height pixels of 3 (RGB) or 4 (RGBA) bytes.
struct DecodedBitmap {
  uint32_t width = 0, height = 0;
  uint32_t bytesPerPixel = 4;
  std::vector<uint8_t> pixels;
};
// The system's image decoder, which the engine installs; false: undecodable.
using ImageDecoder = bool (*)(Span<const uint8_t> encoded, DecodedBitmap* out);

// The mip levels of a full chain: 0 for an empty image, else floor(log2(width | height)) + 1.
uint32_t mipLevelCountFor(uint32_t width, uint32_t height);

class RenderContext : public Factory {
 public:
  struct FrameDescriptor {
    uint32_t renderTargetWidth = 0;
    uint32_t renderTargetHeight = 0;
    LoadAction loadAction = LoadAction::clear;
    ColorInt clearColor = 0;
    // 0 lets the context choose the mode; any other value forces msaa.
    int32_t msaaSampleCount = 0;
    bool disableRasterOrdering = false;
    int32_t frameMode = 1;
    float triangulationMinArea = 262144.0f;
    uint64_t triangulationMaxPathSize = 256;
    // Triangulation work per frame, in milliseconds of the triangulator's
    // measured rate (counted in work, never timed); zero or negative
    // triangulates nothing, infinite everything eligible.
    float triangulationBudgetMs = 2.0f;
    int32_t frameValues[2] = {0, 0};
    bool wireframe = false;
    bool clockwiseFillOverride = false;
    bool pathFlag = false;  // kept only when msaaSampleCount is exactly 1
  };

  struct FlushResources {
    RenderTarget* renderTarget = nullptr;
    void* externalCommandList = nullptr;  // Direct3D 12 only
    uint64_t currentFrameNumber = 0;
    uint64_t safeFrameNumber = 0;
  };

  explicit RenderContext(std::unique_ptr<RenderContextImpl> impl);
  ~RenderContext() override;
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  RenderContextImpl* impl() const { return m_impl.get(); }
  template <typename T>
  T* static_impl_cast() const {
    return static_cast<T*>(m_impl.get());
  }
  const PlatformFeatures& platformFeatures() const;
  uint64_t maxPathID() const { return m_maxPathID; }

  void beginFrame(const FrameDescriptor& frame);
  // One drawing call's draws; false (nothing changed) when they do not fit
  // in the current logical flush, which the caller then closes.
  bool pushDraws(DrawUniquePtr draws[], size_t drawCount);
  void logicalFlush();
  bool isOutsideCurrentFrame(const IAABB& pixelBounds) const;
  void flush(const FlushResources& resources);

  const FrameDescriptor& frameDescriptor() const { return m_frameDescriptor; }
  InterlockMode frameInterlockMode() const { return m_frameInterlockMode; }
  uint32_t frameShaderFeaturesMask() const { return m_frameShaderFeaturesMask; }
  bool frameFlag() const { return m_frameFlag; }
  // RiveRenderer::clipPath can clip in this frame.
  bool frameSupportsClipping() const;
  // RiveRenderer::drawPath and drawImage may use clip rectangles in the shader.
  bool frameSupportsClipRects() const;
  // The renderer's clip bookkeeping; 0 at every logical flush.
  uint32_t& rendererClipWord() { return m_rendererClipWord; }

  // Factory.
  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType, RenderBufferFlags, size_t sizeInBytes) override;
  rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                       const float stops[], size_t count) override;
  rcp<RenderShader> makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[], const float stops[],
                                       size_t count) override;
  rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) override;
  rcp<RenderPath> makeRenderPath(const RawPath& path, FillRule fillRule) override;
  rcp<RenderPath> makeEmptyRenderPath() override;
  rcp<RenderPaint> makeRenderPaint() override;
  rcp<RenderImage> decodeImage(Span<const uint8_t> encoded) override;
  static void setImageDecoder(ImageDecoder decoder);
  static ImageDecoder installedImageDecoder();
  // The backend's ore context, made on first request; null when it has none.
  ore::Context* oreContext() override;
  RenderContext* renderContext() override { return this; }
  // True in a raster-ordered frame (or msaa with PlatformFeatures::msaaFrameFlag).
  bool currentFrameFlag(uint32_t, uint32_t, uint32_t) override;

  // Render canvases: a backed canvas of the asked format kind when the
  // backend supports it at that size (else kind 0), or null when backing failed.
  rcp<RenderCanvas> makeRenderCanvas(uint32_t width, uint32_t height, uint8_t formatKind = 0);
  // An unbacked canvas; the backend backs it before a frame draws into it.
  rcp<RenderCanvas> makeDeferredRenderCanvas(uint32_t width, uint32_t height, uint8_t formatKind);

  // The frame's arenas: 0 draws and batches, 1 triangulation vertices, 2
  // path geometry, 3-5 the logical flushes' per-frame lists.
  TrivialArena& perFrameArena(int index) { return *m_arenas[index]; }

  // Clip records of the current logical flush. allocateClipID returns the
  // new id, or 0 (nothing appended) when the flush holds maxPathID clips.
  struct ClipRecord {
    uint32_t outerClipID = 0;
    float bounds[4] = {0, 0, 0, 0};  // left, top, right, bottom
    uint16_t scissor[4] = {0, 0, 0, 0};
    uint16_t contentBounds[4] = {0xFFFF, 0xFFFF, 0, 0};
  };
  uint32_t allocateClipID(uint32_t outerClipID, const float bounds[4], const uint16_t scissor[4]);
  const ClipRecord* clipRecord(uint32_t clipID) const;

  // When interior triangulation of large paths is worth it; the path
  // draws ask and report here.
  TriangulationBudget& triangulationBudget() { return m_triangulationBudget; }

  // What the backend's per-flush resources are sized for now.
  const GpuAllocationCounts& currentAllocation() const { return m_currentAllocation; }
  uint32_t coverageBufferPrefix() const { return m_coverageBufferPrefix; }

  // Writes tessellation spans and contours for one path draw (see TessVertexSpan).
  class TessellationWriter {
   public:
    enum class Direction { forward, backward, mirrored };
    TessellationWriter(LogicalFlush*, uint32_t pathID, Direction, uint32_t forwardPosition, uint32_t backwardPosition);
    // A span of one cubic; returns the first column written.
    int32_t pushSpan(const Vec2D pts[4], Vec2D joinTangent, uint32_t segmentCounts, uint32_t contourIDWithFlags);
    // A polyline of up to five points (indices past `count` repeat the last):
    // 16 parametric, 1 polar and 1 join segment, flag kContourFlagPointList.
    int32_t pushPointList(const Vec2D* points, uint32_t count, uint32_t contourIDWithFlags);
    // A contour record; `paddingVertexCount` extra vertices join its first span.
    uint32_t pushContour(Vec2D midpoint, uint32_t paddingVertexCount);
    // A span without a curve over vertices [firstVertex, firstVertex + count).
    void pushPadding(uint32_t firstVertex, uint32_t count);
    uint32_t forwardPosition() const { return m_forward; }
    uint32_t backwardPosition() const { return m_backward; }

   private:
    void writeRows(const TessVertexSpan& curve, int64_t first, int64_t count, bool backward);

    LogicalFlush* m_flush;
    uint32_t m_pathID;
    Direction m_direction;
    uint32_t m_forward, m_backward;
    uint32_t m_pendingVertices = 0;
  };

  // The stacks RiveRenderers keep, lent and taken back so that steady frames
  // reuse them.
  std::unique_ptr<RiveRendererStorage> takeRendererStorage();
  void returnRendererStorage(std::unique_ptr<RiveRendererStorage> storage);

  // For tests: how often a record writer was asked past its mapped end
  // (a fault in the counts; nothing is written then).
  uint64_t writerOverflowCount() const { return m_writerOverflows; }

  // A buffer writer over mapped memory.
  struct BufferWriter {
    uint8_t* begin = nullptr;
    uint8_t* pos = nullptr;
    uint8_t* end = nullptr;
    explicit operator bool() const { return begin != nullptr; }
    size_t index(size_t elementSize) const { return static_cast<size_t>(pos - begin) / elementSize; }
  };

 private:
  friend class LogicalFlush;
  friend class TessellationWriter;

  template <typename T>
  T* push(int writer);
  void resetFrameDescriptor();

  std::unique_ptr<RenderContextImpl> m_impl;
  uint64_t m_maxPathID;
  std::unique_ptr<ore::Context> m_oreContext;
  GpuAllocationCounts m_currentAllocation;
  GpuAllocationCounts m_recentMaxima;
  double m_lastTrimTime = 0;
  TriangulationBudget m_triangulationBudget;
  FrameDescriptor m_frameDescriptor;
  InterlockMode m_frameInterlockMode = InterlockMode::rasterOrdering;
  bool m_frameFlag = true;
  uint32_t m_frameShaderFeaturesMask = ShaderFeatures::all;
  uint32_t m_rendererClipWord = 0;
  uint32_t m_coverageBufferPrefix = 0;
  struct SortKey {
    int64_t key;
    int32_t drawIndex;  // negated for a prepass entry
  };
  std::vector<SortKey> m_sortKeys;
  std::unique_ptr<IntersectionBoard> m_intersectionBoard;
  BufferWriter m_writers[10];
  std::unique_ptr<TrivialArena> m_arenas[6];
  std::vector<std::unique_ptr<LogicalFlush>> m_logicalFlushes;
  std::vector<std::unique_ptr<LogicalFlush>> m_spareLogicalFlushes;
  std::vector<std::unique_ptr<RiveRendererStorage>> m_rendererStorage;
  uint64_t m_writerOverflows = 0;
  FlushResources m_flushResources;
};

}  // namespace rive::gpu
