// Render canvases: offscreen targets that a frame draws into and later
// drawing samples as an image. The backend backs a canvas with a colour
// texture and a render target (backRenderCanvas); until then it is unbacked
// and its image has no texture.
#pragma once
#include "rive/renderer/gpu.hpp"
#include "rive/renderer/rive_render_path.hpp"

namespace rive::gpu {

class RenderContextImpl;

class RenderCanvasImage : public RiveRenderImage {
 public:
  RenderCanvasImage(uint32_t width, uint32_t height)
      : RiveRenderImage(static_cast<int>(width), static_cast<int>(height)) {}
};

class RenderCanvas : public RefCnt<RenderCanvas> {
 public:
  // formatKind: 0 RGBA8 unorm, 1 RGBA16 unorm, 2 RGBA16 float.
  RenderCanvas(rcp<RenderCanvasImage> image, uint32_t width, uint32_t height, uint8_t formatKind);
  virtual ~RenderCanvas();

  RenderCanvasImage* image() const { return m_image.get(); }
  RenderTarget* backing() const { return m_backing.get(); }
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint8_t formatKind() const { return m_formatKind; }
  // The backend's: the target and the colour texture that the image samples.
  void setBacking(rcp<RenderTarget> target, rcp<Texture> colorTexture);

 private:
  rcp<RenderCanvasImage> m_image;
  rcp<RenderTarget> m_backing;
  uint32_t m_width, m_height;
  uint8_t m_formatKind;
};

rcp<RenderCanvas> makeUnbackedRenderCanvas(RenderContextImpl* impl, uint32_t width, uint32_t height,
                                           uint8_t formatKind);
// Null when the backend did not back it.
rcp<RenderCanvas> makeBackedRenderCanvas(RenderContextImpl* impl, uint32_t width, uint32_t height, uint8_t formatKind);

}  // namespace rive::gpu
