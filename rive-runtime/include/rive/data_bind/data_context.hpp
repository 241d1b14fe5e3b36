// rive::DataContext: the view-model instance that an artboard (or a state
// machine) is bound to, and the context of the artboard that holds it. A bind
// names its source by a path of ids, [view-model id, property index, ...],
// which the context resolves against its own instance first and then against
// its parents'.
#pragma once
#include "rive/refcnt.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include <cstdint>
#include <vector>

namespace rive {
class ViewModelInstanceValue;

class DataContext {
 public:
  explicit DataContext(rcp<ViewModelInstance> instance, const DataContext* parent = nullptr)
      : m_instance(std::move(instance)), m_parent(parent) {}
  // The context of an instance's own binds, which the instance owns: it
  // does not keep the instance alive, and binds keep no count of it.
  static DataContext borrowing(ViewModelInstance* instance) {
    DataContext context(nullptr);
    context.m_borrowed = instance;
    return context;
  }

  ViewModelInstance* viewModelInstance() const { return m_instance != nullptr ? m_instance.get() : m_borrowed; }
  // Whether the context holds this instance without a count.
  bool borrows(const ViewModelInstance* instance) const { return instance != nullptr && instance == m_borrowed; }
  const DataContext* parent() const { return m_parent; }

  // The instance of a view model that this context or one of its parents
  // holds, directly or as a nested value; null when none. The searches
  // among nested values are added to `searched` when given.
  ViewModelInstance* instanceOf(uint32_t viewModelId, NestedWalk* searched = nullptr) const;

  // The value a path names, and the instance that holds it (kept alive by
  // whoever binds the value); null when any step of the path is missing.
  struct Resolved {
    ViewModelInstanceValue* value = nullptr;
    ViewModelInstance* owner = nullptr;
  };
  Resolved resolve(const std::vector<uint32_t>& path) const;
  // The rest of a path from the instance its first id named.
  static Resolved follow(ViewModelInstance* first, const std::vector<uint32_t>& path);

  // A nested path is walked at most this deep, and the search for an
  // instance of a view model looks at most this deep into nested values.
  static constexpr size_t maxDepth = 32;

 private:
  rcp<ViewModelInstance> m_instance;
  ViewModelInstance* m_borrowed = nullptr;
  const DataContext* m_parent;
};

// A path resolved in a context and kept resolved as the nested references
// on its way change: what it names now is found without allocating while
// they stand. It holds the context's instances, so it outlives the context.
class ResolvedPath {
 public:
  ResolvedPath(const DataContext& context, std::vector<uint32_t> path);
  // What the path names now, as resolving it in the context again would.
  DataContext::Resolved current();
  // Whether the context held this instance without a count.
  bool borrows(const ViewModelInstance* instance) const { return instance != nullptr && instance == m_borrowed; }

 private:
  ViewModelInstance* findFirst();
  std::vector<uint32_t> m_path;
  // The context's instances and its parents', nearest first, and counts of
  // all but the borrowed one.
  std::vector<ViewModelInstance*> m_chain;
  std::vector<rcp<ViewModelInstance>> m_held;
  ViewModelInstance* m_borrowed = nullptr;
  // The searches that found the path's first instance, and that instance.
  NestedWalk m_searched;
  ViewModelInstance* m_first = nullptr;
};

// The value of an instance for a property index (its position in the view
// model), or null.
ViewModelInstanceValue* valueForProperty(const ViewModelInstance* instance, uint32_t propertyIndex);
}  // namespace rive
