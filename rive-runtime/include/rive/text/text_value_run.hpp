// rive::TextValueRun: a run of a text's characters with the style it draws in.
#pragma once
#include "rive/generated/text_value_run_base.hpp"

namespace rive {
class TextStyle;
class TextStyleReference;

class TextValueRun : public TextValueRunBase {
public:
    // What the style id names in the run's artboard, when it is a style
    // reference, and the style it paints with (a local or global style's).
    TextStyleReference* styleReference() const;
    TextStyle* style() const;

protected:
    void textChanged() override;
    void styleIdChanged() override;
};
} // namespace rive
