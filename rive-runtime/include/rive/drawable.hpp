// rive::Drawable: a node that the artboard draws, in its draw order.
#pragma once
#include "rive/generated/drawable_base.hpp"
#include "rive/shapes/paint/blend_mode.hpp"
#include <vector>

namespace rive {
class ClippingShape;
class Renderer;

class Drawable : public DrawableBase {
 public:
  // Set by the artboard: the next drawable to draw after this one.
  Drawable* prev = nullptr;
  Drawable* next = nullptr;
  bool isHidden() const { return (drawableFlags() & 0x1) != 0 || isCollapsed(); }

  virtual void draw(Renderer* renderer) { (void)renderer; }
  BlendMode blendMode() const { return blendModeFromValue(blendModeValue()); }
  // The clipping shapes among the children of the drawable's ancestors.
  const std::vector<ClippingShape*>& clippingShapes() const { return m_clippingShapes; }
  void addClippingShape(ClippingShape* clip) { m_clippingShapes.push_back(clip); }
  // Saves and applies the clips; false (nothing saved) without clips.
  bool applyClips(Renderer* renderer);

 private:
  std::vector<ClippingShape*> m_clippingShapes;
};
}  // namespace rive
