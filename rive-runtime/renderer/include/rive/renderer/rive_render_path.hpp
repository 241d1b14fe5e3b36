// rive::RiveRenderPath and rive::RiveRenderPaint: the render context's paths
// (a RawPath with its fill rule) and paints (style, colour or gradient,
// stroke, blend mode, feather), which RiveRenderer reads when it draws.
#pragma once
#include "rive/renderer.hpp"
#include "rive/renderer/gpu.hpp"
#include "rive/renderer/gradient.hpp"
#include <vector>

namespace rive {

class RiveRenderPath : public RenderPath {
 public:
  RiveRenderPath() = default;
  RiveRenderPath(FillRule fillRule, const RawPath& path) : m_fillRule(fillRule), m_rawPath(path) {}

  void rewind() override;
  void fillRule(FillRule value) override { m_fillRule = value; }
  void addRawPath(const RawPath& path) override;
  void addRenderPath(RenderPath* path, const Mat2D& transform) override;
  void moveTo(float x, float y) override;
  void lineTo(float x, float y) override;
  void cubicTo(float ox, float oy, float ix, float iy, float x, float y) override;
  void close() override;

  FillRule getFillRule() const { return m_fillRule; }
  const RawPath& getRawPath() const { return m_rawPath; }
  // Changes whenever the path's geometry changes.
  uint64_t mutationID() const { return m_mutationID; }

  // The path's last interior triangulation (path space, path id 0), valid
  // while the geometry, the transform and the fill rule are those it was
  // made for.
  struct TriangulationCache {
    uint64_t mutationID = ~uint64_t(0);
    Mat2D matrix;
    FillRule fillRule = FillRule::nonZero;
    float precision = 0;  // of the tessellation that cut the pieces
    std::vector<gpu::TriangleVertex> vertices;
    RawPath pieces;     // the path cut for the outer-curve patches around the vertices
    uint64_t work = 0;  // what making the vertices cost the frame's budget
    bool matches(const RiveRenderPath& path, const Mat2D& m, FillRule rule, float tessellationPrecision) const {
      return mutationID == path.mutationID() && matrix == m && fillRule == rule && precision == tessellationPrecision &&
             !vertices.empty();
    }
  };
  TriangulationCache& triangulationCache() const { return m_triangulationCache; }

 private:
  void mutated();

  FillRule m_fillRule = FillRule::nonZero;
  RawPath m_rawPath;
  uint64_t m_mutationID = 0;
  mutable TriangulationCache m_triangulationCache;
};

class RiveRenderPaint : public RenderPaint {
 public:
  void style(RenderPaintStyle value) override { m_stroked = value == RenderPaintStyle::stroke; }
  void color(ColorInt value) override;
  void thickness(float value) override { m_thickness = value; }
  void join(StrokeJoin value) override { m_join = value; }
  void cap(StrokeCap value) override { m_cap = value; }
  void blendMode(BlendMode value) override { m_blendMode = value; }
  void shader(rcp<RenderShader> shader) override;
  void feather(float value) override { m_feather = value; }
  void setGradientTransform(const Mat2D& transform) override { m_gradientTransform = transform; }

  bool getIsStroked() const { return m_stroked; }
  ColorInt getColor() const { return m_color; }
  float getThickness() const { return m_thickness; }
  StrokeJoin getJoin() const { return m_join; }
  StrokeCap getCap() const { return m_cap; }
  BlendMode getBlendMode() const { return m_blendMode; }
  float getFeather() const { return m_feather; }
  const gpu::Gradient* getGradient() const { return m_gradient.get(); }
  const Mat2D& getGradientTransform() const { return m_gradientTransform; }
  // The paint's option flag, carried to the shader as a misc flag.
  bool option() const { return m_option; }
  void setOption(bool value) { m_option = value; }

 private:
  bool m_stroked = false;
  ColorInt m_color = 0xFF000000;
  float m_thickness = 1.0f;
  StrokeJoin m_join = StrokeJoin::miter;
  StrokeCap m_cap = StrokeCap::butt;
  BlendMode m_blendMode = BlendMode::srcOver;
  float m_feather = 0.0f;
  rcp<gpu::Gradient> m_gradient;
  Mat2D m_gradientTransform;
  bool m_option = false;
};

// An image over a backend texture; RiveRenderer draws only these.
class RiveRenderImage : public RenderImage {
 public:
  static constexpr uint32_t kLiteTypeTag = 0xD59C2A46;
  explicit RiveRenderImage(rcp<gpu::Texture> texture);
  RiveRenderImage(int width, int height);
  uint32_t liteTypeTag() const override { return kLiteTypeTag; }
  const gpu::Texture* texture() const { return m_texture.get(); }
  void resetTexture(rcp<gpu::Texture> texture) { m_texture = std::move(texture); }

 private:
  rcp<gpu::Texture> m_texture;
};

}  // namespace rive
