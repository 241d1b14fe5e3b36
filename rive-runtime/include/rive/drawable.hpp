// rive::Drawable: a node that the artboard draws, in its draw order.
#pragma once
#include "rive/generated/drawable_base.hpp"

namespace rive {
class Drawable : public DrawableBase {
public:
    // Set by the artboard: the next drawable to draw after this one.
    Drawable* prev = nullptr;
    Drawable* next = nullptr;
    bool isHidden() const { return (drawableFlags() & 0x1) != 0; }
};
} // namespace rive
