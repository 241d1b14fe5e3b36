// rive::RawPath: a path as verbs and points (move, line, cubic, close), the
// form in which geometry is built before the factory turns it into a
// RenderPath. Quadratics are stored as cubics.
#pragma once
#include "rive/math/aabb.hpp"
#include "rive/math/mat2d.hpp"
#include <cstdint>
#include <vector>

namespace rive {
enum class PathVerb : uint8_t { move = 0, line = 1, quad = 2, cubic = 4, close = 5 };

class RawPath {
 public:
  bool empty() const { return m_verbs.empty(); }
  const std::vector<PathVerb>& verbs() const { return m_verbs; }
  const std::vector<Vec2D>& points() const { return m_points; }
  // Empty, storage kept; the next drawing command starts a new contour.
  void rewind() {
    m_verbs.clear();
    m_points.clear();
    m_contourStart = 0;
    m_needsMove = true;
  }

  void moveTo(Vec2D p);
  void moveTo(float x, float y) { moveTo({x, y}); }
  void lineTo(Vec2D p);
  void lineTo(float x, float y) { lineTo({x, y}); }
  void quadTo(Vec2D control, Vec2D end);
  void cubicTo(Vec2D out, Vec2D in, Vec2D end);
  void cubicTo(float ox, float oy, float ix, float iy, float x, float y) { cubicTo({ox, oy}, {ix, iy}, {x, y}); }
  void close();

  void addRect(const AABB& rect);
  // An ellipse inside the box, four cubics from the right-most point, clockwise.
  void addOval(const AABB& rect);
  // Appends `other` mapped by `transform`.
  void addPath(const RawPath& other, const Mat2D* transform = nullptr);
  RawPath transform(const Mat2D& transform) const;
  void transformInPlace(const Mat2D& transform);

  // The box of every point (control points included); empty for no points.
  AABB bounds() const;
  // True when every point is finite.
  bool isFinite() const;

  // Walks the path: each call gives a verb and its points (the first point is
  // the current pen position, so a line has two, a cubic four).
  template <typename F>
  void forEach(F&& f) const;

  friend bool operator==(const RawPath& a, const RawPath& b) {
    return a.m_verbs == b.m_verbs && a.m_points == b.m_points;
  }

 private:
  std::vector<PathVerb> m_verbs;
  std::vector<Vec2D> m_points;
  // Index of the current contour's move point, for close.
  size_t m_contourStart = 0;
  bool m_needsMove = true;
};

template <typename F>
void RawPath::forEach(F&& f) const {
  size_t pi = 0;
  Vec2D pen, start;
  for (PathVerb verb : m_verbs) {
    switch (verb) {
      case PathVerb::move: {
        const Vec2D pts[1] = {m_points[pi++]};
        pen = start = pts[0];
        f(verb, pts);
        break;
      }
      case PathVerb::line: {
        const Vec2D pts[2] = {pen, m_points[pi++]};
        pen = pts[1];
        f(verb, pts);
        break;
      }
      case PathVerb::quad:
      case PathVerb::cubic: {
        const Vec2D pts[4] = {pen, m_points[pi], m_points[pi + 1], m_points[pi + 2]};
        pi += 3;
        pen = pts[3];
        f(PathVerb::cubic, pts);
        break;
      }
      case PathVerb::close: {
        const Vec2D pts[2] = {pen, start};
        pen = start;
        f(verb, pts);
        break;
      }
    }
  }
}
}  // namespace rive
