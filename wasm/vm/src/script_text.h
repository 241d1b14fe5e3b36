// rive::ScriptText: the text object of "rive_text_v1" (handle kind text):
// styled runs and layout settings over the text engine, laid out when they
// changed, and the flat line, run and glyph cells that the module reads.
#pragma once

#include "rive/math/aabb.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_engine.hpp"

#include <deque>
#include <unordered_map>
#include <vector>

namespace rive {

class Factory;
class WasmScriptingVM;

class ScriptText {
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
  // The layout record's settings; out-of-range values are ignored.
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

  void append(std::vector<uint32_t> text, rcp<Font> font, rcp<RenderPaint> paint, float size, float lineHeight,
              float letterSpacing, uint32_t styleKey);
  void clear();
  // The 10 cells of a layout record, applied in order.
  void applyLayout(const uint32_t cells[10]);
  const Settings& settings() const { return m_settings; }
  uint64_t changes() const { return m_changes; }
  size_t length() const;

  // The lines, laid out again only after a change.
  const std::vector<LaidOutParagraph>& lines();
  AABB bounds();
  // Draws every glyph outline with its style's paint, or all with `paint`.
  void draw(Factory& factory, Renderer& renderer, RenderPaint* paint);

  // The caret position nearest a point.
  size_t hitTest(Vec2D point);
  // The caret at a text index: x, top and bottom; false when none.
  bool caret(size_t index, float out[3]);
  // Rectangles (minX, minY, maxX, maxY) of what lies between two indices.
  std::vector<float> selectionRects(size_t start, size_t end);

  // Rebuilds the cells when the text changed since the last shaping; font
  // handles of fonts still in use are kept.
  void shape(WasmScriptingVM& vm);
  // Releases the font handles the cells hold.
  void releaseFontHandles(WasmScriptingVM& vm);
  const std::vector<uint32_t>& lineCells() const { return m_lineCells; }
  const std::vector<uint32_t>& runCells() const { return m_runCells; }
  const std::vector<uint32_t>& glyphCells() const { return m_glyphCells; }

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
  Settings m_settings;
  uint64_t m_changes = 0;

  uint64_t m_laidOutAt = ~uint64_t(0);
  ShapedText m_shaped;
  std::vector<LaidOutParagraph> m_lines;
  std::deque<GlyphRun> m_ellipsis;

  int64_t m_shapedAt = -1;
  std::vector<uint32_t> m_lineCells, m_runCells, m_glyphCells;
  std::unordered_map<const Font*, uint32_t> m_fontHandles;
};

}  // namespace rive
