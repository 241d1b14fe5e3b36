// The comparators of view-model conditions: a bound value (the bindable
// property read just before it), a number, a boolean or a trigger. Each joins
// the condition being read, first as its left side, then as its right.
#pragma once
#include "rive/generated/transition_property_view_model_comparator_base.hpp"
#include "rive/generated/transition_value_boolean_comparator_base.hpp"
#include "rive/generated/transition_value_number_comparator_base.hpp"
#include "rive/generated/transition_value_trigger_comparator_base.hpp"

namespace rive {
// Attaches a comparator to the latest view-model condition of the stack.
StatusCode importTransitionComparator(Core* comparator, ImportStack& importStack);

class TransitionPropertyViewModelComparator : public TransitionPropertyViewModelComparatorBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  // The file's bindable property; instances look up their copy of it.
  Core* bindableProperty() const { return m_bindable; }
  void bindableProperty(Core* value) { m_bindable = value; }

 private:
  Core* m_bindable = nullptr;
};

class TransitionValueNumberComparator : public TransitionValueNumberComparatorBase {
 public:
  StatusCode import(ImportStack& importStack) override { return importTransitionComparator(this, importStack); }
};
class TransitionValueBooleanComparator : public TransitionValueBooleanComparatorBase {
 public:
  StatusCode import(ImportStack& importStack) override { return importTransitionComparator(this, importStack); }
};
class TransitionValueTriggerComparator : public TransitionValueTriggerComparatorBase {
 public:
  StatusCode import(ImportStack& importStack) override { return importTransitionComparator(this, importStack); }
};
}  // namespace rive
