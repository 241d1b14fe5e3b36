// Text-style backgrounds: glyph rectangles merged into outlines, corners
// rounded, painted behind the glyphs.
#include "rive/text/text_style_background.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_paint.hpp"
#include <algorithm>
#include <cmath>
#include <map>

namespace rive {
// Lays a grid through the rectangles' edges, marks the covered cells and chains the boundary
// between covered and uncovered cells into closed outlines. Rectangles spanning x 0 to 10 and 5 to
// 20 on the same line give columns at 0, 5, 10 and 20, all covered, and one outline of four
// corners.
std::vector<std::vector<Vec2D>> rectangleContours(const std::vector<AABB>& rectangles) {
  std::vector<float> xs, ys;
  for (const AABB& r : rectangles)
    if (r.maxX > r.minX && r.maxY > r.minY && std::isfinite(r.width()) && std::isfinite(r.height())) {
      xs.insert(xs.end(), {r.minX, r.maxX});
      ys.insert(ys.end(), {r.minY, r.maxY});
    }
  // Without a usable rectangle there is no grid, and the size minus one below would wrap around.
  if (xs.empty()) return {};
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  const size_t columns = xs.size() - 1, rows = ys.size() - 1;
  // Glyph rectangles sit on few lines, so the grid is wide and shallow.
  std::vector<uint8_t> covered(columns * rows, 0);
  for (const AABB& r : rectangles) {
    // Must match the test of the collecting loop: the lookups below expect each coordinate to be
    // in the lists exactly.
    if (!(r.maxX > r.minX && r.maxY > r.minY) || !std::isfinite(r.width()) || !std::isfinite(r.height())) continue;
    const size_t x0 = std::lower_bound(xs.begin(), xs.end(), r.minX) - xs.begin();
    const size_t x1 = std::lower_bound(xs.begin(), xs.end(), r.maxX) - xs.begin();
    const size_t y0 = std::lower_bound(ys.begin(), ys.end(), r.minY) - ys.begin();
    const size_t y1 = std::lower_bound(ys.begin(), ys.end(), r.maxY) - ys.begin();
    for (size_t y = y0; y < y1; y++)
      std::fill(covered.begin() + y * columns + x0, covered.begin() + y * columns + x1, 1);
  }
  // Cells outside the grid count as uncovered, so the outermost cells get their edges. The signed
  // arguments let callers ask for index -1.
  auto at = [&](long x, long y) {
    return x >= 0 && y >= 0 && size_t(x) < columns && size_t(y) < rows && covered[size_t(y) * columns + size_t(x)];
  };
  // Boundary edges between grid corners, the covered side on the right
  // (y down): top edges run +x, right +y, bottom -x, left -y.
  using Corner = std::pair<uint32_t, uint32_t>;  // x index, y index
  // A multimap, because two edges leave the same corner where covered cells touch diagonally.
  std::multimap<Corner, Corner> edges;
  for (long y = 0; y < long(rows); y++)
    for (long x = 0; x < long(columns); x++) {
      if (!at(x, y)) continue;
      const uint32_t cx = uint32_t(x), cy = uint32_t(y);
      // A side gets an edge only if the neighbour across it is uncovered; sides between covered
      // cells give none, which is what merges the rectangles.
      if (!at(x, y - 1)) edges.emplace(Corner{cx, cy}, Corner{cx + 1, cy});
      if (!at(x + 1, y)) edges.emplace(Corner{cx + 1, cy}, Corner{cx + 1, cy + 1});
      if (!at(x, y + 1)) edges.emplace(Corner{cx + 1, cy + 1}, Corner{cx, cy + 1});
      if (!at(x - 1, y)) edges.emplace(Corner{cx, cy + 1}, Corner{cx, cy});
    }
  std::vector<std::vector<Vec2D>> contours;
  while (!edges.empty()) {
    auto edge = edges.begin();
    const Corner start = edge->first;
    std::vector<Corner> corners{start};
    Corner next = edge->second;
    edges.erase(edge);
    while (next != start) {
      corners.push_back(next);
      auto found = edges.find(next);
      if (found == edges.end()) break;  // cannot happen: every corner has as many ins as outs
      // Where two rectangles touch only at a corner, turn right so
      // that each of them keeps its own outline.
      auto range = edges.equal_range(next);
      if (std::next(range.first) != range.second) {
        const Corner& previous = corners[corners.size() - 2];
        const long dx = long(next.first) - long(previous.first), dy = long(next.second) - long(previous.second);
        for (auto it = range.first; it != range.second; ++it) {
          const long ex = long(it->second.first) - long(next.first), ey = long(it->second.second) - long(next.second);
          // With y down, a positive cross product is a right turn: arriving along +x (1, 0) and
          // leaving along +y (0, 1) gives 1.
          if (dx * ey - dy * ex > 0) found = it;
        }
      }
      next = found->second;
      edges.erase(found);
    }
    // Keep only the corners where the direction turns.
    std::vector<Vec2D> contour;
    const size_t n = corners.size();
    for (size_t i = 0; i < n; i++) {
      const Corner& p = corners[(i + n - 1) % n];
      const Corner& c = corners[i];
      const Corner& q = corners[(i + 1) % n];
      const long ax = long(c.first) - long(p.first), ay = long(c.second) - long(p.second);
      const long bx = long(q.first) - long(c.first), by = long(q.second) - long(c.second);
      // A zero cross product means the outline runs straight on through a grid line, so the corner
      // is dropped. The others are mapped from grid indices back to coordinates.
      if (ax * by - ay * bx != 0) contour.push_back({xs[c.first], ys[c.second]});
    }
    if (contour.size() >= 2) contours.push_back(std::move(contour));
  }
  return contours;
}

// Counts the edges crossed by a ray towards +x; an odd number means inside. Horizontal edges fail
// the first comparison, so the division never has a zero height.
bool pointInPolygon(const std::vector<Vec2D>& polygon, Vec2D point) {
  if (polygon.size() < 3) return false;
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Vec2D& a = polygon[i];
    const Vec2D& b = polygon[j];
    if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside;
}

// Adds the contour with a winding set by its role: outer contours get a non-negative signed area
// and holes the opposite, whichever way the input runs.
void addRoundedContour(const std::vector<Vec2D>& contour, float radius, RawPath& path, bool outer) {
  const size_t n = contour.size();
  if (n < 2) return;
  float area = 0;
  for (size_t i = 0; i < n; i++) {
    const Vec2D& p = contour[i];
    const Vec2D& q = contour[(i + 1) % n];
    area += p.x * q.y - q.x * p.y;
  }
  const bool forward = (area * 0.5f >= 0) == outer;
  // Takes indices past n and wraps them, so the previous vertex is asked for as i + n - 1 to keep
  // the unsigned index from going below zero.
  auto vertex = [&](size_t i) { return contour[forward ? i % n : (n - 1 - i % n)]; };
  if (!(radius > 0)) {
    path.moveTo(vertex(0));
    for (size_t i = 1; i < n; i++) path.lineTo(vertex(i));
    path.close();
    return;
  }
  for (size_t i = 0; i < n; i++) {
    const Vec2D v = vertex(i), prev = vertex(i + n - 1), next = vertex(i + 1);
    const Vec2D toPrev = prev - v, toNext = next - v;
    const float la = toPrev.length(), lb = toNext.length();
    const Vec2D a = la > 0 ? toPrev * (1 / la) : Vec2D(), b = lb > 0 ? toNext * (1 / lb) : Vec2D();
    // The cut takes at most half of either side, so the curves of neighbouring corners cannot
    // overlap. A radius of 8 between sides of 10 and 4 becomes 2.
    const float t = std::min({radius, la / 2, lb / 2});
    const float theta = std::fabs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y));
    const float f = theta < float(M_PI) / 2 ? 1 + std::cos(theta) : 2 - std::sin(theta);
    // Length of the curve's handles, at most t. At a right angle f is 1 and k is about 0.552 * t,
    // the usual cubic approximation of a quarter circle.
    const float k = std::min(t, 4.0f / 3.0f * std::tan(theta / 4) * t * f);
    if (i == 0)
      path.moveTo(v + a * t);
    else
      path.lineTo(v + a * t);
    // Runs from t before the vertex to t after it, with the handles pointing at the vertex. The
    // straight sides come from lineTo, and the last one from close().
    path.cubicTo(v + a * (t - k), v + b * (t - k), v + b * t);
  }
  path.close();
}

StatusCode TextStyleBackground::onAddedDirty(CoreContext* context) {
  const StatusCode code = TextStyleBackgroundBase::onAddedDirty(context);
  if (code != StatusCode::Ok) return code;
  // The background registers itself with its style paint, so any other parent is refused.
  if (parent() == nullptr || !parent()->is<TextStylePaint>()) return StatusCode::InvalidObject;
  static_cast<TextStylePaint*>(parent())->background(this);
  return StatusCode::Ok;
}

void TextStyleBackground::buildPath(const std::vector<AABB>& rects, RawPath& path) const {
  path.rewind();
  const auto contours = rectangleContours(rects);
  for (size_t i = 0; i < contours.size(); i++) {
    size_t containing = 0;
    // Nesting depth decides the role: 0 is an outer outline, 1 a hole, 2 an island inside a hole.
    // One vertex stands for the contour, since these outlines do not cross each other.
    for (size_t j = 0; j < contours.size(); j++)
      if (j != i && pointInPolygon(contours[j], contours[i][0])) containing++;
    addRoundedContour(contours[i], cornerRadius(), path, containing % 2 == 0);
  }
  // One non-finite coordinate, for instance from the radius, empties the path, so no partly broken
  // outline is left.
  if (!path.isFinite()) path.rewind();
}

void TextStyleBackground::cornerRadiusChanged() {
  if (parent() != nullptr) markTextShapeDirty(parent()->parent());
}
}  // namespace rive
