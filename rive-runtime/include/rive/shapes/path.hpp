// rive::Path: a node that contributes one outline to the nearest Shape above
// it. Subclasses give the outline in the path's own space (points paths from
// their vertices, parametric paths from their sizes); a deformed path (skinned
// vertices) gives it in world space.
#pragma once
#include "rive/generated/path_base.hpp"
#include "rive/math/raw_path.hpp"
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace rive {
class Shape;

// One corner of an outline as the path builder takes it: a straight corner
// (rounded by `radius`) or a cubic vertex with its control points.
struct BuildVertex {
  Vec2D point;
  Vec2D in, out;
  bool isCubic = false;
  float radius = 0.0f;
};
// Builds the contour through the vertices into `out` (appending); nothing
// is allocated but the growth of `out`.
void buildVertexPath(const BuildVertex* vertices, size_t count, bool closed, RawPath& out);
inline void buildVertexPath(const std::vector<BuildVertex>& vertices, bool closed, RawPath& out) {
  buildVertexPath(vertices.data(), vertices.size(), closed, out);
}
inline void buildVertexPath(std::initializer_list<BuildVertex> vertices, bool closed, RawPath& out) {
  buildVertexPath(vertices.begin(), vertices.size(), closed, out);
}

class Path : public PathBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void update(ComponentDirt value) override;

  Shape* shape() const { return m_shape; }
  // Whether the outline is already in world space (deformed by bones).
  virtual bool isDeformed() const { return false; }
  // The transform from the outline's space to world space.
  Mat2D pathTransform() const { return isDeformed() ? Mat2D() : worldTransform(); }
  // The outline, rebuilt when the path is dirty.
  const RawPath& rawPath();
  // Geometry changed: the outline and the shape's composition are stale.
  void markPathDirty();

 protected:
  virtual void buildPath(RawPath& out) = 0;

 private:
  Shape* m_shape = nullptr;
  RawPath m_rawPath;
  bool m_pathDirty = true;
};
}  // namespace rive
