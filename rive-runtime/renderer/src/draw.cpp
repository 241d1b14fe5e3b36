// The draws: a path is planned into tessellation spans when it is drawn
// (curves with their parametric and polar segments, joins and caps of
// strokes, contours padded to whole patches); at write time the plan goes
// out as records and a patch batch.
#include "rive/renderer/draw.hpp"
#include "logical_flush.hpp"
#include "rive/renderer/curves.hpp"
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include "rive/renderer/gradient.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/rive_render_path.hpp"
#include "rive/renderer/trivial_arena.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace rive::gpu {

namespace {
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kMiterLimit = 4.0f;
// A bevel's vertices at its end point: each side ends where the bevel's ramp
// begins and goes on with the bevel's field up to its edge, and each half of
// the bevel takes its own side's edge (the tessellation pass gives each its
// role).
constexpr uint32_t kBevelJoinVertices = 8;
constexpr uint32_t kMaxSegments = 1023;
constexpr int64_t kCoordinateLimit = int64_t(1) << 30;
// Feathers wider than this many pixels are drawn through the feather atlas, at
// the scale that makes them this wide there: a blur that wide needs no more
// resolution, and a smaller atlas region is cheaper to fill and to blend.
constexpr float kAtlasFeatherPixels = 32.0f;
// Texels around each atlas region, so that bilinear taps at its edge read
// the path's own coverage.
constexpr uint32_t kAtlasPadding = 2;
// The feather, in atlas texels, with which a blurred fill's coverage is drawn:
// narrow enough to be its antialiased coverage, wide enough for the feathered
// patches' own edge model.
constexpr float kAtlasDrawnFeather = 1.5f;
// The feather in pixels past which a stroke may be blurred in the atlas. Its
// coverage there ramps over a texel and the taps span a texel each, which
// weigh against a deviation of a half pixel: a butt end under 2 pixels is 9
// levels off blurred (58 edge by edge), under 1.5 pixels 21 (41).
constexpr float kAtlasDrawnStrokeFeather = 1.5f;

Vec2D normalizedOr(Vec2D v, Vec2D fallback) {
  const float len = v.length();
  return len > 0 && std::isfinite(len) ? v / len : fallback;
}

float angleBetween(Vec2D a, Vec2D b) { return std::fabs(turnAngle(a, b)); }

// An upper bound of how far the tangent turns along a cubic.
float turning(const Vec2D p[4]) {
  Vec2D edges[3];
  int n = 0;
  for (int i = 0; i < 3; i++)
    if (p[i + 1] != p[i]) edges[n++] = p[i + 1] - p[i];
  float total = 0;
  for (int i = 1; i < n; i++) total += angleBetween(edges[i - 1], edges[i]);
  return total;
}

uint32_t packSegments(uint32_t parametric, uint32_t polar, uint32_t join) {
  return parametric | polar << kPolarSegmentShift | join << kJoinSegmentShift;
}

// Plans the spans of one path into arena arrays.
class PathPlanner {
 public:
  // `outerCurves`: every segment becomes one outer-curve patch of 17
  // vertices (16 steps of t and its end point) around an interior
  // triangulation, instead of the spans of a midpoint fan; the path's cubics
  // are already cut to need no more (cutForOuterCurves).
  PathPlanner(TrivialArena& arena, const RawPath& path, const Mat2D& matrix, float strokeRadius, StrokeJoin join,
              StrokeCap cap, bool feathered, float precision, bool outerCurves = false)
      : m_matrix(matrix),
        m_strokeRadius(strokeRadius),
        m_join(join),
        m_cap(cap),
        m_precision(precision),
        m_outerCurves(outerCurves) {
    size_t moves = 0;
    for (PathVerb verb : path.verbs()) moves += verb == PathVerb::move;
    m_spanCapacity = path.verbs().size() + 3 * (moves + 1);
    m_contourCapacity = moves + 1;
    m_spans = arena.makeArray<SpanPlan>(m_spanCapacity);
    m_contours = arena.makeArray<ContourPlan>(m_contourCapacity);
    const float scale = std::max(Vec2D(matrix[0], matrix[1]).length(), Vec2D(matrix[2], matrix[3]).length());
    m_pixelRadius = strokeRadius * scale;
    m_baseFlags = (strokeRadius > 0 ? kContourFlagStroke : 0) | (feathered ? kContourFlagFeather : 0);
  }

  void plan(const RawPath& path) {
    path.forEach([&](PathVerb verb, const Vec2D* pts) {
      switch (verb) {
        case PathVerb::move:
          endContour(false);
          beginContour(pts[0]);
          break;
        case PathVerb::line: {
          const Vec2D cubic[4] = {pts[0], pts[0], pts[1], pts[1]};
          addSegment(cubic, true);
          break;
        }
        case PathVerb::cubic:
          addSegment(pts, false);
          break;
        case PathVerb::close:
          endContour(true);
          break;
        default:
          break;
      }
    });
    endContour(false);
  }

  ContourPlan* contours() const { return m_contours; }
  uint32_t contourCount() const { return m_contourCount; }
  SpanPlan* spans() const { return m_spans; }
  uint32_t spanCount() const { return m_spanCount; }
  uint64_t vertexCount() const { return m_vertexCount; }

 private:
  bool stroked() const { return m_strokeRadius > 0; }

  void beginContour(Vec2D start) {
    m_inContour = true;
    m_start = m_pen = start;
    m_firstSpan = m_spanCount;
    m_sum = start;
    m_points = 1;
    m_hadDegenerate = false;
  }

  // The fan's centre is the mean of the contour's on-curve points.
  void addSegment(const Vec2D pts[4], bool line, bool closing = false) {
    if (!m_inContour) beginContour(pts[0]);
    if (!closing) {
      m_sum += pts[3];
      m_points++;
    }
    m_pen = pts[3];
    if (stroked() && pts[0] == pts[1] && pts[1] == pts[2] && pts[2] == pts[3]) {
      m_hadDegenerate = true;
      return;
    }
    if (m_spanCount >= m_spanCapacity - 2) return;
    const uint32_t parametric = m_outerCurves ? kOuterCurvePatchSegmentSpan - 1
                                : line        ? 1
                                              : wangs_formula::cubicSegments(pts, m_precision, m_matrix, kMaxSegments);
    uint32_t polar = 1;
    if (stroked()) polar = polarSegments(turning(pts), m_pixelRadius, m_precision, kMaxSegments);
    const Vec2D t0 = normalizedOr(cubicStartTangent(pts), Vec2D(1, 0));
    const Vec2D t1 = normalizedOr(cubicEndTangent(pts), t0);
    if (stroked() && m_spanCount > m_firstSpan) setJoin(m_spans[m_spanCount - 1], t0);
    SpanPlan& span = m_spans[m_spanCount++];
    std::memcpy(span.pts, pts, sizeof(span.pts));
    span.joinTangent = t1;
    span.segmentCounts = packSegments(parametric, polar, 1);
    span.flags = m_baseFlags;
    if (m_spanCount == m_firstSpan + 1) m_firstTangent = t0;
  }

  // The join at the end of `span` that turns to `next`.
  void setJoin(SpanPlan& span, Vec2D next) {
    const Vec2D previous = span.joinTangent;
    const float theta = angleBetween(previous, next);
    span.joinTangent = next;
    const uint32_t counts = span.segmentCounts & ((1u << kJoinSegmentShift) - 1);
    uint32_t join = 1, kind = kJoinBevel;
    if (theta >= 1e-4f) {
      switch (m_join) {
        case StrokeJoin::round:
          join = std::min(polarSegments(theta, m_pixelRadius, m_precision, kMaxSegments) + 1, kMaxSegments);
          join = std::max<uint32_t>(join, 2);
          kind = kJoinRound;
          break;
        case StrokeJoin::miter:
          // Past the limit, a bevel.
          join = kBevelJoinVertices;
          if (1.0f / std::cos(theta * 0.5f) <= kMiterLimit) {
            kind = kJoinMiter;
            join = 4;
          }
          break;
        case StrokeJoin::bevel:
          join = kBevelJoinVertices;
          break;
      }
    }
    span.segmentCounts = counts | join << kJoinSegmentShift;
    span.flags = (span.flags & ~kJoinTypeMask) | kind;
  }

  // A cap at `point`: `start` caps reach back against `joinTangent`, the
  // others forward against it. Butt caps carry the antialiased end edge.
  SpanPlan capSpan(Vec2D point, Vec2D joinTangent, bool start) const {
    SpanPlan cap{};
    for (auto& p : cap.pts) p = point;
    cap.joinTangent = joinTangent;
    const uint32_t join = m_cap == StrokeCap::round
                              ? std::max<uint32_t>(polarSegments(kPi, m_pixelRadius, m_precision, kMaxSegments) + 1, 2)
                              : 2;
    cap.segmentCounts = packSegments(1, 1, join);
    const uint32_t kind = m_cap == StrokeCap::round    ? kJoinRound
                          : m_cap == StrokeCap::square ? kJoinSquareCap
                                                       : kJoinBevel;
    cap.flags = m_baseFlags | kContourFlagCap | kind | (start ? kContourFlagCapStart : 0);
    return cap;
  }

  void endContour(bool closed) {
    if (!m_inContour) return;
    if (closed || !stroked()) {
      if (m_pen != m_start) {
        const Vec2D closing[4] = {m_pen, m_pen, m_start, m_start};
        addSegment(closing, true, true);
      }
      if (stroked() && m_spanCount > m_firstSpan) setJoin(m_spans[m_spanCount - 1], m_firstTangent);
    }
    if (stroked() && !closed) {
      if (m_spanCount > m_firstSpan) {
        std::memmove(&m_spans[m_firstSpan + 1], &m_spans[m_firstSpan], (m_spanCount - m_firstSpan) * sizeof(SpanPlan));
        m_spanCount++;
        m_spans[m_firstSpan] = capSpan(m_start, m_firstTangent, true);
        const Vec2D endT = m_spans[m_spanCount - 1].joinTangent;
        if (m_cap != StrokeCap::round) {
          m_spans[m_firstSpan + 1].flags |= kContourFlagCapBaseStart;
          m_spans[m_spanCount - 1].flags |= kContourFlagCapBaseEnd;
        }
        m_spans[m_spanCount++] = capSpan(m_pen, -endT, false);
      } else if (m_hadDegenerate && m_cap != StrokeCap::butt) {
        // A zero-length stroke draws its caps as a dot (butt caps: nothing).
        m_spans[m_spanCount++] = capSpan(m_start, Vec2D(1, 0), true);
        m_spans[m_spanCount++] = capSpan(m_start, Vec2D(-1, 0), false);
      }
    }
    m_inContour = false;
    if (m_spanCount == m_firstSpan || m_contourCount >= m_contourCapacity) {
      m_spanCount = m_firstSpan;
      return;
    }
    uint64_t vertices = 0;
    for (uint32_t i = m_firstSpan; i < m_spanCount; i++) vertices += m_spans[i].vertexCount();
    ContourPlan& contour = m_contours[m_contourCount++];
    contour.midpoint = m_sum / static_cast<float>(m_points);
    contour.firstSpan = m_firstSpan;
    contour.spanCount = m_spanCount - m_firstSpan;
    const uint32_t patch = m_outerCurves ? kOuterCurvePatchSegmentSpan : kMidpointFanPatchSegmentSpan;
    contour.paddingVertexCount = static_cast<uint32_t>((patch - vertices % patch) % patch);
    m_vertexCount += vertices + contour.paddingVertexCount;
  }

  Mat2D m_matrix;
  float m_strokeRadius;
  StrokeJoin m_join;
  StrokeCap m_cap;
  float m_precision;  // of the tessellation: 1 / its tolerance in pixels
  bool m_outerCurves;
  float m_pixelRadius;
  uint32_t m_baseFlags;
  SpanPlan* m_spans;
  size_t m_spanCapacity;
  uint32_t m_spanCount = 0;
  ContourPlan* m_contours;
  size_t m_contourCapacity;
  uint32_t m_contourCount = 0;
  uint64_t m_vertexCount = 0;
  bool m_inContour = false;
  Vec2D m_start, m_pen, m_sum, m_firstTangent;
  uint32_t m_firstSpan = 0;
  uint32_t m_points = 0;
  bool m_hadDegenerate = false;
};

// `path` with every cubic cut into equal pieces of t that need at most the 16
// parametric segments of an outer-curve patch after mapping by `matrix`. The
// patches and the interior triangulation are both made from the result, so
// the triangles' polygon runs through exactly the pieces' end points.
void cutForOuterCurves(const RawPath& path, const Mat2D& matrix, float precision, RawPath* out) {
  constexpr uint32_t kPieceSegments = kOuterCurvePatchSegmentSpan - 1;
  out->rewind();
  path.forEach([&](PathVerb verb, const Vec2D* pts) {
    switch (verb) {
      case PathVerb::move:
        out->moveTo(pts[0]);
        break;
      case PathVerb::line:
        out->lineTo(pts[1]);
        break;
      case PathVerb::cubic: {
        const uint32_t segments = wangs_formula::cubicSegments(pts, precision, matrix, kMaxSegments);
        Vec2D rest[4] = {pts[0], pts[1], pts[2], pts[3]};
        for (uint32_t left = (segments + kPieceSegments - 1) / kPieceSegments; left > 1; --left) {
          Vec2D halves[7];
          chopCubicAt(rest, 1.0f / static_cast<float>(left), halves);
          out->cubicTo(halves[1], halves[2], halves[3]);
          std::copy(halves + 3, halves + 7, rest);
        }
        out->cubicTo(rest[1], rest[2], rest[3]);
        break;
      }
      case PathVerb::close:
        out->close();
        break;
      default:
        break;
    }
  });
}

bool matrixIsFinite(const Mat2D& m) {
  for (int i = 0; i < 6; i++)
    if (!std::isfinite(m[i])) return false;
  return true;
}

// The narrowest width of the points' convex hull: Andrew's monotone chain,
// then rotating calipers; 0 when they lie on one line. Sorts `pts`.
float hullWidth(std::vector<Vec2D>& pts) {
  std::sort(pts.begin(), pts.end(), [](Vec2D a, Vec2D b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  const size_t n = pts.size();
  if (n < 3) return 0;
  const auto cross = [](Vec2D o, Vec2D a, Vec2D b) {
    return double(a.x - o.x) * double(b.y - o.y) - double(a.y - o.y) * double(b.x - o.x);
  };
  std::vector<Vec2D> hull(2 * n);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  for (size_t i = n - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  const size_t h = k - 1;  // the last point is the first again
  if (h < 3) return 0;
  // Every point is on the left of every edge; the farthest one from an
  // edge moves forward with it.
  double narrowest = INFINITY;
  for (size_t i = 0, j = 1; i < h; ++i) {
    const Vec2D a = hull[i], b = hull[i + 1];
    while (cross(a, b, hull[(j + 1) % h]) > cross(a, b, hull[j])) j = (j + 1) % h;
    narrowest = std::min(narrowest, cross(a, b, hull[j]) / std::hypot(double(b.x - a.x), double(b.y - a.y)));
  }
  return static_cast<float>(narrowest);
}
}  // namespace

bool featherReachesAcross(const RawPath& path, const Mat2D& matrix, float featherPixels, float strokeRadius,
                          StrokeJoin join, StrokeCap cap) {
  if (!(featherPixels > 0)) return false;
  const float reach = 2.0f * featherPixels;
  const bool stroked = strokeRadius > 0;
  // The pen is round in path space: its pixel radius runs between the
  // matrix's two singular values times the stroke radius.
  const float a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3];
  const float squares = a * a + b * b + c * c + d * d, det = std::fabs(a * d - b * c);
  const float largest = std::sqrt(0.5f * (squares + std::sqrt(std::max(0.0f, squares * squares - 4 * det * det))));
  const float narrowestPen = largest > 0 ? strokeRadius * det / largest : 0.0f;
  // A centre line bending tighter than this bends the stroke's inner edge
  // tighter than the reach.
  const float bendReach = reach + strokeRadius * largest;
  bool across = false;
  AABB box = AABB::forExpansion();
  bool drawn = false;    // the contour has an edge
  bool reached = false;  // a stroke contour's inner edge bends within the reach
  bool allCubics = true;
  // Strokes: whether the contour is closed, and whether its direction turns
  // at a join by more than 1/8 radian (the cosine of that).
  constexpr float kCornerCosine = 0.99219767f;
  bool closed = false, corner = false;
  Vec2D start{0, 0}, pen{0, 0}, firstTangent{0, 0}, lastTangent{0, 0};
  const auto turnTo = [&](Vec2D in, Vec2D out) {
    const float lengths = in.length() * out.length();
    if (lengths > 0 && Vec2D::dot(in, out) < kCornerCosine * lengths) corner = true;
  };
  const auto segment = [&](Vec2D in, Vec2D out) {
    if (in == Vec2D{0, 0}) return;
    if (firstTangent == Vec2D{0, 0})
      firstTangent = in;
    else
      turnTo(lastTangent, in);
    lastTangent = out;
  };
  std::vector<Vec2D> points;  // the contour's, in pixels
  // Strokes: the centres and radii of curvature sampled along the contour,
  // and the mean of its start and segment end points (the tessellation's
  // contour midpoint). A contour that is the circle osculating it
  // everywhere is blurred exactly as a ring by the draw passes.
  std::vector<std::pair<Vec2D, float>> bends;
  Vec2D sum{0, 0};
  int sumCount = 0;
  const auto isCircle = [&] {
    if (!allCubics || bends.empty()) return false;
    const Vec2D mid = sum / static_cast<float>(sumCount);
    for (const auto& [centre, radius] : bends)
      if (!(4.0f * (centre - mid).length() <= radius)) return false;
    return true;
  };
  const auto endContour = [&] {
    if (drawn) {
      if (stroked) {
        // Ends and corners: the edge model blurs the sides' profile alone, and
        // a round one bends with the pen's radius.
        const bool roundTighter = narrowestPen < reach;
        const bool ends = !closed && (cap != StrokeCap::round || roundTighter);
        const bool corners = corner && (join != StrokeJoin::round || roundTighter);
        if (ends || corners || ((reached || 2.0f * narrowestPen < reach) && !(closed && isCircle()))) across = true;
      } else if (box.maxX - box.minX < reach || box.maxY - box.minY < reach || hullWidth(points) < reach) {
        across = true;
      }
    }
    box = AABB::forExpansion();
    drawn = reached = closed = corner = false;
    firstTangent = lastTangent = {0, 0};
    allCubics = true;
    points.clear();
    bends.clear();
    sum = {0, 0};
    sumCount = 0;
  };
  const auto addPoint = [&](Vec2D p) {
    box.expand(p);
    if (!stroked) points.push_back(p);
  };
  const auto onCurve = [](const Vec2D p[4], float t) {
    const float u = 1.0f - t;
    return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
  };
  path.forEach([&](PathVerb verb, const Vec2D* pts) {
    if (across) return;
    if (verb == PathVerb::move) {
      endContour();
      addPoint(matrix * pts[0]);
      sum = start = pen = matrix * pts[0];
      sumCount = 1;
      return;
    }
    if (verb == PathVerb::close) {
      if (!stroked) return;
      closed = true;
      segment(start - pen, start - pen);  // the closing line, if any
      turnTo(lastTangent, firstTangent);
      return;
    }
    drawn = true;
    if (verb != PathVerb::cubic) {
      allCubics = false;
      addPoint(matrix * pts[1]);
      sum += matrix * pts[1];
      ++sumCount;
      segment(matrix * pts[1] - pen, matrix * pts[1] - pen);
      pen = matrix * pts[1];
      return;
    }
    const Vec2D p[4] = {matrix * pts[0], matrix * pts[1], matrix * pts[2], matrix * pts[3]};
    const Vec2D in = p[1] != p[0] ? p[1] - p[0] : p[2] != p[0] ? p[2] - p[0] : p[3] - p[0];
    const Vec2D out = p[3] != p[2] ? p[3] - p[2] : p[3] != p[1] ? p[3] - p[1] : p[3] - p[0];
    segment(in, out);
    pen = p[3];
    for (int i = 1; i < 4; ++i) box.expand(p[i]);
    sum += p[3];
    ++sumCount;
    // Radius of curvature |B'|^3 / |B' x B''| against the reach, without a division.
    const Vec2D d0 = p[1] - p[0], d1 = p[2] - p[1], d2 = p[3] - p[2];
    for (int k = 0; k <= 8; ++k) {
      const float t = static_cast<float>(k) / 8.0f, u = 1.0f - t;
      if (k > 0 && !stroked) points.push_back(onCurve(p, t));
      const Vec2D first = (d0 * (u * u) + d1 * (2.0f * t * u) + d2 * (t * t)) * 3.0f;
      const Vec2D second = ((d1 - d0) * u + (d2 - d1) * t) * 6.0f;
      const float speed = first.length(), bend = Vec2D::cross(first, second);
      if (!stroked) {
        if (speed * speed * speed < reach * std::fabs(bend)) {
          across = true;
          return;
        }
        continue;
      }
      if (speed * speed * speed < bendReach * std::fabs(bend)) reached = true;
      if (bend != 0) {
        const Vec2D centre = onCurve(p, t) + Vec2D(-first.y, first.x) * (speed * speed / bend);
        bends.push_back({centre, speed * speed * speed / std::fabs(bend)});
      } else {
        allCubics = false;  // a straight stretch: no circle
      }
    }
  });
  endContour();
  return across;
}

uint32_t SpanPlan::vertexCount() const {
  const uint32_t p = segmentCounts & kSegmentCountMask;
  const uint32_t q = (segmentCounts >> kPolarSegmentShift) & kSegmentCountMask;
  const uint32_t j = segmentCounts >> kJoinSegmentShift;
  return p + q + j - 1;
}

bool pixelBoundsOf(const AABB& b, const Mat2D& m, float outset, IAABB* out) {
  const Vec2D corners[4] = {m * Vec2D(b.minX, b.minY), m * Vec2D(b.maxX, b.minY), m * Vec2D(b.maxX, b.maxY),
                            m * Vec2D(b.minX, b.maxY)};
  AABB box = AABB::forExpansion();
  for (const Vec2D& c : corners) box.expand(c);
  const float l = box.minX - outset, t = box.minY - outset, r = box.maxX + outset, bt = box.maxY + outset;
  if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(bt)) return false;
  auto clampToInt = [](double v) {
    return static_cast<int32_t>(
        std::clamp<double>(v, -static_cast<double>(kCoordinateLimit), static_cast<double>(kCoordinateLimit)));
  };
  *out = {clampToInt(std::floor(l)), clampToInt(std::floor(t)), clampToInt(std::ceil(r)), clampToInt(std::ceil(bt))};
  return true;
}

Draw::Draw(Type type, const IAABB& pixelBounds, const Mat2D& matrix, BlendMode blendMode)
    : m_type(type), m_pixelBounds(pixelBounds), m_matrix(matrix), m_blendMode(blendMode) {
  if (blendMode != BlendMode::srcOver) m_drawContents |= DrawContents::advancedBlend;
}

void Draw::prepare(const PlatformFeatures&, InterlockMode) {
  m_prepassCount = 0;
  m_subpassCount = 1;
}

void Draw::setClip(const DrawClip& clip) {
  m_clip = clip;
  if (m_paintType != PaintType::clipUpdate) {
    if (clip.clipID)
      m_drawContents |= DrawContents::activeClip;
    else
      m_drawContents &= ~DrawContents::activeClip;
  }
}

void Draw::setClipID(uint32_t clipID) {
  DrawClip clip = m_clip;
  clip.clipID = clipID;
  setClip(clip);
}

// -- paths --------------------------------------------------------------------

PathDraw::PathDraw(const IAABB& pixelBounds, const Mat2D& matrix, FillRule fillRule, const PathPaint& paint)
    : Draw(Type::path, pixelBounds, matrix, paint.blendMode),
      m_fillRule(fillRule),
      m_paint(paint),
      m_gradientRef(ref_rcp(paint.gradient)) {
  m_paintType = paint.type;
  m_paintOption = paint.option;
  if (paint.type == PaintType::image) {
    m_imageTexture = ref_rcp(paint.image);
    m_imageSampler = paint.imageSampler;
  }
}

PathDraw* PathDraw::make(TrivialArena& drawArena, TrivialArena& geometryArena, const RawPath& path, const Mat2D& matrix,
                         FillRule fillRule, float strokeThickness, StrokeJoin join, StrokeCap cap, float feather,
                         const PathPaint& paint, const IAABB& limits, RenderContext* triangulator,
                         const RiveRenderPath* cachePath) {
  if (path.empty() || !matrixIsFinite(matrix) || !path.isFinite()) return nullptr;
  const bool stroked = strokeThickness > 0 && std::isfinite(strokeThickness);
  if (strokeThickness != 0 && !stroked) return nullptr;  // a negative or non-finite stroke draws nothing
  const float strokeRadius = stroked ? strokeThickness * 0.5f : 0.0f;
  const float featherRadius = std::isfinite(feather) && feather > 0 ? feather : 0.0f;

  const float scale = std::max(Vec2D(matrix[0], matrix[1]).length(), Vec2D(matrix[2], matrix[3]).length());
  float outset = 1.0f;
  if (stroked) {
    float extent = 1.0f;
    if (join == StrokeJoin::miter)
      extent = kMiterLimit;
    else if (cap == StrokeCap::square)
      extent = std::numbers::sqrt2_v<float>;
    // The antialiasing reaches past a miter's tip as far as the tip past its radius.
    outset += (strokeRadius * scale + 0.5f) * extent - 0.5f;
  }
  outset += featherRadius * scale * 1.5f;
  IAABB bounds;
  if (!pixelBoundsOf(path.bounds(), matrix, outset, &bounds)) return nullptr;
  const IAABB hit{std::max(bounds.left, limits.left), std::max(bounds.top, limits.top),
                  std::min(bounds.right, limits.right), std::min(bounds.bottom, limits.bottom)};
  if (hit.empty()) return nullptr;
  // Every point mapped into pixel space must stay finite too.
  for (const Vec2D& p : path.points()) {
    const Vec2D q = matrix * p;
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return nullptr;
  }

  // A large fill within the budget: interior triangles and outer curves,
  // both from the path cut into pieces that fit an outer-curve patch.
  TriangleVertex* triangles = nullptr;
  size_t triangleCount = 0;
  const RawPath* patchPath = &path;
  RawPath uncachedPieces;
  Mat2D inverse;
  // In the msaa mode a triangulated fill covers its samples in two batches
  // (outer curves, then triangles), so a blend that reads the resolved
  // destination would see the first's edge samples under the second's. Clip
  // updates, which only count windings in the stencil, are triangulated in
  // that mode alone.
  const bool msaa = triangulator && triangulator->frameInterlockMode() == InterlockMode::msaa;
  const float precision = msaa ? kMsaaTessellationPrecision : kTessellationPrecision;
  if (triangulator && !stroked && featherRadius == 0 && (msaa || paint.type != PaintType::clipUpdate) &&
      (!msaa || paint.blendMode == BlendMode::srcOver) && !triangulator->frameDescriptor().pathFlag &&
      matrix.invert(&inverse)) {
    TriangulationBudget& budget = triangulator->triangulationBudget();
    const float area = static_cast<float>(hit.right - hit.left) * static_cast<float>(hit.bottom - hit.top);
    const uint64_t size = path.verbs().size();
    RiveRenderPath::TriangulationCache* cache = cachePath ? &cachePath->triangulationCache() : nullptr;
    if (budget.eligible(area, size) && budget.accept(area, size)) {
      if (cache && cache->matches(*cachePath, matrix, fillRule, precision)) {
        triangleCount = cache->vertices.size();
        triangles = triangulator->perFrameArena(1).makeArray<TriangleVertex>(triangleCount);
        std::memcpy(triangles, cache->vertices.data(), triangleCount * sizeof(TriangleVertex));
        patchPath = &cache->pieces;
        budget.recordReuse(cache->work);
      } else {
        if (cache) cache->vertices.clear();  // its pieces are about to change
        RawPath& pieces = cache ? cache->pieces : uncachedPieces;
        cutForOuterCurves(path, matrix, precision, &pieces);
        GrInnerFanTriangulator triangulation(pieces, matrix, fillRule);
        const uint64_t work = triangulation.vertexCount() + triangulation.edgeCount() + triangulation.crossingCount();
        if (triangulation.status() == GrInnerFanTriangulator::Status::ok && triangulation.hasPolygons()) {
          triangleCount = triangulation.vertexCount();
          triangles = triangulator->perFrameArena(1).makeArray<TriangleVertex>(triangleCount);
          triangulation.writeVertices(triangles, 0, inverse);
          patchPath = &pieces;
          if (cache) {
            cache->vertices.assign(triangles, triangles + triangleCount);
            cache->work = work;
            cache->mutationID = cachePath->mutationID();
            cache->matrix = matrix;
            cache->fillRule = fillRule;
            cache->precision = precision;
          }
        }
        budget.recordTriangulation(work);
      }
    }
  }

  if (triangles && msaa) {
    // The stencil counts one winding per triangle, by its facing: a region
    // of weight w is written |w| times, reversed when w is negative.
    const auto weightOf = [](const TriangleVertex& v) { return int16_t(v.pathIDWithWeight >> 16); };
    size_t unitCount = 0;
    for (size_t i = 0; i + 2 < triangleCount; i += 3) unitCount += 3 * size_t(std::abs(weightOf(triangles[i])));
    TriangleVertex* unit = triangulator->perFrameArena(1).makeArray<TriangleVertex>(unitCount);
    TriangleVertex* out = unit;
    for (size_t i = 0; i + 2 < triangleCount; i += 3) {
      const int16_t w = weightOf(triangles[i]);
      const uint32_t sign = packWeightPathID(w < 0 ? -1 : 1, 0);
      for (int16_t c = 0; c < std::abs(w); ++c) {
        for (int k : w < 0 ? std::array<int, 3>{0, 2, 1} : std::array<int, 3>{0, 1, 2})
          *out++ = {triangles[i + k].x, triangles[i + k].y, sign};
      }
    }
    triangles = unit;
    triangleCount = unitCount;
  }

  PathPlanner planner(geometryArena, *patchPath, matrix, strokeRadius, join, cap, featherRadius > 0, precision,
                      triangles != nullptr);
  planner.plan(*patchPath);
  if (planner.contourCount() == 0) return nullptr;

  PathDraw* draw = drawArena.make<PathDraw>(bounds, matrix, fillRule, paint);
  if (featherRadius > 0 && triangulator && paint.type != PaintType::clipUpdate) {
    // The msaa mode has no feathered patches of its own; elsewhere only
    // wide feathers take the atlas.
    // A blur needs a deviation past the drawn coverage's own: a fill's narrow
    // feather, a stroke's ramp (a stroke's ends and corners are far off edge
    // by edge under small feathers too: 79 levels at a butt end under 3).
    const float featherPixels = featherRadius * scale;
    const bool blur = triangulator->platformFeatures().atlasBlur &&
                      featherPixels > (stroked ? kAtlasDrawnStrokeFeather : 2 * kAtlasDrawnFeather) &&
                      featherReachesAcross(path, matrix, featherPixels, strokeRadius, join, cap);
    if (blur || triangulator->frameInterlockMode() == InterlockMode::msaa || featherPixels > kAtlasFeatherPixels) {
      AtlasPlacement& atlas = draw->m_atlas;
      draw->m_usesAtlas = true;
      // A blur reads the coverage up to a feather beyond the pixels it
      // blends: where the limits cut the path, its drawn region reaches past them.
      IAABB drawn = hit;
      if (blur) {
        const int32_t reach = static_cast<int32_t>(std::ceil(featherPixels)) + 1;
        drawn = {std::max(bounds.left, limits.left - reach), std::max(bounds.top, limits.top - reach),
                 std::min(bounds.right, limits.right + reach), std::min(bounds.bottom, limits.bottom + reach)};
      }
      atlas.region = drawn;
      atlas.blit = hit;
      atlas.ownScissor = !(drawn == bounds);
      const RenderContext::FrameDescriptor& frame = triangulator->frameDescriptor();
      const uint32_t side = std::min<uint32_t>(triangulator->platformFeatures().maxTextureSize, 4096);
      const float w = static_cast<float>(drawn.right - drawn.left), h = static_cast<float>(drawn.bottom - drawn.top);
      const float roomX = static_cast<float>(std::max(side, frame.renderTargetWidth) - 2 * kAtlasPadding - 1);
      const float roomY = static_cast<float>(std::max(side, frame.renderTargetHeight) - 2 * kAtlasPadding - 1);
      atlas.scale = std::min({1.0f, kAtlasFeatherPixels / featherPixels, roomX / w, roomY / h});
      // A blurred fill is drawn with a feather of kAtlasDrawnFeather texels, a
      // blurred stroke with its antialiased coverage (a ramp of a texel: the
      // variance of a box of one), then blurred by the rest of the deviation:
      // Gaussians compose by their variances.
      const float sigma = featherPixels * atlas.scale / 3.0f;
      const float drawnVariance = stroked ? 1.0f / 12.0f : (kAtlasDrawnFeather / 3.0f) * (kAtlasDrawnFeather / 3.0f);
      if (blur && sigma * sigma > drawnVariance) {
        atlas.blurSigma = std::sqrt(sigma * sigma - drawnVariance);
        atlas.drawnFeather = stroked ? 0.0f : kAtlasDrawnFeather / (scale * atlas.scale);
      }
      draw->m_resourceCounts.triangleVertexCount = 6;  // the blit rectangle
    }
  }
  draw->m_strokeRadius = strokeRadius;
  draw->m_featherRadius = featherRadius;
  draw->m_pathFlag = triangulator && triangulator->frameDescriptor().pathFlag;
  draw->m_contours = planner.contours();
  draw->m_contourCount = planner.contourCount();
  draw->m_spans = planner.spans();
  draw->m_spanCount = planner.spanCount();
  draw->m_tessVertexCount = planner.vertexCount();

  uint16_t contents = draw->m_drawContents;
  if (paint.type == PaintType::clipUpdate) {
    contents |= DrawContents::clipUpdate;
    if (paint.outerClipID) contents |= DrawContents::activeClip;
  } else if (paint.type == PaintType::solidColor && (paint.color >> 24) == 0xFF &&
             paint.blendMode == BlendMode::srcOver) {
    contents |= DrawContents::opaquePaint;
  }
  if (stroked) {
    contents |= DrawContents::stroke;
  } else {
    if (featherRadius > 0) contents |= DrawContents::featheredFill;
    contents |= fillRule == FillRule::evenOdd     ? DrawContents::evenOddFill
                : fillRule == FillRule::clockwise ? DrawContents::clockwiseFill
                                                  : DrawContents::nonZeroFill;
  }
  draw->m_drawContents = contents;

  ResourceCounters& counts = draw->m_resourceCounts;
  counts.pathCount = 1;
  counts.contourCount = planner.contourCount();
  counts.tessSpanCount = planner.spanCount();
  if (triangles) {  // never with a feather, so never with the atlas's blit
    draw->m_triangles = triangles;
    draw->m_triangleCount = static_cast<uint32_t>(triangleCount);
    counts.outerCubicTessVertexCount = planner.vertexCount();
    counts.triangleVertexCount = triangleCount;
  } else {
    counts.midpointFanTessVertexCount = planner.vertexCount();
  }
  return draw;
}

void PathDraw::prepare(const PlatformFeatures& features, InterlockMode mode) {
  Draw::prepare(features, mode);
  const bool stroked = m_strokeRadius > 0;
  m_hasCoverageRegion = false;
  m_writtenPathID = 0;
  // clockwiseAtomic: every path's coverage is gathered into its own region
  // of the coverage buffer by a prepass, before any colour is drawn.
  if (mode == InterlockMode::clockwiseAtomic && m_paintType != PaintType::clipUpdate && !m_usesAtlas)
    m_prepassCount = 1;
  if (m_usesAtlas) {
    m_patchDrawType = DrawType::atlasBlit;
  } else if (mode == InterlockMode::msaa) {
    // A fill is one layer that the backend draws as its stencil sub-passes;
    // a nested clip update is two layers (its windings inside the outer
    // clip, then the raise of its level), kept apart in the draw order.
    const uint16_t nestedClip = DrawContents::clipUpdate | DrawContents::activeClip;
    if (stroked) {
      m_patchDrawType = m_pathFlag ? DrawType::msaaStrokesPathFlag : DrawType::msaaStrokes;
    } else if ((m_drawContents & nestedClip) == nestedClip) {
      m_patchDrawType = m_triangles ? DrawType::msaaOuterCurveTwoPass0 : DrawType::msaaMidpointFanTwoPass0;
      m_subpassCount = 2;
    } else if (m_triangles) {
      m_patchDrawType = DrawType::msaaOuterCurves;
    } else {
      m_patchDrawType = DrawType::msaaMidpointFans;
    }
  } else if (m_triangles) {
    m_patchDrawType = DrawType::outerCurvePatches;
  } else {
    m_patchDrawType =
        !stroked && m_featherRadius > 0 ? DrawType::midpointFanCenterAAPatches : DrawType::midpointFanPatches;
  }
}

bool PathDraw::allocateResources(LogicalFlush* flush) {
  if (m_paint.gradient && !flush->allocateGradient(m_paint.gradient, &m_gradLocation)) return false;
  if (m_prepassCount > 0) {
    const RenderContext::FrameDescriptor& frame = flush->context()->frameDescriptor();
    const IAABB& b = m_pixelBounds;
    const IAABB r{std::max(b.left, 0), std::max(b.top, 0),
                  std::min(b.right, static_cast<int32_t>(frame.renderTargetWidth)),
                  std::min(b.bottom, static_cast<int32_t>(frame.renderTargetHeight))};
    const uint64_t area = r.empty() ? 0 : uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
    const int64_t first = area > UINT32_MAX ? -1 : flush->allocateCoverage(static_cast<uint32_t>(area));
    if (first < 0) return false;
    m_coverage = {r.empty() ? IAABB{0, 0, 0, 0} : r, static_cast<uint32_t>(first)};
    m_hasCoverageRegion = true;
  }
  if (!m_usesAtlas) return true;
  const IAABB& r = m_atlas.region;
  const auto texels = [&](int32_t pixels) {
    return static_cast<uint32_t>(std::ceil(static_cast<float>(pixels) * m_atlas.scale));
  };
  uint32_t x, y;
  if (!flush->allocateAtlas(this, texels(r.right - r.left), texels(r.bottom - r.top), kAtlasPadding, &x, &y,
                            m_atlas.padded))
    return false;
  m_atlas.coverageX = static_cast<float>(x) / m_atlas.scale - static_cast<float>(r.left);
  m_atlas.coverageY = static_cast<float>(y) / m_atlas.scale - static_cast<float>(r.top);
  return true;
}

void PathDraw::pushToRenderContext(LogicalFlush* flush, int layer) {
  // A nested clip update's second layer in the msaa mode raises its clip
  // level over the patches that layer 0 wrote; with the clockwise rule the
  // negative windings are zeroed first (the fills' second sub-pass), with the
  // even-odd rule the even ones after (the third).
  // Triangulated, each of those sub-passes runs over the outer curves and
  // then over the triangles that layer 0 wrote; a triangle batch names its
  // sub-pass as the three-pass form's (the cover is that form's third with
  // the clockwise rule, else its second).
  if (layer == 1 && m_patchDrawType == DrawType::msaaMidpointFanTwoPass0) {
    const uint32_t patches = static_cast<uint32_t>(m_tessVertexCount) / kMidpointFanPatchSegmentSpan;
    if (m_fillRule == FillRule::clockwise)
      flush->pushPathDraw(this, DrawType::msaaMidpointFanPass1, 0, patches, m_firstPatch);
    flush->pushPathDraw(this, DrawType::msaaMidpointFanTwoPass1, 0, patches, m_firstPatch);
    if (m_fillRule == FillRule::evenOdd)
      flush->pushPathDraw(this, DrawType::msaaMidpointFanPass2, 0, patches, m_firstPatch);
    return;
  }
  if (layer == 1 && m_patchDrawType == DrawType::msaaOuterCurveTwoPass0) {
    const uint32_t patches = static_cast<uint32_t>(m_tessVertexCount) / kOuterCurvePatchSegmentSpan;
    const auto subpass = [&](DrawType type, uint32_t k) {
      flush->pushPathDraw(this, type, 0, patches, m_firstPatch);
      flush->pushInteriorTriangulation(this, nullptr, m_triangleCount, m_writtenPathID, m_firstTriangle,
                                       k << kMsaaSubpassMiscShift);
    };
    const bool clockwise = m_fillRule == FillRule::clockwise;
    if (clockwise) subpass(DrawType::msaaOuterCurvePass1, 2);
    subpass(DrawType::msaaOuterCurveTwoPass1, clockwise ? 3 : 2);
    if (m_fillRule == FillRule::evenOdd) subpass(DrawType::msaaOuterCurvePass2, 3);
    return;
  }
  if (layer != 0 && layer != -1) return;
  const uint32_t vertices = static_cast<uint32_t>(m_tessVertexCount);
  const bool outer = m_triangles != nullptr;
  const uint32_t span = outer ? kOuterCurvePatchSegmentSpan : kMidpointFanPatchSegmentSpan;
  // The colour pass after a prepass draws the patches and triangles that
  // the prepass wrote.
  if (m_writtenPathID != 0) {
    flush->pushPathDraw(this, m_patchDrawType, 0, vertices / span, m_firstPatch);
    if (outer) flush->pushInteriorTriangulation(this, nullptr, m_triangleCount, m_writtenPathID, m_firstTriangle);
    return;
  }
  const uint32_t miscFlags = layer < 0 ? ShaderMiscFlags::coveragePrepass : 0;
  const uint32_t pathID = flush->pushPathRecords(this, m_paint, m_fillRule, m_gradLocation);
  const uint32_t first =
      outer ? flush->allocateOuterCurveVertices(vertices) : flush->allocateMidpointFanVertices(vertices);
  RenderContext::TessellationWriter writer(flush, pathID, RenderContext::TessellationWriter::Direction::forward, first,
                                           first + vertices);
  for (uint32_t c = 0; c < m_contourCount; c++) {
    const ContourPlan& contour = m_contours[c];
    const uint32_t contourID = writer.pushContour(contour.midpoint, contour.paddingVertexCount);
    for (uint32_t s = contour.firstSpan; s < contour.firstSpan + contour.spanCount; s++) {
      const SpanPlan& span = m_spans[s];
      writer.pushSpan(span.pts, span.joinTangent, span.segmentCounts, (contourID & kContourIDMask) | span.flags);
    }
  }
  if (m_usesAtlas) {
    flush->pushAtlasDraw(this, pathID, first / span, vertices / span);
    return;
  }
  if (m_patchDrawType == DrawType::msaaOuterCurves) {
    // The triangles' windings, then the outer curves in one batch that the
    // backend draws as its three stencil sub-passes (their windings join the
    // triangles'; their cover leaves their samples zero), then the
    // triangles' own sub-passes past the windings: a negative-winding
    // zeroing and a cover with the clockwise rule, else a cover and, for an
    // even-odd clip update, the zeroing of the even counters it keeps.
    const uint32_t firstTriangle = flush->nextTriangleVertex();
    flush->pushInteriorTriangulation(this, m_triangles, m_triangleCount, pathID, 0, 1u << kMsaaSubpassMiscShift);
    flush->pushPathDraw(this, DrawType::msaaOuterCurves, 0, vertices / span, first / span);
    const bool third =
        m_fillRule == FillRule::clockwise || (m_fillRule == FillRule::evenOdd && m_paint.type == PaintType::clipUpdate);
    for (uint32_t k = 2; k <= (third ? 3u : 2u); ++k)
      flush->pushInteriorTriangulation(this, nullptr, m_triangleCount, pathID, firstTriangle,
                                       k << kMsaaSubpassMiscShift);
    return;
  }
  flush->pushPathDraw(this, m_patchDrawType, miscFlags, vertices / span, first / span);
  const uint32_t firstTriangle = flush->nextTriangleVertex();
  // The two-pass form's windings over its triangles: the three-pass form's first sub-pass.
  const uint32_t windings = m_patchDrawType == DrawType::msaaOuterCurveTwoPass0 ? 1u << kMsaaSubpassMiscShift : 0u;
  if (outer) flush->pushInteriorTriangulation(this, m_triangles, m_triangleCount, pathID, 0, miscFlags | windings);
  m_firstPatch = first / span;
  if (windings != 0) {
    m_writtenPathID = pathID;
    m_firstTriangle = firstTriangle;
  }
  if (layer < 0) {
    m_writtenPathID = pathID;
    m_firstTriangle = firstTriangle;
  }
}

// -- images -------------------------------------------------------------------

ImageRectDraw::ImageRectDraw(const IAABB& pixelBounds, const Mat2D& matrix, BlendMode blendMode,
                             rcp<const Texture> texture, ImageSampler sampler, float opacity, uint32_t trailingValue)
    : Draw(Type::imageRect, pixelBounds, matrix, blendMode), m_opacity(opacity), m_trailingValue(trailingValue) {
  m_imageTexture = std::move(texture);
  m_imageSampler = sampler;
  m_resourceCounts.imageRectCount = 1;
}

void ImageRectDraw::pushToRenderContext(LogicalFlush* flush, int layer) {
  if (layer == 0) flush->pushImageRect(this);
}

ImageMeshDraw::ImageMeshDraw(const IAABB& pixelBounds, const Mat2D& matrix, BlendMode blendMode,
                             rcp<const Texture> texture, ImageSampler sampler, rcp<RenderBuffer> vertices,
                             rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t indexCount, float opacity,
                             float secondFactor, const float extra[4])
    : Draw(Type::imageMesh, pixelBounds, matrix, blendMode),
      m_vertices(std::move(vertices)),
      m_uvCoords(std::move(uvCoords)),
      m_indices(std::move(indices)),
      m_indexCount(indexCount),
      m_opacity(opacity),
      m_secondFactor(secondFactor) {
  std::memcpy(m_extra, extra, sizeof(m_extra));
  m_imageTexture = std::move(texture);
  m_imageSampler = sampler;
  m_resourceCounts.imageMeshCount = 1;
}

void ImageMeshDraw::pushToRenderContext(LogicalFlush* flush, int layer) {
  if (layer == 0) flush->pushImageMesh(this);
}

namespace {
constexpr float kPlainMeshExtra[4] = {0, 0, 1, 1};
}

ImageMeshInstancedDraw::ImageMeshInstancedDraw(const IAABB& pixelBounds, const Mat2D& matrix,
                                               rcp<const Texture> texture, ImageSampler sampler,
                                               rcp<RenderBuffer> vertices, rcp<RenderBuffer> uvCoords,
                                               rcp<RenderBuffer> indices, uint32_t indexCount,
                                               rcp<ImageMeshInstances> instances, ColorInt modulationColor,
                                               float opacity)
    : ImageMeshDraw(pixelBounds, matrix, BlendMode::srcOver, std::move(texture), sampler, std::move(vertices),
                    std::move(uvCoords), std::move(indices), indexCount, opacity, 0.0f, kPlainMeshExtra),
      m_instances(std::move(instances)),
      m_modulationColor(modulationColor) {
  m_resourceCounts.imageMeshCount = m_instances ? m_instances->count() : 0;
}

void ImageMeshInstancedDraw::pushToRenderContext(LogicalFlush* flush, int layer) {
  if (layer == 0) flush->pushImageMeshInstanced(this);
}

ClipReset::ClipReset(const IAABB& pixelBounds, uint32_t level)
    : Draw(Type::clipReset, pixelBounds, Mat2D(), BlendMode::srcOver), m_level(level) {
  m_paintType = PaintType::clipUpdate;
  m_drawContents = DrawContents::clipUpdate;
  m_resourceCounts.pathCount = 1;
  m_resourceCounts.triangleVertexCount = 6;
}

void ClipReset::pushToRenderContext(LogicalFlush* flush, int layer) {
  if (layer == 0) flush->pushClipReset(this);
}

}  // namespace rive::gpu
