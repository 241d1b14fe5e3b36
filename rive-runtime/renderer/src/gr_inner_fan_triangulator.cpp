#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include "rive/renderer/curves.hpp"
#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_set>

namespace rive {

namespace {
// An edge of the polygon set from its top (smaller y) to its bottom, with the
// winding it adds to the regions right of it: -1 for an edge drawn downwards
// (so a clockwise contour on a y-down screen winds +1).
struct Edge {
  Edge(double x0_, double y0_, double x1_, double y1_, int32_t winding_)
      : x0(x0_), y0(y0_), x1(x1_), y1(y1_), slope((x1_ - x0_) / (y1_ - y0_)), winding(winding_) {}
  double x0, y0, x1, y1;
  double slope;  // dx / dy; edges are never horizontal
  int32_t winding;
  double xAt(double y) const {
    if (y <= y0) return x0;
    if (y >= y1) return x1;
    return x0 + slope * (y - y0);
  }
};

bool filled(FillRule rule, int32_t w) {
  switch (rule) {
    case FillRule::evenOdd:
      return (w & 1) != 0;
    case FillRule::clockwise:
      return w > 0;
    case FillRule::nonZero:
      break;
  }
  return w != 0;
}

// The sweep. The active edges stay sorted from event to event; an event (a
// vertex's edges ending or starting, or two edges crossing) re-sorts only the
// few edges it touches, and only the spans beside them can change, so the
// cost is about (edges + crossings) log n. A span between two neighbouring
// edges stays one trapezoid for as long as the pair and its weight last.
// Work (edges touched over all events) is capped, so that adversarial input
// is refused rather than ground through.
constexpr uint64_t kMaxSweepWork = uint64_t(1) << 24;
constexpr uint32_t kNone = UINT32_MAX;

class Sweep {
 public:
  Sweep(const std::vector<Edge>& edges, FillRule rule, bool resolve,
        std::vector<GrInnerFanTriangulator::Trapezoid>& out)
      : m_edges(edges), m_rule(rule), m_resolve(resolve), m_out(out) {}

  // False when the limits were hit.
  bool run(size_t* crossings);

 private:
  struct Crossing {
    double y;
    uint32_t a, b;
    bool operator>(const Crossing& o) const { return y > o.y; }
  };
  struct Key {
    double x, slope;
    uint32_t edge;
  };

  static bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)}); }
  // Orders keys as their edges run just below y: by x at y, and by slope
  // among edges that meet there within rounding. Both passes sort by strict
  // orders (a rounding allowance in one comparison would not be one, and
  // std::sort may run off the end over such a comparison).
  static void sortBelow(std::vector<Key>& keys) {
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      return a.x != b.x ? a.x < b.x : a.slope != b.slope ? a.slope < b.slope : a.edge < b.edge;
    });
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && near(keys[j - 1].x, keys[j].x)) ++j;
      if (j - i > 1)
        std::sort(keys.begin() + i, keys.begin() + j,
                  [](const Key& a, const Key& b) { return a.slope != b.slope ? a.slope < b.slope : a.edge < b.edge; });
      i = j;
    }
  }
  Key key(uint32_t e, double y) const { return {m_edges[e].xAt(y), m_edges[e].slope, e}; }

  // Queues the crossing of neighbours a (left at y) and b, if they cross
  // below y. A crossing that rounds onto y or onto an end is kept just
  // inside, so that the pair is still swapped.
  bool pushCrossing(uint32_t a, uint32_t b, double y) {
    const Edge &ea = m_edges[a], &eb = m_edges[b];
    const double yb = std::min(ea.y1, eb.y1);
    const double da = ea.xAt(y) - eb.xAt(y), db = ea.xAt(yb) - eb.xAt(yb);
    if (!(db > 0.0) || da > 0.0 || !(yb > y)) return true;
    double yc = y + (yb - y) * (-da / (db - da));
    if (!(yc > y)) yc = std::nextafter(y, INFINITY);
    if (!(yc < yb)) return true;  // they meet where one ends
    const uint64_t pair = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
    if (!m_crossed.insert(pair).second) return true;
    if (m_crossed.size() > GrInnerFanTriangulator::kMaxCrossings) return false;
    m_crossings.push({yc, a, b});
    return true;
  }
  void close(uint32_t left, double bottom) {
    const uint32_t right = m_openRight[left];
    m_openRight[left] = kNone;
    const double top = m_openTop[left];
    if (!(bottom > top)) return;
    const Edge &l = m_edges[left], &r = m_edges[right];
    const GrInnerFanTriangulator::Trapezoid t{float(top),        float(bottom),        float(l.xAt(top)),
                                              float(r.xAt(top)), float(l.xAt(bottom)), float(r.xAt(bottom)),
                                              m_openWeight[left]};
    if (t.topLeft < t.topRight || t.bottomLeft < t.bottomRight) m_out.push_back(t);
  }
  int32_t weightOf(int32_t w) const {
    if (m_resolve) return filled(m_rule, w) ? 1 : 0;
    return std::clamp(w, -32767, 32767);
  }

  const std::vector<Edge>& m_edges;
  FillRule m_rule;
  bool m_resolve;
  std::vector<GrInnerFanTriangulator::Trapezoid>& m_out;

  std::vector<uint32_t> m_active;  // sorted left to right
  std::vector<uint32_t> m_pos;     // per edge: its index in m_active, or kNone
  std::vector<int32_t> m_rightW;   // per active edge: the winding right of it
  // Per edge: the open trapezoid it is the left side of.
  std::vector<uint32_t> m_openRight;
  std::vector<int32_t> m_openWeight;
  std::vector<double> m_openTop;
  std::vector<uint32_t> m_rightChecked;  // per edge: the right neighbour last tested
  std::vector<Key> m_segment;            // the event's edges, being re-sorted
  std::vector<uint32_t> m_wasOpen;       // left edges of the spans the event may end
  std::priority_queue<Crossing, std::vector<Crossing>, std::greater<Crossing>> m_crossings;
  std::unordered_set<uint64_t> m_crossed;
};

bool Sweep::run(size_t* crossings) {
  const size_t n = m_edges.size();
  m_pos.assign(n, kNone);
  m_rightW.assign(n, 0);
  m_openRight.assign(n, kNone);
  m_openWeight.assign(n, 0);
  m_openTop.assign(n, 0.0);
  m_rightChecked.assign(n, kNone);
  std::vector<uint32_t> byTop(n), byBottom(n);
  for (uint32_t i = 0; i < n; ++i) byTop[i] = byBottom[i] = i;
  std::sort(byTop.begin(), byTop.end(), [&](uint32_t a, uint32_t b) { return m_edges[a].y0 < m_edges[b].y0; });
  std::sort(byBottom.begin(), byBottom.end(), [&](uint32_t a, uint32_t b) { return m_edges[a].y1 < m_edges[b].y1; });
  std::vector<uint32_t> starting;
  size_t nextTop = 0, nextBottom = 0;
  uint64_t work = 0;

  while (nextBottom < n) {
    double y = m_edges[byBottom[nextBottom]].y1;
    if (nextTop < n) y = std::min(y, m_edges[byTop[nextTop]].y0);
    if (!m_crossings.empty()) y = std::min(y, m_crossings.top().y);

    // The range [lo, hi] of active indices this event touches.
    size_t lo = SIZE_MAX, hi = 0;
    auto touch = [&](uint32_t e) {
      if (m_pos[e] == kNone) return;
      lo = std::min<size_t>(lo, m_pos[e]);
      hi = std::max<size_t>(hi, m_pos[e]);
    };
    for (; nextBottom < n && m_edges[byBottom[nextBottom]].y1 <= y; ++nextBottom) touch(byBottom[nextBottom]);
    while (!m_crossings.empty() && m_crossings.top().y <= y) {
      touch(m_crossings.top().a);
      touch(m_crossings.top().b);
      m_crossings.pop();
    }
    starting.clear();
    for (; nextTop < n && m_edges[byTop[nextTop]].y0 <= y; ++nextTop) {
      const uint32_t e = byTop[nextTop];
      starting.push_back(e);
      // Where it goes: between the neighbours that straddle its x.
      const Key k = key(e, y);
      const size_t at = size_t(
          std::partition_point(m_active.begin(), m_active.end(), [&](uint32_t o) { return m_edges[o].xAt(y) < k.x; }) -
          m_active.begin());
      if (at > 0) lo = std::min(lo, at - 1), hi = std::max(hi, at - 1);
      if (at < m_active.size()) lo = std::min(lo, at), hi = std::max(hi, at);
    }
    if (lo == SIZE_MAX) {
      // Only new edges, into an empty sweep.
      lo = 0;
      hi = 0;
      if (!m_active.empty() || starting.empty()) continue;
    } else {
      // Edges that meet the touched ones at y belong to the event too.
      while (lo > 0 && near(m_edges[m_active[lo - 1]].xAt(y), m_edges[m_active[lo]].xAt(y))) --lo;
      while (hi + 1 < m_active.size() && near(m_edges[m_active[hi + 1]].xAt(y), m_edges[m_active[hi]].xAt(y))) ++hi;
      ++hi;  // exclusive from here on
    }
    if (hi > m_active.size()) hi = m_active.size();

    // Close the trapezoids whose left side is an old edge of the range or
    // the edge just left of it; the spans there are decided again below.
    const size_t closeFrom = lo > 0 ? lo - 1 : lo;
    for (size_t i = closeFrom; i < hi; ++i) {
      const uint32_t e = m_active[i];
      if (m_openRight[e] == kNone) continue;
      // Kept open when the same span comes back (checked below).
      m_wasOpen.push_back(e);
    }

    // Rebuild the range: drop ended edges, add new ones, sort just below y.
    std::vector<Key>& seg = m_segment;
    seg.clear();
    for (size_t i = lo; i < hi; ++i) {
      const uint32_t e = m_active[i];
      if (m_edges[e].y1 <= y) {
        m_pos[e] = kNone;
        continue;
      }
      seg.push_back(key(e, y));
    }
    for (uint32_t e : starting) seg.push_back(key(e, y));
    sortBelow(seg);
    const size_t oldSize = m_active.size();
    if (seg.size() == hi - lo) {
      for (size_t i = 0; i < seg.size(); ++i) m_active[lo + i] = seg[i].edge;
    } else {
      m_active.erase(m_active.begin() + lo, m_active.begin() + hi);
      m_active.insert(m_active.begin() + lo, seg.size(), 0);
      for (size_t i = 0; i < seg.size(); ++i) m_active[lo + i] = seg[i].edge;
    }
    const size_t newHi = lo + seg.size();
    const size_t posEnd = m_active.size() == oldSize ? newHi : m_active.size();
    for (size_t i = lo; i < posEnd; ++i) m_pos[m_active[i]] = uint32_t(i);
    work += (newHi - lo) + (posEnd - lo) + 1;
    if (work > kMaxSweepWork) return false;

    // Windings and spans from the edge left of the range to its last edge.
    for (size_t i = lo; i < newHi; ++i)
      m_rightW[m_active[i]] = (i > 0 ? m_rightW[m_active[i - 1]] : 0) + m_edges[m_active[i]].winding;
    const size_t spanFrom = lo > 0 ? lo - 1 : lo;
    for (size_t i = spanFrom; i < newHi && i + 1 < m_active.size(); ++i) {
      const uint32_t l = m_active[i], r = m_active[i + 1];
      const int32_t weight = weightOf(m_rightW[l]);
      if (m_openRight[l] == r && m_openWeight[l] == weight) {
        m_openWeight[l] = weight;  // continues
        continue;
      }
      if (m_openRight[l] != kNone) close(l, y);
      if (weight == 0) continue;
      m_openRight[l] = r;
      m_openWeight[l] = weight;
      m_openTop[l] = y;
    }
    // Old spans that did not come back: their left edge ended, or is now
    // the last edge, or leads a span decided above.
    for (const uint32_t e : m_wasOpen) {
      if (m_openRight[e] == kNone) continue;
      const uint32_t p = m_pos[e];
      if (p == kNone || p + 1 >= m_active.size() || m_active[p + 1] != m_openRight[e]) close(e, y);
    }
    m_wasOpen.clear();

    // New neighbours may cross below.
    for (size_t i = spanFrom; i < newHi && i + 1 < m_active.size(); ++i) {
      const uint32_t a = m_active[i], b = m_active[i + 1];
      if (m_rightChecked[a] == b) continue;
      m_rightChecked[a] = b;
      if (!pushCrossing(a, b, y)) return false;
    }
  }
  *crossings = m_crossed.size();
  return true;
}
}  // namespace

GrInnerFanTriangulator::GrInnerFanTriangulator(const RawPath& path, const Mat2D& viewMatrix, FillRule fillRule,
                                               CurveMode curveMode, Weights weights, float tolerance)
    : m_fillRule(fillRule), m_weights(weights), m_bounds() {
  if (!(tolerance > 0.0f) || !std::isfinite(tolerance)) tolerance = 0.25f;

  // Contours as point lists in pixels; curves become chords or flattened runs.
  std::vector<Vec2D> points;
  std::vector<size_t> contourStarts;
  bool bad = false, huge = false;
  auto check = [&](Vec2D p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      bad = true;
    else if (std::abs(p.x) > kMaxCoordinate || std::abs(p.y) > kMaxCoordinate)
      huge = true;
  };
  uint32_t contour = 0;
  auto startContour = [&](Vec2D p) {
    contourStarts.push_back(points.size());
    points.push_back(viewMatrix * p);
    check(points.back());
  };
  path.forEach([&](PathVerb verb, const Vec2D* pts) {
    switch (verb) {
      case PathVerb::move:
        if (!contourStarts.empty()) ++contour;
        startContour(pts[0]);
        break;
      case PathVerb::line:
        if (contourStarts.empty()) startContour(pts[0]);
        points.push_back(viewMatrix * pts[1]);
        check(points.back());
        break;
      case PathVerb::quad:
      case PathVerb::cubic: {
        if (contourStarts.empty()) startContour(pts[0]);
        Vec2D p[4];
        for (int i = 0; i < 4; ++i) {
          p[i] = viewMatrix * pts[i];
          check(p[i]);
        }
        if (bad || huge) break;
        if (curveMode == CurveMode::flatten) {
          const uint32_t n = gpu::wangs_formula::cubicSegments(p, 1.0f / tolerance);
          for (uint32_t i = 1; i < n; ++i) points.push_back(gpu::evalCubic(p, float(i) / float(n)));
          points.push_back(p[3]);
        } else {
          if (!gpu::cubicIsFlat(p, tolerance)) m_outerCurves.push_back({{p[0], p[1], p[2], p[3]}, contour});
          points.push_back(p[3]);
        }
        break;
      }
      case PathVerb::close:
        break;
    }
  });
  if (bad || huge) {
    m_status = bad ? Status::nonFinite : Status::tooLarge;
    m_outerCurves.clear();
    return;
  }

  // Edges, without horizontal ones (they bound no span of the sweep).
  std::vector<Edge> edges;
  contourStarts.push_back(points.size());
  m_bounds = AABB::forExpansion();
  for (size_t c = 0; c + 1 < contourStarts.size(); ++c) {
    const size_t begin = contourStarts[c], end = contourStarts[c + 1];
    for (size_t i = begin; i < end; ++i) {
      const Vec2D a = points[i], b = points[i + 1 < end ? i + 1 : begin];
      m_bounds.expand(a);
      if (a.y == b.y) continue;
      if (edges.size() >= kMaxEdges) {
        m_status = Status::tooComplex;
        m_outerCurves.clear();
        m_bounds = AABB();
        return;
      }
      if (a.y < b.y)
        edges.push_back({a.x, a.y, b.x, b.y, -1});
      else
        edges.push_back({b.x, b.y, a.x, a.y, +1});
    }
  }
  if (points.empty()) m_bounds = AABB();
  m_edgeCount = edges.size();

  Sweep sweep(edges, fillRule, weights == Weights::fillRule, m_traps);
  if (!sweep.run(&m_crossingCount)) {
    m_status = Status::tooComplex;
    m_traps.clear();
    m_outerCurves.clear();
    return;
  }
  for (const Trapezoid& t : m_traps)
    m_vertexCount += (t.topLeft < t.topRight ? 3 : 0) + (t.bottomLeft < t.bottomRight ? 3 : 0);
}

size_t GrInnerFanTriangulator::writeVertices(gpu::TriangleVertex* out, uint16_t pathID) const {
  using gpu::TriangleVertex;
  TriangleVertex* p = out;
  for (const Trapezoid& t : m_traps) {
    const uint32_t w = packWeightPathID(int16_t(t.weight), pathID);
    const TriangleVertex tl{t.topLeft, t.top, w}, tr{t.topRight, t.top, w};
    const TriangleVertex br{t.bottomRight, t.bottom, w}, bl{t.bottomLeft, t.bottom, w};
    // Clockwise on a y-down screen: along the top to the right, then down.
    if (t.topLeft < t.topRight) *p++ = tl, *p++ = tr, *p++ = br;
    if (t.bottomLeft < t.bottomRight) *p++ = tl, *p++ = br, *p++ = bl;
  }
  return size_t(p - out);
}

size_t GrInnerFanTriangulator::writeVertices(gpu::TriangleVertex* out, uint16_t pathID, const Mat2D& m) const {
  const size_t n = writeVertices(out, pathID);
  for (size_t i = 0; i < n; ++i) {
    const Vec2D p = m * Vec2D(out[i].x, out[i].y);
    out[i].x = p.x;
    out[i].y = p.y;
  }
  return n;
}

float GrInnerFanTriangulator::cost(float screenArea, uint64_t pathSize) {
  const double n = double(std::max<uint64_t>(pathSize, 2));
  return float(double(screenArea) / (n * std::log2(n)));
}

}  // namespace rive
