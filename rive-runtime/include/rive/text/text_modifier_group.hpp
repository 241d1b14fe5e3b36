// Text modifiers: a rive::TextModifierGroup under a text moves, turns,
// scales and fades glyphs by how much its rive::TextModifierRange children
// cover them. A range selects characters, words or lines of the text (or of
// one run) by position, with a ramp at each end shaped by an optional
// cubic curve child; the group's coverage of each glyph is its ranges
// combined in order, and the group blends each glyph from unchanged
// (coverage 0) to its full values (coverage 1).
#pragma once
#include "rive/generated/text_modifier_group_base.hpp"
#include "rive/generated/text_modifier_range_base.hpp"
#include "rive/generated/text_variation_modifier_base.hpp"
#include "rive/math/mat2d.hpp"
#include <cstdint>
#include <vector>

namespace rive {
class CubicInterpolatorComponent;
class Text;
class TextValueRun;

// What a group changes (modifierFlags).
enum TextModifierFlags : uint32_t {
  modifyOrigin = 1u << 0,
  modifyTranslation = 1u << 1,
  modifyRotation = 1u << 2,
  modifyScale = 1u << 3,
  modifyOpacity = 1u << 4,
  invertOpacity = 1u << 5,
};

enum class TextRangeUnits : uint8_t { characters = 0, charactersExcludingSpaces = 1, words = 2, lines = 3 };
// Percentage: the units spread over 0..1. Index: unit i spans i..i+1.
enum class TextRangeType : uint8_t { percentage = 0, unitIndex = 1 };
enum class TextRangeMode : uint8_t { add = 0, subtract = 1, multiply = 2, min = 3, max = 4, difference = 5 };

// What ranges read of a laid-out text, in code points.
struct TextUnitSource {
  const std::vector<uint32_t>* codePoints = nullptr;
  const std::vector<uint8_t>* graphemeStarts = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> lines;  // start, end of each line
  // The text's runs and the code points each one shaped (start, end).
  std::vector<const TextValueRun*> runs;
  std::vector<std::pair<uint32_t, uint32_t>> runSpans;
};

constexpr uint32_t kNoTextUnit = 0xFFFFFFFF;
// The unit of each code point in [start, end) (kNoTextUnit for spaces when
// they are not counted), written to `unitOf` at the code point's index;
// returns the number of units.
uint32_t textUnits(const TextUnitSource& source, TextRangeUnits units, uint32_t start, uint32_t end,
                   std::vector<uint32_t>& unitOf);

class TextModifierRange : public TextModifierRangeBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  TextRangeUnits units() const;
  TextRangeType type() const { return typeValue() == 1 ? TextRangeType::unitIndex : TextRangeType::percentage; }
  TextRangeMode mode() const { return modeValue() <= 5 ? TextRangeMode(modeValue()) : TextRangeMode::add; }
  // The range's shape at position x (in percent or units): 0 outside
  // modifyFrom..modifyTo (moved by offset), ramping up over the first
  // falloffFrom of it and down over the part after falloffTo.
  float shapeAt(float x) const;
  // The mean of the shape over [a, b].
  float meanOver(float a, float b) const;
  // Combines the range's coverage of every code point into `coverage`.
  void apply(const TextUnitSource& source, std::vector<float>& coverage) const;

 protected:
  void unitsValueChanged() override { changed(); }
  void falloffFromChanged() override { changed(); }
  void falloffToChanged() override { changed(); }
  void offsetChanged() override { changed(); }
  void typeValueChanged() override { changed(); }
  void modeValueChanged() override { changed(); }
  void modifyFromChanged() override { changed(); }
  void clampChanged() override { changed(); }
  void strengthChanged() override { changed(); }
  void modifyToChanged() override { changed(); }
  void runIdChanged() override { changed(); }

 private:
  void changed();
  float ease(float t) const;
  CubicInterpolatorComponent* m_curve = nullptr;
};

// Moves a variation axis of the covered glyphs' fonts towards its value:
// at coverage c the axis takes v + (axisValue - v) * c, v being the axis's
// value in the run's font (its default when the font does not set it).
class TextVariationModifier : public TextVariationModifierBase {
 protected:
  void axisTagChanged() override { changed(); }
  void axisValueChanged() override { changed(); }

 private:
  void changed();
};

class TextModifierGroup : public TextModifierGroupBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  const std::vector<TextModifierRange*>& ranges() const { return m_ranges; }
  // Its variation modifiers: the covered glyphs are shaped again with them.
  const std::vector<TextVariationModifier*>& variations() const { return m_variations; }
  bool modifies(TextModifierFlags flag) const { return (modifierFlags() & flag) != 0; }
  // Per code point: how much the group applies (1 everywhere without ranges).
  void coverage(const TextUnitSource& source, std::vector<float>& out) const;
  // The glyph's change at `coverage`, about the point of its box (x from
  // the pen over the advance, y from the line's top to its bottom) that the
  // origin names, or the box's centre when the origin is not modified.
  Mat2D transform(float coverage, Vec2D boxMin, Vec2D boxSize) const;
  // The factor on the glyph's opacity at `coverage`, in 0..1.
  float opacityAt(float coverage) const;
  // The text it modifies, or null.
  Text* text() const;
  void changed();

 protected:
  void xChanged() override { changed(); }
  void yChanged() override { changed(); }
  void opacityChanged() override { changed(); }
  void originXChanged() override { changed(); }
  void originYChanged() override { changed(); }
  void scaleXChanged() override { changed(); }
  void scaleYChanged() override { changed(); }
  void rotationChanged() override { changed(); }
  void modifierFlagsChanged() override { changed(); }

 private:
  std::vector<TextModifierRange*> m_ranges;
  std::vector<TextVariationModifier*> m_variations;
};
}  // namespace rive
