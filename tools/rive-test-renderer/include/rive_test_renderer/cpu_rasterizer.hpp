// A CPU reference rasterizer for tests: coverage of a path over a small pixel
// grid by the exact area the edges sweep in each pixel (pixel (x, y) is the
// square [x, x + 1] x [y, y + 1]), with non-zero and even-odd rules, and a
// renderer over it that fills with solid colours and clips. The area is exact
// where contours do not overlap inside a pixel; there the winding is summed.
#pragma once
#include "rive/renderer.hpp"
#include <vector>

namespace rivetest {
// Coverage in 0..1 per pixel, row by row. Cubics are flattened finely;
// non-finite segments are skipped.
std::vector<float> rasterizeCoverage(const rive::RawPath& path, const rive::Mat2D& transform, rive::FillRule rule,
                                     int width, int height);

// The outline of a stroke as a path to fill with the non-zero rule: a
// quadrilateral per flattened segment, with round or square caps and joins
// approximated by polygons.
rive::RawPath strokeOutline(const rive::RawPath& path, float thickness, rive::StrokeJoin join, rive::StrokeCap cap);

// Draws solid-colour paths (recording-factory paths and paints) into
// premultiplied RGBA floats with source-over blending.
class CpuRenderer : public rive::Renderer {
 public:
  CpuRenderer(int width, int height);
  void save() override;
  void restore() override;
  void transform(const rive::Mat2D& m) override { m_states.back().transform = m_states.back().transform * m; }
  void drawPath(rive::RenderPath* path, rive::RenderPaint* paint) override;
  void clipPath(rive::RenderPath* path) override;
  // The long forms (with a trailing value) fall back to these.
  using rive::Renderer::drawImage;
  using rive::Renderer::drawImageMesh;
  void drawImage(const rive::RenderImage*, rive::ImageSampler, rive::BlendMode, float) override {}
  void drawImageMesh(const rive::RenderImage*, rive::ImageSampler, rive::rcp<rive::RenderBuffer>,
                     rive::rcp<rive::RenderBuffer>, rive::rcp<rive::RenderBuffer>, uint32_t, uint32_t, rive::BlendMode,
                     float) override {}

  int width() const { return m_width; }
  int height() const { return m_height; }
  // Premultiplied red, green, blue, alpha of a pixel, each 0..1.
  const float* pixel(int x, int y) const { return &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4]; }

 private:
  struct State {
    rive::Mat2D transform;
    // Clip coverage per pixel; empty for none.
    std::vector<float> clip;
  };
  int m_width, m_height;
  std::vector<float> m_pixels;
  std::vector<State> m_states{State{}};
};
}  // namespace rivetest
