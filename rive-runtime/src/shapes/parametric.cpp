// The parametric paths: rectangle, ellipse, triangle, polygon and star.
#include "rive/shapes/parametric_shapes.hpp"
#include "rive/shapes/polygon.hpp"
#include "rive/shapes/star.hpp"
#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// Generates the vertices of rectangles, ellipses, triangles, polygons and stars from a box given
// by left, top, width and height. Each shape lists its vertices clockwise from the top, with y
// pointing down, and passes them on as a closed outline. Rounding is not done here: a vertex just
// carries its radius, and buildVertexPath turns it into an arc.
BuildVertex corner(float x, float y, float radius) {
  BuildVertex v;
  v.point = {x, y};
  v.radius = radius;
  return v;
}
}  // namespace

void Rectangle::buildPath(RawPath& out) {
  const float l = left(), t = top(), r = l + width(), b = t + height();
  // When linked, the top left radius stands for all four corners and the other three values are
  // ignored.
  const bool linked = linkCornerRadius();
  const float tl = cornerRadiusTL();
  buildVertexPath({corner(l, t, tl), corner(r, t, linked ? tl : cornerRadiusTR()),
                   corner(r, b, linked ? tl : cornerRadiusBR()), corner(l, b, linked ? tl : cornerRadiusBL())},
                  true, out);
}

void Ellipse::buildPath(RawPath& out) {
  // Four cubic vertices from the top, clockwise, with the circle constant.
  constexpr float k = 0.5522847498f;
  // Half sizes serve as radii, so a width of 100 gives 50 and places the horizontal handles 27.6
  // from their vertex.
  const float rx = width() * 0.5f, ry = height() * 0.5f;
  const float cx = left() + rx, cy = top() + ry;
  auto cubic = [](Vec2D p, Vec2D in, Vec2D out) {
    BuildVertex v;
    v.point = p;
    v.in = in;
    v.out = out;
    v.isCubic = true;
    return v;
  };
  buildVertexPath({cubic({cx, cy - ry}, {cx - rx * k, cy - ry}, {cx + rx * k, cy - ry}),
                   cubic({cx + rx, cy}, {cx + rx, cy - ry * k}, {cx + rx, cy + ry * k}),
                   cubic({cx, cy + ry}, {cx + rx * k, cy + ry}, {cx - rx * k, cy + ry}),
                   cubic({cx - rx, cy}, {cx - rx, cy + ry * k}, {cx - rx, cy - ry * k})},
                  true, out);
}

void Triangle::buildPath(RawPath& out) {
  const float l = left(), t = top();
  // The apex sits over the middle of the box, and the zero radii keep all three corners sharp.
  buildVertexPath({corner(l + width() * 0.5f, t, 0), corner(l + width(), t + height(), 0), corner(l, t + height(), 0)},
                  true, out);
}

// More corners than this are not drawn; a damaged count must not exhaust memory.
constexpr uint32_t maxPolygonPoints = 4096;

void Polygon::corners(std::vector<BuildVertex>& out) const {
  const uint32_t n = std::min(points(), maxPolygonPoints);
  const float rx = width() * 0.5f, ry = height() * 0.5f;
  const float cx = left() + rx, cy = top() + ry;
  // A start at minus a quarter turn puts the first corner at the top. Four points in a 100 by 100
  // box at 0, 0 give (50, 0), (100, 50), (50, 100) and (0, 50).
  float angle = -3.14159265358979f * 0.5f;
  const float step = 2.0f * 3.14159265358979f / static_cast<float>(n);
  for (uint32_t i = 0; i < n; i++, angle += step)
    out.push_back(corner(cx + std::cos(angle) * rx, cy + std::sin(angle) * ry, cornerRadius()));
}

void Polygon::buildPath(RawPath& out) {
  // Fewer than three points enclose no area, so nothing is added to the path.
  if (points() < 3) return;
  // The corner list is a member that keeps its storage between builds, so it must be emptied first
  // or old corners would stay in the outline.
  m_corners.clear();
  corners(m_corners);
  buildVertexPath(m_corners, true, out);
}

void Star::corners(std::vector<BuildVertex>& out) const {
  const uint32_t n = std::min(points(), maxPolygonPoints);
  const float rx = width() * 0.5f, ry = height() * 0.5f;
  const float cx = left() + rx, cy = top() + ry;
  // The inner radius is a fraction of the outer one: 0.5 in a 100 wide box puts the inner corners
  // 25 from the centre.
  const float irx = rx * innerRadius(), iry = ry * innerRadius();
  float angle = -3.14159265358979f * 0.5f;
  // The step is half a polygon's because outer and inner corners alternate: 5 points give 10
  // vertices, 36 degrees apart.
  const float step = 3.14159265358979f / static_cast<float>(n);
  for (uint32_t i = 0; i < n; i++) {
    out.push_back(corner(cx + std::cos(angle) * rx, cy + std::sin(angle) * ry, cornerRadius()));
    angle += step;
    out.push_back(corner(cx + std::cos(angle) * irx, cy + std::sin(angle) * iry, cornerRadius()));
    angle += step;
  }
}
}  // namespace rive
