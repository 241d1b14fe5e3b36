// A render context as the factory of a scene, but for its images, which keep
// their first level alone. Drawn shrunk, such an image is sampled bilinearly
// from that level, as the Cairo reference samples it, where the render
// context's own images go through their mip chains (the Direct3D 11 samplers
// blend the two nearest levels, the Direct3D 12 ones take the nearest). The
// sample comparisons draw minified images this way to check all the rest.
#pragma once

#include "rive/factory.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/rive_render_path.hpp"

namespace rive::gpu::testing {

class LevelZeroImageFactory final : public Factory {
 public:
  explicit LevelZeroImageFactory(RenderContext* context) : m_context(context) {}

  rcp<RenderImage> decodeImage(Span<const uint8_t> encoded) override {
    const ImageDecoder decoder = RenderContext::installedImageDecoder();
    DecodedBitmap bitmap;
    if (!decoder || !decoder(encoded, &bitmap) || bitmap.bytesPerPixel != 4 ||
        bitmap.pixels.size() < size_t(bitmap.width) * bitmap.height * 4)
      return nullptr;
    rcp<Texture> texture = m_context->impl()->makeImageTexture(
        bitmap.width, bitmap.height, 1, ImageTextureLayout::rgba8, bitmap.pixels.data(), true, true, false, false);
    return texture ? make_rcp<RiveRenderImage>(std::move(texture)) : nullptr;
  }

  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t sizeInBytes) override {
    return m_context->makeRenderBuffer(type, flags, sizeInBytes);
  }
  rcp<ImageMeshInstances> makeImageMeshInstances(uint64_t count) override {
    return m_context->makeImageMeshInstances(count);
  }
  rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                       const float stops[], size_t count) override {
    return m_context->makeLinearGradient(sx, sy, ex, ey, colors, stops, count);
  }
  rcp<RenderShader> makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[], const float stops[],
                                       size_t count) override {
    return m_context->makeRadialGradient(cx, cy, radius, colors, stops, count);
  }
  rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) override {
    return m_context->makeAngularGradient(colors, stops, count);
  }
  rcp<RenderPath> makeRenderPath(const RawPath& path, FillRule fillRule) override {
    return m_context->makeRenderPath(path, fillRule);
  }
  rcp<RenderPath> makeEmptyRenderPath() override { return m_context->makeEmptyRenderPath(); }
  rcp<RenderPaint> makeRenderPaint() override { return m_context->makeRenderPaint(); }
  ore::Context* oreContext() override { return m_context->oreContext(); }
  RenderContext* renderContext() override { return m_context; }
  using Factory::canvasHost;
  CanvasHost* canvasHost() override { return m_context->canvasHost(); }
  bool currentFrameFlag(uint32_t a, uint32_t b, uint32_t c) override { return m_context->currentFrameFlag(a, b, c); }

 private:
  RenderContext* m_context;
};

}  // namespace rive::gpu::testing
