// rive::Star: a polygon whose corners alternate with inner corners at
// `innerRadius` (a fraction of the outer radius).
#pragma once
#include "rive/generated/star_base.hpp"

namespace rive {
class Star : public StarBase {
 protected:
  void corners(std::vector<BuildVertex>& out) const override;
  void innerRadiusChanged() override { markPathDirty(); }
};
}  // namespace rive
