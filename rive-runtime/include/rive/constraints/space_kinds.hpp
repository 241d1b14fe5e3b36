// rive::TransformConstraint copies the target's whole transform, and
// rive::FollowPathConstraint places the component along the target's path.
#pragma once
#include "rive/generated/follow_path_constraint_base.hpp"
#include "rive/generated/transform_constraint_base.hpp"

namespace rive {
class TransformConstraint : public TransformConstraintBase {
 public:
  void constrain(TransformComponent* component) override;
};

class FollowPathConstraint : public FollowPathConstraintBase {
 public:
  void constrain(TransformComponent* component) override;
};
}  // namespace rive
