// rive::Fill: fills the shape's outline with its fill rule.
#pragma once
#include "rive/generated/fill_base.hpp"

namespace rive {
class Fill : public FillBase {
 public:
  RenderPaintStyle style() const override { return RenderPaintStyle::fill; }
  FillRule renderFillRule() const override {
    return FillBase::fillRule() == 1 ? FillRule::evenOdd
                                     : (FillBase::fillRule() == 2 ? FillRule::clockwise : FillRule::nonZero);
  }

 protected:
  void fillRuleChanged() override { invalidateEffects(); }
};
}  // namespace rive
