// rive::Solo: a group that shows one of its children, the active one; the
// others, with everything under them, are collapsed (neither drawn nor hit).
#pragma once
#include "rive/generated/solo_base.hpp"
#include <string>

namespace rive {
class Solo : public SoloBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  // The active child, or null when the id names no child.
  Component* activeChild() const;
  // The active child's position among the children, or -1.
  int activeIndex() const;
  // Select a child by position or by name; false, and nothing changes,
  // when none is found.
  bool activateChild(size_t index);
  bool activateChildNamed(const std::string& name);

 protected:
  void activeComponentIdChanged() override;

 private:
  void collapseChildren();
};
}  // namespace rive
