// rive::ParametricPath: a path made from a size and an origin (the point of
// the box, in fractions of the size, that sits at the path's position).
#pragma once
#include "rive/generated/parametric_path_base.hpp"

namespace rive {
class ParametricPath : public ParametricPathBase {
 protected:
  void widthChanged() override { markPathDirty(); }
  void heightChanged() override { markPathDirty(); }
  void originXChanged() override { markPathDirty(); }
  void originYChanged() override { markPathDirty(); }
  // The top-left corner of the box in the path's space.
  float left() const { return -originX() * width(); }
  float top() const { return -originY() * height(); }
};
}  // namespace rive
