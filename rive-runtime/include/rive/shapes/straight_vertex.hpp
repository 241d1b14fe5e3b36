// rive::StraightVertex: a corner, rounded by its radius.
#pragma once
#include "rive/generated/straight_vertex_base.hpp"

namespace rive {
class StraightVertex : public StraightVertexBase {
 public:
  BuildVertex buildVertex() const override;

 protected:
  void radiusChanged() override { markGeometryDirty(); }
};
}  // namespace rive
