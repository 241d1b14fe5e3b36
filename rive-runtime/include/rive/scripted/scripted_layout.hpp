// rive::ScriptedLayout: a scripted drawable that takes part in layout (through
// a layout participant child): its script's "measure" gives its size under the
// layout's offer, and "resize" hears the size the layout then gave it. It is
// under the pointer only inside that size.
#pragma once
#include "rive/generated/scripted_layout_base.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"

namespace rive {
class ScriptedLayout : public ScriptedLayoutBase, public IntrinsicallySizeable {
 public:
  Vec2D measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) override;
  void controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) override;
  // Sends the stored size to the script again, when there is one.
  void resendSize();
  bool hasSize() const { return m_hasSize; }
  Vec2D size() const { return m_size; }
  // Inside [0, width] x [0, height] of its own space, once it has a size.
  bool contains(Vec2D worldPosition) const;

 private:
  Vec2D m_size;
  bool m_hasSize = false;
};
}  // namespace rive
