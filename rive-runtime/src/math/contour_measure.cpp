/*
 * Measures path contours by distance along them and answers lookups by distance: the point and
 * direction there, or the stretch between two distances. The iterator walks a path's verbs and
 * turns one contour per call into a table of segments, each holding the length reached at its end,
 * the curve parameter there and the index of its primitive's first point. A line takes one
 * segment, while a cubic takes up to one per flattened piece, all sharing that index. Lookups
 * search the table, then evaluate or split the original curve, so flattening affects distances but
 * not the shape that comes out.
 */
#include "rive/math/contour_measure.hpp"

#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// Paths come from scripts: a cubic never flattens into more pieces than this,
// however large its coordinates, so that measuring stays in proportion to the
// path's size.
constexpr int kMaxCubicPieces = 64;

Vec2D evalCubic(const Vec2D* p, float t) {
  const float u = 1.0f - t;
  return p[0] * (u * u * u) + p[1] * (3.0f * u * u * t) + p[2] * (3.0f * u * t * t) + p[3] * (t * t * t);
}

Vec2D cubicDerivative(const Vec2D* p, float t) {
  const float u = 1.0f - t;
  return (p[1] - p[0]) * (3.0f * u * u) + (p[2] - p[1]) * (6.0f * u * t) + (p[3] - p[2]) * (3.0f * t * t);
}

// Wang's formula for a quarter of `tolerance`: lines within the tolerance
// keep the shape but fall short of the length (a piece's chord is short of
// its arc by about 8s²/3c for sagitta s); twice the pieces make the total
// shortfall four times smaller.
int cubicPieces(const Vec2D* p, float tolerance) {
  const float m = std::max((p[0] - p[1] * 2.0f + p[2]).length(), (p[1] - p[2] * 2.0f + p[3]).length());
  // With m = 6 and a tolerance of 0.5 this is sqrt(36), so 6 pieces.
  const float n = std::ceil(std::sqrt(3.0f * m / tolerance));
  // Negated so that a NaN or infinite n also takes the cap: converting either to int would be
  // undefined.
  if (!(n < float(kMaxCubicPieces))) return kMaxCubicPieces;
  return std::max(1, int(n));
}

// The cubic's part over [0, t], in place (de Casteljau).
void keepBefore(Vec2D* p, float t) {
  const Vec2D ab = Vec2D::lerp(p[0], p[1], t), bc = Vec2D::lerp(p[1], p[2], t), cd = Vec2D::lerp(p[2], p[3], t);
  const Vec2D abc = Vec2D::lerp(ab, bc, t), bcd = Vec2D::lerp(bc, cd, t);
  p[1] = ab;
  p[2] = abc;
  p[3] = Vec2D::lerp(abc, bcd, t);
}

// The cubic's part over [t, 1], in place.
void keepAfter(Vec2D* p, float t) {
  const Vec2D ab = Vec2D::lerp(p[0], p[1], t), bc = Vec2D::lerp(p[1], p[2], t), cd = Vec2D::lerp(p[2], p[3], t);
  const Vec2D abc = Vec2D::lerp(ab, bc, t), bcd = Vec2D::lerp(bc, cd, t);
  p[0] = Vec2D::lerp(abc, bcd, t);
  p[1] = bcd;
  p[2] = cd;
}
}  // namespace

// Needs at least one segment, which callers check. For segments ending at 10 and 30, distance 15
// finds the second, a quarter of the way in; distance 10 still belongs to the first, at its end.
ContourMeasure::Location ContourMeasure::locate(float distance) const {
  distance = std::clamp(distance, 0.0f, m_length);
  if (std::isnan(distance)) distance = 0.0f;
  const auto found = std::lower_bound(m_segments.begin(), m_segments.end(), distance,
                                      [](const Segment& s, float d) { return s.distance < d; });
  const size_t i = found == m_segments.end() ? m_segments.size() - 1 : size_t(found - m_segments.begin());
  const Segment& s = m_segments[i];
  const float startDistance = i > 0 ? m_segments[i - 1].distance : 0.0f;
  // A previous segment with the same point index is an earlier piece of the same cubic, so this
  // piece starts at its t; otherwise a new primitive starts at 0.
  const float startT = i > 0 && m_segments[i - 1].point == s.point ? m_segments[i - 1].t : 0.0f;
  const float span = s.distance - startDistance;
  const float f = span > 0.0f ? std::clamp((distance - startDistance) / span, 0.0f, 1.0f) : 0.0f;
  return {i, startT + (s.t - startT) * f};
}

ContourMeasure::PosTan ContourMeasure::getPosTan(float distance) const {
  if (m_segments.empty()) return {};
  const Location at = locate(distance);
  const Segment& s = m_segments[at.segment];
  const Vec2D* p = &m_points[s.point];
  if (s.kind == Kind::line) return {Vec2D::lerp(p[0], p[1], at.t), (p[1] - p[0]).normalized()};
  Vec2D tangent = cubicDerivative(p, at.t);
  // At an end whose control point sits on it the derivative vanishes: the
  // direction comes from the next distinct point.
  if (tangent.lengthSquared() == 0.0f) tangent = at.t < 0.5f ? p[2] - p[0] : p[3] - p[1];
  // Three coinciding points leave that difference zero too; the chord is the last resort.
  if (tangent.lengthSquared() == 0.0f) tangent = p[3] - p[0];
  return {evalCubic(p, at.t), tangent.normalized()};
}

// Appends no start point: dst must already end at the primitive's point for t0.
void ContourMeasure::appendPiece(const Segment& s, float t0, float t1, RawPath* dst) const {
  if (!(t0 < t1)) return;
  const Vec2D* p = &m_points[s.point];
  if (s.kind == Kind::line) {
    dst->lineTo(Vec2D::lerp(p[0], p[1], t1));
    return;
  }
  Vec2D q[4] = {p[0], p[1], p[2], p[3]};
  if (t1 < 1.0f) keepBefore(q, t1);
  // The first cut rescaled the parameter: for the part 0.25 to 0.5, the remaining curve is cut at
  // 0.5.
  if (t0 > 0.0f) keepAfter(q, t0 / t1);
  dst->cubicTo(q[1], q[2], q[3]);
}

void ContourMeasure::getSegment(float startDistance, float endDistance, RawPath* dst, bool startWithMove) const {
  startDistance = std::max(startDistance, 0.0f);
  endDistance = std::min(endDistance, m_length);
  if (!(startDistance < endDistance) || m_segments.empty()) return;
  const Location start = locate(startDistance), end = locate(endDistance);
  if (startWithMove || dst->empty()) dst->moveTo(getPosTan(startDistance).pos);
  // Comparing point indices instead of segments lets a cubic come out as one curve, however many
  // pieces measured it.
  const uint32_t lastPrimitive = m_segments[end.segment].point;
  size_t i = start.segment;
  float t0 = start.t;
  while (m_segments[i].point != lastPrimitive) {
    const Segment& s = m_segments[i];
    appendPiece(s, t0, 1.0f, dst);
    while (m_segments[i].point == s.point) ++i;
    t0 = 0.0f;
  }
  appendPiece(m_segments[i], t0, end.t, dst);
}

// Distances run on from contour to contour: with lengths 10 and 20, the range 5 to 15 takes 5 to
// 10 of the first and 0 to 5 of the second.
void getSegmentAcross(const std::vector<rcp<ContourMeasure>>& contours, float startDistance, float endDistance,
                      RawPath* dst, bool startWithMove) {
  if (!(startDistance < endDistance)) return;
  float first = 0.0f;
  bool move = startWithMove;
  for (const rcp<ContourMeasure>& contour : contours) {
    const float last = first + contour->length();
    if (startDistance < last && endDistance > first) {
      contour->getSegment(std::max(startDistance - first, 0.0f), std::min(endDistance - first, contour->length()), dst,
                          move);
      // Contours are not joined, so each later one starts with its own move.
      move = true;
    }
    if (endDistance <= last) return;
    first = last;
  }
}

ContourMeasureIter::ContourMeasureIter(const RawPath* path, float tolerance)
    : m_path(path), m_tolerance(tolerance > 0.0f ? tolerance : 0.5f) {}

// Keeps its place in verbs and points between calls, skips contours without length and returns
// null at the end of the path.
rcp<ContourMeasure> ContourMeasureIter::next() {
  const std::vector<PathVerb>& verbs = m_path->verbs();
  const std::vector<Vec2D>& points = m_path->points();
  while (m_verb < verbs.size()) {
    auto contour = make_rcp<ContourMeasure>();
    std::vector<Vec2D>& kept = contour->m_points;
    std::vector<ContourMeasure::Segment>& segments = contour->m_segments;
    float length = 0.0f;
    // Each primitive starts at the last kept point; one without length keeps nothing.
    auto addLine = [&](Vec2D to) {
      const float d = Vec2D::distance(kept.back(), to);
      if (!(d > 0.0f)) return;
      length += d;
      segments.push_back({length, 1.0f, uint32_t(kept.size() - 1), ContourMeasure::Kind::line});
      kept.push_back(to);
    };
    auto addCubic = [&](const Vec2D* controls) {
      const uint32_t first = uint32_t(kept.size() - 1);
      // Inserting may move the kept points, so p is taken only afterwards.
      kept.insert(kept.end(), controls, controls + 3);
      const Vec2D* p = &kept[first];
      const int pieces = cubicPieces(p, m_tolerance);
      const size_t before = segments.size();
      Vec2D previous = p[0];
      for (int i = 1; i <= pieces; ++i) {
        const float t = i == pieces ? 1.0f : float(i) / float(pieces);
        const Vec2D q = evalCubic(p, t);
        const float d = Vec2D::distance(previous, q);
        previous = q;
        // The next recorded piece then also covers this one's range of t, since locate starts it
        // at the last recorded t.
        if (!(d > 0.0f)) continue;
        length += d;
        segments.push_back({length, t, first, ContourMeasure::Kind::cubic});
      }
      // Without any length the controls go again, so that the next primitive still starts at the
      // last kept point.
      if (segments.size() == before) kept.resize(first + 1);
    };

    Vec2D start;
    bool begun = false;
    while (m_verb < verbs.size()) {
      const PathVerb verb = verbs[m_verb];
      if (verb == PathVerb::move) {
        // The move stays unread and opens the contour of the next call.
        if (begun) break;
        start = points[m_point++];
        kept.push_back(start);
        begun = true;
        ++m_verb;
        continue;
      }
      if (!begun) {
        kept.push_back(start);
        begun = true;
      }
      ++m_verb;
      if (verb == PathVerb::line) {
        addLine(points[m_point++]);
      } else if (verb == PathVerb::close) {
        // The closing edge counts towards the length; it adds nothing when the contour already
        // ends at its start.
        addLine(start);
        contour->m_isClosed = true;
        break;
      } else {
        addCubic(&points[m_point]);
        m_point += 3;
      }
    }
    if (length > 0.0f) {
      contour->m_length = length;
      return contour;
    }
  }
  return nullptr;
}
}  // namespace rive
