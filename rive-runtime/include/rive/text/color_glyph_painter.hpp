// Draws colour glyphs (bitmap or COLR layers) of fonts, keeping the decoded
// images, layer render paths and layer paints for the next draws.
#pragma once

#include "rive/math/mat2d.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include "rive/shapes/paint/blend_mode.hpp"
#include "rive/shapes/paint/color.hpp"
#include "rive/text/font.hpp"

#include <map>
#include <utility>
#include <vector>

namespace rive {

class Factory;

class ColorGlyphPainter {
 public:
  // Draws the layers of `glyph` placed by `transform` (ems to the target);
  // layers in the text's own colour take `foreground`.
  void draw(Factory& factory, Renderer& renderer, const rcp<Font>& font, uint32_t glyph, const Mat2D& transform,
            ColorInt foreground, BlendMode blendMode, float opacity);

 private:
  using Key = std::pair<const Font*, uint32_t>;
  std::map<Key, std::pair<rcp<Font>, rcp<RenderImage>>> m_images;
  std::map<Key, std::pair<rcp<Font>, rcp<RenderPath>>> m_layerPaths;
  std::vector<rcp<RenderPaint>> m_layerPaints;
};

}  // namespace rive
