// rive::TextStyleBackground: a highlight behind every glyph of its style.
// Each text that lays out glyphs of the style keeps one rectangle per glyph;
// the background merges them into outlines with rounded corners, which the
// text paints with the background's own fills and strokes before the glyphs.
// A style (and so its background) may serve several texts, so the
// rectangles and outlines stay with each text.
#pragma once
#include "rive/generated/text_style_background_base.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/math/aabb.hpp"
#include "rive/math/raw_path.hpp"
#include <vector>

namespace rive {
// Closed outlines of the union of axis-aligned rectangles: touching and
// overlapping ones merge, enclosed gaps become contours of their own.
std::vector<std::vector<Vec2D>> rectangleContours(const std::vector<AABB>& rectangles);
// Even-odd crossing test of a closed polygon.
bool pointInPolygon(const std::vector<Vec2D>& polygon, Vec2D point);
// Appends one closed contour with corners rounded by `radius`, walked so
// that outer contours and holes wind in opposite senses.
void addRoundedContour(const std::vector<Vec2D>& contour, float radius, RawPath& path, bool outer);

class TextStyleBackground : public TextStyleBackgroundBase, public ShapePaintContainer {
 public:
  StatusCode onAddedDirty(CoreContext* context) override;
  // Rebuilds `path` as the outline of the rectangles, its corners rounded
  // by the corner radius.
  void buildPath(const std::vector<AABB>& rects, RawPath& path) const;

 protected:
  void cornerRadiusChanged() override;
};
}  // namespace rive
