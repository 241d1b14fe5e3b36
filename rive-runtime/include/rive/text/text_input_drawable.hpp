// rive::TextInputDrawable: draws one path of its parent text input (the
// kinds are in text_input.hpp) with its own fills and strokes.
#pragma once
#include "rive/generated/text_input_drawable_base.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/math/raw_path.hpp"

namespace rive {
class TextInput;

class TextInputDrawable : public TextInputDrawableBase, public ShapePaintContainer {
 public:
  StatusCode onAddedDirty(CoreContext* context) override;
  void draw(Renderer* renderer) override;

 protected:
  TextInput* input() const;
  // The path of this kind, or null when it draws nothing now.
  virtual const RawPath* pathOf(TextInput& input) = 0;
};
}  // namespace rive
