// Data contexts: resolving a bind's path against the bound instance and its
// parents, finding the instance of a view model among nested values, and
// paths kept resolved as nested references change.
#include "rive/data_bind/data_context.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace rive {
namespace {
// The instance of a view model in a chain of instances: the chain's own
// first, nearest first, then those nested in them, breadth first, so that
// the nearest wins (an instance met twice, shared or cyclic, is looked at
// once). `chain(visit)` calls visit on each of the chain's instances, nearest
// first, until it answers true.
template <typename Chain>
ViewModelInstance* findInChain(const Chain& chain, uint32_t viewModelId, NestedWalk* searched) {
  auto matches = [&](ViewModelInstance* instance) { return instance->viewModelId() == viewModelId; };
  ViewModelInstance* found = nullptr;
  chain([&](ViewModelInstance* own) {
    if (matches(own)) found = own;
    return found != nullptr;
  });
  if (found != nullptr) return found;
  chain([&](ViewModelInstance* own) {
    found = searched != nullptr ? searched->walk(own, matches) : own->findBreadthFirst(matches);
    return found != nullptr;
  });
  return found;
}

bool pathFits(const std::vector<uint32_t>& path) { return path.size() >= 2 && path.size() <= DataContext::maxDepth; }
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

ViewModelInstance* DataContext::instanceOf(uint32_t viewModelId, NestedWalk* searched) const {
  auto chain = [this](const auto& visit) {
    for (const DataContext* c = this; c != nullptr; c = c->m_parent)
      if (ViewModelInstance* own = c->viewModelInstance(); own != nullptr && visit(own)) return;
  };
  return findInChain(chain, viewModelId, searched);
}

DataContext::Resolved DataContext::resolve(const std::vector<uint32_t>& path) const {
  return pathFits(path) ? follow(instanceOf(path[0]), path) : Resolved{};
}

DataContext::Resolved DataContext::follow(ViewModelInstance* first, const std::vector<uint32_t>& path) {
  if (!pathFits(path)) return {};
  ViewModelInstance* instance = first;
  for (size_t i = 1; instance != nullptr && i < path.size(); i++) {
    ViewModelInstanceValue* value = valueForProperty(instance, path[i]);
    if (value == nullptr) return {};
    if (i + 1 == path.size()) return {value, instance};
    if (!value->is<ViewModelInstanceViewModel>()) return {};
    instance = static_cast<ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
  }
  return {};
}

ResolvedPath::ResolvedPath(const DataContext& context, std::vector<uint32_t> path) : m_path(std::move(path)) {
  for (const DataContext* c = &context; c != nullptr; c = c->parent()) {
    ViewModelInstance* own = c->viewModelInstance();
    if (own == nullptr) continue;
    m_chain.push_back(own);
    if (c->borrows(own))
      m_borrowed = own;
    else
      m_held.push_back(ref_rcp(own));
  }
  m_first = findFirst();
}

ViewModelInstance* ResolvedPath::findFirst() {
  m_searched.clear();
  if (!pathFits(m_path)) return nullptr;
  auto chain = [this](const auto& visit) {
    for (ViewModelInstance* own : m_chain)
      if (visit(own)) return;
  };
  return findInChain(chain, m_path[0], &m_searched);
}

DataContext::Resolved ResolvedPath::current() {
  // The first instance stands while the searches that found it do (one of
  // the chain's own needs none); the rest of the path is read again.
  if (!m_searched.stands()) m_first = findFirst();
  return DataContext::follow(m_first, m_path);
}
}  // namespace rive
