// A factory whose render objects keep what they are given, and a renderer
// that records each draw with the state in force, so tests can check what a
// scene draws without a GPU.
#pragma once
#include "rive/factory.hpp"
#include <memory>
#include <string>
#include <vector>

namespace rivetest {
struct RecordedShader : rive::RenderShader {
  enum class Kind { linear, radial, angular } kind = Kind::linear;
  float sx = 0, sy = 0, ex = 0, ey = 0, radius = 0;
  std::vector<rive::ColorInt> colors;
  std::vector<float> stops;
};

struct RecordedPath : rive::RenderPath {
  rive::RawPath path;
  rive::FillRule rule = rive::FillRule::nonZero;
  void rewind() override { path.rewind(); }
  void fillRule(rive::FillRule value) override { rule = value; }
  void addRawPath(const rive::RawPath& p) override { path.addPath(p); }
  void addRenderPath(rive::RenderPath* p, const rive::Mat2D& m) override {
    if (p != nullptr) path.addPath(static_cast<RecordedPath*>(p)->path, &m);
  }
  void moveTo(float x, float y) override { path.moveTo(x, y); }
  void lineTo(float x, float y) override { path.lineTo(x, y); }
  void cubicTo(float ox, float oy, float ix, float iy, float x, float y) override {
    path.cubicTo(ox, oy, ix, iy, x, y);
  }
  void close() override { path.close(); }
};

// The state of a paint at the moment of a draw.
struct PaintState {
  rive::RenderPaintStyle style = rive::RenderPaintStyle::fill;
  rive::ColorInt color = 0xFF000000;
  float thickness = 1.0f;
  rive::StrokeJoin join = rive::StrokeJoin::miter;
  rive::StrokeCap cap = rive::StrokeCap::butt;
  rive::BlendMode blendMode = rive::BlendMode::srcOver;
  float feather = 0.0f;
  rive::rcp<rive::RenderShader> shader;
  rive::Mat2D gradientTransform;
};

struct RecordedPaint : rive::RenderPaint {
  PaintState state;
  void style(rive::RenderPaintStyle v) override { state.style = v; }
  void color(rive::ColorInt v) override { state.color = v; }
  void thickness(float v) override { state.thickness = v; }
  void join(rive::StrokeJoin v) override { state.join = v; }
  void cap(rive::StrokeCap v) override { state.cap = v; }
  void blendMode(rive::BlendMode v) override { state.blendMode = v; }
  void shader(rive::rcp<rive::RenderShader> v) override { state.shader = std::move(v); }
  void feather(float v) override { state.feather = v; }
  void setGradientTransform(const rive::Mat2D& m) override { state.gradientTransform = m; }
};

struct RecordedImage : rive::RenderImage {
  RecordedImage(int w, int h) {
    m_width = w;
    m_height = h;
  }
};

struct RecordedBuffer : rive::RenderBuffer {
  RecordedBuffer(rive::RenderBufferType t, rive::RenderBufferFlags f, size_t size)
      : rive::RenderBuffer(t, f, size), bytes(size) {}
  std::vector<uint8_t> bytes;
  void* map() override { return bytes.data(); }
  void unmap() override {}
};

class RecordingFactory : public rive::Factory {
 public:
  rive::rcp<rive::RenderBuffer> makeRenderBuffer(rive::RenderBufferType, rive::RenderBufferFlags, size_t) override;
  rive::rcp<rive::RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const rive::ColorInt[],
                                                   const float[], size_t) override;
  rive::rcp<rive::RenderShader> makeRadialGradient(float cx, float cy, float r, const rive::ColorInt[], const float[],
                                                   size_t) override;
  rive::rcp<rive::RenderShader> makeAngularGradient(const rive::ColorInt[], const float[], size_t) override;
  rive::rcp<rive::RenderPath> makeRenderPath(const rive::RawPath&, rive::FillRule) override;
  rive::rcp<rive::RenderPath> makeEmptyRenderPath() override;
  rive::rcp<rive::RenderPaint> makeRenderPaint() override;
  // Any bytes make a 16 x 16 image, so files with images draw them.
  rive::rcp<rive::RenderImage> decodeImage(rive::Span<const uint8_t>) override;
};

struct DrawCommand {
  enum class Kind { path, clip, image, imageMesh } kind = Kind::path;
  rive::Mat2D transform;
  // Paths and clips: the path as given (in the space of `transform`).
  rive::RawPath path;
  rive::FillRule rule = rive::FillRule::nonZero;
  PaintState paint;
  // Images.
  rive::ImageSampler sampler;
  float opacity = 1.0f;
  rive::BlendMode blendMode = rive::BlendMode::srcOver;
  int imageWidth = 0, imageHeight = 0;
  uint32_t vertexCount = 0, indexCount = 0;
  // Image meshes: the triangle indices, when the buffer is a recorded one.
  std::vector<uint16_t> indices;
  // save depth at the time of the command.
  size_t depth = 0;
};

class RecordingRenderer : public rive::Renderer {
 public:
  void save() override;
  void restore() override;
  void transform(const rive::Mat2D& m) override { m_stack.back() = m_stack.back() * m; }
  void drawPath(rive::RenderPath* path, rive::RenderPaint* paint) override;
  void clipPath(rive::RenderPath* path) override;
  // The long forms (with a trailing value) fall back to these.
  using rive::Renderer::drawImage;
  using rive::Renderer::drawImageMesh;
  void drawImage(const rive::RenderImage*, rive::ImageSampler, rive::BlendMode, float) override;
  void drawImageMesh(const rive::RenderImage*, rive::ImageSampler, rive::rcp<rive::RenderBuffer>,
                     rive::rcp<rive::RenderBuffer>, rive::rcp<rive::RenderBuffer>, uint32_t, uint32_t, rive::BlendMode,
                     float) override;

  std::vector<DrawCommand> commands;
  // Saves minus restores; 0 after a balanced frame.
  int balance() const { return static_cast<int>(m_stack.size()) - 1; }
  int unbalancedRestores = 0;
  const rive::Mat2D& currentTransform() const { return m_stack.back(); }
  std::vector<const DrawCommand*> paths() const;

 private:
  // A new command of this kind under the current transform and depth.
  DrawCommand& record(DrawCommand::Kind kind);
  DrawCommand& recordImage(DrawCommand::Kind kind, const rive::RenderImage* image, rive::ImageSampler sampler,
                           rive::BlendMode mode, float opacity);
  std::vector<rive::Mat2D> m_stack{rive::Mat2D()};
};
}  // namespace rivetest
