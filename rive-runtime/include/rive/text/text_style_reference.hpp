// rive::TextStyleReference: what a text run points at. A local style paints
// with itself; a global style with the style paint of another artboard.
#pragma once
#include "rive/generated/text_style_reference_base.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

namespace rive {
class TextStylePaint;
class StateMachineInstance;

class TextStyleReference : public TextStyleReferenceBase {
 public:
  // The style whose font and paints runs pointing here use, or null.
  virtual TextStylePaint* paintStyle() { return nullptr; }
  // Whether the style's artboard reacts to the pointer over its runs.
  virtual bool hasPointerListeners() const { return false; }
  virtual StateMachineInstance* listenerStateMachine() const { return nullptr; }
  // The view-model instance of the host (a list item the style's runs
  // show); styles that instance an artboard bind it between the host's
  // context and their own.
  virtual void setHostViewModelInstance(rcp<ViewModelInstance> instance) { (void)instance; }
};

// What a style that lives in a style artboard's instance tells when it
// changes, so the texts that show it lay out again.
class TextStyleOwner {
 public:
  virtual ~TextStyleOwner() = default;
  virtual void styleChanged() = 0;
};
}  // namespace rive
