// rive::ViewModelInstanceValue: a value of a view-model instance, tied to its
// property, with the delegates that hear of its changes.
#pragma once
#include "rive/generated/view_model_instance_value_base.hpp"
#include <string>
#include <vector>

namespace rive {
class ViewModelInstance;
class ViewModelProperty;

// Told after a value changed.
class ViewModelInstanceValueDelegate {
 public:
  virtual ~ViewModelInstanceValueDelegate() = default;
  virtual void valueChanged() = 0;
};

class ViewModelInstanceValue : public ViewModelInstanceValueBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  // File-level, although it carries a parent id.
  bool belongsToArtboard() const override { return false; }

  ViewModelProperty* viewModelProperty() const { return m_property; }
  void viewModelProperty(ViewModelProperty* value) { m_property = value; }
  // The property's name (the value's own for a value without a property).
  const std::string& propertyName() const;
  // The instance that holds a nested instance of this value, if any.
  ViewModelInstance* parentInstance() const { return m_parentInstance; }
  void parentInstance(ViewModelInstance* value) { m_parentInstance = value; }

  void addDelegate(ViewModelInstanceValueDelegate* delegate);
  void removeDelegate(ViewModelInstanceValueDelegate* delegate);
  // Whether the value changed since the flag was last cleared.
  bool hasChanged() const { return m_changed; }
  void clearChanged() { m_changed = false; }

 protected:
  // Marks the value changed and tells its delegates.
  void valueChanged();

 private:
  ViewModelProperty* m_property = nullptr;
  ViewModelInstance* m_parentInstance = nullptr;
  std::vector<ViewModelInstanceValueDelegate*> m_delegates;
  // How many calls are telling the delegates now, and whether one was
  // removed meanwhile (its place is null until the telling ends).
  uint32_t m_telling = 0;
  bool m_removedWhileTelling = false;
  bool m_changed = false;
};
}  // namespace rive
