// rive::ViewModel: A view model of the file: its properties and instances.
#pragma once
#include "rive/generated/view_model_base.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include <vector>

namespace rive {
class ViewModelProperty;
class ViewModelInstance;

// The import gives a view model its document.
class ViewModel : public ViewModelBase, public FileReferencer {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<ViewModelProperty*>& properties() const { return m_properties; }
  void addProperty(ViewModelProperty* object) { m_properties.push_back(object); }
  const std::vector<ViewModelInstance*>& instances() const { return m_instances; }
  void addInstance(ViewModelInstance* object) { m_instances.push_back(object); }

 private:
  std::vector<ViewModelProperty*> m_properties;
  std::vector<ViewModelInstance*> m_instances;
};
}  // namespace rive
