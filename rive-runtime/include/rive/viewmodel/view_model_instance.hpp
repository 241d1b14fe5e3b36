// rive::ViewModelInstance: an instance of a view model with its values. The
// file's stored instances hold values that the document owns; an instance
// that a build or a copy makes owns its values. Instances are shared by
// counted references (binds, nested values, list items, the engine).
#pragma once
#include "rive/generated/view_model_instance_base.hpp"
#include "rive/refcnt.hpp"
#include <memory>
#include <string>
#include <vector>

namespace rive {
class ViewModel;
class ViewModelInstanceValue;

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

 private:
  std::vector<ViewModelInstanceValue*> m_values;
  std::vector<std::unique_ptr<ViewModelInstanceValue>> m_ownedValues;
  ViewModel* m_viewModel = nullptr;
};
}  // namespace rive
