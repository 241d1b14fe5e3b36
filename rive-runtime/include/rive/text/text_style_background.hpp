// rive::TextStyleBackground: a highlight behind every glyph of its style.
// The text gives it one rectangle per glyph as it lays out; the rectangles
// merge into outlines with rounded corners, painted with the background's
// own fills and strokes before the glyphs.
#pragma once
#include "rive/generated/text_style_background_base.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/math/aabb.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/shapes/paint/blend_mode.hpp"
#include <vector>

namespace rive {
class Renderer;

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
  void addRect(const AABB& rect) { m_rects.push_back(rect); }
  void clearRects();
  const std::vector<AABB>& rects() const { return m_rects; }
  // Builds the outline path from the rectangles and the corner radius.
  void updatePath();
  const RawPath& path() const { return m_path; }
  // Draws the outline with the background's paints in the current space.
  void draw(Renderer* renderer, float opacity, BlendMode inherited);

 protected:
  void cornerRadiusChanged() override;

 private:
  std::vector<AABB> m_rects;
  RawPath m_path;
  uint64_t m_version = 1;
};
}  // namespace rive
