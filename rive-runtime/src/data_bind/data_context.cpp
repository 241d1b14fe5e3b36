// Data contexts: resolving a bind's path against the bound instance and its
// parents, and finding the instance of a view model among nested values.
#include "rive/data_bind/data_context.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include <unordered_set>

namespace rive {
namespace {
// Breadth first, so that the nearest instance of the view model wins; an
// instance met twice (shared or cyclic references) is looked at once.
ViewModelInstance* findNested(ViewModelInstance* root, uint32_t viewModelId) {
  return root->findBreadthFirst([&](ViewModelInstance* instance) { return instance->viewModelId() == viewModelId; });
}
}  // namespace

ViewModelInstanceValue* valueForProperty(const ViewModelInstance* instance, uint32_t propertyIndex) {
  const auto& values = instance->values();
  // Built instances hold their values in property order; stored ones name
  // their property.
  if (propertyIndex < values.size() && values[propertyIndex] != nullptr &&
      values[propertyIndex]->viewModelPropertyId() == propertyIndex)
    return values[propertyIndex];
  for (ViewModelInstanceValue* value : values)
    if (value != nullptr && value->viewModelPropertyId() == propertyIndex) return value;
  return nullptr;
}

ViewModelInstance* DataContext::instanceOf(uint32_t viewModelId) const {
  // The chain's own instances first, nearest first, then their nested ones.
  for (const DataContext* c = this; c != nullptr; c = c->m_parent)
    if (ViewModelInstance* own = c->viewModelInstance(); own != nullptr && own->viewModelId() == viewModelId)
      return own;
  for (const DataContext* c = this; c != nullptr; c = c->m_parent)
    if (ViewModelInstance* own = c->viewModelInstance())
      if (ViewModelInstance* found = findNested(own, viewModelId)) return found;
  return nullptr;
}

DataContext::Resolved DataContext::resolve(const std::vector<uint32_t>& path) const {
  if (path.size() < 2 || path.size() > maxDepth) return {};
  ViewModelInstance* instance = instanceOf(path[0]);
  for (size_t i = 1; instance != nullptr && i < path.size(); i++) {
    ViewModelInstanceValue* value = valueForProperty(instance, path[i]);
    if (value == nullptr) return {};
    if (i + 1 == path.size()) return {value, instance};
    if (!value->is<ViewModelInstanceViewModel>()) return {};
    instance = static_cast<ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
  }
  return {};
}
}  // namespace rive
