// rive::ViewModelInstance: an instance of a view model with its values. The
// file's stored instances hold values that the document owns; an instance
// that a build or a copy makes owns its values. Instances are shared by
// counted references (binds, nested values, list items, the engine).
#pragma once
#include "rive/generated/view_model_instance_base.hpp"
#include "rive/refcnt.hpp"
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rive {
class DataBind;
class DataContext;
class ViewModel;
class ViewModelInstance;
class ViewModelInstanceValue;

// Walks of instances and those nested in them (as findBreadthFirst goes),
// kept with the references they followed, so that whether walking again
// would go the same way is known without allocating.
class NestedWalk {
 public:
  void clear();
  // Walks from `root` (after what was walked before) until `stop`, when
  // given, answers true for an instance: that instance, or null.
  ViewModelInstance* walk(ViewModelInstance* root, const std::function<bool(ViewModelInstance*)>& stop = nullptr);
  // Whether every reference the walks followed still stands. Their roots
  // must be alive; the instances they reached need not be.
  bool stands() const;
  // The instances walked, in walking order.
  const std::vector<ViewModelInstance*>& visited() const { return m_visited; }

 private:
  std::vector<ViewModelInstance*> m_visited;
  // For each instance walked in turn, what each of its nested values
  // referred to.
  std::vector<const ViewModelInstance*> m_references;
};

class ViewModelInstance : public ViewModelInstanceBase, public RefCnt<ViewModelInstance> {
 public:
  ViewModelInstance();
  ~ViewModelInstance() override;
  StatusCode import(ImportStack& importStack) override;
  // File-level, although it carries a parent id.
  bool belongsToArtboard() const override { return false; }
  const std::vector<ViewModelInstanceValue*>& values() const { return m_values; }
  // A value the document owns (read from the file).
  void addValue(ViewModelInstanceValue* object) { m_values.push_back(object); }
  // A value this instance owns.
  void adoptValue(std::unique_ptr<ViewModelInstanceValue> value);
  ViewModel* viewModel() const { return m_viewModel; }
  void viewModel(ViewModel* value) { m_viewModel = value; }
  // The value of the property with exactly this name, or null.
  ViewModelInstanceValue* propertyValue(const std::string& name) const;

  // Binds between values of the instance (and the instances nested in it):
  // the document keeps those of a stored instance; a copy owns copies of
  // them, bound to itself when it is made.
  const std::vector<DataBind*>& dataBinds() const { return m_dataBinds; }
  void addDataBind(DataBind* bind) { m_dataBinds.push_back(bind); }
  void adoptDataBind(std::unique_ptr<DataBind> bind);
  // Binds the owned binds to this instance and applies them.
  void bindDataBinds();
  // Moves what the binds of this instance and of the instances nested in it
  // ask; true when a value moved.
  bool updateDataBinds();
  // Steps the converters of those binds by the time; true while one of them
  // is still moving. The artboard at the root of a context chain calls it.
  bool advanceDataBinds(float elapsedSeconds);
  // This instance and those nested in it, breadth first (the nearest first),
  // each once however often it is referenced, down to DataContext::maxDepth
  // levels: the first that `visit` answers true for, or null.
  ViewModelInstance* findBreadthFirst(const std::function<bool(ViewModelInstance*)>& visit);

 private:
  // This instance and those nested in it, walked again only when a
  // reference that the last walk followed changed.
  const std::vector<ViewModelInstance*>& boundInstances();
  std::unique_ptr<NestedWalk> m_walk;
  std::vector<ViewModelInstanceValue*> m_values;
  std::vector<std::unique_ptr<ViewModelInstanceValue>> m_ownedValues;
  ViewModel* m_viewModel = nullptr;
  std::vector<DataBind*> m_dataBinds;
  // Declared after the values and before the binds, so that the binds go
  // first and the context last.
  std::unique_ptr<DataContext> m_ownContext;
  std::vector<std::unique_ptr<DataBind>> m_ownedBinds;
};
}  // namespace rive
