/*
 * Turns paths into per-pixel coverage on the CPU and blends solid colours through it. A path is
 * transformed and cut into lines, each line leaves signed area changes in a grid of cells, and a
 * running sum along each row turns those into winding and then coverage. Strokes take the same way
 * after being rebuilt as a set of polygons to fill. The renderer keeps a stack of transform and
 * clip mask, and a draw multiplies its coverage by the mask of the top state.
 */
#include "rive_test_renderer/cpu_rasterizer.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include <algorithm>
#include <cmath>

namespace rivetest {
using namespace rive;

namespace {
// More line pieces per cubic than this are not made, whatever its size.
constexpr int maxCubicPieces = 256;

// Hands the path to line as straight pieces in pixel space. The first pass emits the edges that
// are in the path, the second the missing closing edges.
template <typename F>
void flatten(const RawPath& path, const Mat2D& m, F&& line) {
  path.forEach([&](PathVerb verb, const Vec2D* p) {
    switch (verb) {
      case PathVerb::move:
        break;
      case PathVerb::line:
      case PathVerb::close:
        line(m * p[0], m * p[1]);
        break;
      default: {
        const Vec2D q[4] = {m * p[0], m * p[1], m * p[2], m * p[3]};
        const float size = Vec2D::distance(q[0], q[1]) + Vec2D::distance(q[1], q[2]) + Vec2D::distance(q[2], q[3]);
        // About one piece per pixel of control polygon length: 10.7 gives 10 pieces, 2 gives 4 and
        // 1000 gives 256. A length that is not finite cannot be converted to int, so it gets a
        // single piece.
        const int pieces = std::isfinite(size) ? std::clamp(static_cast<int>(size), 4, maxCubicPieces) : 1;
        Vec2D last = q[0];
        for (int i = 1; i <= pieces; i++) {
          const float t = static_cast<float>(i) / pieces, u = 1 - t;
          const Vec2D pt = q[0] * (u * u * u) + q[1] * (3 * u * u * t) + q[2] * (3 * u * t * t) + q[3] * (t * t * t);
          line(last, pt);
          last = pt;
        }
        break;
      }
    }
  });
  // An open contour is filled as if closed.
  Vec2D start, pen;
  // Without the closing edge a row's running sum would not come back to zero, and the fill would
  // leak to the right border.
  bool open = false;
  path.forEach([&](PathVerb verb, const Vec2D* p) {
    if (verb == PathVerb::move) {
      if (open && pen != start) line(m * pen, m * start);
      start = pen = p[0];
      open = true;
    } else if (verb == PathVerb::close) {
      // Drawing that goes on after a close without a move starts from the contour's first point.
      pen = start;
      open = false;
    } else {
      pen = verb == PathVerb::line ? p[1] : p[3];
      open = true;
    }
  });
  if (open && pen != start) line(m * pen, m * start);
}

// Accumulates the signed area and cover of a line into per-row cells
// (width + 2 cells a row, so the accumulation of one row never runs into
// the next).
void accumulateLine(std::vector<float>& cells, int width, int height, Vec2D p0, Vec2D p1) {
  if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
  // A horizontal line changes no winding, and its slope below would divide by zero.
  if (p0.y == p1.y) return;
  // Downward lines count positive and upward ones negative, so the two sides of a shape cancel to
  // the right of it.
  float dir = 1.0f;
  if (p0.y > p1.y) {
    std::swap(p0, p1);
    dir = -1.0f;
  }
  const float w = static_cast<float>(width);
  const size_t stride = static_cast<size_t>(width) + 2;
  const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
  const int yStart = std::max(0, static_cast<int>(std::floor(p0.y)));
  const int yEnd = std::min(height, static_cast<int>(std::ceil(p1.y)));
  for (int y = yStart; y < yEnd; y++) {
    const float top = std::max(static_cast<float>(y), p0.y), bottom = std::min(static_cast<float>(y + 1), p1.y);
    const float dy = bottom - top;
    if (!(dy > 0.0f)) continue;
    // The piece's x at its top and bottom, kept inside [0, width]: left of
    // the grid only its cover matters, right of it nothing does.
    const float xa = std::clamp(p0.x + (top - p0.y) * dxdy, 0.0f, w);
    const float xb = std::clamp(p0.x + (bottom - p0.y) * dxdy, 0.0f, w);
    float* row = &cells[static_cast<size_t>(y) * stride];
    const float d = dy * dir;
    const float x0 = std::min(xa, xb), x1 = std::max(xa, xb);
    const int i0 = static_cast<int>(std::floor(x0));
    const int i1 = static_cast<int>(std::ceil(x1));
    // The piece stays within one pixel column. A full-height line at x = 2.25 has xm = 0.25 and
    // puts 0.75 in cell 2 and 0.25 in cell 3, so the running sum reads 0.75 at pixel 2 and 1 from
    // there on.
    if (i1 <= i0 + 1) {
      const float xm = 0.5f * (xa + xb) - static_cast<float>(i0);
      row[i0] += d * (1.0f - xm);
      row[i0 + 1] += d * xm;
      continue;
    }
    // Spread across pixels: the area right of the line inside each pixel.
    const float s = 1.0f / (x1 - x0);
    // From x = 0.5 to 3.5 over a full row, s is 1/3 and the five cells get 0.042, 0.292, 0.333,
    // 0.292 and 0.042. They add up to 1, the whole height, as they must for pixels further right
    // to be fully covered.
    const float f0 = x0 - static_cast<float>(i0);
    const float a0 = 0.5f * s * (1.0f - f0) * (1.0f - f0);
    const float f1 = x1 - static_cast<float>(i1) + 1.0f;
    const float am = 0.5f * s * f1 * f1;
    row[i0] += d * a0;
    // With two columns the first and last inner cells are the same one; the general branch would
    // add to it twice and give it s too much.
    if (i1 == i0 + 2) {
      row[i0 + 1] += d * (1.0f - a0 - am);
    } else {
      const float a1 = s * (1.5f - f0);
      row[i0 + 1] += d * (a1 - a0);
      for (int i = i0 + 2; i < i1 - 1; i++) row[i] += d * s;
      const float a2 = a1 + static_cast<float>(i1 - i0 - 3) * s;
      row[i1 - 1] += d * (1.0f - a2 - am);
    }
    row[i1] += d * am;
  }
}
}  // namespace

std::vector<float> rasterizeCoverage(const RawPath& path, const Mat2D& transform, FillRule rule, int width,
                                     int height) {
  const size_t stride = static_cast<size_t>(width) + 2;
  std::vector<float> cells(stride * static_cast<size_t>(height) + 2, 0.0f);
  flatten(path, transform, [&](Vec2D a, Vec2D b) { accumulateLine(cells, width, height, a, b); });
  std::vector<float> coverage(static_cast<size_t>(width) * height, 0.0f);
  for (int y = 0; y < height; y++) {
    float winding = 0.0f;
    for (int x = 0; x < width; x++) {
      // The cells hold changes, so the sum up to x is the winding averaged over that pixel. The
      // two spare cells at the end of the row are not read.
      winding += cells[static_cast<size_t>(y) * stride + x];
      const float a = std::fabs(winding);
      float c;
      // Even-odd folds the winding with period 2: 1.25 gives 0.75, 2 gives 0 and 3 gives 1.
      // Non-zero caps it, so -2 gives 1.
      if (rule == FillRule::evenOdd) {
        const float m = std::fmod(a, 2.0f);
        c = m <= 1.0f ? m : 2.0f - m;
      } else {
        c = std::min(1.0f, a);
      }
      coverage[static_cast<size_t>(y) * width + x] = c;
    }
  }
  return coverage;
}

namespace {
void addPolygon(RawPath& out, const std::vector<Vec2D>& points) {
  if (points.size() < 3) return;
  out.moveTo(points[0]);
  for (size_t i = 1; i < points.size(); i++) out.lineTo(points[i]);
  out.close();
}

// A disc as a polygon, counter-clockwise like every piece of the outline
// after orientation is fixed.
void addDisc(RawPath& out, Vec2D c, float r) {
  std::vector<Vec2D> pts;
  for (int i = 0; i < 32; i++) {
    const float a = static_cast<float>(i) * 6.2831853f / 32.0f;
    pts.push_back({c.x + std::cos(a) * r, c.y + std::sin(a) * r});
  }
  addPolygon(out, pts);
}

// Every piece with the same orientation, so overlaps add under non-zero.
void addOriented(RawPath& out, std::vector<Vec2D> pts) {
  // Twice the signed area by the shoelace sum; a negative one means the points run the other way
  // round.
  float area = 0.0f;
  for (size_t i = 0; i < pts.size(); i++) area += Vec2D::cross(pts[i], pts[(i + 1) % pts.size()]);
  if (area < 0.0f) std::reverse(pts.begin(), pts.end());
  addPolygon(out, pts);
}
}  // namespace

// Works in the path's own space, before any transform, so the stroke width scales along with the
// path.
RawPath strokeOutline(const RawPath& path, float thickness, StrokeJoin join, StrokeCap cap) {
  RawPath out;
  const float r = thickness * 0.5f;
  // Written as a negation so that a NaN thickness also gives an empty outline.
  if (!(r > 0.0f)) return out;
  std::vector<std::vector<Vec2D>> contours;
  std::vector<bool> closed;
  path.forEach([&](PathVerb verb, const Vec2D* p) {
    if (verb == PathVerb::move) {
      contours.push_back({p[0]});
      closed.push_back(false);
      return;
    }
    if (contours.empty()) {
      contours.push_back({p[0]});
      closed.push_back(false);
    }
    if (verb == PathVerb::close) {
      closed.back() = true;
      // A closed contour ends on a repeat of its first point; it is added only when the pen is not
      // already there, to avoid a zero-length segment.
      if (p[0] != p[1]) contours.back().push_back(p[1]);
      return;
    }
    if (verb == PathVerb::line) {
      contours.back().push_back(p[1]);
      return;
    }
    for (int i = 1; i <= 16; i++) {
      const float t = static_cast<float>(i) / 16, u = 1 - t;
      contours.back().push_back(p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) +
                                p[3] * (t * t * t));
    }
  });
  for (size_t c = 0; c < contours.size(); c++) {
    const auto& pts = contours[c];
    for (size_t i = 0; i + 1 < pts.size(); i++) {
      const Vec2D a = pts[i], b = pts[i + 1];
      const Vec2D n = Vec2D(-(b - a).y, (b - a).x).normalized() * r;
      // A segment without a direction adds no side and no join.
      if (n == Vec2D()) continue;
      addOriented(out, {a + n, b + n, b - n, a - n});
      // In an open contour of 4 points the segments ending at points 1 and 2 get a join, and the
      // one ending at point 3 is left to the cap. In a closed one every end is a join.
      const bool interior = closed[c] || i + 1 < pts.size() - 1;
      if (interior && join == StrokeJoin::round)
        addDisc(out, b, r);
      else if (interior) {
        // Bevel: the triangle between the two segments' sides.
        const Vec2D next = pts[(i + 2 < pts.size()) ? i + 2 : 1];
        // After the last segment of a closed contour the next point is index 1, since index 0
        // repeats b. A triangle goes on both sides; the one inside the turn only overlaps the
        // sides, which the non-zero rule absorbs.
        const Vec2D n2 = Vec2D(-(next - b).y, (next - b).x).normalized() * r;
        addOriented(out, {b, b + n, b + n2});
        addOriented(out, {b, b - n, b - n2});
      }
    }
    if (closed[c] || pts.size() < 2) continue;
    for (int end = 0; end < 2; end++) {
      const Vec2D p = end == 0 ? pts.front() : pts.back();
      const Vec2D q = end == 0 ? pts[1] : pts[pts.size() - 2];
      // Points outward from the neighbour to the end point, with length r: at thickness 4 a square
      // cap on a line from x = 0 to 10 reaches -2 and 12. A butt cap adds nothing.
      const Vec2D dir = (p - q).normalized() * r;
      if (cap == StrokeCap::round)
        addDisc(out, p, r);
      else if (cap == StrokeCap::square) {
        const Vec2D n(-dir.y, dir.x);
        addOriented(out, {p + n, p + n + dir, p - n + dir, p - n});
      }
    }
  }
  return out;
}

CpuRenderer::CpuRenderer(int width, int height)
    : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * height * 4, 0.0f) {}

void CpuRenderer::save() { m_states.push_back(m_states.back()); }

void CpuRenderer::restore() {
  // The first state stays, because the other methods read m_states.back().
  if (m_states.size() > 1) m_states.pop_back();
}

void CpuRenderer::clipPath(RenderPath* path) {
  auto* p = static_cast<RecordedPath*>(path);
  std::vector<float> mask = rasterizeCoverage(p->path, m_states.back().transform, p->rule, m_width, m_height);
  State& state = m_states.back();
  // Clips intersect by multiplying, so two half-covered pixels give 0.25. The mask is in pixels,
  // so later transforms do not move it, and it holds until the matching restore.
  if (!state.clip.empty())
    for (size_t i = 0; i < mask.size(); i++) mask[i] *= state.clip[i];
  state.clip = std::move(mask);
}

void CpuRenderer::drawPath(RenderPath* path, RenderPaint* paint) {
  // The casts are unchecked, so path and paint must come from the recording factory.
  auto* p = static_cast<RecordedPath*>(path);
  const PaintState& ps = static_cast<RecordedPaint*>(paint)->state;
  const State& state = m_states.back();
  std::vector<float> coverage;
  if (ps.style == RenderPaintStyle::stroke) {
    coverage = rasterizeCoverage(strokeOutline(p->path, ps.thickness, ps.join, ps.cap), state.transform,
                                 FillRule::nonZero, m_width, m_height);
  } else {
    coverage = rasterizeCoverage(p->path, state.transform, p->rule, m_width, m_height);
  }
  const float a = colorOpacity(ps.color);
  const float rgb[3] = {colorRed(ps.color) / 255.0f, colorGreen(ps.color) / 255.0f, colorBlue(ps.color) / 255.0f};
  for (size_t i = 0; i < coverage.size(); i++) {
    float c = coverage[i] * a;
    if (!state.clip.empty()) c *= state.clip[i];
    if (c <= 0.0f) continue;
    float* px = &m_pixels[i * 4];
    // The colour is multiplied by c here, which makes the result premultiplied. Opaque red at half
    // coverage on an empty pixel gives red 0.5 and alpha 0.5; drawn again it gives 0.75 for both.
    for (int k = 0; k < 3; k++) px[k] = rgb[k] * c + px[k] * (1.0f - c);
    px[3] = c + px[3] * (1.0f - c);
  }
}
}  // namespace rivetest
