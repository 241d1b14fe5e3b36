// rive::ScriptText: the text object that scripts lay out and draw (the Luau
// `Text` type and the WebAssembly text natives): styled runs and layout
// settings over the text engine, laid out again only after a change.
#pragma once

#include "rive/math/aabb.hpp"
#include "rive/math/vec2d.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include "rive/text/color_glyph_painter.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_engine.hpp"

#include <deque>
#include <unordered_map>
#include <vector>

namespace rive {

class Factory;

class ScriptText : public RefCnt<ScriptText> {
 public:
  struct Run {
    std::vector<uint32_t> text;
    rcp<Font> font;
    float size = 0, lineHeight = 0, letterSpacing = 0;
    uint32_t style = 0;
  };
  // Runs appended with the same paint and key share one style.
  struct Style {
    rcp<RenderPaint> paint;
    uint32_t key = 0;
  };
  struct Settings {
    TextSizing sizing = TextSizing::autoWidth;
    TextOverflow overflow = TextOverflow::visible;
    TextAlign align = TextAlign::left;
    uint8_t logicalAlign = 0;  // 0 none, 1 start, 2 end
    TextWrap wrap = TextWrap::wrap;
    uint8_t wordBreak = 0;  // 0 breakWord, 1 normal, 2 breakAll
    TextOrigin origin = TextOrigin::top;
    uint8_t direction = 0;  // 0 auto, 1 ltr, 2 rtl
    float maxWidth = 0, maxHeight = 0, paragraphSpacing = 0;
  };
  // Where the glyphs of lines go: seven words per glyph (id, text index, run
  // index, flags: bit 0 right to left, bit 1 colour glyph; x, y, advance as
  // float bits); runs are numbered in the order they are first met.
  struct GlyphSink {
    std::vector<uint32_t> glyphs;
    std::unordered_map<const GlyphRun*, uint32_t> runIndex;
    std::vector<const GlyphRun*> runs;
    uint32_t glyphCount = 0;
  };

  // Keeps at most kMaxTextCodePoints code points and 65536 runs in all.
  void append(std::vector<uint32_t> text, rcp<Font> font, rcp<RenderPaint> paint, float size, float lineHeight,
              float letterSpacing, uint32_t styleKey);
  void clear();
  const Settings& settings() const { return m_settings; }
  // Stores every field that differs; each one counts as a change.
  void setSettings(const Settings& settings);
  uint64_t changes() const { return m_changes; }
  size_t length() const;
  size_t styleCount() const { return m_styles.size(); }
  const std::vector<Run>& runs() const { return m_runs; }

  // The lines, laid out again only after a change.
  const std::vector<LaidOutParagraph>& paragraphs();
  // Every line in order; valid until the next change.
  const std::vector<const TextLine*>& lines();
  bool isRightToLeft(const TextLine& line);
  // The glyphs of a line in visual order with their positions.
  struct PlacedGlyph {
    const GlyphRun* run;
    uint32_t index;
    float x, y;
  };
  std::vector<PlacedGlyph> lineGlyphs(const TextLine& line) const;
  // The text index (0-based) a glyph stands for; an ellipsis stands at its line's end.
  uint32_t textIndex(const TextLine& line, const GlyphRun& run, uint32_t index) const;
  void appendLineGlyphs(size_t line, GlyphSink& sink);
  float letterSpacingOf(const GlyphRun& run) const;

  AABB bounds();
  // Draws every glyph outline with its style's paint, or all with `paint`;
  // colour glyphs are drawn by their fonts, in their style's colour.
  void draw(Factory& factory, Renderer& renderer, RenderPaint* paint);

  // The caret position nearest a point.
  size_t hitTest(Vec2D point);
  // The caret at a text index: x, top and bottom; false when none.
  bool caret(size_t index, float out[3]);
  // Rectangles (minX, minY, maxX, maxY) of what lies between two indices.
  std::vector<float> selectionRects(size_t start, size_t end);

 private:
  template <typename T>
  void change(T& field, T value) {
    if (field == value) return;
    field = value;
    ++m_changes;
  }
  bool isEllipsis(const GlyphRun* run) const;
  // The run's ascent and descent around a baseline, in the run's size.
  static void verticalExtent(const GlyphRun& run, float baseline, float& top, float& bottom);

  std::vector<Run> m_runs;
  std::vector<Style> m_styles;
  size_t m_stored = 0;  // code points of all runs
  Settings m_settings;
  uint64_t m_changes = 0;

  uint64_t m_laidOutAt = ~uint64_t(0);
  ShapedText m_shaped;
  std::vector<LaidOutParagraph> m_paragraphs;
  std::vector<const TextLine*> m_lines;
  std::deque<GlyphRun> m_ellipsis;
  ColorGlyphPainter m_colorPainter;
};

}  // namespace rive
