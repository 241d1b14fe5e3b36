// rive::TransitionViewModelCondition: a transition condition that compares a
// bound value of the state machine (its left comparator, a bindable
// property) with a constant or another bound value (its right comparator),
// by its operation (650: 0 equal, 1 not equal, 2 at most, 3 at least,
// 4 less, 5 greater). A bound trigger passes when it fired since the
// machine last looked.
#pragma once
#include "rive/generated/transition_view_model_condition_base.hpp"
#include <vector>

namespace rive {
class TransitionViewModelCondition : public TransitionViewModelConditionBase {
 public:
  Core* leftComparator() const { return m_comparators.size() > 0 ? m_comparators[0] : nullptr; }
  Core* rightComparator() const { return m_comparators.size() > 1 ? m_comparators[1] : nullptr; }
  void addComparator(Core* comparator) { m_comparators.push_back(comparator); }
  // The bindable property read last under this condition.
  Core* lastBindableProperty() const { return m_lastBindable; }
  void lastBindableProperty(Core* value) { m_lastBindable = value; }

 private:
  std::vector<Core*> m_comparators;
  Core* m_lastBindable = nullptr;
};
}  // namespace rive
