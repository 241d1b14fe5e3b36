// rive::Component: an object that lives in an artboard, with a parent by index,
// dirt flags and a place in the artboard's dependency order.
#pragma once
#include "rive/component_dirt.hpp"
#include "rive/generated/component_base.hpp"
#include <vector>

namespace rive {
class Artboard;
class ContainerComponent;

class Component : public ComponentBase, public Dirtyable {
 public:
  bool belongsToArtboard() const override { return true; }
  StatusCode import(ImportStack& importStack) override;
  StatusCode onAddedDirty(CoreContext* context) override;

  Artboard* artboard() const { return m_artboard; }
  ContainerComponent* parent() const { return m_parent; }
  const std::vector<Component*>& dependents() const { return m_dependents; }
  // Makes `component` update after this one.
  void addDependent(Component* component);
  // Declares what this component depends on (its parent, by default).
  virtual void buildDependencies();
  // Dependencies that are not structural (constraints), added once every
  // structural one exists, so that they can refuse to close a cycle.
  virtual void buildLateDependencies() {}
  // Recomputes what the dirt asks for; called in dependency order.
  virtual void update(ComponentDirt value) { (void)value; }

  uint32_t graphOrder() const { return m_graphOrder; }
  uint32_t objectIndex() const { return m_objectIndex; }
  void graphOrder(uint32_t value) { m_graphOrder = value; }
  ComponentDirt dirt() const { return m_dirt; }
  bool hasDirt(ComponentDirt value) const { return rive::hasDirt(m_dirt, value); }
  void clearDirt() { m_dirt = ComponentDirt::None; }
  // Adds dirt (and tells the artboard); recurse spreads it to dependents.
  void addDirt(ComponentDirt value, bool recurse = false) override;
  // Set on everything under a solo's inactive children: neither drawn nor hit.
  bool isCollapsed() const { return m_collapsed; }
  void collapsed(bool value) { m_collapsed = value; }
  // Called when dirt is first added to a clean component.
  virtual void onDirty(ComponentDirt value) { (void)value; }

 protected:
  friend class Artboard;
  Artboard* m_artboard = nullptr;
  ContainerComponent* m_parent = nullptr;

 private:
  std::vector<Component*> m_dependents;
  uint32_t m_graphOrder = 0;
  // Index in the artboard's object list, set when the artboard initialises.
  uint32_t m_objectIndex = 0;
  ComponentDirt m_dirt = ComponentDirt::Filthy;
  bool m_collapsed = false;
};
}  // namespace rive
