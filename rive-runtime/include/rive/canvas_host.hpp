// rive::CanvasHost: where a factory that records drawing makes offscreen
// render canvases and opens their content for drawing. The live render
// context makes canvases itself; a recording factory hands out this host so
// that what is drawn into a canvas is recorded and replayed in order.
#pragma once
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"

namespace rive {
namespace gpu {
class RenderCanvas;
}

class CanvasHost {
 public:
  virtual ~CanvasHost() = default;
  // A canvas of that size, or null when none can be made.
  virtual rcp<gpu::RenderCanvas> makeRenderCanvas(uint32_t width, uint32_t height) = 0;
  virtual bool supportsCapability(uint32_t capability) = 0;
  // The image through which drawing samples the canvas (a new reference).
  virtual rcp<RenderImage> canvasImage(gpu::RenderCanvas* canvas) = 0;
  // Reserved for canvases that the host does not record; none and false here.
  virtual void* nativeCanvasTarget(gpu::RenderCanvas* canvas) {
    (void)canvas;
    return nullptr;
  }
  virtual bool canvasIsNative(gpu::RenderCanvas* canvas) {
    (void)canvas;
    return false;
  }
  // Opens the canvas's content, cleared to the colour; what is drawn with the
  // renderer until endCanvasContent lands in the canvas.
  virtual Renderer* beginCanvasContent(gpu::RenderCanvas* canvas, ColorInt clearColor) = 0;
  virtual void endCanvasContent(gpu::RenderCanvas* canvas) = 0;
};
}  // namespace rive
