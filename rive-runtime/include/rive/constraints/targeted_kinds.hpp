// rive::IKConstraint (points a chain of bones at the target: one bone aims,
// two or more bend at the first and last joint to reach it) and
// rive::DistanceConstraint (keeps the component closer than, further than or
// exactly at a distance from the target).
#pragma once
#include "rive/generated/distance_constraint_base.hpp"
#include "rive/generated/ik_constraint_base.hpp"
#include <vector>

namespace rive {
class Bone;

class IKConstraint : public IKConstraintBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void buildLateDependencies() override;
  void constrain(TransformComponent* component) override;

 private:
  // Root first; the constrained bone last.
  std::vector<Bone*> m_chain;
};

class DistanceConstraint : public DistanceConstraintBase {
 public:
  void constrain(TransformComponent* component) override;
};
}  // namespace rive
