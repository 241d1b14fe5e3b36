// rive::Vertex: a point of a path or mesh in its parent's space. Skinned
// vertices also keep their position deformed into world space.
#pragma once
#include "rive/generated/vertex_base.hpp"
#include "rive/math/vec2d.hpp"

namespace rive {
class Weight;

class Vertex : public VertexBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  Vec2D point() const { return {x(), y()}; }
  Weight* weight() const { return m_weight; }
  // The position after deformation (the plain position when not skinned).
  Vec2D renderPoint() const { return m_weight ? m_deformed : point(); }
  void deformed(Vec2D value) { m_deformed = value; }

 protected:
  void xChanged() override { markGeometryDirty(); }
  void yChanged() override { markGeometryDirty(); }
  virtual void markGeometryDirty();

 private:
  Weight* m_weight = nullptr;
  Vec2D m_deformed;
};
}  // namespace rive
