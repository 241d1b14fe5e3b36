// rive::BindablePropertyViewModel: a state machine's bindable property for a
// view-model instance. A bind hands it the instance (held by count) and sets
// its value to an identity of that instance, so that a change of instance is
// a change of value.
#pragma once
#include "rive/generated/bindable_property_view_model_base.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

namespace rive {
class BindablePropertyViewModel : public BindablePropertyViewModelBase {
 public:
  ViewModelInstance* instance() const { return m_instance.get(); }
  // Takes the instance and sets the value to its identity (0xFFFFFFFF for none).
  void instance(rcp<ViewModelInstance> instance);

 private:
  // A clone (each state-machine instance's copy) starts without one.
  rcp<ViewModelInstance> m_instance;
};
}  // namespace rive
