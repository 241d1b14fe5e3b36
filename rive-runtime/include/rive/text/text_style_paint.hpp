// rive::TextStylePaint: a text style with the fills and strokes its glyphs
// draw with.
#pragma once
#include "rive/generated/text_style_paint_base.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/shapes/paint/color.hpp"

namespace rive {
class TextStyleBackground;

class TextStylePaint : public TextStylePaintBase, public ShapePaintContainer {
 public:
  TextStylePaint* paintStyle() override { return this; }
  // The colour (ARGB) of the first fill painted in a solid colour; opaque
  // black when there is none. Foreground layers of colour glyphs use it.
  ColorInt fillColor() const;
  // The highlight behind its glyphs: the last background added under it.
  TextStyleBackground* background() const { return m_background; }
  void background(TextStyleBackground* value) { m_background = value; }

 private:
  TextStyleBackground* m_background = nullptr;
};
}  // namespace rive
