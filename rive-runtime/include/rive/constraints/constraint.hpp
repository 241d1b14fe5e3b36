// rive::Constraint: changes the world transform of its parent (a transform
// component) after that is computed, by its strength. Targeted kinds read a
// target's transform; the target then updates first, unless that would close
// a cycle of dependencies, in which case the constraint reads the target as
// it last was.
#pragma once
#include "rive/generated/constraint_base.hpp"

namespace rive {
class TransformComponent;

class Constraint : public ConstraintBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  TransformComponent* constrained() const { return m_constrained; }
  // Kinds without an effect here (scrolling, dragging) leave it as it is.
  virtual void constrain(TransformComponent* component) { (void)component; }

 protected:
  void strengthChanged() override;
  // Makes `component` update after `dependsOn` when no cycle arises.
  static void addSafeDependency(Component* dependsOn, Component* component);

 private:
  TransformComponent* m_constrained = nullptr;
};
}  // namespace rive
