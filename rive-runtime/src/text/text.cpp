// Text objects: fonts of the file, styles, runs, and the text's shaping,
// placement in its box and drawing.
#include "rive/text/text.hpp"
#include "rive/artboard.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/factory.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/layout_component.hpp"
#include "rive/shapes/paint/color.hpp"
#include "rive/shapes/paint/fill.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/shapes/solid_color.hpp"
#include "rive/text/text_input.hpp"
#include "rive/text/text_modifier_group.hpp"
#include "rive/text/text_style_background.hpp"
#include "rive/text/text_style.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/text/text_value_run.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace rive {
// A failed decode leaves m_font null and returns false.
bool FontAsset::decode(Span<const uint8_t> bytes, Factory* factory) {
  (void)factory;
  m_font = Font::decode(bytes);
  return m_font != nullptr;
}

// Null and assets of other types are ignored, so the asset set before stays in place.
void TextStyle::setAsset(FileAsset* asset) {
  if (asset != nullptr && asset->is<FontAsset>()) FileAssetReferencer::setAsset(asset);
}

// Clears the directly bound font, which would otherwise win over the asset in font(). A null asset
// falls back to the one already set.
void TextStyle::bindFont(FileAsset* asset) {
  m_boundFont = nullptr;
  setAsset(asset);
  changed();
}

void TextStyle::bindFont(rcp<Font> font) {
  m_boundFont = std::move(font);
  changed();
}

// Picks the bound font, else the file asset's, and applies the axis and feature children to it.
// One varied font is kept and reused while the base and the options stay equal. The pointer
// returned belongs to the style or its asset, and a later call may replace the varied font, so a
// caller that keeps it must take a reference, as collectInput() does.
Font* TextStyle::font() {
  Font* base = m_boundFont.get();
  if (base == nullptr && m_fileAsset != nullptr) base = static_cast<FontAsset*>(m_fileAsset)->font();
  if (base == nullptr) return nullptr;
  std::vector<Font::Axis> axes;
  std::vector<Font::Feature> features;
  for (Component* child : children())
    if (child->is<TextStyleAxis>()) {
      auto* axis = static_cast<TextStyleAxis*>(child);
      axes.push_back({axis->tag(), axis->axisValue()});
    } else if (child->is<TextStyleFeature>()) {
      auto* feature = static_cast<TextStyleFeature*>(child);
      features.push_back({feature->tag(), feature->featureValue()});
    }
  // Without options the base is returned itself, and no varied font is made.
  if (axes.empty() && features.empty()) return base;
  // Floats compare as values, so a NaN axis value always makes a new font.
  const bool same = m_variedFrom == base && axes.size() == m_variedAxes.size() &&
                    std::equal(axes.begin(), axes.end(), m_variedAxes.begin(),
                               [](const auto& a, const auto& b) { return a.tag == b.tag && a.value == b.value; }) &&
                    features.size() == m_variedFeatures.size() &&
                    std::equal(features.begin(), features.end(), m_variedFeatures.begin(),
                               [](const auto& a, const auto& b) { return a.tag == b.tag && a.value == b.value; });
  if (!same) {
    m_variedFont = base->withOptions(axes, features);
    m_variedFrom = base;
    m_variedAxes = std::move(axes);
    m_variedFeatures = std::move(features);
  }
  return m_variedFont.get();
}

// A style is a child of the text it styles (a dependency the other way would
// close a cycle), so a change reaches the text through its parent.
bool markTextShapeDirty(Component* component) {
  if (component != nullptr && component->is<Text>())
    static_cast<Text*>(component)->markShapeDirty();
  else if (component != nullptr && component->is<TextInput>())
    static_cast<TextInput*>(component)->markShapeDirty();
  else
    return false;
  return true;
}

// Tries the parent text first. A style in a shared artboard has no such parent and goes through
// its owner, which marks the consumers.
void TextStyle::changed() {
  if (!markTextShapeDirty(parent()) && m_owner != nullptr) m_owner->styleChanged();
}

void TextStyleAxis::axisValueChanged() {
  if (parent() != nullptr && parent()->is<TextStyle>()) static_cast<TextStyle*>(parent())->changed();
}

// The first fill with a solid color decides; without one the color is opaque black.
// drawColorGlyph() passes it on as the foreground.
ColorInt TextStylePaint::fillColor() const {
  for (ShapePaint* paint : shapePaints())
    if (paint->is<Fill>() && paint->solidColor() != nullptr) return paint->solidColor()->colorValue();
  return 0xFF000000;
}

void TextStyleFeature::featureValueChanged() {
  if (parent() != nullptr && parent()->is<TextStyle>()) static_cast<TextStyle*>(parent())->changed();
}

StatusCode Text::onAddedClean(CoreContext* context) {
  const StatusCode code = TextBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // The lists are rebuilt from the children, so a repeated call does not double them.
  m_runs.clear();
  m_modifierGroups.clear();
  for (Component* child : children())
    if (child->is<TextValueRun>())
      m_runs.push_back(static_cast<TextValueRun*>(child));
    else if (child->is<TextModifierGroup>())
      m_modifierGroups.push_back(static_cast<TextModifierGroup*>(child));
  // Runs past the limit are dropped here, before collectInput() stores a run's index in 16 bits.
  if (m_runs.size() > kMaxRuns) m_runs.resize(kMaxRuns);
  m_ownRunCount = m_runs.size();
  return StatusCode::Ok;
}

// Records that styles and listeners must be looked at again; update() does that before it
// reshapes.
void Text::markShapeDirty() {
  m_bindStyleInstances = true;
  m_markListeningRuns = true;
  addDirt(ComponentDirt::Path);
  // What the text measures may have changed with it.
  if (LayoutParticipant* participant = layoutParticipant()) participant->markLayoutNodeDirty();
}

// update() answers Paint dirt with a full reshape() and placeGlyphs(), because modifiers can vary
// fonts as well as move glyphs. Unlike markShapeDirty(), this does not mark the layout node.
void Text::markModifiersDirty() { addDirt(ComponentDirt::Paint); }

// A layout participant overrules the text's own sizing: a height scale type of 0 or 1 gives a
// fixed box, and failing that a width scale type of 0 or 1 gives auto height. The height is tested
// first, so it decides when both hold. An own value above 2 counts as auto width.
TextSizing Text::effectiveSizing() const {
  const TextSizing own = sizingValue() <= 2 ? TextSizing(sizingValue()) : TextSizing::autoWidth;
  if (const LayoutParticipant* participant = layoutParticipant()) {
    if (participant->layoutHeightScaleType() <= 1) return TextSizing::fixed;
    if (participant->layoutWidthScaleType() <= 1) return TextSizing::autoHeight;
    return own;
  }
  // A layout that fixes or fills the text's width, and does not hug its
  // height, makes it a fixed box.
  if (m_layoutWidthSizing != 255 && m_layoutWidthSizing != 2 && m_layoutHeightSizing != 2) return TextSizing::fixed;
  return own;
}

// Centered text stays centered in either direction. Otherwise direction 1 gives left and 2 gives
// right, whatever side the property names; 0 and values above 2 keep the property.
TextAlign Text::effectiveAlign() const {
  const TextAlign align = alignValue() <= 2 ? TextAlign(alignValue()) : TextAlign::left;
  if (align == TextAlign::center || m_layoutDirection == 0 || m_layoutDirection > 2) return align;
  return m_layoutDirection == 1 ? TextAlign::left : TextAlign::right;
}

// A layout width that is not finite means that no layout set one, and the property is used
// instead.
float Text::boxWidth() const { return std::isfinite(m_layoutWidth) ? m_layoutWidth : width(); }
float Text::boxHeight() const { return std::isfinite(m_layoutHeight) ? m_layoutHeight : height(); }

// Shapes and lays out the text for an offered size without touching the shaping and lines that
// reshape() keeps, so a layout can ask repeatedly with different offers. An undefined mode or a
// NaN offer means no limit, and a negative offer counts as 0.
Vec2D Text::measureLayout(float offerWidth, YGMeasureMode widthMode, float offerHeight, YGMeasureMode heightMode) {
  // The largest float rather than infinity, because fitFontScale() gives up and returns 1 on a
  // size that is not finite.
  constexpr float unlimited = std::numeric_limits<float>::max();
  const float maxWidth =
      widthMode != YGMeasureModeUndefined && !std::isnan(offerWidth) ? std::max(0.0f, offerWidth) : unlimited;
  const float maxHeight =
      heightMode != YGMeasureModeUndefined && !std::isnan(offerHeight) ? std::max(0.0f, offerHeight) : unlimited;
  const TextSizing sizing = effectiveSizing();
  // The width property limits the lines unless the layout sizes the width.
  float limit = unlimited;
  const LayoutParticipant* participant = layoutParticipant();
  if (sizing != TextSizing::autoWidth && !(participant != nullptr && participant->layoutWidthScaleType() <= 1) &&
      std::isfinite(width()))
    limit = std::max(0.0f, width());
  // The tighter limit wins: a width property of 200 with an offer of 150 breaks lines at 150.
  const float lineWidth = std::min(limit, maxWidth);
  const float scale = overflow() == TextOverflow::fontFit && measureFitted() && lineWidth != unlimited
                          ? fitFontScale(lineWidth, maxHeight)
                          : 1.0f;
  std::vector<uint32_t> codePoints;
  std::vector<TextRun> runs;
  collectInput(scale, codePoints, runs);
  if (runs.empty()) return {0, 0};
  const ShapedText shaped = shapeText(std::move(codePoints), runs);
  // layoutOptions() reads the width and font scale left by the last layout and reshape, so width
  // and paragraph spacing are replaced with those of this measurement.
  LayoutOptions options = layoutOptions();
  options.width = lineWidth == unlimited ? -1.0f : lineWidth;
  if (maxWidth == unlimited && sizing != TextSizing::autoHeight) options.wrap = TextWrap::noWrap;
  options.paragraphSpacing = std::isfinite(paragraphSpacing()) ? paragraphSpacing() * scale : 0.0f;
  const auto lines = layoutText(shaped, options);
  // With origin value 1 the first baseline sits at y = 0, so the text starts above it: a first
  // baseline of 12 gives a start of -12. Paragraphs without lines are passed over.
  float start = 0;
  if (originValue() == 1)
    for (const LaidOutParagraph& p : lines)
      if (!p.lines.empty()) {
        start = -p.lines.front().baseline;
        break;
      }
  const float contentH = std::max(start, contentHeight(lines, options.paragraphSpacing));
  Vec2D size{widestLine(lines), contentH};
  // The sizing property, not the effective one, says which sizes are the text's own.
  const float ownWidth = std::isfinite(width()) ? std::max(0.0f, width()) : 0.0f;
  const float ownHeight = std::isfinite(height()) ? std::max(0.0f, height()) : 0.0f;
  // Value 1 keeps the measured height and takes the text's own width. Value 2 takes both, with the
  // height counted from the start: a height of 50 and a start of -12 give 38.
  if (sizingValue() == 1)
    size.x = ownWidth;
  else if (sizingValue() == 2)
    size = {ownWidth, start + ownHeight};
  // The result is cut to the offer, so a text never asks for more than it was offered.
  return {std::min(size.x, maxWidth), std::min(size.y, maxHeight)};
}

// Takes the size and direction a layout decided. Unchanged values return early, which spares a
// reshape on each layout pass. NaN counts as equal to NaN here; with plain comparison an unset
// size would look like a change every time.
void Text::controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) {
  auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  if (same(size.x, m_layoutWidth) && same(size.y, m_layoutHeight) && widthSizing == m_layoutWidthSizing &&
      heightSizing == m_layoutHeightSizing && direction == m_layoutDirection)
    return;
  m_layoutWidth = size.x;
  m_layoutHeight = size.y;
  m_layoutWidthSizing = widthSizing;
  m_layoutHeightSizing = heightSizing;
  m_layoutDirection = direction;
  addDirt(ComponentDirt::Path);
  markTransformDirty();
}

// The participant's placement is applied on top of the transform the base class has just computed,
// so the base call must come first. Origins that are not finite count as 0.
void Text::updateTransform() {
  TextBase::updateTransform();
  if (LayoutParticipant* participant = layoutParticipant())
    m_transform = participant->placedTransform(
        m_transform, {std::isfinite(originX()) ? originX() : 0.0f, std::isfinite(originY()) ? originY() : 0.0f});
}

// Turns the text runs into shaping input: one code point list, and one TextRun for each run that
// has a font and adds text. The lengths of the entries add up to the list, which varyRuns() relies
// on to find each run's code points.
void Text::collectInput(float scale, std::vector<uint32_t>& codePoints, std::vector<TextRun>& runs) const {
  for (size_t i = 0; i < m_runs.size(); i++) {
    TextStyle* style = m_runs[i]->style();
    Font* font = style != nullptr ? style->font() : nullptr;
    if (font == nullptr) continue;
    const size_t before = codePoints.size();
    // The last argument is the room left under the limit. The inner min keeps the unsigned
    // subtraction from wrapping; with no room left, a run adds nothing and is skipped below.
    appendUtf8(m_runs[i]->text(), codePoints, kMaxTextCodePoints - std::min(before, kMaxTextCodePoints));
    if (codePoints.size() == before) continue;
    TextRun run;
    // Holds a reference, since the style may replace its varied font on a later font() call.
    run.font = ref_rcp(font);
    run.size = scale * style->fontSize();
    // NaN line heights are automatic; negative ones stay automatic.
    const float lineHeight = style->lineHeight();
    run.lineHeight = !std::isfinite(lineHeight) ? -1.0f : lineHeight >= 0 ? scale * lineHeight : lineHeight;
    run.letterSpacing = std::isfinite(style->letterSpacing()) ? scale * style->letterSpacing() : 0.0f;
    run.length = static_cast<uint32_t>(codePoints.size() - before);
    // This is the index in m_runs, not in the output. If run 1 of three has no font, the two
    // entries carry 0 and 2, and placeGlyphs() still finds the right styles.
    run.styleIndex = static_cast<uint16_t>(i);
    runs.push_back(std::move(run));
  }
}

// Condenses what shaping depends on, so that reshape() can skip it when nothing changed. Fonts
// count by address and floats by their bits. Run lengths are mixed in too, so the same text split
// differently gives other input.
uint64_t Text::inputHash(const std::vector<uint32_t>& codePoints, const std::vector<TextRun>& runs) const {
  constexpr uint64_t M = 0xFF51AFD7ED558CCDull;
  uint64_t h = 0x9E3779B97F4A7C15ull;
  auto mix = [&](uint64_t v) {
    h = (h ^ v) * M;
    // Multiplying carries bits upward only; the shift brings the high half back down so that it
    // affects the low bits as well.
    h ^= h >> 32;
  };
  for (const TextRun& run : runs) {
    mix(reinterpret_cast<uintptr_t>(run.font.get()));
    mix(uint64_t(std::bit_cast<uint32_t>(run.size)) << 32 | std::bit_cast<uint32_t>(run.lineHeight));
    mix(uint64_t(std::bit_cast<uint32_t>(run.letterSpacing)) << 32 | run.length);
    mix(run.styleIndex);
  }
  mix(codePoints.size());
  for (uint32_t c : codePoints) mix(c);
  return h;
}

// Collects the settings for breaking lines at the current size. A width of -1 stands for no limit,
// as measureLayout() and naturalSize() also use it. Paragraph spacing follows the font scale, so
// it shrinks together with the text.
LayoutOptions Text::layoutOptions() const {
  LayoutOptions options;
  // An auto-width text breaks its lines only at a width a layout gave it.
  options.width = effectiveSizing() != TextSizing::autoWidth ? boxWidth()
                  : std::isfinite(m_layoutWidth)             ? m_layoutWidth
                                                             : -1.0f;
  options.align = effectiveAlign();
  options.wrap = wrapValue() == 1 ? TextWrap::noWrap : TextWrap::wrap;
  options.wordBreak = wordBreakValue() == 1 ? TextWordBreak::keepWords : TextWordBreak::breakLongWords;
  options.paragraphSpacing = std::isfinite(paragraphSpacing()) ? paragraphSpacing() * m_fontScale : 0.0f;
  return options;
}

// Shapes and lays out the whole text at one scale and compares the result with the box. A text
// with nothing to shape fits. This is the costly step of fitFontScale(), which therefore searches
// by halves.
bool Text::fitsAt(float scale, float boxWidth, float boxHeight) const {
  std::vector<uint32_t> codePoints;
  std::vector<TextRun> runs;
  collectInput(scale, codePoints, runs);
  if (runs.empty()) return true;
  const ShapedText shaped = shapeText(std::move(codePoints), runs);
  LayoutOptions options = layoutOptions();
  options.width = boxWidth;
  options.paragraphSpacing = std::isfinite(paragraphSpacing()) ? paragraphSpacing() * scale : 0.0f;
  const auto lines = layoutText(shaped, options);
  return widestLine(lines) <= boxWidth && contentHeight(lines, options.paragraphSpacing) <= boxHeight;
}

// Finds the largest whole size for the biggest font in use that makes the text fit, and returns it
// as a scale for all runs. With a biggest size of 40 where 25 still fits, the search tries 40, 20,
// 30, 25, 27 and 26, and returns 25 / 40 = 0.625. Halving relies on smaller sizes fitting whenever
// a larger one does.
float Text::fitFontScale(float boxWidth, float boxHeight) const {
  float largest = 0;
  // Runs without text or font do not count, as they add nothing to the shaping.
  for (TextValueRun* run : m_runs)
    if (TextStyle* style = run->style(); style != nullptr && style->font() != nullptr && !run->text().empty())
      largest = std::max(largest, style->fontSize());
  if (!std::isfinite(largest) || largest <= 1 || !std::isfinite(boxWidth) || !std::isfinite(boxHeight)) return 1;
  // The cap keeps the cast within int. A fractional size is rounded down, so 40.5 starts at 40, a
  // scale just below 1.
  const int top = static_cast<int>(std::min(largest, 16777216.0f));
  if (fitsAt(top / largest, boxWidth, boxHeight)) return top / largest;
  // If no size fits, best stays 1 and the text is set at size 1 rather than vanishing.
  int low = 1, high = top - 1, best = 1;
  while (low <= high) {
    const int guess = low + (high - low) / 2;
    if (fitsAt(guess / largest, boxWidth, boxHeight))
      best = guess, low = guess + 1;
    else
      high = guess - 1;
  }
  return best / largest;
}

// Brings m_shaped and m_lines up to date in stages: font scale, input, shaping, variation, lines.
// Shaping is skipped while its hash matches, but lines are laid out on each call, so a change of
// width alone costs no new shaping.
void Text::reshape() {
  m_fontScale = 1;
  // An auto-height text has no height to fit, so it is limited by its width alone.
  if (overflow() == TextOverflow::fontFit && effectiveSizing() != TextSizing::autoWidth)
    m_fontScale = fitFontScale(
        boxWidth(), effectiveSizing() == TextSizing::fixed ? boxHeight() : std::numeric_limits<float>::max());
  std::vector<uint32_t> codePoints;
  std::vector<TextRun> runs;
  collectInput(m_fontScale, codePoints, runs);
  const uint64_t hash = inputHash(codePoints, runs) ^ std::bit_cast<uint32_t>(m_fontScale);
  // Variation modifiers change the fonts of the glyphs their ranges cover,
  // which a shaping without them decides.
  const bool varies = !runs.empty() && hasVariations();
  // With variations the plain shaping goes to its own member, because m_shaped must hold the
  // varied one that gets drawn.
  ShapedText& plain = varies ? m_plainShaped : m_shaped;
  // A switch of varies needs a new shaping even with an equal hash, since the result belongs in
  // the other member. The count covers the first call, when no hash has been stored.
  if (hash != m_hash || m_shapeCount == 0 || varies != m_varied) {
    m_hash = hash;
    m_varied = varies;
    // Makes the varied shaping below run again after the plain one changed.
    m_variedHash = 0;
    // The code points are copied when variations follow, because the second shaping still needs
    // them; otherwise they are moved.
    plain = runs.empty() ? ShapedText{} : shapeText(varies ? codePoints : std::move(codePoints), runs);
    m_shapeCount++;
  }
  // These runs were added by applyEllipsis() for the last placement. The lines that used them are
  // replaced at the end of this method.
  m_extraRuns.clear();
  if (varies) {
    // Modifier ranges may count lines, so the plain text is laid out before coverage is computed.
    m_plainLines = layoutText(m_plainShaped, layoutOptions());
    std::vector<std::vector<float>> coverage;
    computeCoverage(m_plainShaped, m_plainLines, coverage);
    std::vector<TextRun> varied = varyRuns(runs, coverage);
    const uint64_t variedHash = inputHash(codePoints, varied) ^ hash;
    if (variedHash != m_variedHash) {
      m_variedHash = variedHash;
      m_shaped = shapeText(std::move(codePoints), varied);
      m_shapeCount++;
      // The shaping points at its fonts; they live while it does (and, held
      // until the next one is made, no new font takes an old one's address).
      m_shapedFonts.clear();
      for (const TextRun& run : varied) m_shapedFonts.push_back(run.font);
    }
  }
  m_lines = m_shaped.paragraphs.empty() ? std::vector<LaidOutParagraph>{} : layoutText(m_shaped, layoutOptions());
}

// Asks each modifier group how strongly it covers each code point. Result i belongs to group i and
// is indexed by code point. Readers treat an index past its end as 0.
void Text::computeCoverage(const ShapedText& shaped, const std::vector<LaidOutParagraph>& lines,
                           std::vector<std::vector<float>>& coverage) const {
  coverage.assign(m_modifierGroups.size(), {});
  if (m_modifierGroups.empty()) return;
  TextUnitSource source;
  source.codePoints = &shaped.codePoints;
  source.graphemeStarts = &shaped.graphemeStarts;
  for (const LaidOutParagraph& p : lines)
    for (const TextLine& line : p.lines) source.lines.emplace_back(line.start, line.end);
  source.runs.assign(m_runs.begin(), m_runs.end());
  // Shaping may split one text run into several glyph runs, so each span is the union of its
  // parts: 0 to 4 and 4 to 9 give 0 to 9. The seen flags tell an untouched {0, 0} from a real
  // span; without them each minimum would come out as 0.
  source.runSpans.assign(m_runs.size(), {0, 0});
  std::vector<bool> seen(m_runs.size());
  for (const Paragraph& paragraph : shaped.paragraphs)
    for (const GlyphRun& run : paragraph.runs) {
      if (run.styleIndex >= m_runs.size()) continue;
      auto& span = source.runSpans[run.styleIndex];
      span = seen[run.styleIndex] ? std::pair{std::min(span.first, run.start), std::max(span.second, run.end)}
                                  : std::pair{run.start, run.end};
      seen[run.styleIndex] = true;
    }
  for (size_t i = 0; i < m_modifierGroups.size(); i++) m_modifierGroups[i]->coverage(source, coverage[i]);
}

bool Text::hasVariations() const {
  for (const TextModifierGroup* group : m_modifierGroups)
    if (!group->variations().empty()) return true;
  return false;
}

// Cuts the runs wherever the coverage of a varying group changes, and gives each piece a font
// varied to its coverage. One group covering six code points with 0, 0, 1, 1, 1, 0 turns a run of
// 6 into pieces of 2, 3 and 1. Groups without variations are left out and cause no cuts.
std::vector<TextRun> Text::varyRuns(const std::vector<TextRun>& runs, const std::vector<std::vector<float>>& coverage) {
  std::vector<size_t> groups;
  std::vector<std::pair<uint32_t, float>> targets;
  for (size_t g = 0; g < m_modifierGroups.size(); g++) {
    if (m_modifierGroups[g]->variations().empty()) continue;
    groups.push_back(g);
    for (const TextVariationModifier* modifier : m_modifierGroups[g]->variations())
      targets.emplace_back(modifier->axisTag(), modifier->axisValue());
  }
  // The cached fonts hold the modifiers' values of their time.
  if (targets != m_variedTargets) {
    m_variedFonts.clear();
    m_variedTargets = std::move(targets);
  }
  // Coverage in steps of 1/255, as faded glyphs take it: a bounded number
  // of fonts however the ranges ramp.
  auto step = [&](size_t group, uint32_t codePoint) -> uint8_t {
    // Missing and non-finite coverage counts as 0. A coverage of 0.5 becomes 127.5, which rounds
    // to step 128.
    const std::vector<float>& of = coverage[group];
    const float c = codePoint < of.size() ? of[codePoint] : 0.0f;
    return std::isfinite(c) ? static_cast<uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)) : 0;
  };
  std::vector<TextRun> out;
  std::vector<uint8_t> key(groups.size()), pieceKey(groups.size());
  uint32_t start = 0;
  for (const TextRun& run : runs) {
    uint32_t pieceStart = start;
    auto flush = [&](uint32_t end) {
      if (end == pieceStart) return;
      // The piece keeps the run's size, spacing and styleIndex, so its glyphs still lead back to
      // the same text run.
      TextRun piece = run;
      piece.length = end - pieceStart;
      piece.font = variedFont(run.font, pieceKey);
      out.push_back(std::move(piece));
      pieceStart = end;
    };
    for (uint32_t i = start; i < start + run.length; i++) {
      for (size_t k = 0; k < groups.size(); k++) key[k] = step(groups[k], i);
      // At the first code point pieceKey still belongs to the previous run, so it is not compared
      // there.
      if (i != start && key != pieceKey) flush(i);
      pieceKey = key;
    }
    // The last piece has no change after it to end it, so it is written here.
    flush(start + run.length);
    start += run.length;
  }
  return out;
}

// Returns the base moved toward the modifiers' axis values by the given coverage steps, one per
// varying group. Zero coverage everywhere returns the base itself, so untouched text keeps its
// font.
rcp<Font> Text::variedFont(const rcp<Font>& base, const std::vector<uint8_t>& coverage) {
  if (std::all_of(coverage.begin(), coverage.end(), [](uint8_t c) { return c == 0; })) return base;
  const auto key = std::make_pair(static_cast<const Font*>(base.get()), coverage);
  auto found = m_variedFonts.find(key);
  // An entry also holds a reference to its base, so the address in the key cannot pass to another
  // font while the entry exists.
  if (found != m_variedFonts.end() && found->second.first.get() == base.get()) return found->second.second;
  // The cache is emptied as a whole at 1024 fonts. Runs that still use one hold their own
  // reference.
  if (m_variedFonts.size() >= 1024) m_variedFonts.clear();
  std::vector<Font::Axis> axes = base->axes();
  size_t k = 0;
  for (const TextModifierGroup* group : m_modifierGroups) {
    if (group->variations().empty()) continue;
    // k counts just the groups with variations, in the order varyRuns() built the key. It must
    // advance before the zero test, or later groups would read the wrong step.
    const float c = coverage[k++] / 255.0f;
    if (c == 0.0f) continue;
    for (const TextVariationModifier* modifier : group->variations()) {
      const uint32_t tag = modifier->axisTag();
      auto axis = std::find_if(axes.begin(), axes.end(), [&](const Font::Axis& a) { return a.tag == tag; });
      const float from = axis != axes.end() ? axis->value : base->axisValue(tag);
      const float to = modifier->axisValue();
      if (!std::isfinite(from) || !std::isfinite(to)) continue;
      // Moves from the current value toward the target: from 400 to 900 at step 128 gives about
      // 651. The result is written back into axes, so a later modifier of the same axis starts
      // from it.
      const float value = from + (to - from) * c;
      if (axis != axes.end())
        axis->value = value;
      else
        axes.push_back({tag, value});
    }
  }
  // The base's features are passed along, so the style's own feature settings survive the
  // variation.
  rcp<Font> varied = base->withOptions(axes, base->features());
  m_variedFonts[key] = {base, varied};
  return varied;
}

// Turns m_lines into what draw() needs: outlines by style and opacity, color glyphs, backgrounds,
// hit areas and a clip. It starts from cleared lists, so it can run again after each reshape().
void Text::placeGlyphs() {
  m_paths.clear();
  m_coverage.clear();
  // Done before the early return below, so a text that became empty loses its old hit areas.
  for (TextValueRun* run : m_runs)
    if (run->isHitTarget()) run->resetHitTest();
  m_colorGlyphs.clear();
  m_backgrounds.clear();
  m_box = AABB();
  m_placement = Mat2D();
  if (m_lines.empty()) return;
  const TextSizing sizing = effectiveSizing();
  const LayoutOptions options = layoutOptions();
  const float spacing = options.paragraphSpacing;
  const float widest = widestLine(m_lines);
  float contentH = contentHeight(m_lines, spacing);
  const TextLine* first = nullptr;
  for (const LaidOutParagraph& p : m_lines)
    if (!p.lines.empty()) {
      first = &p.lines.front();
      break;
    }
  // Origin value 1 puts the first baseline at 0, so the box begins above it by that baseline.
  const float startY = originValue() == 1 && first != nullptr ? -first->baseline : 0.0f;
  // A layout's size, when it gave one, is the box whatever the sizing.
  const bool laidOut = std::isfinite(m_layoutWidth);
  auto finiteSize = [](float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; };
  const float boxW = sizing != TextSizing::autoWidth ? finiteSize(boxWidth())
                     : laidOut                       ? finiteSize(m_layoutWidth)
                                                     : widest;
  const float boxH = sizing == TextSizing::fixed                ? finiteSize(boxHeight())
                     : laidOut && std::isfinite(m_layoutHeight) ? finiteSize(m_layoutHeight)
                                                                : contentH;
  m_box = AABB(0, startY, boxW, startY + boxH);

  // Which lines draw: hidden drops lines that pass the box, ellipsis cuts
  // the last line that fits; only a fixed box or a layout's limits the height.
  const TextOverflow mode = overflow();
  const bool bounded = sizing == TextSizing::fixed || laidOut;
  const TextLine* ellipsisLine = nullptr;
  // Picks the last line whose bottom is within the box. With bottoms at 20, 40 and 60 and a box of
  // 50, the second line is cut. The first line is taken even if it is too tall, so something still
  // shows.
  if (bounded && mode == TextOverflow::ellipsis && contentH > boxH) {
    for (LaidOutParagraph& p : m_lines)
      for (TextLine& line : p.lines)
        if (line.bottom <= boxH || ellipsisLine == nullptr) ellipsisLine = &line;
    // The line is changed inside m_lines, which is rebuilt by the next reshape(); update() runs
    // the two together, so an ellipsis is not applied to a line already cut.
    applyEllipsis(const_cast<TextLine&>(*ellipsisLine), boxW, options.align, boxW, m_extraRuns);
    // Vertical alignment below must count just the lines that are drawn.
    contentH = ellipsisLine->bottom;
  }

  float k = 1;
  // One factor serves both directions so that glyphs keep their shape. Content of 200 by 50 in a
  // box of 100 by 40 gives 0.5 and 0.8, and the smaller, 0.5, is used. The factor does not exceed
  // 1, so small text is not enlarged.
  if (mode == TextOverflow::fit && sizing != TextSizing::autoWidth) {
    const float kx = widest > boxW && widest > 0 ? boxW / widest : 1.0f;
    const float ky = bounded && contentH > boxH && contentH > 0 ? boxH / contentH : 1.0f;
    k = std::max(0.0f, std::min(kx, ky));
  }
  float offsetY = startY;
  if (bounded && verticalAlignValue() != 0) {
    // For a box of 100 and content of 60, value 1 moves the text down by 40 and other nonzero
    // values by 20. Content taller than the box makes the room negative and moves the text up.
    const float room = boxH - k * contentH;
    offsetY += verticalAlignValue() == 1 ? room : room / 2;
  }
  float offsetX = 0;
  // The lines were aligned in the unscaled box, and scaling pulls them toward the left edge. With
  // a box of 100 and k = 0.5, right-aligned text moves back by 50 and centered text by 25.
  if (k != 1) {
    if (options.align == TextAlign::right)
      offsetX = boxW - k * boxW;
    else if (options.align == TextAlign::center)
      offsetX = (boxW - k * boxW) / 2;
  }
  // Origins are fractions of the box: 0.5 puts the middle of the box at the text's position.
  const float originShiftX = -boxW * (std::isfinite(originX()) ? originX() : 0.0f);
  const float originShiftY = -boxH * (std::isfinite(originY()) ? originY() : 0.0f);
  m_placement = Mat2D(k, 0, 0, k, originShiftX + offsetX, originShiftY + offsetY);

  // Glyphs of equal style and opacity share one path, so they can be painted together. The
  // reference is used at once, because a later call may add to the list.
  auto pathFor = [&](TextStyle* style, float opacity) -> RawPath& {
    for (StylePath& p : m_paths)
      if (p.style == style && p.opacity == opacity) return p.path;
    m_paths.push_back({style, opacity, RawPath()});
    return m_paths.back().path;
  };
  // Each group's coverage of every code point.
  std::vector<std::vector<float>>& coverage = m_coverage;
  // Computed again from the final shaping, since the cluster numbers looked up below belong to it.
  computeCoverage(m_shaped, m_lines, coverage);
  bool stop = false;
  for (const LaidOutParagraph& p : m_lines) {
    for (const TextLine& line : p.lines) {
      if (stop) break;
      // A hidden line is dropped whole as soon as its bottom passes the box. In clipped mode a
      // line that starts inside is kept, and the clip path cuts what sticks out.
      if (bounded && mode == TextOverflow::hidden && line.bottom > boxH) {
        stop = true;
        break;
      }
      if (bounded && mode == TextOverflow::clipped && line.top >= boxH) {
        stop = true;
        break;
      }
      for (const LineGlyph& g : line.glyphs) {
        const GlyphRun& run = *g.run;
        if (run.font == nullptr || run.styleIndex >= m_runs.size()) continue;
        TextStyle* style = m_runs[run.styleIndex]->style();
        if (style == nullptr) continue;
        const uint32_t glyph = run.glyphs[g.index];
        // The glyph's box: from the pen over its advance, the line's top to its bottom.
        const float left = line.x + g.x, right = left + run.advances[g.index];
        // Transforms all four corners and takes the box around them, because a modifier may rotate
        // the glyph and two corners would then not be enough.
        auto boxThrough = [&](const Mat2D& m) {
          AABB rect = AABB::forExpansion();
          for (Vec2D corner :
               {Vec2D(left, line.top), Vec2D(right, line.top), Vec2D(right, line.bottom), Vec2D(left, line.bottom)})
            rect.expand(m * corner);
          return rect;
        };
        if (style->is<TextStylePaint>())
          if (TextStyleBackground* background = static_cast<TextStylePaint*>(style)->background()) {
            // Rectangles are gathered per background over all lines. They use the plain placement
            // and come before the opacity test, so a background stays put when modifiers move or
            // fade its glyphs.
            auto at = std::find_if(m_backgrounds.begin(), m_backgrounds.end(),
                                   [&](const BackgroundPath& b) { return b.background == background; });
            if (at == m_backgrounds.end()) at = m_backgrounds.insert(at, {background, {}, RawPath()});
            at->rects.push_back(boxThrough(m_placement));
          }
        Mat2D modified;
        float opacity = 1;
        const uint32_t cluster = run.clusters[g.index];
        // Groups are applied in order, each later transform around the earlier ones, while
        // opacities multiply: two groups at 0.5 leave 0.25.
        for (size_t i = 0; i < m_modifierGroups.size(); i++) {
          const float c = cluster < coverage[i].size() ? coverage[i][cluster] : 0.0f;
          modified =
              m_modifierGroups[i]->transform(c, {left, line.top}, {run.advances[g.index], line.bottom - line.top}) *
              modified;
          opacity *= m_modifierGroups[i]->opacityAt(c);
        }
        // Steps of 1/255 are all an 8-bit target shows, and they bound
        // the number of paths a fade makes.
        opacity = std::round(opacity * 255.0f) / 255.0f;
        // Written this way round to skip NaN as well. Such a glyph gets neither an outline nor a
        // hit rectangle.
        if (!(opacity > 0)) continue;
        if (TextValueRun* hitRun = m_runs[run.styleIndex]; hitRun->isHitTarget())
          hitRun->addHitRect(boxThrough(m_placement * modified));
        // Read from right to left: scale the outline to the font size and move it to the pen,
        // apply the modifiers, then place the text.
        const Mat2D at = m_placement * modified *
                         Mat2D(run.size, 0, 0, run.size, line.x + g.x + run.offsetsX[g.index],
                               line.baseline + run.offsetsY[g.index]);
        // Glyphs with color layers bring their own colors and cannot join a path painted in one
        // style, so they are kept singly, each with a reference to its font.
        if (run.font->hasColorLayers(glyph)) {
          m_colorGlyphs.push_back({ref_rcp(run.font), glyph, at, style, opacity});
          continue;
        }
        const RawPath& outline = run.font->glyphPath(glyph);
        if (outline.empty()) continue;
        pathFor(style, opacity).addPath(outline, &at);
      }
      // Lines after the one with the ellipsis are not drawn.
      if (&line == ellipsisLine) stop = true;
    }
    if (stop) break;
  }
  for (TextValueRun* run : m_runs)
    if (run->isHitTarget()) run->computeHitContours();
  // A single bad coordinate would spoil the whole path, so it is emptied, and drawWithPaints()
  // skips empty paths.
  for (StylePath& p : m_paths)
    if (!p.path.isFinite()) p.path.rewind();
  for (BackgroundPath& b : m_backgrounds) b.background->buildPath(b.rects, b.path);
  m_clipPath = nullptr;
  // The clip is the box itself in the text's own space, moved by the origin but not by alignment
  // or scale. Without a factory no clip is made, and draw() goes on without one.
  if (mode == TextOverflow::clipped && artboard() != nullptr && artboard()->factory() != nullptr) {
    RawPath rect;
    rect.addRect(AABB(originShiftX, originShiftY + startY, originShiftX + boxW, originShiftY + startY + boxH));
    m_clipPath = artboard()->factory()->makeRenderPath(rect, FillRule::nonZero);
  }
}

// Measures the text without a width limit and at full font size, whatever the layout or overflow
// mode says. With origin 1 the height counts from the first baseline: 40 with a baseline of 12
// gives 28. An empty text measures 0 by 0.
Vec2D Text::naturalSize(uint32_t origin) const {
  std::vector<uint32_t> codePoints;
  std::vector<TextRun> runs;
  collectInput(1.0f, codePoints, runs);
  if (runs.empty()) return {0, 0};
  const ShapedText shaped = shapeText(std::move(codePoints), runs);
  LayoutOptions options = layoutOptions();
  options.width = -1;
  options.paragraphSpacing = std::isfinite(paragraphSpacing()) ? paragraphSpacing() : 0.0f;
  const auto lines = layoutText(shaped, options);
  float height = contentHeight(lines, options.paragraphSpacing);
  if (origin == 1)
    for (const LaidOutParagraph& p : lines)
      if (!p.lines.empty()) {
        height -= p.lines.front().baseline;
        break;
      }
  return {widestLine(lines), std::max(0.0f, height)};
}

// Shifts the box by its origin: a width of 100 from 0 with an origin of 0.5 spans -50 to 50.
AABB Text::localBounds() const {
  const float w = m_box.width(), h = m_box.height();
  const float x = m_box.minX - w * originX(), y = m_box.minY - h * originY();
  return AABB(x, y, x + w, y + h);
}

// The pending work noted by markShapeDirty() comes before reshape(), which reads the runs' styles.
// placeGlyphs() comes last, as it reads the lines reshape() made.
void Text::update(ComponentDirt value) {
  TextBase::update(value);
  if (m_markListeningRuns) markListeningRuns();
  if (m_bindStyleInstances) bindStyleInstances();
  if (rive::hasDirt(value, ComponentDirt::Path) || rive::hasDirt(value, ComponentDirt::Paint)) {
    reshape();
    placeGlyphs();
  }
}

void Text::drawColorGlyph(Renderer* renderer, const ColorGlyph& entry, float opacity) {
  Factory* factory = artboard() != nullptr ? artboard()->factory() : nullptr;
  if (factory == nullptr) return;
  const ColorInt foreground = entry.style != nullptr && entry.style->is<TextStylePaint>()
                                  ? static_cast<TextStylePaint*>(entry.style)->fillColor()
                                  : 0xFF000000;
  m_colorPainter.draw(*factory, *renderer, entry.font, entry.glyph, entry.transform, foreground, blendMode(), opacity);
}

// Draws one path with each visible paint. Render paths are kept per paint in the caller's list for
// reuse in later draws. pooled counts through the whole draw(), so no two calls within it share a
// render paint, and the pool grows just when it runs out.
void Text::drawWithPaints(Renderer* renderer, const std::vector<ShapePaint*>& paints, const RawPath& path,
                          std::vector<rcp<RenderPath>>& renderPaths, float opacity, size_t& pooled) {
  Factory* factory = artboard() != nullptr ? artboard()->factory() : nullptr;
  if (factory == nullptr || path.empty()) return;
  renderPaths.resize(paints.size());
  for (size_t i = 0; i < paints.size(); i++) {
    if (!paints[i]->isVisible()) continue;
    if (pooled == m_pooledPaints.size()) m_pooledPaints.push_back(factory->makeRenderPaint());
    renderer->save();
    paints[i]->drawWith(renderer, path, renderPaths[i], m_pooledPaints[pooled++].get(), opacity, blendMode());
    renderer->restore();
  }
}

// Draws what placeGlyphs() prepared: backgrounds first, then outlines over them, then color glyphs
// on top. Nothing is shaped here, so update() must have run after the last change.
void Text::draw(Renderer* renderer) {
  if (isHidden() || (m_paths.empty() && m_colorGlyphs.empty() && m_backgrounds.empty())) return;
  const float opacity = renderOpacity();
  if (!(opacity > 0.0f)) return;
  const Mat2D& world = worldTransform();
  // A transform with infinite or NaN parts cannot place anything, so the text is skipped before
  // the renderer's state is touched.
  if (!std::isfinite(world.determinant()) || !std::isfinite(world.tx()) || !std::isfinite(world.ty())) return;
  // The result says whether a restore is owed for the clips; the last line of this method pays it
  // after the method's own save is undone.
  const bool clipped = applyClips(renderer);
  renderer->save();
  renderer->transform(world);
  if (m_clipPath != nullptr) renderer->clipPath(m_clipPath.get());
  size_t pooled = 0;
  for (BackgroundPath& b : m_backgrounds)
    drawWithPaints(renderer, b.background->shapePaints(), b.path, b.renderPaths, opacity, pooled);
  for (StylePath& p : m_paths)
    if (p.style->is<TextStylePaint>())
      drawWithPaints(renderer, static_cast<TextStylePaint*>(p.style)->shapePaints(), p.path, p.renderPaths,
                     opacity * p.opacity, pooled);
  for (const ColorGlyph& entry : m_colorGlyphs) drawColorGlyph(renderer, entry, opacity * entry.opacity);
  renderer->restore();
  if (clipped) renderer->restore();
}
}  // namespace rive
