// rive::TextValueRun: a run of a text's characters with the style it draws in.
#pragma once
#include "rive/generated/text_value_run_base.hpp"

namespace rive {
class TextStyle;

class TextValueRun : public TextValueRunBase {
public:
    // The run's style, resolved from its style id in its artboard.
    TextStyle* style() const;

protected:
    void textChanged() override;
    void styleIdChanged() override;
};
} // namespace rive
