// rive::ViewModelProperty: A property of a view model.
#pragma once
#include "rive/generated/view_model_property_base.hpp"

namespace rive {
class ViewModelProperty : public ViewModelPropertyBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
