// rive::PathVertex: a vertex of a points path.
#pragma once
#include "rive/generated/path_vertex_base.hpp"
#include "rive/shapes/path.hpp"

namespace rive {
class PathVertex : public PathVertexBase {
 public:
  // How the path builder sees this vertex (deformed when skinned).
  virtual BuildVertex buildVertex() const = 0;
};
}  // namespace rive
