// rive::NestedArtboardLayout: a nested artboard that takes part in the layout
// around it. Its instance's root layout node becomes a child of the parent
// layout's node, so the parent lays the nested tree out with its own; the
// nested artboard is then placed at its box and its instance takes the size.
#pragma once
#include "rive/generated/nested_artboard_layout_base.hpp"

namespace rive {
class NestedArtboardLayout : public NestedArtboardLayoutBase {
 public:
  // Once the instance exists, the parent layout takes its root node.
  StatusCode onAddedClean(CoreContext* context) override;
  // The instance's root node, or none before there is an instance.
  YGNodeRef layoutNode() const;
  // After the parent's layout: the instance takes its box (its size, and
  // the boxes of everything laid out inside it); true when anything moved.
  bool applyHostLayout();
  float localX() const override;
  float localY() const override;

 private:
  float m_left = 0, m_top = 0;
};
}  // namespace rive
