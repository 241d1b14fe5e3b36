// rive::ScriptedTransition: a scripted drawable that shows one of its
// nested-artboard children, the active one, and lets its script animate the
// change from one child to the next: the script hears the change, decides
// whether it draws the destination itself, draws both children while the
// transition runs and ends it when its advance answers false. Without a
// script instance a change is immediate.
#pragma once
#include "rive/generated/scripted_transition_base.hpp"
#include "rive/interfaces/file_referencer.hpp"

#include <cstdint>
#include <string>

namespace rive {
class NestedArtboard;
struct TransitionChildRecord;

class ScriptedTransition : public ScriptedTransitionBase, public FileReferencer {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void draw(Renderer* renderer) override;
  bool advanceComponent(float elapsedSeconds, int flags) override;

  // Selects the nested-artboard child at `index` among them, or the first
  // of that name; nothing when there is none.
  void activateChild(uint64_t index);
  void activateChildNamed(const std::string& name);

  NestedArtboard* currentChild() const { return m_current; }
  bool transitioning() const { return m_transitioning; }

 protected:
  void activeChildIdChanged() override;

 private:
  // The child property 273 names when it is one of this transition's
  // nested-artboard children, else null.
  NestedArtboard* activeNestedChild() const;
  // Position among the nested-artboard children, or -1.
  int indexOfChild(const NestedArtboard* child) const;
  void setCurrent(NestedArtboard* child);
  void startTransition(NestedArtboard* from, NestedArtboard* to);
  void finishTransition();
  void updateChildrenCollapse(bool collapsed);
  // What the script gets of a child: its artboard instance and placement.
  TransitionChildRecord recordOf(const NestedArtboard* child) const;

  NestedArtboard* m_current = nullptr;
  NestedArtboard* m_from = nullptr;
  NestedArtboard* m_to = nullptr;
  bool m_transitioning = false;
  bool m_managed = true;
};
}  // namespace rive
