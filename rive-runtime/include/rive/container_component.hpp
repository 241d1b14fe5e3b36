// rive::ContainerComponent: a component that other components name as parent.
#pragma once
#include "rive/component.hpp"
#include "rive/generated/container_component_base.hpp"
#include <vector>

namespace rive {
class ContainerComponent : public ContainerComponentBase {
 public:
  const std::vector<Component*>& children() const { return m_children; }
  void addChild(Component* component) { m_children.push_back(component); }

 private:
  std::vector<Component*> m_children;
};
}  // namespace rive
