// The independent blur of shapes, many narrower than their feather, for the
// backends' pixel tests: the expected frame of a white shape under a feather,
// computed a row of the shape at a time. Filled ellipses, rectangles with
// rounded corners, bars (also turned), a figure eight and its loops laid over
// each other, rings between two contours, and strokes (a wavy line, a
// rectangle's outline): each row of the shape is a set of intervals, whose
// blur across x is a sum of differences of two normal distribution values,
// and the rows are summed with the Gaussian weight of their distance in y.
#pragma once

#include "rive/math/mat2d.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace rive::gpu::testing {

// The frames are this many pixels square.
inline constexpr int kRowShapeFrameSize = 256;

enum class Figure {
  box,  // by its corner radius and ellipse flag: a rectangle, a round rectangle or an ellipse
  turnedBar,
  figureEight,
  overlappingLoops,
  wavyLine,
  outline,
  outlineFill,  // a rectangle's outline as the fill between two contours
  ringFill,     // a ring as the fill between two circles
};

struct RowShape {
  const char* name;
  float feather;
  float left, top, right, bottom;  // the figure's box (a turned bar's before its turn)
  float cornerRadius;              // boxes: 0 a rectangle, else a round rectangle
  bool ellipse = false;            // boxes: an ellipse
  // The largest error of any channel, as measured in every interlock mode,
  // plus 1: the limit.
  int maxError;
  Figure figure = Figure::box;
  float thickness = 0;  // strokes (the wavy line, the outline), and the rings' width
  rive::StrokeCap cap = rive::StrokeCap::butt;
};
inline void PrintTo(const RowShape& s, std::ostream* os) { *os << s.name; }

using Interval = std::pair<double, double>;
struct Point {
  double x, y;
};

inline constexpr double kTurn = 30 * M_PI / 180;  // a turned bar's, about its centre

// Quarter circles of radius r as cubics, clockwise from the top edge's left end.
inline void addRoundRect(rive::RawPath* raw, float l, float t, float rt, float b, float r) {
  const float c = r * (1 - 0.5522847f);
  raw->moveTo(l + r, t);
  raw->lineTo(rt - r, t);
  raw->cubicTo(rt - c, t, rt, t + c, rt, t + r);
  raw->lineTo(rt, b - r);
  raw->cubicTo(rt, b - c, rt - c, b, rt - r, b);
  raw->lineTo(l + r, b);
  raw->cubicTo(l + c, b, l, b - c, l, b - r);
  raw->lineTo(l, t + r);
  raw->cubicTo(l, t + c, l + c, t, l + r, t);
  raw->close();
}

// The figure's path; a turned bar's before its turn, which is the draw's matrix.
inline rive::RawPath rowShapePath(const RowShape& s) {
  rive::RawPath raw;
  const float l = s.left, t = s.top, rt = s.right, b = s.bottom;
  const float cx = (l + rt) / 2, cy = (t + b) / 2, w = rt - l, h = b - t;
  switch (s.figure) {
    case Figure::box:
      if (s.ellipse)
        raw.addOval({l, t, rt, b});
      else if (s.cornerRadius > 0)
        addRoundRect(&raw, l, t, rt, b, s.cornerRadius);
      else
        raw.addRect({l, t, rt, b});
      break;
    case Figure::turnedBar:
    case Figure::outline:
      raw.addRect({l, t, rt, b});
      break;
    case Figure::figureEight:
      // Through the centre, the right loop clockwise, then the left one the
      // other way: windings +1 and -1, crossing at the centre.
      raw.moveTo(cx, cy);
      raw.cubicTo(cx + w / 6, t, rt, t, rt, cy);
      raw.cubicTo(rt, b, cx + w / 6, b, cx, cy);
      raw.cubicTo(cx - w / 6, t, l, t, l, cy);
      raw.cubicTo(l, b, cx - w / 6, b, cx, cy);
      raw.close();
      break;
    case Figure::overlappingLoops: {
      // Two loops of one contour, both clockwise, the second shifted left
      // over the first by half its width: winding 2 where they overlap.
      const float lw = w * 2 / 3, shift = w / 3;
      for (const float x0 : {l + shift, l}) {
        raw.moveTo(x0, cy);
        raw.cubicTo(x0, t, x0 + lw, t, x0 + lw, cy);
        raw.cubicTo(x0 + lw, b, x0, b, x0, cy);
      }
      raw.close();
      break;
    }
    case Figure::outlineFill: {
      const float r = s.thickness / 2;
      raw.addRect({l - r, t - r, rt + r, b + r});
      raw.moveTo(l + r, t + r);
      raw.lineTo(l + r, b - r);
      raw.lineTo(rt - r, b - r);
      raw.lineTo(rt - r, t + r);
      raw.close();
      break;
    }
    case Figure::ringFill: {
      const float r = s.thickness / 2;
      raw.addOval({l - r, t - r, rt + r, b + r});
      rive::RawPath inner;
      inner.addOval({l + r, t + r, rt - r, b - r});
      const rive::Mat2D mirror(-1, 0, 0, 1, 2 * cx, 0);
      raw.addPath(inner, &mirror);
      break;
    }
    case Figure::wavyLine: {
      // Four half waves from the left end, each rising or falling h / 2 (so
      // reaching 3/8 of h), smooth at the joins.
      const float step = w / 4;
      raw.moveTo(l, cy);
      for (int i = 0; i < 4; ++i) {
        const float x0 = l + step * i, dy = (i % 2 ? 1 : -1) * h / 2;
        raw.cubicTo(x0 + step / 3, cy + dy, x0 + step * 2 / 3, cy + dy, x0 + step, cy);
      }
      break;
    }
  }
  return raw;
}

inline rive::Mat2D rowShapeMatrix(const RowShape& s) {
  if (s.figure != Figure::turnedBar) return rive::Mat2D();
  const float c = std::cos(float(kTurn)), n = std::sin(float(kTurn));
  const float cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
  return rive::Mat2D(c, n, -n, c, cx - c * cx + n * cy, cy - n * cx - c * cy);
}

// The figure's contours as polylines in pixels, each cubic in fine steps.
inline std::vector<std::vector<Point>> flattened(const RowShape& s) {
  const rive::Mat2D m = rowShapeMatrix(s);
  const auto at = [&](rive::Vec2D p) { return Point{m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]}; };
  std::vector<std::vector<Point>> contours;
  rowShapePath(s).forEach([&](rive::PathVerb verb, const rive::Vec2D* pts) {
    switch (verb) {
      case rive::PathVerb::move:
        contours.push_back({at(pts[0])});
        break;
      case rive::PathVerb::line:
        contours.back().push_back(at(pts[1]));
        break;
      case rive::PathVerb::cubic:
        for (int i = 1; i <= 128; ++i) {
          const double t = i / 128.0, u = 1 - t;
          const Point p[4] = {at(pts[0]), at(pts[1]), at(pts[2]), at(pts[3])};
          contours.back().push_back(
              {u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x,
               u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y});
        }
        break;
      default:
        break;
    }
  });
  return contours;
}

// The intervals of a row where closed polygons wind other than zero.
inline void nonzeroIntervals(const std::vector<std::vector<Point>>& polygons, double y, std::vector<Interval>* out) {
  std::vector<std::pair<double, int>> crossings;
  for (const std::vector<Point>& poly : polygons)
    for (size_t i = 0; i < poly.size(); ++i) {
      const Point p = poly[i], q = poly[(i + 1) % poly.size()];
      if ((p.y <= y) == (q.y <= y)) continue;
      crossings.push_back({p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y), q.y > p.y ? 1 : -1});
    }
  std::sort(crossings.begin(), crossings.end());
  int winding = 0;
  double start = 0;
  for (const auto& [x, dir] : crossings) {
    if (winding == 0) start = x;
    winding += dir;
    if (winding == 0) out->push_back({start, x});
  }
}

// The interval of a row inside a convex polygon, if any.
inline bool convexInterval(const Point* poly, int n, double y, Interval* out) {
  double lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < n; ++i) {
    const Point p = poly[i], q = poly[(i + 1) % n];
    if ((p.y <= y) == (q.y <= y)) continue;
    const double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
    lo = std::min(lo, x), hi = std::max(hi, x);
  }
  *out = {lo, hi};
  return lo < hi;
}

// The intervals of a row inside the stroke of an open polyline of fine steps
// (a smooth curve): each step's rectangle and the wedges between the
// rectangles at the joins (the round join and the bevel differ by a sliver of
// the step's turn), with a disk at each end for round caps, the end steps
// lengthened by the radius for square ones; merged.
inline void strokeIntervals(std::vector<Point> line, double radius, rive::StrokeCap cap, double y,
                            std::vector<Interval>* out) {
  std::vector<Interval> pieces;
  Interval piece;
  if (cap == rive::StrokeCap::square && line.size() > 1) {
    const auto lengthen = [&](Point& end, Point inner) {
      const double len = std::hypot(end.x - inner.x, end.y - inner.y);
      end = {end.x + (end.x - inner.x) / len * radius, end.y + (end.y - inner.y) / len * radius};
    };
    lengthen(line.front(), line[1]);
    lengthen(line.back(), line[line.size() - 2]);
  }
  if (cap == rive::StrokeCap::round)
    for (const Point& end : {line.front(), line.back()})
      if (std::abs(y - end.y) < radius) {
        const double half = std::sqrt(radius * radius - (y - end.y) * (y - end.y));
        pieces.push_back({end.x - half, end.x + half});
      }
  Point lastNormal{0, 0};
  for (size_t i = 1; i < line.size(); ++i) {
    const Point a = line[i - 1], b = line[i];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0) continue;
    const Point n{-(b.y - a.y) / len * radius, (b.x - a.x) / len * radius};
    const Point rect[4] = {
        {a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}};
    if (convexInterval(rect, 4, y, &piece)) pieces.push_back(piece);
    if (i > 1)
      for (const double side : {1.0, -1.0}) {
        const Point wedge[3] = {
            a, {a.x + side * lastNormal.x, a.y + side * lastNormal.y}, {a.x + side * n.x, a.y + side * n.y}};
        if (convexInterval(wedge, 3, y, &piece)) pieces.push_back(piece);
      }
    lastNormal = n;
  }
  std::sort(pieces.begin(), pieces.end());
  for (const Interval& p : pieces) {
    if (!out->empty() && p.first <= out->back().second)
      out->back().second = std::max(out->back().second, p.second);
    else
      out->push_back(p);
  }
}

// What the shape covers on the line at height y.
class ShapeRows {
 public:
  explicit ShapeRows(const RowShape& s) : m_s(s) {
    if (s.figure == Figure::outline || s.figure == Figure::outlineFill) {
      const double r = s.thickness / 2;  // miter joins: the outer box less the inner one
      m_polygons = {
          {{s.left - r, s.top - r}, {s.right + r, s.top - r}, {s.right + r, s.bottom + r}, {s.left - r, s.bottom + r}},
          {{s.left + r, s.top + r}, {s.left + r, s.bottom - r}, {s.right - r, s.bottom - r}, {s.right - r, s.top + r}}};
    } else if (s.figure != Figure::box) {
      m_polygons = flattened(s);
    }
  }

  void intervals(double y, std::vector<Interval>* out) const {
    out->clear();
    const RowShape& s = m_s;
    if (s.figure == Figure::wavyLine) return strokeIntervals(m_polygons[0], s.thickness / 2, s.cap, y, out);
    if (!m_polygons.empty()) return nonzeroIntervals(m_polygons, y, out);
    if (y <= s.top || y >= s.bottom) return;
    const double cx = (s.left + s.right) / 2.0, cy = (s.top + s.bottom) / 2.0;
    const double ax = (s.right - s.left) / 2.0, ay = (s.bottom - s.top) / 2.0;
    double half = ax;
    if (s.ellipse) {
      const double t = (y - cy) / ay;
      half = ax * std::sqrt(std::max(0.0, 1 - t * t));
    } else if (s.cornerRadius > 0) {
      const double r = s.cornerRadius, dy = std::abs(y - cy) - (ay - r);
      if (dy > 0) half = ax - r + std::sqrt(std::max(0.0, r * r - dy * dy));
    }
    out->push_back({cx - half, cx + half});
  }

 private:
  const RowShape& m_s;
  std::vector<std::vector<Point>> m_polygons;
};

// The expected frame, white at the blurred coverage, as premultiplied BGRA8.
inline std::vector<uint8_t> expectedRowShapeFrame(const RowShape& s) {
  const double sigma = s.feather / 3.0, k = 1.0 / (sigma * std::sqrt(2.0));
  constexpr double kRowStep = 1.0 / 32.0;
  const ShapeRows shape(s);
  std::vector<double> rows;  // per row: its y, then the x blur at every column
  std::vector<double> xBlur;
  std::vector<Interval> spans;
  for (double y = kRowStep / 2; y < kRowShapeFrameSize; y += kRowStep) {
    shape.intervals(y, &spans);
    if (spans.empty()) continue;
    rows.push_back(y);
    for (int x = 0; x < kRowShapeFrameSize; ++x) {
      double sum = 0;
      for (const auto& [x0, x1] : spans) sum += 0.5 * (std::erf((x1 - (x + 0.5)) * k) - std::erf((x0 - (x + 0.5)) * k));
      xBlur.push_back(sum);
    }
  }
  std::vector<uint8_t> pixels(size_t(kRowShapeFrameSize) * kRowShapeFrameSize * 4);
  std::vector<double> coverage(kRowShapeFrameSize);
  for (int y = 0; y < kRowShapeFrameSize; ++y) {
    std::fill(coverage.begin(), coverage.end(), 0.0);
    for (size_t r = 0; r < rows.size(); ++r) {
      const double d = (y + 0.5 - rows[r]) / sigma;
      if (std::abs(d) > 8) continue;
      const double w = std::exp(-0.5 * d * d) / (sigma * std::sqrt(2 * M_PI)) * kRowStep;
      const double* blur = &xBlur[r * kRowShapeFrameSize];
      for (int x = 0; x < kRowShapeFrameSize; ++x) coverage[x] += w * blur[x];
    }
    for (int x = 0; x < kRowShapeFrameSize; ++x)
      std::fill_n(&pixels[(size_t(y) * kRowShapeFrameSize + x) * 4], 4,
                  uint8_t(std::lround(std::clamp(coverage[x], 0.0, 1.0) * 255)));
  }
  return pixels;
}

}  // namespace rive::gpu::testing
