// rive::TextValueRun: a run of a text's characters with the style it draws in.
#pragma once
#include "rive/generated/text_value_run_base.hpp"
#include <cstdint>

namespace rive {
class TextStyle;
class TextStyleReference;

class TextValueRun : public TextValueRunBase {
public:
    // What the style id names in the run's artboard, when it is a style
    // reference, and the style it paints with (a local or global style's).
    TextStyleReference* styleReference() const;
    TextStyle* style() const;
    // Code points of the run's text (decoded as the text shapes it, up to a
    // NUL), and of the runs before it in its text.
    uint32_t length() const;
    uint32_t offset() const;

protected:
    void textChanged() override;
    void styleIdChanged() override;

private:
    static constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
    mutable uint32_t m_length = kUnknownLength;
};
} // namespace rive
