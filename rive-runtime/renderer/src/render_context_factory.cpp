// The render context as the Factory of GPU-backed render objects.
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/rive_render_path.hpp"
#include <atomic>
#include <bit>

namespace rive::gpu {

namespace {
// Creates buffers, gradients, paths, paints and images for callers, passing buffers and textures
// to the backend behind m_impl and building the other objects directly. Image decoding tries the
// backend first and then one process-wide decoder, held in an atomic so that one thread can
// replace it while another decodes. Bitmaps from that decoder are brought to four bytes per pixel
// and checked for size before they become a texture.
std::atomic<ImageDecoder> imageDecoder{nullptr};
}

void RenderContext::setImageDecoder(ImageDecoder decoder) { imageDecoder.store(decoder); }
ImageDecoder RenderContext::installedImageDecoder() { return imageDecoder.load(); }

rcp<RenderBuffer> RenderContext::makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t sizeInBytes) {
  return m_impl->makeRenderBuffer(type, flags, sizeInBytes);
}

rcp<RenderShader> RenderContext::makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                                    const float stops[], size_t count) {
  const float coords[4] = {sx, sy, ex, ey};
  return Gradient::make(GradientKind::linear, coords, colors, stops, count);
}

rcp<RenderShader> RenderContext::makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[],
                                                    const float stops[], size_t count) {
  // Gradient::make receives four coordinates for each kind, so a radial gradient pads the last one
  // with zero.
  const float coords[4] = {cx, cy, radius, 0};
  return Gradient::make(GradientKind::radial, coords, colors, stops, count);
}

rcp<RenderShader> RenderContext::makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) {
  const float coords[4] = {0, 0, 0, 0};
  return Gradient::make(GradientKind::angular, coords, colors, stops, count);
}

rcp<RenderPath> RenderContext::makeRenderPath(const RawPath& path, FillRule fillRule) {
  return make_rcp<RiveRenderPath>(fillRule, path);
}

rcp<RenderPath> RenderContext::makeEmptyRenderPath() { return make_rcp<RiveRenderPath>(); }

rcp<RenderPaint> RenderContext::makeRenderPaint() { return make_rcp<RiveRenderPaint>(); }

uint32_t mipLevelCountFor(uint32_t width, uint32_t height) {
  // The OR is as many bits wide as the larger side, and that width is the number of halvings down
  // to 1 plus the full size. For 300 x 200 it is 492, nine bits wide, so nine levels: 300, 150,
  // 75, 37, 18, 9, 4, 2, 1.
  const uint32_t both = width | height;
  return both == 0 ? 0 : static_cast<uint32_t>(std::bit_width(both));
}

rcp<RenderImage> RenderContext::decodeImage(Span<const uint8_t> encoded) {
  rcp<Texture> texture = m_impl->platformDecodeImage(encoded);
  if (!texture) {
    const ImageDecoder decoder = imageDecoder.load();
    DecodedBitmap bitmap;
    if (!decoder || !decoder(encoded, &bitmap)) return nullptr;
    // Widened to 64 bits before multiplying, so that large dimensions cannot wrap to a small count
    // and pass the size checks below.
    const uint64_t pixelCount = static_cast<uint64_t>(bitmap.width) * bitmap.height;
    // Three-byte pixels gain an opaque alpha byte. A buffer too short for its dimensions is left
    // at three bytes per pixel and so is refused by the check after this block.
    if (bitmap.bytesPerPixel == 3 && bitmap.pixels.size() >= pixelCount * 3) {
      std::vector<uint8_t> rgba(pixelCount * 4);
      for (uint64_t i = 0; i < pixelCount; i++) {
        rgba[i * 4 + 0] = bitmap.pixels[i * 3 + 0];
        rgba[i * 4 + 1] = bitmap.pixels[i * 3 + 1];
        rgba[i * 4 + 2] = bitmap.pixels[i * 3 + 2];
        rgba[i * 4 + 3] = 0xFF;
      }
      bitmap.pixels = std::move(rgba);
      bitmap.bytesPerPixel = 4;
    }
    if (bitmap.bytesPerPixel != 4 || bitmap.pixels.size() < pixelCount * 4) return nullptr;
    texture = m_impl->makeImageTexture(bitmap.width, bitmap.height, mipLevelCountFor(bitmap.width, bitmap.height),
                                       ImageTextureLayout::rgba8, bitmap.pixels.data(), true, true, false, true);
  }
  if (!texture) return nullptr;
  return make_rcp<RiveRenderImage>(std::move(texture));
}

}  // namespace rive::gpu
