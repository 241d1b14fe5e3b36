// rive::ViewModelInstance: An instance of a view model with its values.
#pragma once
#include "rive/generated/view_model_instance_base.hpp"
#include <vector>

namespace rive {
class ViewModelInstanceValue;

class ViewModelInstance : public ViewModelInstanceBase {
public:
    StatusCode import(ImportStack& importStack) override;
    // File-level, although it carries a parent id.
    bool belongsToArtboard() const override { return false; }
    const std::vector<ViewModelInstanceValue*>& values() const { return m_values; }
    void addValue(ViewModelInstanceValue* object) { m_values.push_back(object); }

private:
    std::vector<ViewModelInstanceValue*> m_values;
};
} // namespace rive
