// rive::TransformComponentConstraintY: the same with its own y settings.
#pragma once
#include "rive/generated/transform_component_constraint_y_base.hpp"

namespace rive {
class TransformComponentConstraintY : public TransformComponentConstraintYBase {};
}  // namespace rive
