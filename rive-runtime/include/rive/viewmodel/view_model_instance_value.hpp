// rive::ViewModelInstanceValue: A value of a view-model instance.
#pragma once
#include "rive/generated/view_model_instance_value_base.hpp"

namespace rive {
class ViewModelInstanceValue : public ViewModelInstanceValueBase {
public:
    StatusCode import(ImportStack& importStack) override;
    // File-level, although it carries a parent id.
    bool belongsToArtboard() const override { return false; }
};
} // namespace rive
