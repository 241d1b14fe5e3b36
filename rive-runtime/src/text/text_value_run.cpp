// Text value runs: their style, their length and offset in code points, and
// pointer hit testing over the rectangles of their glyphs.
#include "rive/text/text_value_run.hpp"
#include "rive/artboard.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_background.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/text/text_style_reference.hpp"
#include <cmath>

namespace rive {
// An override text wins over the parent. Null is a normal result for a run with neither, and the
// callers here check for it.
Text* TextValueRun::textComponent() const {
  if (m_overrideText != nullptr) return m_overrideText;
  return parent() != nullptr && parent()->is<Text>() ? static_cast<Text*>(parent()) : nullptr;
}

void TextValueRun::overrideStyle(TextStyleReference* style) {
  if (m_overrideStyle == style) return;
  m_overrideStyle = style;
  textChanged();
}

// Once an override text is set, styleId is no longer looked at: a null override style means no
// style, not a return to the artboard's.
TextStyleReference* TextValueRun::styleReference() const {
  if (m_overrideText != nullptr) return m_overrideStyle;
  Core* object = artboard() != nullptr ? artboard()->resolve(styleId()) : nullptr;
  return object != nullptr && object->is<TextStyleReference>() ? static_cast<TextStyleReference*>(object) : nullptr;
}

// The paint style behind the reference comes first; the reference itself serves only when it has
// none and is a TextStyle.
TextStyle* TextValueRun::style() const {
  TextStyleReference* reference = styleReference();
  if (reference == nullptr) return nullptr;
  if (TextStylePaint* paint = reference->paintStyle()) return paint;
  return reference->is<TextStyle>() ? static_cast<TextStyle*>(reference) : nullptr;
}

// Drops the cached length as well as marking the shape, so that offset() of later runs counts this
// one afresh.
void TextValueRun::textChanged() {
  m_length = kUnknownLength;
  if (Text* text = textComponent()) text->markShapeDirty();
}

// Counted on first use after a change and then cached. The unit is code points, not bytes: "é€"
// takes five bytes in UTF-8 but has length 2.
uint32_t TextValueRun::length() const {
  if (m_length == kUnknownLength) {
    std::vector<uint32_t> codePoints;
    appendUtf8(text(), codePoints);
    m_length = static_cast<uint32_t>(codePoints.size());
  }
  return m_length;
}

// Sums the runs before this one: after runs of length 3 and 4 the offset is 7. A run that is not
// in the text's list gets the total length.
uint32_t TextValueRun::offset() const {
  const Text* text = textComponent();
  if (text == nullptr) return 0;
  uint32_t offset = 0;
  for (const TextValueRun* run : text->runs()) {
    if (run == this) break;
    offset += run->length();
  }
  return offset;
}
void TextValueRun::styleIdChanged() { textChanged(); }

void TextValueRun::setIsHitTarget(bool value) {
  if (m_hitTarget == value) return;
  m_hitTarget = value;
  // The text collects the rectangles as it places its glyphs.
  if (Text* text = textComponent()) text->markShapeDirty();
}

// Rectangles, contours and bounds describe the same glyphs, so they are emptied together before a
// new round of addHitRect.
void TextValueRun::resetHitTest() {
  m_hitRects.clear();
  m_hitContours.clear();
  m_hitBounds = AABB::forExpansion();
}

void TextValueRun::addHitRect(const AABB& rect) {
  m_hitBounds.expand({rect.minX, rect.minY});
  m_hitBounds.expand({rect.maxX, rect.maxY});
  m_hitRects.push_back(rect);
}

// Belongs after the last addHitRect: the bounds grow with each rectangle, but the contours are
// built only here, and hitTestHiFi depends on them.
void TextValueRun::computeHitContours() { m_hitContours = rectangleContours(m_hitRects); }

namespace {
const Text* textOf(const TextValueRun& run) { return run.textComponent(); }

// From the text's parent space into its local space, when it can be inverted.
bool toLocal(const Text& text, Vec2D point, Vec2D& out) {
  Mat2D inverse;
  // A text scaled to zero has no inverse, and the tests then report a miss.
  if (!text.worldTransform().invert(&inverse)) return false;
  out = inverse * point;
  return std::isfinite(out.x) && std::isfinite(out.y);
}

bool segmentsCross(Vec2D a, Vec2D b, Vec2D c, Vec2D d) {
  // The sign tells on which side of the line p to q the point r lies: for (0,0), (1,0) and (0,1)
  // it is 1, and it is 0 on the line.
  auto side = [](Vec2D p, Vec2D q, Vec2D r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
  const float d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
  // A proper crossing: the ends of each segment lie strictly on opposite sides of the other.
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  auto onSegment = [](Vec2D p, Vec2D q, Vec2D r) {
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  // Touching counts too. For (0,0)-(2,0) and (2,0)-(3,1), d3 is 0 and the shared point lies within
  // the first segment.
  return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) || (d3 == 0 && onSegment(a, b, c)) ||
         (d4 == 0 && onSegment(a, b, d));
}
}  // namespace

bool TextValueRun::hitTestAABB(Vec2D point) const {
  const Text* text = textOf(*this);
  // Written as a negated comparison so that a NaN size is a miss, like an empty one.
  if (!m_hitTarget || text == nullptr || !(m_hitBounds.width() > 0) || !(m_hitBounds.height() > 0)) return false;
  Vec2D local;
  if (!toLocal(*text, point, local)) return false;
  // A text that hides or clips its overflow is hit only inside its box.
  if (text->overflowValue() != 0 && !text->localBounds().contains(local)) return false;
  return m_hitBounds.contains(local);
}

bool TextValueRun::hitTestHiFi(Vec2D point, float radius) const {
  const Text* text = textOf(*this);
  if (!m_hitTarget || text == nullptr || !(m_hitBounds.width() > 0) || !(m_hitBounds.height() > 0)) return false;
  if (!std::isfinite(radius) || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
  // The square is rounded to whole units before it is mapped: x 10.3 with radius 2 spans 8 to 12.
  // Under a rotated text it becomes a tilted quad, hence the general tests below.
  const float x0 = std::floor(point.x - radius + 0.5f), y0 = std::floor(point.y - radius + 0.5f);
  const float x1 = std::floor(point.x + radius + 0.5f), y1 = std::floor(point.y + radius + 0.5f);
  // The square in the text's local space, where the outlines are.
  Vec2D square[4];
  const Vec2D corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (int i = 0; i < 4; i++)
    if (!toLocal(*text, corners[i], square[i])) return false;
  auto inOutlines = [&](Vec2D p) {
    bool inside = false;
    // Even-odd rule: a point inside two nested contours counts as outside.
    for (const auto& contour : m_hitContours) inside ^= pointInPolygon(contour, p);
    return inside;
  };
  auto inSquare = [&](Vec2D p) {
    // Inside the convex quad: on the same side of all four edges.
    int positive = 0, negative = 0;
    for (int i = 0; i < 4; i++) {
      const Vec2D a = square[i], b = square[(i + 1) % 4];
      const float s = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
      // A zero counts for neither side, so a point on an edge is inside. Accepting either sign
      // also covers transforms that mirror the square.
      positive += s > 0, negative += s < 0;
    }
    return positive == 0 || negative == 0;
  };
  // Overlap shows in one of three ways: a corner of the square within the outlines, a contour
  // point within the square, or two edges meeting. The first catches a square lying wholly inside,
  // the second an outline smaller than the square.
  for (const Vec2D& corner : square)
    if (inOutlines(corner)) return true;
  for (const auto& contour : m_hitContours)
    for (size_t i = 0; i < contour.size(); i++) {
      const Vec2D a = contour[i], b = contour[(i + 1) % contour.size()];
      if (inSquare(a)) return true;
      for (int k = 0; k < 4; k++)
        if (segmentsCross(a, b, square[k], square[(k + 1) % 4])) return true;
    }
  return false;
}

// The bounds test comes first because it is cheap and because it rules out a null text before
// isHidden is called. A point outside the bounds is therefore a miss even within 2 units of an
// outline.
bool TextValueRun::hitTest(Vec2D point) const {
  if (!hitTestAABB(point)) return false;
  const Text* text = textOf(*this);
  if (text->isHidden()) return false;
  return hitTestHiFi(point, 2.0f);
}
}  // namespace rive
