// The render context's paths, paints and images.
#include "rive/renderer/rive_render_path.hpp"

namespace rive {

void RiveRenderPath::mutated() { m_mutationID++; }

void RiveRenderPath::rewind() {
  m_rawPath.rewind();
  mutated();
}

void RiveRenderPath::addRawPath(const RawPath& path) {
  m_rawPath.addPath(path);
  mutated();
}

void RiveRenderPath::addRenderPath(RenderPath* path, const Mat2D& transform) {
  // Only our own paths can be appended; another kind holds no geometry we can read.
  if (auto* other = dynamic_cast<RiveRenderPath*>(path)) {
    m_rawPath.addPath(other->m_rawPath, &transform);
    mutated();
  }
}

void RiveRenderPath::moveTo(float x, float y) {
  m_rawPath.moveTo(x, y);
  mutated();
}

void RiveRenderPath::lineTo(float x, float y) {
  m_rawPath.lineTo(x, y);
  mutated();
}

void RiveRenderPath::cubicTo(float ox, float oy, float ix, float iy, float x, float y) {
  m_rawPath.cubicTo(ox, oy, ix, iy, x, y);
  mutated();
}

void RiveRenderPath::close() {
  m_rawPath.close();
  mutated();
}

void RiveRenderPaint::color(ColorInt value) { m_color = value; }

void RiveRenderPaint::shader(rcp<RenderShader> shader) {
  // Shaders of other factories are not ours to read; they paint nothing special.
  m_gradient = ref_rcp(dynamic_cast<gpu::Gradient*>(shader.get()));
}

RiveRenderImage::RiveRenderImage(rcp<gpu::Texture> texture) : m_texture(std::move(texture)) {
  if (m_texture) {
    m_width = static_cast<int>(m_texture->width());
    m_height = static_cast<int>(m_texture->height());
  }
}

RiveRenderImage::RiveRenderImage(int width, int height) {
  m_width = width;
  m_height = height;
}

}  // namespace rive
