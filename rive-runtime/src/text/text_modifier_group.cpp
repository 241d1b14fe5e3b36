// Text modifier groups and their ranges: which glyphs a group covers and how
// much, and what it makes of a glyph at that coverage.
#include "rive/text/text_modifier_group.hpp"
#include "rive/animation/cubic_interpolator.hpp"
#include "rive/artboard.hpp"
#include "rive/generated/cubic_interpolator_component.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_value_run.hpp"
#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>

namespace rive {
namespace {
bool isSpace(uint32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }
float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
}  // namespace

// Fills unitOf with a unit index per code point of the range and returns how many units there are;
// code points outside the range or between units hold kNoTextUnit. For "ab cd", words give 0 0
// none 1 1 and return 2, while charactersExcludingSpaces gives 0 1 none 2 3 and returns 4.
uint32_t textUnits(const TextUnitSource& source, TextRangeUnits units, uint32_t start, uint32_t end,
                   std::vector<uint32_t>& unitOf) {
  const std::vector<uint32_t>& text = *source.codePoints;
  end = std::min<uint32_t>(end, static_cast<uint32_t>(text.size()));
  unitOf.assign(text.size(), kNoTextUnit);
  uint32_t count = 0;
  switch (units) {
    case TextRangeUnits::characters:
    case TextRangeUnits::charactersExcludingSpaces: {
      const bool skipSpaces = units == TextRangeUnits::charactersExcludingSpaces;
      uint32_t unit = kNoTextUnit;
      for (uint32_t i = start; i < end; i++) {
        // The first code point of the range opens a unit even inside a grapheme, and code points
        // beyond the end of graphemeStarts each count as their own. The rest of a grapheme takes
        // the unit of its start, including none after a skipped space.
        const bool graphemeStart = i == start || i >= source.graphemeStarts->size() || (*source.graphemeStarts)[i] != 0;
        if (graphemeStart) unit = skipSpaces && isSpace(text[i]) ? kNoTextUnit : count++;
        unitOf[i] = unit;
      }
      break;
    }
    case TextRangeUnits::words: {
      bool inWord = false;
      for (uint32_t i = start; i < end; i++) {
        if (isSpace(text[i])) {
          inWord = false;
          continue;
        }
        if (!inWord) count++, inWord = true;
        unitOf[i] = count - 1;
      }
      break;
    }
    case TextRangeUnits::lines:
      for (auto [lineStart, lineEnd] : source.lines) {
        // A line with nothing inside the range takes no number, so indices stay dense: a range
        // holding just the third line sees it as unit 0.
        const uint32_t from = std::max(lineStart, start), to = std::min(lineEnd, end);
        if (from >= to) continue;
        for (uint32_t i = from; i < to; i++) unitOf[i] = count;
        count++;
      }
      break;
  }
  return count;
}

StatusCode TextModifierRange::onAddedClean(CoreContext* context) {
  const StatusCode code = TextModifierRangeBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // Cleared first so that a repeated call cannot keep an old child; null means the ramps stay
  // linear. The first interpolator child wins.
  m_curve = nullptr;
  for (Component* child : children())
    if (child->is<CubicInterpolatorComponent>()) {
      m_curve = static_cast<CubicInterpolatorComponent*>(child);
      break;
    }
  return StatusCode::Ok;
}

TextRangeUnits TextModifierRange::units() const {
  return unitsValue() <= 3 ? TextRangeUnits(unitsValue()) : TextRangeUnits::characters;
}

void TextModifierRange::changed() {
  if (parent() != nullptr && parent()->is<TextModifierGroup>()) static_cast<TextModifierGroup*>(parent())->changed();
}

float TextModifierRange::ease(float t) const {
  if (m_curve == nullptr) return t;
  return cubicTimingY(m_curve->y1(), m_curve->y2(), cubicTimingT(m_curve->x1(), m_curve->x2(), t));
}

float TextModifierRange::shapeAt(float x) const {
  const float from = modifyFrom() + offset(), width = modifyTo() - modifyFrom();
  // Written as a negated comparison so that NaN is turned away along with an empty or reversed
  // range.
  if (!(width > 0) || !std::isfinite(from) || !std::isfinite(width)) return 0;
  const float u = (x - from) / width;
  if (!(u >= 0 && u <= 1)) return 0;
  const float rampUp = std::clamp(finiteOr(falloffFrom(), 0.0f), 0.0f, 1.0f);
  const float rampDown = std::clamp(finiteOr(falloffTo(), 1.0f), 0.0f, 1.0f);
  // A ramp of no length becomes a hard step here, which also avoids dividing by zero.
  const float up = rampUp > 0 ? std::min(1.0f, u / rampUp) : 1.0f;
  const float down = rampDown < 1 ? std::min(1.0f, (1 - u) / (1 - rampDown)) : 1.0f;
  return ease(std::min(up, down));
}

// Averages the shape over a unit instead of sampling it once, so a range that covers part of a
// unit counts in part. A hard-edged range from 0 to 0.125 gives the unit 0 to 0.25 a mean of 0.5.
float TextModifierRange::meanOver(float a, float b) const {
  if (!(b > a)) return shapeAt(a);
  // The shape is linear (or one eased curve) between its corners, so the
  // midpoint rule over pieces that end at the corners is exact for linear
  // ramps and steps, and close for curves.
  const float from = modifyFrom() + offset(), width = modifyTo() - modifyFrom();
  const float rampUp = std::clamp(finiteOr(falloffFrom(), 0.0f), 0.0f, 1.0f);
  const float rampDown = std::clamp(finiteOr(falloffTo(), 1.0f), 0.0f, 1.0f);
  float knots[7] = {a, b, from, from + rampUp * width, from + rampDown * width, from + width, a};
  // Six knots are in use; the seventh slot is a placeholder that counts only when the ramps
  // overlap.
  size_t count = 6;
  // Solves u / rampUp = (1 - u) / (1 - rampDown) for u. Ramps of 0.75 and 0.25 meet at 0.75 / 1.5
  // = 0.5, where the shape has a peak that needs its own knot.
  if (rampUp > rampDown) knots[count++] = from + width * rampUp / (1 + rampUp - rampDown);  // where the ramps cross
  std::vector<float> points;
  for (size_t i = 0; i < count; i++)
    if (std::isfinite(knots[i]) && knots[i] >= a && knots[i] <= b) points.push_back(knots[i]);
  std::sort(points.begin(), points.end());
  constexpr int steps = 8;
  float area = 0;
  for (size_t i = 0; i + 1 < points.size(); i++) {
    const float step = (points[i + 1] - points[i]) / steps;
    // Coinciding knots leave pieces of no length, which add nothing.
    if (!(step > 0)) continue;
    for (int s = 0; s < steps; s++) area += shapeAt(points[i] + (s + 0.5f) * step) * step;
  }
  return area / (b - a);
}

// Folds this range into the coverage left by the ranges before it. The vector must already hold
// one entry per code point, as TextModifierGroup::coverage() sizes it.
void TextModifierRange::apply(const TextUnitSource& source, std::vector<float>& coverage) const {
  const uint32_t size = static_cast<uint32_t>(source.codePoints->size());
  uint32_t start = 0, end = size;
  if (runId() != kNoTextUnit && artboard() != nullptr) {
    // A range of one run counts the units of that run alone; a run that
    // is not (or no longer) shaped covers nothing.
    Core* object = artboard()->resolve(runId());
    if (object != nullptr && object->is<TextValueRun>()) {
      // Emptied before the search, so a run absent from source.runs ends with no units. An id that
      // resolves to no text run leaves the whole text in the range.
      start = end = 0;
      const auto* run = static_cast<TextValueRun*>(object);
      for (size_t i = 0; i < source.runs.size(); i++)
        if (source.runs[i] == run) start = source.runSpans[i].first, end = source.runSpans[i].second;
    }
  }
  std::vector<uint32_t> unitOf;
  const uint32_t count = start < end ? textUnits(source, units(), start, end, unitOf) : 0;
  std::vector<float> values(count);
  // The base is named because the local variable hides the accessor of the same name.
  const float strength = finiteOr(TextModifierRangeBase::strength(), 0.0f);
  const bool percent = type() == TextRangeType::percentage;
  for (uint32_t u = 0; u < count; u++) {
    // Each unit is an interval, not a point: of four units, unit 1 spans 0.25 to 0.5 as a
    // percentage and 1 to 2 as an index.
    const float a = percent ? float(u) / count : float(u), b = percent ? float(u + 1) / count : float(u + 1);
    values[u] = strength * meanOver(a, b);
  }
  const TextRangeMode how = mode();
  for (uint32_t i = 0; i < size; i++) {
    // Code points outside the range still pass through the mode with a value of 0: add leaves them
    // alone, but multiply clears what earlier ranges gave them. The count test also guards unitOf,
    // which is empty when no units were counted.
    const float v = count > 0 && unitOf[i] != kNoTextUnit ? values[unitOf[i]] : 0.0f;
    float& c = coverage[i];
    switch (how) {
      case TextRangeMode::add:
        c += v;
        break;
      case TextRangeMode::subtract:
        c -= v;
        break;
      case TextRangeMode::multiply:
        c *= v;
        break;
      case TextRangeMode::min:
        c = std::min(c, v);
        break;
      case TextRangeMode::max:
        c = std::max(c, v);
        break;
      case TextRangeMode::difference:
        c = std::fabs(c - v);
        break;
    }
    // Clamping happens after each range, so order matters: 0.8 plus 0.5 becomes 1, and a later
    // subtract of 0.5 leaves 0.5, not 0.8.
    if (clamp()) c = std::clamp(c, 0.0f, 1.0f);
  }
}

StatusCode TextModifierGroup::onAddedClean(CoreContext* context) {
  const StatusCode code = TextModifierGroupBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // Both lists are rebuilt from the children, so a repeated call adds no duplicates. Child order
  // is the order in which ranges are applied.
  m_ranges.clear();
  m_variations.clear();
  for (Component* child : children())
    if (child->is<TextModifierRange>())
      m_ranges.push_back(static_cast<TextModifierRange*>(child));
    else if (child->is<TextVariationModifier>())
      m_variations.push_back(static_cast<TextVariationModifier*>(child));
  return StatusCode::Ok;
}

void TextVariationModifier::changed() {
  if (parent() != nullptr && parent()->is<TextModifierGroup>()) static_cast<TextModifierGroup*>(parent())->changed();
}

Text* TextModifierGroup::text() const {
  return parent() != nullptr && parent()->is<Text>() ? static_cast<Text*>(parent()) : nullptr;
}

void TextModifierGroup::changed() {
  if (Text* owner = text()) owner->markModifiersDirty();
}

void TextModifierGroup::coverage(const TextUnitSource& source, std::vector<float>& out) const {
  // A group without ranges covers the text in full. With ranges the start is 0, so a first range
  // in multiply mode yields 0 whatever its strength.
  out.assign(source.codePoints->size(), m_ranges.empty() ? 1.0f : 0.0f);
  for (const TextModifierRange* range : m_ranges) range->apply(source, out);
}

// Scales the effect by coverage c, which is not clamped: 2 doubles the translation and a negative
// value reverses it. Without modifyOrigin the pivot is the centre of the box.
Mat2D TextModifierGroup::transform(float c, Vec2D boxMin, Vec2D boxSize) const {
  if (!std::isfinite(c)) return Mat2D();
  const bool origin = modifies(modifyOrigin);
  const Vec2D pivot(boxMin.x + boxSize.x * (origin ? finiteOr(originX(), 0.0f) : 0.5f),
                    boxMin.y + boxSize.y * (origin ? finiteOr(originY(), 0.0f) : 0.5f));
  Vec2D move(0, 0);
  if (modifies(modifyTranslation)) move = Vec2D(c * finiteOr(x(), 0.0f), c * finiteOr(y(), 0.0f));
  const float turn = modifies(modifyRotation) ? c * finiteOr(rotation(), 0.0f) : 0.0f;
  Vec2D scale(1, 1);
  if (modifies(modifyScale))
    scale = Vec2D(1 + c * (finiteOr(scaleX(), 1.0f) - 1), 1 + c * (finiteOr(scaleY(), 1.0f) - 1));
  // Read from the right: the pivot goes to the origin, the glyph is scaled, then turned, then put
  // back with the translation added. At c = 0.5 a scaleX of 3 gives 1 + 0.5 * 2 = 2.
  return Mat2D::fromTranslate(pivot.x + move.x, pivot.y + move.y) * Mat2D::fromRotation(turn) *
         Mat2D::fromScale(scale.x, scale.y) * Mat2D::fromTranslate(-pivot.x, -pivot.y);
}

float TextModifierGroup::opacityAt(float c) const {
  if (!modifies(modifyOpacity)) return 1;
  const float target = std::clamp(finiteOr(opacity(), 1.0f), 0.0f, 1.0f);
  // Unlike in transform(), coverage is clamped here, so the result stays between the target and 1.
  // With a target of 0.2 and k = 0.25 the opacity is 0.8, or 0.4 when inverted.
  const float k = std::clamp(finiteOr(c, 0.0f), 0.0f, 1.0f);
  // Inverted: the glyphs the group covers keep their opacity, the others
  // take the group's.
  return modifies(invertOpacity) ? target + (1 - target) * k : 1 + (target - 1) * k;
}
}  // namespace rive
