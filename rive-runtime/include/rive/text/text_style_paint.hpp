// rive::TextStylePaint: a text style with the fills and strokes its glyphs
// draw with.
#pragma once
#include "rive/generated/text_style_paint_base.hpp"
#include "rive/interfaces/shape_paint_container.hpp"

namespace rive {
class TextStylePaint : public TextStylePaintBase, public ShapePaintContainer {};
} // namespace rive
