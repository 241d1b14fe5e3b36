// LogicalFlush: one backend flush's share of a frame. It collects draws,
// allocates their shared resources (gradient texels and rows, coverage),
// lays out its records among the frame's, and, between map and unmap,
// writes gradient spans, reserved records and every draw's records in draw
// order while it builds the batch list and the FlushDescriptor.
#pragma once
#include "rive/renderer/draw.hpp"
#include "rive/renderer/gradient.hpp"
#include "flat_map.hpp"
#include "rive/renderer/intersection_board.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/skyline_packer.hpp"
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rive::gpu {

// What the layouts of a frame's logical flushes add up to (for sizing).
struct FrameLayoutTotals {
  uint64_t flushCount = 0;
  uint64_t paths = 0, pathPadding = 0, paintPadding = 0, paintAuxPadding = 0;
  uint64_t contours = 0, contourPadding = 0;
  uint64_t gradSpans = 0, gradSpanPadding = 0;
  uint64_t tessSpans = 0;
  uint64_t triangleVertices = 0;
  bool anyTriangleVertices = false;
  uint64_t imageRects = 0, imageMeshes = 0;
  uint64_t maxGradRows = 0, maxTessRows = 0, maxAtlasWidth = 0, maxAtlasHeight = 0;
  uint64_t maxPlaneCount = 0, maxCoverageLength = 0;
};

class LogicalFlush {
 public:
  explicit LogicalFlush(RenderContext* context);

  void rewind();
  void shrinkContainers();

  // Collecting (RenderContext::pushDraws).
  bool pushDraws(DrawUniquePtr draws[], size_t count);
  bool allocateGradient(const Gradient* gradient, GradTextureLocation* location);
  int64_t allocateCoverage(uint32_t length);
  // A padded region of the feather atlas for a path draw: the draw's
  // width x height sits centred in it at (*x, *y); `padded` gets the whole
  // region (left, top, right, bottom). False when the atlas is full.
  bool allocateAtlas(PathDraw* draw, uint32_t width, uint32_t height, uint32_t padding, uint32_t* x, uint32_t* y,
                     uint16_t padded[4]);
  uint32_t allocateClipID(uint32_t outerClipID, const float bounds[4], const uint16_t scissor[4]);
  RenderContext::ClipRecord* clipRecord(uint32_t clipID);
  bool empty() const { return m_draws.empty(); }
  const ResourceCounters& resourceCounts() const { return m_resourceCounts; }

  // Layout, then writing (RenderContext::flush).
  void layoutResources(const RenderContext::FlushResources&, size_t flushIndex, FrameLayoutTotals* totals);
  void writeResources();
  const FlushDescriptor& descriptor() const { return m_desc; }

  // The push operations the draws call while the flush writes.
  RenderContext* context() const { return m_ctx; }
  InterlockMode interlockMode() const { return m_ctx->frameInterlockMode(); }
  const PlatformFeatures& platformFeatures() const { return m_ctx->platformFeatures(); }
  // The path, paint and paint-aux records of a draw; returns its new path id.
  uint32_t pushPathRecords(const Draw* draw, const PathPaint& paint, FillRule fillRule,
                           const GradTextureLocation& location);
  DrawBatch& pushPathDraw(const PathDraw* draw, DrawType type, uint32_t miscFlags, uint32_t elementCount,
                          uint32_t baseElement);
  uint32_t allocateMidpointFanVertices(uint32_t count);
  uint32_t allocateOuterCurveVertices(uint32_t count);
  // The draw's interior triangles, given the path id it was pushed with.
  // With null `vertices`, the batch draws the `count` vertices already
  // written from `firstWritten`.
  DrawBatch& pushInteriorTriangulation(const PathDraw* draw, const TriangleVertex* vertices, uint32_t count,
                                       uint32_t pathID, uint32_t firstWritten = 0, uint32_t miscFlags = 0);
  // The index the next triangle vertex written gets.
  uint32_t nextTriangleVertex();
  DrawBatch& pushImageRect(const ImageRectDraw* draw);
  DrawBatch& pushImageMesh(const ImageMeshDraw* draw);
  DrawBatch& pushImageMeshInstanced(const ImageMeshInstancedDraw* draw);
  DrawBatch& pushClipReset(const ClipReset* draw);
  // A draw placed in the atlas: its patches join the atlas passes and a
  // rectangle over its atlas region blits the coverage into the target.
  DrawBatch& pushAtlasDraw(const PathDraw* draw, uint32_t pathID, uint32_t firstPatch, uint32_t patchCount);
  void pushBarrier(uint8_t barriers);
  uint32_t nextContourID() { return ++m_contourCounter; }
  // The depth order of the draw now being pushed (msaa).
  uint32_t currentZIndex() const { return m_currentZIndex; }

  // Per-flush writes used by the tessellation writer.
  RenderContext::BufferWriter& writer(int index) { return m_ctx->m_writers[index]; }

 private:
  friend class RenderContext;

  uint32_t pushRectangleVertices(const IAABB& bounds, uint32_t pathIDWithWeight);
  DrawBatch& pushBatch(DrawType type, uint16_t contents, uint32_t miscFlags, PaintType paintType, uint32_t elementCount,
                       uint32_t baseElement, const Draw* draw);
  uint32_t msaaClipLevelOf(const Draw* draw);
  uint32_t shaderFeaturesOf(const Draw* draw, DrawType type, PaintType paintType, uint32_t miscFlags) const;
  void writeGradientSpans();
  void writeTessPadding();
  void orderAndPushDraws();
  void pushDrawsInOrder();
  void writeClipRect(const DrawClip& clip, float inverseMatrix[6], float inverseFwidth[2]) const;
  void writeAtlasBatches();

  RenderContext* m_ctx;
  ResourceCounters m_resourceCounts;
  uint32_t m_subpassTotal = 0;

  struct KeyHash {
    size_t operator()(uint64_t key) const { return static_cast<size_t>(fnv1a(&key, sizeof(key))); }
  };
  struct KeyEqual {
    bool operator()(uint64_t a, uint64_t b) const { return a == b; }
  };
  FlatMap<uint64_t, uint32_t, KeyHash, KeyEqual> m_simpleGradients;  // colour pair -> texel index
  std::vector<uint64_t> m_simpleGradientList;
  struct GradientHash {
    size_t operator()(const Gradient* g) const { return static_cast<size_t>(g->contentHash()); }
  };
  struct GradientEqual {
    bool operator()(const Gradient* a, const Gradient* b) const { return a->sameContent(*b); }
  };
  FlatMap<const Gradient*, uint16_t, GradientHash, GradientEqual> m_complexGradients;
  FlatMap<uint64_t, uint16_t, KeyHash, KeyEqual> m_scissors;  // scissor rectangle -> index
  std::vector<rcp<const Gradient>> m_complexGradientList;
  uint64_t m_gradSpanCount = 0;

  std::vector<RenderContext::ClipRecord> m_clips;
  std::vector<DrawUniquePtr> m_draws;
  IAABB m_pixelBounds;
  uint16_t m_combinedDrawContents = 0;
  uint32_t m_pathPadding = 0, m_paintPadding = 0, m_paintAuxPadding = 0, m_contourPadding = 0, m_gradSpanPadding = 0;
  uint32_t m_midpointFanEnd = 0, m_outerCurveStart = 0, m_outerCurveEnd = 0;
  uint32_t m_outerCurveCursor = 0, m_midpointFanCursor = 8;
  uint32_t m_tessDataHeight = 0;
  uint32_t m_simpleGradientRows = 0;
  uint32_t m_flushFlags = 0;
  FlushDescriptor m_desc{};
  DrawBatch* m_firstBatch = nullptr;
  DrawBatch* m_lastBatch = nullptr;
  uint32_t m_batchCount = 0;
  DrawBatch* m_firstDstReadBatch = nullptr;
  DrawBatch** m_nextDstReadLink = &m_firstDstReadBatch;
  uint32_t m_combinedShaderFeatures = 0;
  uint32_t m_pathCounter = 0;
  uint32_t m_contourCounter = 0;
  uint32_t m_atlasContentRight = 0, m_atlasContentBottom = 0;
  std::unique_ptr<SkylinePacker> m_atlasPacker;
  struct AtlasDrawEntry {
    const PathDraw* draw;
    uint32_t firstPatch, patchCount;
  };
  std::vector<AtlasDrawEntry> m_atlasDraws;  // in the order they were written
  uint32_t m_coverageLength = 0;
  uint8_t m_pendingBarriers = 0;
  uint32_t m_currentZIndex = 0;
  DrawBatch* m_lastPushedBatch = nullptr;
  size_t m_firstTriangleVertex = 0;
  size_t m_firstTessSpan = 0;
};

}  // namespace rive::gpu
