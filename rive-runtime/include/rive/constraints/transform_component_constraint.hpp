// rive::TransformComponentConstraint: copies one part of the target's
// transform by a factor, with an optional offset and clamps.
#pragma once
#include "rive/generated/transform_component_constraint_base.hpp"

namespace rive {
class TransformComponentConstraint : public TransformComponentConstraintBase {};
}  // namespace rive
