// rive::TransformSpaceConstraint: reads its target in world or local space
// (0 or 1) and writes in world or local space.
#pragma once
#include "rive/generated/transform_space_constraint_base.hpp"

namespace rive {
class TransformSpaceConstraint : public TransformSpaceConstraintBase {
 protected:
  // The target's transform in the source space.
  Mat2D sourceTransform() const;
  // The transform of the constrained component's parent (identity at the root).
  static Mat2D parentWorld(const TransformComponent* component);
};
}  // namespace rive
