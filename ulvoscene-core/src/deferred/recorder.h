// The recorder classes of the 2D command stream: paths, paints, shaders,
// images, buffers and image-mesh instances that write their making and every
// later edit into the stream, and the renderer that writes draws. Edits of a
// resource already drawn in this frame first give it a new version, so that
// the replay, which makes all edits before any draw, still hands each draw
// the object as it was when the draw was recorded.
#pragma once

#include <memory>
#include <vector>

#include "command_stream.h"
#include "rive/math/raw_path.hpp"
#include "rive/renderer.hpp"

namespace rive::cmd {

// Prints the foreign-resource line (at most 16 times per process).
void reportForeignResource(const char* operation);

// What every recorded resource carries. Its destructor posts its release to
// the stream (any thread).
struct DeferredResourceBase {
  DeferredResourceBase(std::shared_ptr<DeferredCommandBuffer> stream, ResourceKind kind);
  ~DeferredResourceBase();
  DeferredResourceBase(const DeferredResourceBase&) = delete;
  DeferredResourceBase& operator=(const DeferredResourceBase&) = delete;

  std::shared_ptr<DeferredCommandBuffer> stream;
  ResourceKind kind;
  ResourceId id;
};

struct VersionedDeferredResource : DeferredResourceBase {
  using DeferredResourceBase::DeferredResourceBase;
  // Before an edit: a resource drawn in this frame moves to a new version.
  void bumpVersion();
  void stamp() { lastUse = stream->frameEpoch; }

  uint32_t version = 0;
  uint32_t lastUse = kNoId;
};

class DeferredRenderPath final : public RenderPath, public VersionedDeferredResource {
 public:
  DeferredRenderPath(std::shared_ptr<DeferredCommandBuffer> stream, bool fillRuleRecorded, FillRule rule);
  void rewind() override;
  void fillRule(FillRule value) override;
  void addRawPath(const RawPath& path) override;
  void addRenderPath(RenderPath* path, const Mat2D& transform) override;
  void moveTo(float x, float y) override;
  void lineTo(float x, float y) override;
  void cubicTo(float ox, float oy, float ix, float iy, float x, float y) override;
  void close() override;

  // Writes the pending edits (before anything that depends on them).
  void flushPending();

 private:
  void writeVerbsAndPoints(const PathVerb* verbs, size_t verbCount, const Vec2D* points, size_t pointCount);
  bool atLastPoint(float x, float y) const;

  // The path's whole geometry since its last rewind, of which the first
  // m_writtenVerbs verbs and m_writtenPoints points are in the stream. Edits
  // that go on with the last written contour cannot be appended (a recorded
  // raw path starts with a move), so the whole geometry is written again
  // after a rewind; m_exact is false once geometry came from an object whose
  // geometry the recorder does not know.
  RawPath m_full;
  size_t m_writtenVerbs = 0, m_writtenPoints = 0;
  bool m_exact = true;
  uint32_t m_fillRule;
  bool m_fillRuleRecorded;
};

class DeferredRenderShader final : public RenderShader, public DeferredResourceBase {
 public:
  using DeferredResourceBase::DeferredResourceBase;
};

class DeferredRenderImage final : public RenderImage, public DeferredResourceBase {
 public:
  DeferredRenderImage(std::shared_ptr<DeferredCommandBuffer> stream, int width, int height)
      : DeferredResourceBase(std::move(stream), ResourceKind::image) {
    m_width = width;
    m_height = height;
  }
};

class DeferredRenderPaint final : public RenderPaint, public VersionedDeferredResource {
 public:
  explicit DeferredRenderPaint(std::shared_ptr<DeferredCommandBuffer> stream)
      : VersionedDeferredResource(std::move(stream), ResourceKind::paint) {}
  void style(RenderPaintStyle value) override;
  void color(ColorInt value) override;
  void thickness(float value) override;
  void join(StrokeJoin value) override;
  void cap(StrokeCap value) override;
  void strokeAlignment(uint8_t value) override;
  void feather(float value) override;
  void paintAmount(float value) override;
  void blendMode(BlendMode value) override;
  void shader(rcp<RenderShader> shader) override;
  void setGradientTransform(const Mat2D& transform) override;
  void image(rcp<RenderImage> image, ImageSampler sampler, const Mat2D& matrix) override;
  void invalidateStroke() override;

  // The image paint's id (kNoId when none), read by draws into canvases.
  uint32_t imagePaintId() const { return m_imageId; }
  void drawn() { m_invalidateRecorded = false; }

 private:
  void byteSetting(Op op, uint8_t& current, uint8_t value);
  void floatSetting(Op op, float& current, float value);

  uint8_t m_style = 1;
  ColorInt m_color = 0xFF000000;
  bool m_colorForced = false;
  float m_thickness = 1.0f;
  uint8_t m_join = 0, m_cap = 0, m_strokeAlignment = 1;
  float m_feather = 0.0f, m_paintAmount = 0.0f;
  uint8_t m_blendMode = 3;
  rcp<RenderShader> m_shader;
  Mat2D m_shaderTransform;
  bool m_imageRecorded = false;
  uint32_t m_imageId = kNoId;
  uint8_t m_sampler[3] = {0, 0, 0};
  Mat2D m_imageMatrix;
  rcp<RenderImage> m_image;
  bool m_invalidateRecorded = false;
};

class DeferredRenderBuffer final : public RenderBuffer, public VersionedDeferredResource {
 public:
  DeferredRenderBuffer(std::shared_ptr<DeferredCommandBuffer> stream, RenderBufferType type, RenderBufferFlags flags,
                       size_t size)
      : RenderBuffer(type, flags, size), VersionedDeferredResource(std::move(stream), ResourceKind::buffer) {}
  void* map() override;
  void unmap() override;

 private:
  std::vector<uint8_t> m_contents;
};

class DeferredImageMeshInstances final : public ImageMeshInstances, public VersionedDeferredResource {
 public:
  DeferredImageMeshInstances(std::shared_ptr<DeferredCommandBuffer> stream, size_t count)
      : ImageMeshInstances(count), VersionedDeferredResource(std::move(stream), ResourceKind::instances) {}
  void touched() override;
};

// Receives every target change of the renderers of one session.
class DeferredRouteHost {
 public:
  virtual ~DeferredRouteHost() = default;
  virtual void route(uint64_t targetId) = 0;
};

// Records draws for one target: bit 63 set, a screen (bits 0-62); else the
// render canvas whose canvas id is the low 31 bits.
// The id an image has in the stream: its own index when the stream recorded
// it, else its external id (bit 31), registered on first use in the frame.
uint32_t recordedImageId(const std::shared_ptr<DeferredCommandBuffer>& stream, const RenderImage* image);

class DeferredRenderer final : public Renderer {
 public:
  DeferredRenderer(std::shared_ptr<DeferredCommandBuffer> stream, DeferredRouteHost* router, uint64_t targetId)
      : m_stream(std::move(stream)), m_router(router), m_target(targetId) {}

  void save() override;
  void restore() override;
  void transform(const Mat2D& transform) override;
  void drawPath(RenderPath* path, RenderPaint* paint) override;
  void clipPath(RenderPath* path) override;
  void clipPathWithOptions(RenderPath* path, const ClipStrokeOptions& options) override;
  void drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity,
                 uint32_t drawAmount) override;
  void drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity) override {
    drawImage(image, sampler, blendMode, opacity, 0);
  }
  void drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                     rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount, uint32_t indexCount,
                     BlendMode blendMode, float opacity, uint32_t drawAmount) override;
  void drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                     rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount, uint32_t indexCount,
                     BlendMode blendMode, float opacity) override {
    drawImageMesh(image, sampler, std::move(vertices), std::move(uvCoords), std::move(indices), vertexCount, indexCount,
                  blendMode, opacity, 0);
  }
  void drawImageMeshInstanced(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                              rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                              uint32_t indexCount, rcp<ImageMeshInstances> instances) override;
  void modulateOpacity(float opacity) override;
  void modulateColor(ColorInt color, bool replace) override;
  void applyLayerMask(const RenderImage* image, const uint8_t sampler[3], uint8_t mode) override;

  const Mat2D& currentMatrix() const { return m_stack.back(); }
  uint64_t targetId() const { return m_target; }
  void setEnabled(bool enabled) { m_disabled = !enabled; }
  size_t saveDepth() const { return m_stack.size() - 1; }
  // Back to one identity matrix, writing nothing.
  void resetStack() { m_stack.assign(1, Mat2D()); }

 private:
  // False when the draw must not be written (disabled); routes otherwise.
  bool begin();
  DeferredRenderPath* ownPath(RenderPath* path) const;
  DeferredRenderBuffer* ownBuffer(RenderBuffer* buffer) const;
  uint32_t imageId(const RenderImage* image) const;

  std::shared_ptr<DeferredCommandBuffer> m_stream;
  DeferredRouteHost* m_router;
  uint64_t m_target;
  bool m_disabled = false;
  std::vector<Mat2D> m_stack{Mat2D()};
};

}  // namespace rive::cmd
