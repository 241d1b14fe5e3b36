// Colour glyphs: bitmaps decoded once per glyph, COLR layers filled in their
// palette colours or the text's own.
#include "rive/text/color_glyph_painter.hpp"

#include "rive/factory.hpp"

namespace rive {

// Draws one glyph as its colour layers in order, each either a bitmap stretched to the layer's box
// or an outline filled with one colour. Images and outlines are kept by font and glyph, and each
// entry holds the font too, so the address in its key cannot pass to another font. Paints come
// from a pool that later calls use again.
void ColorGlyphPainter::draw(Factory& factory, Renderer& renderer, const rcp<Font>& font, uint32_t glyph,
                             const Mat2D& transform, ColorInt foreground, BlendMode blendMode, float opacity) {
  const std::pair<const Font*, uint32_t> key{font.get(), glyph};
  size_t paints = 0;
  for (const Font::ColorLayer& layer : font->colorLayers(glyph)) {
    if (layer.kind == Font::ColorLayer::Kind::bitmap) {
      auto found = m_images.find(key);
      // A failed decode is stored as null, so a damaged bitmap is not decoded again at each draw.
      if (found == m_images.end()) found = m_images.emplace(key, std::pair{font, factory.decodeImage(layer.png)}).first;
      const RenderImage* image = found->second.second.get();
      if (image == nullptr || image->width() <= 0 || image->height() <= 0) continue;
      // Maps image pixels to the layer's box: a box 1.2 wide and an image of 120 pixels give 0.01.
      const float sx = (layer.right - layer.left) / static_cast<float>(image->width());
      const float sy = (layer.bottom - layer.top) / static_cast<float>(image->height());
      renderer.save();
      renderer.transform(transform * Mat2D(sx, 0, 0, sy, layer.left, layer.top));
      renderer.drawImage(image, ImageSampler{}, blendMode, opacity);
      renderer.restore();
      continue;
    }
    // Keyed by the layer's glyph, not the requested one, so glyphs built from the same layer share
    // its path.
    const std::pair<const Font*, uint32_t> layerKey{font.get(), layer.glyph};
    auto path = m_layerPaths.find(layerKey);
    if (path == m_layerPaths.end()) {
      const RawPath& outline = font->glyphPath(layer.glyph);
      path =
          m_layerPaths
              .emplace(layerKey,
                       std::pair{font, outline.empty() ? nullptr : factory.makeRenderPath(outline, FillRule::nonZero)})
              .first;
    }
    if (path->second.second == nullptr) continue;
    // Each layer in a call gets its own paint, so styling one does not alter a paint already
    // handed to the renderer. The index never passes the pool's size, so adding one is enough.
    if (paints == m_layerPaints.size()) m_layerPaints.push_back(factory.makeRenderPaint());
    RenderPaint* paint = m_layerPaints[paints++].get();
    if (paint == nullptr) continue;
    ColorInt color = layer.color;
    if (layer.foreground) color = foreground;
    paint->style(RenderPaintStyle::fill);
    paint->blendMode(blendMode);
    paint->color(colorModulateOpacity(color, opacity));
    renderer.save();
    renderer.transform(transform);
    renderer.drawPath(path->second.second.get(), paint);
    renderer.restore();
  }
}

}  // namespace rive
