// The part-copying constraints: rotation, translation and scale.
#pragma once
#include "rive/generated/rotation_constraint_base.hpp"
#include "rive/generated/scale_constraint_base.hpp"
#include "rive/generated/translation_constraint_base.hpp"

namespace rive {
class RotationConstraint : public RotationConstraintBase {
 public:
  // Replaces the base's empty constrain; without this override the constraint would leave the
  // component's world transform as it was.
  void constrain(TransformComponent* component) override;
};

class TranslationConstraint : public TranslationConstraintBase {
 public:
  void constrain(TransformComponent* component) override;
};

class ScaleConstraint : public ScaleConstraintBase {
 public:
  // Changes a world transform that is already computed, so it has to run again whenever that
  // transform is recomputed.
  void constrain(TransformComponent* component) override;
};
}  // namespace rive
