// The draws that RiveRenderer pushes to the render context: paths (fills,
// strokes and clip updates), image rectangles, image meshes (plain and
// instanced) and clip resets. A draw knows the per-flush resources it needs
// before it is pushed, allocates its shared resources (gradient rows) when
// pushed, and writes its records and batches when its logical flush writes.
// Draws live in the frame's arena.
#pragma once
#include "rive/math/mat2d.hpp"
#include "rive/renderer.hpp"
#include "rive/renderer/gpu.hpp"
#include "rive/renderer/render_context.hpp"

namespace rive {
class RiveRenderPath;
class RiveRenderPaint;
}  // namespace rive

namespace rive::gpu {

class LogicalFlush;
class Gradient;
class TrivialArena;

// The eight counts a draw adds to its logical flush.
struct ResourceCounters {
  uint64_t midpointFanTessVertexCount = 0;
  uint64_t outerCubicTessVertexCount = 0;
  uint64_t pathCount = 0;
  uint64_t contourCount = 0;
  uint64_t tessSpanCount = 0;
  uint64_t triangleVertexCount = 0;
  uint64_t imageRectCount = 0;
  uint64_t imageMeshCount = 0;
  ResourceCounters& operator+=(const ResourceCounters& o);
};

// Where a gradient's ramp sits in the gradient texture: a simple ramp's
// first texel, or a complex ramp's row with column 0xFFFF.
struct GradTextureLocation {
  uint32_t row = 0;
  uint32_t column = 0;
};
constexpr uint32_t kComplexGradientColumn = 0xFFFF;

// What the renderer's clip state gives each draw.
struct DrawClip {
  uint32_t clipID = 0;  // 0: no clip path
  bool hasClipRect = false;
  Mat2D clipRectInverseMatrix;  // pixel space to [-1, 1]^2
  IAABB clipRectPixelBounds{0, 0, 0, 0};
};

class Draw {
 public:
  enum class Type : uint8_t { path, imageRect, imageMesh, clipReset };

  Draw(Type type, const IAABB& pixelBounds, const Mat2D& matrix, BlendMode blendMode);
  virtual ~Draw() = default;

  // The draw's GPU-independent preparation: its sub-pass counts.
  virtual void prepare(const PlatformFeatures&, InterlockMode);
  // Shared per-flush resources; false refuses the draw group.
  virtual bool allocateResources(LogicalFlush*) { return true; }
  // Writes the records and batches of one layer (negative: a prepass).
  virtual void pushToRenderContext(LogicalFlush*, int layer) = 0;

  Type type() const { return m_type; }
  const IAABB& pixelBounds() const { return m_pixelBounds; }
  const Mat2D& matrix() const { return m_matrix; }
  BlendMode blendMode() const { return m_blendMode; }
  uint16_t drawContents() const { return m_drawContents; }
  PaintType paintType() const { return m_paintType; }
  const DrawClip& clip() const { return m_clip; }
  void setClip(const DrawClip& clip);
  void setClipID(uint32_t clipID);
  const Texture* imageTexture() const { return m_imageTexture.get(); }
  ImageSampler imageSampler() const { return m_imageSampler; }
  const ResourceCounters& resourceCounts() const { return m_resourceCounts; }
  uint32_t prepassCount() const { return m_prepassCount; }
  uint32_t subpassCount() const { return m_subpassCount; }
  bool paintOption() const { return m_paintOption; }
  float featherRadius() const { return m_featherRadius; }
  float strokeRadius() const { return m_strokeRadius; }
  // A small class number for the sort key (three bits).
  uint8_t sortClass() const { return static_cast<uint8_t>(m_type); }

  // Set by the logical flush while it orders the draws.
  uint16_t scissor[4] = {0, 0, 0, 0};
  bool hasScissor = false;
  uint32_t zIndex = 0;
  const Draw* nextDstRead = nullptr;

 protected:
  Type m_type;
  IAABB m_pixelBounds;
  Mat2D m_matrix;
  BlendMode m_blendMode;
  uint16_t m_drawContents = 0;
  PaintType m_paintType = PaintType::solidColor;
  DrawClip m_clip;
  rcp<const Texture> m_imageTexture;
  ImageSampler m_imageSampler;
  ResourceCounters m_resourceCounts;
  uint32_t m_prepassCount = 0;
  uint32_t m_subpassCount = 1;
  bool m_paintOption = false;
  float m_featherRadius = 0;
  float m_strokeRadius = 0;
};

// One span of a path's tessellation, planned when the draw is made so that
// later changes to the path cannot change what the flush writes.
struct SpanPlan {
  Vec2D pts[4];
  Vec2D joinTangent;
  uint32_t segmentCounts;
  uint32_t flags;  // kJoin* and kContourFlag* bits
  uint32_t vertexCount() const;
};
struct ContourPlan {
  Vec2D midpoint;
  uint32_t firstSpan, spanCount;
  uint32_t paddingVertexCount;  // vertices added to reach whole patches
};

// How a path is painted, as the renderer resolved it.
struct PathPaint {
  PaintType type = PaintType::solidColor;
  ColorInt color = 0xFF000000;  // opacity already applied
  const Gradient* gradient = nullptr;
  Mat2D gradientMatrix;  // the gradient's space to path space
  float opacity = 1;     // gradients: the renderer's opacity
  BlendMode blendMode = BlendMode::srcOver;
  bool option = false;
  uint32_t outerClipID = 0;        // clip updates: the clip this one is nested in
  const Texture* image = nullptr;  // image paints: the texture, sampled by pixel
  ImageSampler imageSampler;
};

// Where a feathered path's coverage is drawn in the feather atlas.
struct AtlasPlacement {
  float scale = 1;                     // atlas texels per pixel
  IAABB region{0, 0, 0, 0};            // the target pixels whose coverage is drawn in the atlas
  IAABB blit{0, 0, 0, 0};              // those of them that take their coverage from it
  float coverageX = 0, coverageY = 0;  // atlas texel = (pixel + coverage) * scale
  uint16_t padded[4] = {0, 0, 0, 0};   // the draw's whole atlas region, padding included
  bool ownScissor = false;             // the region cuts the path: its patches are scissored to it
  // Blurred in the atlas: drawn there with the narrow feather, then blurred
  // by this deviation in texels (0: the feather is drawn as it is).
  float blurSigma = 0;
  float drawnFeather = 0;  // the feather the atlas pass draws, in path units
};

class PathDraw : public Draw {
 public:
  // Null when the path draws nothing (no contours, non-finite points or
  // transform, or nothing inside `limits`). Clip updates pass a paint of type
  // clipUpdate and the clip's id. With `triangulator`, a large fill that the
  // context's triangulation budget accepts is drawn as interior triangles
  // and outer-curve patches; `cachePath`, the render path `path` belongs
  // to, keeps the triangulation for later frames.
  static PathDraw* make(TrivialArena& drawArena, TrivialArena& geometryArena, const RawPath& path, const Mat2D& matrix,
                        FillRule fillRule, float strokeThickness, StrokeJoin join, StrokeCap cap, float feather,
                        const PathPaint& paint, const IAABB& limits, RenderContext* triangulator = nullptr,
                        const RiveRenderPath* cachePath = nullptr);

  void prepare(const PlatformFeatures&, InterlockMode) override;
  bool allocateResources(LogicalFlush*) override;
  void pushToRenderContext(LogicalFlush*, int layer) override;

  FillRule fillRule() const { return m_fillRule; }
  const PathPaint& paint() const { return m_paint; }
  uint32_t contourCount() const { return m_contourCount; }
  const ContourPlan* contours() const { return m_contours; }
  const SpanPlan* spans() const { return m_spans; }
  uint32_t spanCount() const { return m_spanCount; }
  uint64_t tessVertexCount() const { return m_tessVertexCount; }
  const GradTextureLocation& gradTextureLocation() const { return m_gradLocation; }
  DrawType patchDrawType() const { return m_patchDrawType; }
  bool triangulated() const { return m_triangles != nullptr; }
  // Null unless the draw's coverage goes through the feather atlas.
  const AtlasPlacement* atlasPlacement() const { return m_usesAtlas ? &m_atlas : nullptr; }
  // The draw's region of the coverage buffer (clockwiseAtomic mode), where
  // its prepass gathers its coverage; null without one.
  struct CoverageRegion {
    IAABB pixels{0, 0, 0, 0};
    uint32_t offset = 0;  // first element; rows are pixels.width() elements apart
  };
  const CoverageRegion* coverageRegion() const { return m_hasCoverageRegion ? &m_coverage : nullptr; }

  PathDraw(const IAABB& pixelBounds, const Mat2D& matrix, FillRule fillRule, const PathPaint& paint);

 private:
  FillRule m_fillRule;
  PathPaint m_paint;
  rcp<const Gradient> m_gradientRef;
  ContourPlan* m_contours = nullptr;
  uint32_t m_contourCount = 0;
  SpanPlan* m_spans = nullptr;
  uint32_t m_spanCount = 0;
  uint64_t m_tessVertexCount = 0;
  GradTextureLocation m_gradLocation;
  DrawType m_patchDrawType = DrawType::midpointFanPatches;
  TriangleVertex* m_triangles = nullptr;  // path space, path id 0 until written
  uint32_t m_triangleCount = 0;
  bool m_usesAtlas = false;
  AtlasPlacement m_atlas;
  bool m_hasCoverageRegion = false;
  CoverageRegion m_coverage;
  // The frame's path flag when the draw was made: msaa strokes then take
  // their antialiasing from their coverage, not from the samples.
  bool m_pathFlag = false;
  // What the prepass wrote, for the colour pass that reuses it.
  uint32_t m_writtenPathID = 0, m_firstPatch = 0, m_firstTriangle = 0;
};

class ImageRectDraw : public Draw {
 public:
  // `matrix` maps the unit square to pixel space.
  ImageRectDraw(const IAABB& pixelBounds, const Mat2D& matrix, BlendMode, rcp<const Texture>, ImageSampler,
                float opacity, uint32_t trailingValue);
  void pushToRenderContext(LogicalFlush*, int layer) override;
  float opacity() const { return m_opacity; }
  uint32_t trailingValue() const { return m_trailingValue; }

 private:
  float m_opacity;
  uint32_t m_trailingValue;
};

class ImageMeshDraw : public Draw {
 public:
  ImageMeshDraw(const IAABB& pixelBounds, const Mat2D& matrix, BlendMode, rcp<const Texture>, ImageSampler,
                rcp<RenderBuffer> vertices, rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t indexCount,
                float opacity, float secondFactor, const float extra[4]);
  void pushToRenderContext(LogicalFlush*, int layer) override;
  float opacity() const { return m_opacity; }
  float secondFactor() const { return m_secondFactor; }
  const float* extra() const { return m_extra; }
  const RenderBuffer* vertexBuffer() const { return m_vertices.get(); }
  const RenderBuffer* uvBuffer() const { return m_uvCoords.get(); }
  const RenderBuffer* indexBuffer() const { return m_indices.get(); }
  uint32_t indexCount() const { return m_indexCount; }

 protected:
  rcp<RenderBuffer> m_vertices, m_uvCoords, m_indices;
  uint32_t m_indexCount;
  float m_opacity;
  float m_secondFactor;
  float m_extra[4];
};

// One mesh for many instances in one batch; expanded per instance when written.
class ImageMeshInstancedDraw : public ImageMeshDraw {
 public:
  ImageMeshInstancedDraw(const IAABB& pixelBounds, const Mat2D& matrix, rcp<const Texture>, ImageSampler,
                         rcp<RenderBuffer> vertices, rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices,
                         uint32_t indexCount, rcp<ImageMeshInstances> instances, ColorInt modulationColor,
                         float opacity);
  void pushToRenderContext(LogicalFlush*, int layer) override;
  const ImageMeshInstances* instances() const { return m_instances.get(); }
  ColorInt modulationColor() const { return m_modulationColor; }

 private:
  rcp<ImageMeshInstances> m_instances;
  ColorInt m_modulationColor;
};

// Clears the msaa stencil's clips over `pixelBounds`: every sample, or only
// those of clip level `level` when it is not 0.
class ClipReset : public Draw {
 public:
  ClipReset(const IAABB& pixelBounds, uint32_t level = 0);
  void pushToRenderContext(LogicalFlush*, int layer) override;
  uint32_t level() const { return m_level; }

 private:
  uint32_t m_level;
};

// The pixel box of `bounds` under `matrix`, outset by `outset` pixels;
// false when it is not finite.
bool pixelBoundsOf(const AABB& localBounds, const Mat2D& matrix, float outset, IAABB* out);

// Whether a feather of `featherPixels` reaches across a path's shape or a
// part of it under `matrix`, where blurring each edge across its own normal
// is not the blur of the shape. A fill: a contour narrower than twice the
// feather (the narrowest width of its points, its curves sampled at eighths
// of their parameter), or a curve that bends with a radius under twice the
// feather somewhere. A stroke of `strokeRadius`: one narrower than twice the
// feather, or whose inner edge bends that tightly, unless the contour is the
// circle that osculates it everywhere (the draw passes blur that ring
// exactly); and any stroke with ends (caps) or corners (joins that turn),
// which the edge model blurs across the sides alone, unless they are round
// with a radius of twice the feather or more. Straight edges meeting at
// corners of a wide fill are blurred well enough edge by edge.
bool featherReachesAcross(const RawPath& path, const Mat2D& matrix, float featherPixels, float strokeRadius = 0,
                          StrokeJoin join = StrokeJoin::round, StrokeCap cap = StrokeCap::round);

}  // namespace rive::gpu
