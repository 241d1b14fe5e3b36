// rive::Factory: makes the render objects (paths, paints, shaders, images,
// buffers) that artboards draw with. The defaults make nothing, which a scene
// tolerates: it then draws nothing. Renderers supply real factories.
#pragma once
#include "rive/renderer.hpp"
#include "rive/span.hpp"

namespace rive {
namespace gpu {
class RenderContext;
}
namespace ore {
class Context;
}
class CanvasHost;
namespace cmd {
struct DeferredFrameLayer;
}

class Factory {
 public:
  virtual ~Factory() = default;

  virtual rcp<RenderBuffer> makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t sizeInBytes) {
    (void)type;
    (void)flags;
    (void)sizeInBytes;
    return nullptr;
  }
  // Colours are 0xAARRGGBB, stops positions in 0..1 ascending.
  // Instance records for drawImageMeshInstanced, each at its initial values.
  virtual rcp<ImageMeshInstances> makeImageMeshInstances(uint64_t count) {
    return make_rcp<ImageMeshInstances>(static_cast<size_t>(count));
  }
  virtual rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                               const float stops[], size_t count) {
    (void)sx, (void)sy, (void)ex, (void)ey, (void)colors, (void)stops, (void)count;
    return nullptr;
  }
  virtual rcp<RenderShader> makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[],
                                               const float stops[], size_t count) {
    (void)cx, (void)cy, (void)radius, (void)colors, (void)stops, (void)count;
    return nullptr;
  }
  // Colours swept around the origin of the gradient's space. A factory
  // without its own gives a linear gradient from (0, 0) to (1, 0) with at
  // most the first stop.
  virtual rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) {
    return makeLinearGradient(0.0f, 0.0f, 1.0f, 0.0f, colors, stops, count < 1 ? count : 1);
  }
  virtual rcp<RenderPath> makeRenderPath(const RawPath& path, FillRule fillRule) {
    (void)path;
    (void)fillRule;
    return nullptr;
  }
  virtual rcp<RenderPath> makeEmptyRenderPath() { return nullptr; }
  // Sets `path` to `raw`: refilled in place when nothing else holds it, so
  // its storage is kept, else a new path from makeRenderPath.
  void remakeRenderPath(rcp<RenderPath>& path, const RawPath& raw, FillRule fillRule) {
    if (path && path->unique()) {
      path->rewind();
      path->fillRule(fillRule);
      path->addRawPath(raw);
    } else {
      path = makeRenderPath(raw, fillRule);
    }
  }
  virtual rcp<RenderPaint> makeRenderPaint() { return nullptr; }
  // Encoded image bytes (PNG, JPEG, WebP...) to an image; null if undecodable.
  virtual rcp<RenderImage> decodeImage(Span<const uint8_t> encoded) {
    (void)encoded;
    return nullptr;
  }
  // The GPU resource interface behind this factory, if any.
  virtual ore::Context* oreContext() { return nullptr; }
  // The live render context behind this factory, if any.
  virtual gpu::RenderContext* renderContext() { return nullptr; }
  // Where offscreen canvases are made when drawing is recorded; null here.
  virtual CanvasHost* canvasHost() { return nullptr; }
  // The same host asked through a const factory: whatever the form above gives.
  virtual CanvasHost* canvasHost() const { return const_cast<Factory*>(this)->canvasHost(); }
  // True when the frame being drawn lets draws read what earlier draws
  // wrote (a raster-ordered frame); the arguments are reserved.
  virtual bool currentFrameFlag(uint32_t a, uint32_t b, uint32_t c) {
    (void)a, (void)b, (void)c;
    return false;
  }
  // The frame being recorded, when drawing is recorded; null here.
  virtual cmd::DeferredFrameLayer* deferredFrameLayer() { return nullptr; }
};
}  // namespace rive
