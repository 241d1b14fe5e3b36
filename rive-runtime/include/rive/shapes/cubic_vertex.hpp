// rive::CubicVertex: a vertex with in and out control points; the kinds
// differ in how the controls are stored.
#pragma once
#include "rive/generated/cubic_vertex_base.hpp"

namespace rive {
class CubicVertex : public CubicVertexBase {
 public:
  BuildVertex buildVertex() const override;
  virtual Vec2D inPoint() const = 0;
  virtual Vec2D outPoint() const = 0;
  // Deformed control points of a skinned vertex.
  void deformedControls(Vec2D in, Vec2D out) {
    m_deformedIn = in;
    m_deformedOut = out;
  }

 protected:
  // A point at `distance` from the vertex in direction `angle`.
  Vec2D polar(float angle, float distance) const;

 private:
  Vec2D m_deformedIn, m_deformedOut;
};
}  // namespace rive
