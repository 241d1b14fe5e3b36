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
constexpr float pi = 3.14159265358979f;

// A straight corner replaced by an arc: where it starts and ends and the
// arc's control points.
struct Corner {
  Vec2D entry, exit, c1, c2;
  bool rounded = false;
};

Corner roundCorner(Vec2D point, Vec2D prev, Vec2D next, float radius) {
  Corner corner;
  corner.entry = corner.exit = point;
  if (!(radius > 0.0f)) return corner;
  const Vec2D toPrev = prev - point, toNext = next - point;
  const float prevLength = toPrev.length(), nextLength = toNext.length();
  // The arc meets each edge at `d` from the corner, at most half the edge.
  const float d = std::min({radius, prevLength * 0.5f, nextLength * 0.5f});
  if (!(d > 0.0f)) return corner;
  const Vec2D a = toPrev / prevLength, b = toNext / nextLength;
  const float angle = std::acos(std::clamp(Vec2D::dot(a, b), -1.0f, 1.0f));
  // Collinear edges have no corner to round, a spike none that an arc fits.
  if (angle < 1e-4f || angle > pi - 1e-4f) return corner;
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

void buildVertexPath(const std::vector<BuildVertex>& vertices, bool closed, RawPath& out) {
  const size_t n = vertices.size();
  if (n < 2) return;
  std::vector<Corner> corners(n);
  for (size_t i = 0; i < n; i++) {
    const BuildVertex& v = vertices[i];
    corners[i].entry = corners[i].exit = v.point;
    if (v.isCubic || (!closed && (i == 0 || i == n - 1))) continue;
    const BuildVertex& prev = vertices[(i + n - 1) % n];
    const BuildVertex& next = vertices[(i + 1) % n];
    corners[i] =
        roundCorner(v.point, prev.isCubic ? prev.out : prev.point, next.isCubic ? next.in : next.point, v.radius);
  }
  auto segment = [&](size_t from, size_t to) {
    const BuildVertex &a = vertices[from], &b = vertices[to];
    if (a.isCubic || b.isCubic)
      out.cubicTo(a.isCubic ? a.out : corners[from].exit, b.isCubic ? b.in : corners[to].entry, corners[to].entry);
    else if (to != 0 || corners[0].rounded)
      out.lineTo(corners[to].entry);
  };
  out.moveTo(corners[0].exit);
  for (size_t i = 1; i < n; i++) {
    segment(i - 1, i);
    if (corners[i].rounded) out.cubicTo(corners[i].c1, corners[i].c2, corners[i].exit);
  }
  if (closed) {
    segment(n - 1, 0);
    if (corners[0].rounded) out.cubicTo(corners[0].c1, corners[0].c2, corners[0].exit);
    out.close();
  }
}

StatusCode Path::onAddedClean(CoreContext* context) {
  const StatusCode code = PathBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  for (ContainerComponent* p = parent(); p != nullptr; p = p->parent()) {
    if (p->is<Shape>()) {
      m_shape = static_cast<Shape*>(p);
      m_shape->addPath(this);
      break;
    }
  }
  return StatusCode::Ok;
}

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
  std::vector<BuildVertex> points;
  points.reserve(m_vertices.size());
  for (const PathVertex* vertex : m_vertices) points.push_back(vertex->buildVertex());
  buildVertexPath(points, isClosed(), out);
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
