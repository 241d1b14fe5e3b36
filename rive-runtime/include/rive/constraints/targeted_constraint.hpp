// rive::TargetedConstraint: a constraint that follows another transform component.
#pragma once
#include "rive/generated/targeted_constraint_base.hpp"

namespace rive {
class TargetedConstraint : public TargetedConstraintBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void buildLateDependencies() override;
  TransformComponent* target() const { return m_target; }

 protected:
  TransformComponent* m_target = nullptr;
};
}  // namespace rive
