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
    bool isHidden() const { return (drawableFlags() & 0x1) != 0; }

    StatusCode onAddedClean(CoreContext* context) override;
    virtual void draw(Renderer* renderer) { (void)renderer; }
    BlendMode blendMode() const { return blendModeFromValue(blendModeValue()); }
    // The clips of the ancestors, outermost first.
    const std::vector<ClippingShape*>& clippingShapes() const { return m_clippingShapes; }
    // Saves and applies the clips; false (nothing saved) without clips.
    bool applyClips(Renderer* renderer);

private:
    std::vector<ClippingShape*> m_clippingShapes;
};
} // namespace rive
