// Render canvases, backed by the backend on demand.
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/render_context_impl.hpp"

namespace rive::gpu {

// Creates render canvases, which pair an image with an optional render target. A deferred canvas
// starts with only the image and gets its target and texture later through setBacking, while
// makeRenderCanvas has the backend supply them at once.
RenderCanvas::RenderCanvas(rcp<RenderCanvasImage> image, uint32_t width, uint32_t height, uint8_t formatKind)
    : m_image(std::move(image)), m_width(width), m_height(height), m_formatKind(formatKind) {}

RenderCanvas::~RenderCanvas() {
  m_backing.reset();
  m_image.reset();
}

// The image object stays the same and only its texture is swapped, so holders of the image see the
// new one.
void RenderCanvas::setBacking(rcp<RenderTarget> target, rcp<Texture> colorTexture) {
  m_image->resetTexture(std::move(colorTexture));
  m_backing = std::move(target);
}

rcp<RenderCanvas> makeUnbackedRenderCanvas(RenderContextImpl*, uint32_t width, uint32_t height, uint8_t formatKind) {
  return make_rcp<RenderCanvas>(make_rcp<RenderCanvasImage>(width, height), width, height, formatKind);
}

rcp<RenderCanvas> makeBackedRenderCanvas(RenderContextImpl* impl, uint32_t width, uint32_t height, uint8_t formatKind) {
  // An unsupported format falls back to kind 0 instead of failing.
  if (!impl->supportsCanvasFormat(formatKind, width, height)) formatKind = 0;
  rcp<RenderCanvas> canvas = makeUnbackedRenderCanvas(impl, width, height, formatKind);
  impl->backRenderCanvas(canvas.get());
  // The backend reports failure by leaving the canvas without a backing, which becomes a null
  // result.
  if (!canvas->backing()) return nullptr;
  return canvas;
}

rcp<RenderCanvas> RenderContext::makeRenderCanvas(uint32_t width, uint32_t height, uint8_t formatKind) {
  return makeBackedRenderCanvas(m_impl.get(), width, height, formatKind);
}

rcp<RenderCanvas> RenderContext::makeDeferredRenderCanvas(uint32_t width, uint32_t height, uint8_t formatKind) {
  return makeUnbackedRenderCanvas(m_impl.get(), width, height, formatKind);
}

}  // namespace rive::gpu
