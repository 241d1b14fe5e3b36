// The renderer interface: the objects a Factory makes (paths, paints,
// shaders, images, buffers) and the Renderer that draws them. The scene
// runtime draws only through these; the GPU render context, the deferred
// recording and the test renderers implement them.
#pragma once
#include "rive/math/aabb.hpp"
#include "rive/math/mat2d.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/refcnt.hpp"
#include "rive/shapes/paint/blend_mode.hpp"
#include "rive/shapes/paint/color.hpp"
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rive {
enum class FillRule : uint8_t { nonZero = 0, evenOdd = 1, clockwise = 2 };
enum class RenderPaintStyle : uint8_t { stroke, fill };
enum class StrokeJoin : uint8_t { miter = 0, round = 1, bevel = 2 };
enum class StrokeCap : uint8_t { butt = 0, round = 1, square = 2 };
enum class RenderBufferType : uint8_t { index, vertex };
enum class RenderBufferFlags : uint8_t { none = 0, mappedOnceAtInitialization = 1 };

// How an image is sampled; the numbers are those the file stores.
enum class ImageWrap : uint8_t { clamp = 0, repeat = 1, mirror = 2 };
enum class ImageFilter : uint8_t { bilinear = 0, nearest = 1 };
struct ImageSampler {
  ImageWrap wrapX = ImageWrap::clamp;
  ImageWrap wrapY = ImageWrap::clamp;
  ImageFilter filter = ImageFilter::bilinear;
  friend bool operator==(const ImageSampler& a, const ImageSampler& b) {
    return a.wrapX == b.wrapX && a.wrapY == b.wrapY && a.filter == b.filter;
  }
};

class RenderBuffer : public RefCnt<RenderBuffer> {
 public:
  RenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t sizeInBytes)
      : m_type(type), m_flags(flags), m_sizeInBytes(sizeInBytes) {}
  virtual ~RenderBuffer() = default;
  RenderBufferType type() const { return m_type; }
  RenderBufferFlags flags() const { return m_flags; }
  size_t sizeInBytes() const { return m_sizeInBytes; }
  // The buffer's bytes for writing until unmap.
  virtual void* map() = 0;
  virtual void unmap() = 0;

 private:
  RenderBufferType m_type;
  RenderBufferFlags m_flags;
  size_t m_sizeInBytes;
};

class RenderShader : public RefCnt<RenderShader> {
 public:
  virtual ~RenderShader() = default;
};

class RenderImage : public RefCnt<RenderImage> {
 public:
  virtual ~RenderImage() = default;
  int width() const { return m_width; }
  int height() const { return m_height; }
  // A 32-bit tag by which a renderer recognises its own kind of image
  // (0 for images of no renderer in particular).
  virtual uint32_t liteTypeTag() const { return 0; }

 protected:
  int m_width = 0, m_height = 0;
};

class RenderPath : public RefCnt<RenderPath> {
 public:
  virtual ~RenderPath() = default;
  virtual void rewind() = 0;
  virtual void fillRule(FillRule value) = 0;
  virtual void addRawPath(const RawPath& path) = 0;
  virtual void addRenderPath(RenderPath* path, const Mat2D& transform) = 0;
  virtual void moveTo(float x, float y) = 0;
  virtual void lineTo(float x, float y) = 0;
  virtual void cubicTo(float ox, float oy, float ix, float iy, float x, float y) = 0;
  virtual void close() = 0;
};

class RenderPaint : public RefCnt<RenderPaint> {
 public:
  virtual ~RenderPaint() = default;
  virtual void style(RenderPaintStyle style) = 0;
  virtual void color(ColorInt value) = 0;
  virtual void thickness(float value) = 0;
  virtual void join(StrokeJoin value) = 0;
  virtual void cap(StrokeCap value) = 0;
  virtual void blendMode(BlendMode value) = 0;
  virtual void shader(rcp<RenderShader> shader) = 0;
  // Softens the edge by the given strength (0: hard edge).
  virtual void feather(float value) = 0;
  // Places a gradient's own space in the drawing space of the path.
  virtual void setGradientTransform(const Mat2D& transform) { (void)transform; }
  // The stroke's geometry changed without the path changing.
  virtual void invalidateStroke() {}
  // Where the stroke lies on the path (1, the default, centres it) and a
  // scalar the paint keeps for its shader; renderers without them ignore them.
  virtual void strokeAlignment(uint8_t value) { (void)value; }
  virtual void paintAmount(float value) { (void)value; }
  // Fills with an image placed by the matrix (none: back to colour or shader).
  virtual void image(rcp<RenderImage> image, ImageSampler sampler, const Mat2D& matrix) {
    (void)image, (void)sampler, (void)matrix;
  }
};

// Per-instance records of an instanced image mesh: twelve floats each, in
// this order: the instance's 2x3 matrix (Mat2D order), two pairs of extra
// values, the opacity factor and a second factor (the trailing value of an
// image-mesh draw). Made by a Factory; written in place by its users.
class ImageMeshInstances : public RefCnt<ImageMeshInstances> {
 public:
  static constexpr uint32_t kLiteTypeTag = 0x0AFC1DBF;
  struct Instance {
    float matrix[6] = {1, 0, 0, 1, 0, 0};
    float extra0[2] = {0, 0};
    float extra1[2] = {1, 1};
    float opacity = 1;
    float secondFactor = 0;
  };
  static_assert(sizeof(Instance) == 48);

  explicit ImageMeshInstances(size_t count) : m_instances(count) {}
  virtual ~ImageMeshInstances() = default;
  void resize(size_t count) { m_instances.resize(count); }
  virtual void touched() {}
  virtual uint32_t liteTypeTag() const { return kLiteTypeTag; }

  size_t count() const { return m_instances.size(); }
  Instance* data() { return m_instances.data(); }
  const Instance* data() const { return m_instances.data(); }

 private:
  std::vector<Instance> m_instances;
};

// A clip by the outline of a stroke of the path rather than by its fill.
struct ClipStrokeOptions {
  float thickness = 1.0f;
  uint32_t join = 0;
  uint32_t cap = 0;
  uint32_t strokeAlignment = 1;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void transform(const Mat2D& transform) = 0;
  virtual void drawPath(RenderPath* path, RenderPaint* paint) = 0;
  virtual void clipPath(RenderPath* path) = 0;
  // The long forms carry a trailing 32-bit value for the shader (for image
  // meshes, the bits of a float); by default
  // they drop it and call the short forms, which every renderer provides.
  virtual void drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity,
                         uint32_t trailingValue) {
    (void)trailingValue;
    drawImage(image, sampler, blendMode, opacity);
  }
  virtual void drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity) = 0;
  // Triangles of 2D vertices with their texture coordinates, 16-bit indices.
  virtual void drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                             rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                             uint32_t indexCount, BlendMode blendMode, float opacity, uint32_t trailingValue) {
    (void)trailingValue;
    drawImageMesh(image, sampler, std::move(vertices), std::move(uvCoords), std::move(indices), vertexCount, indexCount,
                  blendMode, opacity);
  }
  virtual void drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                             rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                             uint32_t indexCount, BlendMode blendMode, float opacity) = 0;
  // One mesh drawn once per instance. This default draws each instance
  // through drawImageMesh between a save and a restore, src-over, with the
  // instance's opacity factor and second factor.
  virtual void drawImageMeshInstanced(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                                      rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                                      uint32_t indexCount, rcp<ImageMeshInstances> instances) {
    if (!instances) return;
    for (size_t i = 0; i < instances->count(); i++) {
      const ImageMeshInstances::Instance& instance = instances->data()[i];
      save();
      transform(Mat2D(instance.matrix[0], instance.matrix[1], instance.matrix[2], instance.matrix[3],
                      instance.matrix[4], instance.matrix[5]));
      drawImageMesh(image, sampler, vertices, uvCoords, indices, vertexCount, indexCount, BlendMode::srcOver,
                    instance.opacity, std::bit_cast<uint32_t>(instance.secondFactor));
      restore();
    }
  }
  // Multiplies the opacity of everything drawn until the matching restore.
  virtual void modulateOpacity(float opacity) { (void)opacity; }
  // Modulates the colour of what is drawn until the matching restore:
  // replace sets the modulation, otherwise it is multiplied in.
  virtual void modulateColor(ColorInt color, bool replace) { (void)color, (void)replace; }
  // A clip by a stroke outline; renderers without one clip by the fill.
  virtual void clipPathWithOptions(RenderPath* path, const ClipStrokeOptions& options) {
    (void)options;
    clipPath(path);
  }
  // Masks what follows by an image's coverage (sampler bytes, mask mode).
  virtual void applyLayerMask(const RenderImage* image, const uint8_t sampler[3], uint8_t mode) {
    (void)image, (void)sampler, (void)mode;
  }

  void translate(float x, float y) { transform(Mat2D::fromTranslate(x, y)); }
  void scale(float x, float y) { transform(Mat2D::fromScale(x, y)); }
  void rotate(float radians) { transform(Mat2D::fromRotation(radians)); }
};
}  // namespace rive
