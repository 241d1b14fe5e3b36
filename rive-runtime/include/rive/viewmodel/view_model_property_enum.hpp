// rive::ViewModelPropertyEnum: an enum property of a view model and the enum
// whose values it selects from (the file's, not owned; none when the file
// names none).
#pragma once
#include "rive/generated/view_model_property_enum_base.hpp"
#include "rive/viewmodel/data_enum.hpp"

namespace rive {
class ViewModelPropertyEnum : public ViewModelPropertyEnumBase {
 public:
  DataEnum* dataEnum() const { return m_dataEnum; }
  void dataEnum(DataEnum* value) { m_dataEnum = value; }

 private:
  DataEnum* m_dataEnum = nullptr;
};
}  // namespace rive
