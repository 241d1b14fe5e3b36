/*
 * Records a path as a list of verbs beside a flat list of points: a move or line takes one point,
 * a cubic three and a close none, so readers must walk both lists in step. Drawing after a close
 * first inserts a move to the start of the closed contour. Quadratics, rectangles and ovals are
 * reduced to these verbs, while transforms and bounds need only the points.
 */
#include "rive/math/raw_path.hpp"
#include <cmath>

namespace rive {
void RawPath::moveTo(Vec2D p) {
  // Taken before the push, so it is the index of the point added below.
  m_contourStart = m_points.size();
  m_verbs.push_back(PathVerb::move);
  m_points.push_back(p);
  m_needsMove = false;
}

// Drawing without a move starts at the last contour's start (or the origin).
static Vec2D implicitStart(const std::vector<Vec2D>& points, size_t contourStart) {
  return contourStart < points.size() ? points[contourStart] : Vec2D();
}

void RawPath::lineTo(Vec2D p) {
  if (m_needsMove) moveTo(implicitStart(m_points, m_contourStart));
  m_verbs.push_back(PathVerb::line);
  m_points.push_back(p);
}

void RawPath::quadTo(Vec2D control, Vec2D end) {
  if (m_needsMove) moveTo(implicitStart(m_points, m_contourStart));
  const Vec2D start = m_points.back();
  // The exact cubic for a quadratic: with start 0, control 3 and end 6 the two controls are 2 and
  // 4.
  cubicTo(start + (control - start) * (2.0f / 3.0f), end + (control - end) * (2.0f / 3.0f), end);
}

void RawPath::cubicTo(Vec2D out, Vec2D in, Vec2D end) {
  if (m_needsMove) moveTo(implicitStart(m_points, m_contourStart));
  m_verbs.push_back(PathVerb::cubic);
  m_points.push_back(out);
  m_points.push_back(in);
  m_points.push_back(end);
}

void RawPath::close() {
  if (m_needsMove || m_verbs.back() == PathVerb::close) return;
  m_verbs.push_back(PathVerb::close);
  m_needsMove = true;
}

void RawPath::addRect(const AABB& r) {
  moveTo(r.minX, r.minY);
  lineTo(r.maxX, r.minY);
  lineTo(r.maxX, r.maxY);
  lineTo(r.minX, r.maxY);
  close();
}

// Control distance of a quarter circle by cubics.
static constexpr float circleConstant = 0.5522847498f;

void RawPath::addOval(const AABB& r) {
  const Vec2D c = r.center();
  const float rx = r.width() * 0.5f, ry = r.height() * 0.5f;
  const float kx = rx * circleConstant, ky = ry * circleConstant;
  moveTo(c.x + rx, c.y);
  // For a box 20 wide and high the radius is 10 and the controls lie about 5.52 from the quarter's
  // ends.
  cubicTo(c.x + rx, c.y + ky, c.x + kx, c.y + ry, c.x, c.y + ry);
  cubicTo(c.x - kx, c.y + ry, c.x - rx, c.y + ky, c.x - rx, c.y);
  cubicTo(c.x - rx, c.y - ky, c.x - kx, c.y - ry, c.x, c.y - ry);
  cubicTo(c.x + kx, c.y - ry, c.x + rx, c.y - ky, c.x + rx, c.y);
  close();
}

// Replays the verbs through this path's own methods, which keeps the contour start and the pending
// move right for later drawing.
void RawPath::addPath(const RawPath& other, const Mat2D* transform) {
  size_t pi = 0;
  for (PathVerb verb : other.m_verbs) {
    auto at = [&](size_t i) { return transform ? *transform * other.m_points[i] : other.m_points[i]; };
    switch (verb) {
      case PathVerb::move:
        moveTo(at(pi++));
        break;
      case PathVerb::line:
        lineTo(at(pi++));
        break;
      case PathVerb::quad:
      case PathVerb::cubic:
        cubicTo(at(pi), at(pi + 1), at(pi + 2));
        pi += 3;
        break;
      case PathVerb::close:
        close();
        break;
    }
  }
}

RawPath RawPath::transform(const Mat2D& transform) const {
  RawPath out = *this;
  out.transformInPlace(transform);
  return out;
}

void RawPath::transformInPlace(const Mat2D& transform) {
  for (Vec2D& p : m_points) p = transform * p;
}

// Includes control points, so the box can be larger than the curve itself.
AABB RawPath::bounds() const {
  if (m_points.empty()) return AABB();
  AABB box = AABB::forExpansion();
  for (Vec2D p : m_points) box.expand(p);
  return box;
}

bool RawPath::isFinite() const {
  for (Vec2D p : m_points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}
}  // namespace rive
