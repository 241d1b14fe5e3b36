// Paths, their vertices and the builder that turns vertices into outlines.
#include "rive/shapes/path.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/shapes/cubic_vertex.hpp"
#include "rive/shapes/path_vertex.hpp"
#include "rive/shapes/mesh.hpp"
#include "rive/shapes/points_path.hpp"
#include "rive/shapes/shape.hpp"
#include "rive/shapes/straight_vertex.hpp"
#include "rive/shapes/vertex.hpp"
#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// Builds path outlines from vertices and tells the owning shape when they change. A changed vertex
// marks its path or mesh dirty, and a dirty path notifies its shape at once but rebuilds only when
// rawPath is next asked for. The rebuild collects plain vertices and runs them through
// buildVertexPath, which joins them with lines or cubics and replaces straight corners that have a
// radius by arcs.
constexpr float pi = 3.14159265358979f;

// A straight corner replaced by an arc: where it starts and ends and the
// arc's control points.
struct Corner {
  // Entry lies on the edge from the previous vertex and exit on the edge to the next. For an
  // unrounded corner both equal the vertex itself, so callers can use them without checking.
  Vec2D entry, exit, c1, c2;
  bool rounded = false;
};

Corner roundCorner(Vec2D point, Vec2D prev, Vec2D next, float radius) {
  Corner corner;
  corner.entry = corner.exit = point;
  if (!(radius > 0.0f)) return corner;
  const Vec2D toPrev = prev - point, toNext = next - point;
  // The half edge limit lets two rounded corners share an edge without their arcs overlapping.
  const float prevLength = toPrev.length(), nextLength = toNext.length();
  // The arc meets each edge at `d` from the corner, at most half the edge.
  const float d = std::min({radius, prevLength * 0.5f, nextLength * 0.5f});
  // Repeated points give an edge of length 0, and leaving here avoids dividing by it below.
  if (!(d > 0.0f)) return corner;
  const Vec2D a = toPrev / prevLength, b = toNext / nextLength;
  // Rounding can push the dot product just past 1 or -1, where acos has no result.
  const float angle = std::acos(std::clamp(Vec2D::dot(a, b), -1.0f, 1.0f));
  // Collinear edges have no corner to round, a spike none that an arc fits.
  if (angle < 1e-4f || angle > pi - 1e-4f) return corner;
  // The radius is used as the distance from the corner, so the true arc radius depends on the
  // angle. At 90 degrees with d of 10 the arc radius is 10 and the handle about 5.52, which puts
  // the control points about 4.48 from the corner.
  const float arcRadius = d * std::tan(angle * 0.5f);
  const float handle = 4.0f / 3.0f * std::tan((pi - angle) * 0.25f) * arcRadius;
  corner.entry = point + a * d;
  corner.exit = point + b * d;
  corner.c1 = point + a * (d - handle);
  corner.c2 = point + b * (d - handle);
  corner.rounded = true;
  return corner;
}
}  // namespace

void buildVertexPath(const BuildVertex* vertices, size_t n, bool closed, RawPath& out) {
  if (n < 2) return;
  // A corner depends only on its neighbours: made where it is needed.
  auto cornerAt = [&](size_t i) {
    const BuildVertex& v = vertices[i];
    // Cubic vertices and the ends of an open path are never rounded; a radius of 0 makes entry and
    // exit the point itself.
    if (v.isCubic || (!closed && (i == 0 || i == n - 1))) return roundCorner(v.point, v.point, v.point, 0.0f);
    const BuildVertex& prev = vertices[(i + n - 1) % n];
    const BuildVertex& next = vertices[(i + 1) % n];
    // Next to a cubic vertex the edge leaves toward that vertex's handle, so the handle gives the
    // direction to round against.
    return roundCorner(v.point, prev.isCubic ? prev.out : prev.point, next.isCubic ? next.in : next.point, v.radius);
  };
  auto segment = [&](size_t from, const Corner& a, size_t to, const Corner& b, bool firstRounded) {
    const BuildVertex &va = vertices[from], &vb = vertices[to];
    // One cubic end is enough to make a curve; the straight end then uses its own corner point as
    // control point. A final straight line back to a sharp first vertex is left out, because close
    // draws it.
    if (va.isCubic || vb.isCubic)
      out.cubicTo(va.isCubic ? va.out : a.exit, vb.isCubic ? vb.in : b.entry, b.entry);
    else if (to != 0 || firstRounded)
      out.lineTo(b.entry);
  };
  const Corner first = cornerAt(0);
  Corner previous = first;
  // The outline starts after the first corner's arc. With a corner at 0, 0 and a radius of 10 in a
  // 100 by 100 rectangle it starts at (10, 0), and closing runs to (0, 10) and adds the arc back
  // to the start.
  out.moveTo(first.exit);
  for (size_t i = 1; i < n; i++) {
    const Corner c = cornerAt(i);
    segment(i - 1, previous, i, c, first.rounded);
    if (c.rounded) out.cubicTo(c.c1, c.c2, c.exit);
    previous = c;
  }
  if (closed) {
    segment(n - 1, previous, 0, first, first.rounded);
    if (first.rounded) out.cubicTo(first.c1, first.c2, first.exit);
    out.close();
  }
}

StatusCode Path::onAddedClean(CoreContext* context) {
  const StatusCode code = PathBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // The search stops at the nearest Shape above, so a path nested in groups belongs to one shape.
  for (ContainerComponent* p = parent(); p != nullptr; p = p->parent()) {
    if (p->is<Shape>()) {
      m_shape = static_cast<Shape*>(p);
      m_shape->addPath(this);
      break;
    }
  }
  return StatusCode::Ok;
}

// A move in world space also counts as a path change for the shape, even though the path's own
// outline stays the same.
void Path::update(ComponentDirt value) {
  PathBase::update(value);
  if (m_shape != nullptr &&
      (rive::hasDirt(value, ComponentDirt::WorldTransform) || rive::hasDirt(value, ComponentDirt::Path)))
    m_shape->pathChanged();
}

void Path::markPathDirty() {
  m_pathDirty = true;
  addDirt(ComponentDirt::Path);
  if (m_shape != nullptr) m_shape->pathChanged();
}

// The flag is cleared and the old outline rewound before building, since buildPath appends. The
// returned reference is to a member, so a later rebuild changes its contents.
const RawPath& Path::rawPath() {
  if (m_pathDirty) {
    m_pathDirty = false;
    m_rawPath.rewind();
    buildPath(m_rawPath);
  }
  return m_rawPath;
}

StatusCode PointsPath::onAddedClean(CoreContext* context) {
  const StatusCode code = PointsPathBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  for (Component* child : children())
    if (child->is<PathVertex>()) m_vertices.push_back(static_cast<PathVertex*>(child));
  return StatusCode::Ok;
}

void PointsPath::buildPath(RawPath& out) {
  m_buildVertices.clear();
  // Vertices are read afresh on each build, in child order, so moved or deformed points are picked
  // up once the path is dirty.
  for (const PathVertex* vertex : m_vertices) m_buildVertices.push_back(vertex->buildVertex());
  buildVertexPath(m_buildVertices, isClosed(), out);
}

StatusCode Vertex::onAddedClean(CoreContext* context) {
  const StatusCode code = VertexBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  for (Component* child : children())
    if (child->is<Weight>()) m_weight = static_cast<Weight*>(child);
  return StatusCode::Ok;
}

void Vertex::markGeometryDirty() {
  if (parent() == nullptr) return;
  if (parent()->is<Path>())
    static_cast<Path*>(parent())->markPathDirty();
  else if (parent()->is<Mesh>())
    static_cast<Mesh*>(parent())->markDirty();
}

BuildVertex StraightVertex::buildVertex() const {
  BuildVertex v;
  v.point = renderPoint();
  v.radius = radius();
  return v;
}

Vec2D CubicVertex::polar(float angle, float distance) const {
  return {x() + std::cos(angle) * distance, y() + std::sin(angle) * distance};
}

// With a weight the handles come from the stored deformed points, which must be up to date before
// the path is built; otherwise they are computed from the vertex's own properties.
BuildVertex CubicVertex::buildVertex() const {
  BuildVertex v;
  v.point = renderPoint();
  v.isCubic = true;
  if (weight() != nullptr) {
    v.in = m_deformedIn;
    v.out = m_deformedOut;
  } else {
    v.in = inPoint();
    v.out = outPoint();
  }
  return v;
}
}  // namespace rive
