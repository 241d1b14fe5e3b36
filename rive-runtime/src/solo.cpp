// Solo groups: the active child and the collapse of the others.
#include "rive/solo.hpp"
#include "rive/artboard.hpp"
#include "rive/scripted/scripted_transition.hpp"
#include <algorithm>

namespace rive {
namespace {
// Collapses a subtree, or opens it again; solos inside keep their own
// inactive children collapsed.
void collapseTree(Component* component, bool collapsed) {
  // A scripted transition keeps its inactive children collapsed.
  if (component->is<ScriptedTransition>()) {
    static_cast<ScriptedTransition*>(component)->collapse(collapsed);
    return;
  }
  component->collapsed(collapsed);
  if (!component->is<ContainerComponent>()) return;
  // Null when the id matches no child; each child then differs from it and is collapsed.
  const Component* active = component->is<Solo>() ? static_cast<Solo*>(component)->activeChild() : nullptr;
  for (Component* child : static_cast<ContainerComponent*>(component)->children())
    collapseTree(child, collapsed || (component->is<Solo>() && child != active));
}
}  // namespace

// The collapse runs whatever status the base class returns, and that status is passed on.
StatusCode Solo::onAddedClean(CoreContext* context) {
  const StatusCode code = SoloBase::onAddedClean(context);
  collapseChildren();
  return code;
}

Component* Solo::activeChild() const {
  const int index = activeIndex();
  return index >= 0 ? children()[static_cast<size_t>(index)] : nullptr;
}

// Only direct children count: an id that resolves to a component elsewhere gives -1, and so does a
// solo without an artboard.
int Solo::activeIndex() const {
  Core* active = artboard() != nullptr ? artboard()->resolve(activeComponentId()) : nullptr;
  const auto& all = children();
  auto it = std::find(all.begin(), all.end(), active);
  return it != all.end() ? static_cast<int>(it - all.begin()) : -1;
}

bool Solo::activateChild(size_t index) {
  if (index >= children().size()) return false;
  // The id stored is the child's object index, which activeIndex resolves back through the
  // artboard.
  activeComponentId(children()[index]->objectIndex());
  return true;
}

// The first child wins when names repeat. Without a match the active child stays as it was.
bool Solo::activateChildNamed(const std::string& name) {
  const auto& all = children();
  auto it = std::find_if(all.begin(), all.end(), [&](const Component* child) { return child->name() == name; });
  if (it == all.end()) return false;
  activeComponentId((*it)->objectIndex());
  return true;
}

void Solo::activeComponentIdChanged() {
  collapseChildren();
  addDirt(ComponentDirt::Paint);
}

// Starting from this solo's own state keeps its whole subtree shut when the active child is
// switched inside a collapsed branch.
void Solo::collapseChildren() { collapseTree(this, isCollapsed()); }
}  // namespace rive
