// The text object that scripts lay out, draw, measure and hit-test.
#include "rive/text/script_text.hpp"

#include "rive/factory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rive {

// Collects styled runs from a script and turns them into placed lines that can be drawn, measured,
// hit-tested and selected. Edits raise m_changes, and paragraphs lays out again only when that
// count has moved, so queries such as bounds and hitTest go through it before they read the
// layout. m_lines points into m_paragraphs, so a line obtained earlier is good only until the next
// layout. Text positions count code points.
void ScriptText::append(std::vector<uint32_t> text, rcp<Font> font, rcp<RenderPaint> paint, float size,
                        float lineHeight, float letterSpacing, uint32_t styleKey) {
  ++m_changes;
  // Layout reads no more code points or runs than these, and the text lives
  // outside the script's memory bound: keep no more.
  if (m_runs.size() > UINT16_MAX) return;
  // m_stored never exceeds the limit, so the subtraction cannot wrap. Once the store is full, a
  // run is still added, with no text.
  text.resize(std::min(text.size(), kMaxTextCodePoints - m_stored));
  m_stored += text.size();
  uint32_t style = 0;
  // Runs with the same paint and key share a style, which lets draw gather their glyphs into one
  // path.
  while (style < m_styles.size() && !(m_styles[style].paint.get() == paint.get() && m_styles[style].key == styleKey))
    ++style;
  if (style == m_styles.size()) m_styles.push_back({std::move(paint), styleKey});
  m_runs.push_back({std::move(text), std::move(font), size, lineHeight, letterSpacing, style});
}

void ScriptText::clear() {
  m_runs.clear();
  m_styles.clear();
  m_stored = 0;
  // The old layout stays in place but counts as stale; the next query replaces it.
  ++m_changes;
}

void ScriptText::setSettings(const Settings& to) {
  Settings& s = m_settings;
  change(s.sizing, to.sizing);
  change(s.overflow, to.overflow);
  change(s.align, to.align);
  change(s.logicalAlign, to.logicalAlign);
  change(s.wrap, to.wrap);
  change(s.wordBreak, to.wordBreak);
  change(s.origin, to.origin);
  change(s.direction, to.direction);
  // A NaN differs from everything, itself included: set it once.
  auto changeFloat = [&](float& field, float value) {
    if (field == value || (std::isnan(field) && std::isnan(value))) return;
    field = value;
    ++m_changes;
  };
  // A value that is already set leaves m_changes alone, so repeating the same sizes forces no new
  // layout.
  changeFloat(s.maxWidth, to.maxWidth);
  changeFloat(s.maxHeight, to.maxHeight);
  changeFloat(s.paragraphSpacing, to.paragraphSpacing);
}

size_t ScriptText::length() const {
  size_t n = 0;
  for (const Run& r : m_runs) n += r.text.size();
  return std::min(n, kMaxTextCodePoints);
}

const std::vector<LaidOutParagraph>& ScriptText::paragraphs() {
  if (m_laidOutAt == m_changes) return m_paragraphs;
  // Marked before the work, so the early return for empty text also counts as a finished layout.
  m_laidOutAt = m_changes;
  m_paragraphs.clear();
  m_lines.clear();
  m_ellipsis.clear();
  std::vector<uint32_t> codePoints;
  std::vector<TextRun> runs;
  for (size_t i = 0; i < m_runs.size() && i <= UINT16_MAX; ++i) {
    const Run& r = m_runs[i];
    // codePoints never grows past the limit, so this cannot wrap. Runs beyond it get a take of 0
    // and are skipped.
    const size_t take = std::min(r.text.size(), kMaxTextCodePoints - codePoints.size());
    if (!r.font || take == 0) continue;
    codePoints.insert(codePoints.end(), r.text.begin(), r.text.begin() + take);
    // Stores the index in m_runs, not in runs: if run 0 has no font, run 1 still carries 1, and
    // later lookups of its style and spacing find the right entry.
    runs.push_back({r.font, r.size, r.lineHeight, r.letterSpacing, uint32_t(take), uint16_t(i)});
  }
  if (codePoints.empty()) return m_paragraphs;
  m_shaped = shapeText(std::move(codePoints), runs, TextBaseDirection(m_settings.direction));
  const Settings& s = m_settings;
  LayoutOptions options;
  options.width = s.sizing == TextSizing::autoWidth ? -1.0f : s.maxWidth;
  options.wrap = s.wrap;
  options.wordBreak = s.wordBreak == 1 ? TextWordBreak::keepWords : TextWordBreak::breakLongWords;
  options.paragraphSpacing = s.paragraphSpacing;
  options.align = s.align;
  if (s.logicalAlign) {
    // Start and end follow the direction of the first paragraph.
    const bool rtl = !m_shaped.paragraphs.empty() && (m_shaped.paragraphs.front().baseLevel & 1);
    // A logicalAlign of 1 is start and other non-zero values are end. Start in left-to-right text
    // gives true != false, so left; start in right-to-left text gives true != true, so right.
    options.align = (s.logicalAlign == 1) != rtl ? TextAlign::left : TextAlign::right;
  }
  m_paragraphs = layoutText(m_shaped, options);
  // A fixed box hides the lines below it (a clipped one those that start
  // below it); an ellipsis marks the cut.
  if (s.sizing == TextSizing::fixed && s.overflow != TextOverflow::visible) {
    TextLine* last = nullptr;
    bool cut = false;
    const bool clipped = s.overflow == TextOverflow::clipped;
    for (LaidOutParagraph& p : m_paragraphs) {
      // With a maxHeight of 50, a line from 40 to 60 stays when clipped, as its top is inside, but
      // goes in the other modes, as its bottom is not.
      auto hidden = std::find_if(p.lines.begin(), p.lines.end(),
                                 [&](const TextLine& l) { return (clipped ? l.top : l.bottom) > s.maxHeight; });
      const bool cutHere = hidden != p.lines.end();
      p.lines.erase(hidden, p.lines.end());
      // Stops moving at the first cut, so the ellipsis lands on the line just before it, even if
      // that line belongs to an earlier paragraph.
      if (!cut && !p.lines.empty()) last = &p.lines.back();
      cut = cut || cutHere;
    }
    // A line wider than the box gets an ellipsis as well, whether or not lines were cut below it.
    if (s.overflow == TextOverflow::ellipsis)
      for (LaidOutParagraph& p : m_paragraphs)
        for (TextLine& l : p.lines)
          if ((&l == last && cut) || l.width > s.maxWidth)
            applyEllipsis(l, s.maxWidth, options.align, s.maxWidth, m_ellipsis);
  }
  // Puts the first line's baseline at y = 0: baselines at 16 and 36 move to 0 and 20.
  if (s.origin == TextOrigin::baseline) {
    const TextLine* first = nullptr;
    for (const LaidOutParagraph& p : m_paragraphs)
      if (!first && !p.lines.empty()) first = &p.lines.front();
    const float shift = first ? first->baseline : 0.0f;
    for (LaidOutParagraph& p : m_paragraphs)
      for (TextLine& l : p.lines) {
        l.top -= shift;
        l.baseline -= shift;
        l.bottom -= shift;
      }
  }
  // Collected last, because erasing lines earlier would have left pointers to removed ones.
  for (const LaidOutParagraph& p : m_paragraphs)
    for (const TextLine& l : p.lines) m_lines.push_back(&l);
  return m_paragraphs;
}

AABB ScriptText::bounds() {
  const std::vector<const TextLine*>& all = lines();
  // Without lines the box is empty, even for a fixed size.
  if (all.empty()) return AABB(0, 0, 0, 0);
  const Settings& s = m_settings;
  // The lines are stacked from y = 0 before the origin moves them.
  const float minY = s.origin == TextOrigin::baseline ? all.front()->top : 0.0f;
  if (s.sizing == TextSizing::fixed) return AABB(0, minY, s.maxWidth, minY + s.maxHeight);
  // Automatic height reports the full width it was given, not that of the widest line.
  const float maxX = s.sizing == TextSizing::autoHeight ? s.maxWidth : widestLine(m_paragraphs);
  return AABB(0, minY, maxX, std::max(all.back()->bottom, minY));
}

// Compares addresses, not contents. Ellipsis glyphs stand for no character of the text, so caret,
// hitTest and selectionRects skip them.
bool ScriptText::isEllipsis(const GlyphRun* run) const {
  for (const GlyphRun& e : m_ellipsis)
    if (&e == run) return true;
  return false;
}

// Follows the run's font rather than the line's height: size 20, ascent 0.8, descent 0.2 and
// baseline 100 give 84 to 104. Without a font both ends fall on the baseline.
void ScriptText::verticalExtent(const GlyphRun& run, float baseline, float& top, float& bottom) {
  top = baseline - run.size * (run.font ? run.font->ascent() : 0.0f);
  bottom = baseline + run.size * (run.font ? run.font->descent() : 0.0f);
}

void ScriptText::draw(Factory& factory, Renderer& renderer, RenderPaint* paint) {
  // One path per style, or a single path when the caller's paint replaces them all.
  std::vector<RawPath> paths(paint ? 1 : m_styles.size());
  struct Colored {
    const GlyphRun* run;
    uint32_t glyph;
    Mat2D at;
    ColorInt color;
  };
  // Colour glyphs wait here and are drawn after all outlines, so they lie on top where the two
  // overlap.
  std::vector<Colored> colored;
  rcp<RenderPath> clip;
  if (m_settings.sizing == TextSizing::fixed && m_settings.overflow == TextOverflow::clipped && !lines().empty()) {
    const AABB box = bounds();
    RawPath rect;
    rect.addRect(box);
    clip = factory.makeRenderPath(rect, FillRule::nonZero);
  }
  if (clip) {
    renderer.save();
    renderer.clipPath(clip.get());
  }
  for (const LaidOutParagraph& p : paragraphs())
    for (const TextLine& l : p.lines)
      for (const LineGlyph& g : l.glyphs) {
        const GlyphRun& run = *g.run;
        const uint32_t style = run.styleIndex < m_runs.size() ? m_runs[run.styleIndex].style : 0;
        const uint32_t glyph = run.glyphs[g.index];
        // Scales the outline from ems to the run's size and moves it to the glyph's place. Its y
        // already points down, so nothing is flipped here.
        const Mat2D at(run.size, 0, 0, run.size, l.x + g.x + run.offsetsX[g.index], l.baseline + run.offsetsY[g.index]);
        if (run.font->hasColorLayers(glyph))
          colored.push_back({&run, glyph, at, style < m_styles.size() ? m_styles[style].key : 0xFF000000});
        else
          paths[paint ? 0 : style].addPath(run.font->glyphPath(glyph), &at);
      }
  for (size_t i = 0; i < paths.size(); ++i) {
    RenderPaint* with = paint ? paint : m_styles[i].paint.get();
    if (!with || paths[i].empty()) continue;
    if (rcp<RenderPath> path = factory.makeRenderPath(paths[i], FillRule::nonZero)) renderer.drawPath(path.get(), with);
  }
  // The style's key serves as the foreground colour for layers that take the text's own. The
  // caller's paint does not reach these glyphs.
  for (const Colored& c : colored)
    m_colorPainter.draw(factory, renderer, ref_rcp(c.run->font), c.glyph, c.at, c.color, BlendMode::srcOver, 1.0f);
  if (clip) renderer.restore();
}

namespace {

// The text index of a glyph's caret edge: where its character starts.
float caretX(const TextLine& l, const LineGlyph& g) {
  // A right-to-left character starts at its right edge: a glyph at 30 with an advance of 10 has
  // its caret at 40.
  const bool rtl = g.run->level & 1;
  return l.x + g.x + (rtl ? g.run->advances[g.index] : 0.0f);
}

// The text index after a glyph's cluster: the next cluster of its run.
uint32_t clusterEnd(const GlyphRun& run, uint32_t cluster) {
  // Looks at all clusters because they descend in right-to-left runs. With clusters 0, 0, 3 and a
  // run end of 5, the end after 0 is 3 and after 3 is 5.
  uint32_t end = run.end;
  for (uint32_t c : run.clusters)
    if (c > cluster && c < end) end = c;
  return end;
}

}  // namespace

size_t ScriptText::hitTest(Vec2D point) {
  const TextLine* nearest = nullptr;
  float distance = INFINITY;
  for (const LaidOutParagraph& p : paragraphs())
    for (const TextLine& l : p.lines) {
      // Zero inside a line, otherwise the gap to its nearer edge. On a tie the earlier line stays,
      // since only a smaller distance replaces it.
      const float d = point.y < l.top ? l.top - point.y : point.y > l.bottom ? point.y - l.bottom : 0.0f;
      if (d < distance) distance = d, nearest = &l;
    }
  if (!nearest) return 0;
  const size_t end = std::min<size_t>(nearest->end, length());
  size_t best = end;
  // The line's end edge is after its last glyph in reading order.
  const bool rtlLine = !nearest->glyphs.empty() && (nearest->glyphs.front().run->level & 1);
  float bestDistance = std::fabs((rtlLine ? nearest->x : nearest->x + nearest->width) - point.x);
  for (const LineGlyph& g : nearest->glyphs) {
    if (isEllipsis(g.run)) continue;
    const float d = std::fabs(caretX(*nearest, g) - point.x);
    if (d < bestDistance) bestDistance = d, best = g.run->clusters[g.index];
  }
  return std::min(best, length());
}

// Fills out with x, top and bottom, and leaves it untouched when it returns false.
bool ScriptText::caret(size_t index, float out[3]) {
  // Kept only as a fallback while the search goes on: if a wrapped line ends at 5 and the next
  // begins there, the caret goes to the start of the next line.
  const TextLine* endLine = nullptr;
  const LineGlyph* endGlyph = nullptr;
  for (const LaidOutParagraph& p : paragraphs())
    for (const TextLine& l : p.lines)
      for (const LineGlyph& g : l.glyphs) {
        if (isEllipsis(g.run)) continue;
        const uint32_t cluster = g.run->clusters[g.index];
        if (cluster == index) {
          out[0] = caretX(l, g);
          verticalExtent(*g.run, l.baseline, out[1], out[2]);
          return true;
        }
        // The position after a line's last character: the far edge of the
        // glyph that ends there.
        if (index == l.end && clusterEnd(*g.run, cluster) == index) endLine = &l, endGlyph = &g;
      }
  if (!endGlyph) return false;
  const bool rtl = endGlyph->run->level & 1;
  // The far edge is the left one in right-to-left text, so no advance is added there.
  out[0] = endLine->x + endGlyph->x + (rtl ? 0.0f : endGlyph->run->advances[endGlyph->index]);
  verticalExtent(*endGlyph->run, endLine->baseline, out[1], out[2]);
  return true;
}

std::vector<float> ScriptText::selectionRects(size_t start, size_t end) {
  if (start > end) std::swap(start, end);
  std::vector<float> rects;
  for (const LaidOutParagraph& p : paragraphs())
    for (const TextLine& l : p.lines)
      for (const LineGlyph& g : l.glyphs) {
        const GlyphRun& run = *g.run;
        if (isEllipsis(&run)) continue;
        const uint32_t from = run.clusters[g.index], to = clusterEnd(run, from);
        // The part of the cluster inside the selection; a >= b means that they do not meet.
        const size_t a = std::max<size_t>(from, start), b = std::min<size_t>(to, end);
        if (a >= b || to <= from) continue;
        // Only the covered share of a cluster of several characters.
        const float advance = run.advances[g.index], left = l.x + g.x;
        // For a cluster from 4 to 7 with an advance of 30, selecting 5 to 7 gives 1/3 to 1, so 10
        // to 30 from the left. In right-to-left text this mirrors to 0 to 20.
        float t0 = float(a - from) / float(to - from), t1 = float(b - from) / float(to - from);
        if (run.level & 1) {  // right to left: the cluster starts at the right edge
          const float s0 = 1 - t1, s1 = 1 - t0;
          t0 = s0, t1 = s1;
        }
        float top, bottom;
        verticalExtent(run, l.baseline, top, bottom);
        // Four floats per glyph: left, top, right, bottom. Neighbouring boxes are not joined.
        rects.insert(rects.end(), {left + advance * t0, top, left + advance * t1, bottom});
      }
  return rects;
}

const std::vector<const TextLine*>& ScriptText::lines() {
  // Called for its effect: it rebuilds m_lines if the text or settings have changed.
  paragraphs();
  return m_lines;
}

// Finds the paragraph by the line's start, with its end included so that an empty last line still
// matches. The line must come from the current layout, since the call below may replace all lines.
bool ScriptText::isRightToLeft(const TextLine& l) {
  paragraphs();
  return std::any_of(m_shaped.paragraphs.begin(), m_shaped.paragraphs.end(), [&](const Paragraph& para) {
    return l.start >= para.start && l.start <= para.end && (para.baseLevel & 1);
  });
}

// Gives the same places that draw uses, but does no layout itself, so the line must be current.
std::vector<ScriptText::PlacedGlyph> ScriptText::lineGlyphs(const TextLine& l) const {
  std::vector<PlacedGlyph> placed;
  placed.reserve(l.glyphs.size());
  for (const LineGlyph& g : l.glyphs)
    placed.push_back({g.run, g.index, l.x + g.x + g.run->offsetsX[g.index], l.baseline + g.run->offsetsY[g.index]});
  return placed;
}

// An ellipsis glyph has no character of its own and reports the line's end instead.
uint32_t ScriptText::textIndex(const TextLine& l, const GlyphRun& run, uint32_t index) const {
  return isEllipsis(&run) ? l.end : run.clusters[index];
}

float ScriptText::letterSpacingOf(const GlyphRun& run) const {
  return run.styleIndex < m_runs.size() ? m_runs[run.styleIndex].letterSpacing : 0.0f;
}

void ScriptText::appendLineGlyphs(size_t line, GlyphSink& sink) {
  const std::vector<const TextLine*>& all = lines();
  if (line >= all.size()) return;
  const TextLine& l = *all[line];
  // Stores a float's bits unchanged in the integer array; the reader has to turn them back.
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  for (const PlacedGlyph& g : lineGlyphs(l)) {
    const GlyphRun& run = *g.run;
    // The size is read before the push, so a new run gets the index it is about to occupy. A run
    // seen before, even on an earlier line, keeps its index.
    auto [found, added] = sink.runIndex.emplace(&run, uint32_t(sink.runs.size()));
    if (added) sink.runs.push_back(&run);
    const uint32_t glyph = run.glyphs[g.index];
    // Bit 1 marks right-to-left and bit 2 a colour glyph, so a glyph that is both has 3.
    const uint32_t flags = uint32_t(run.level & 1) | (run.font->hasColorLayers(glyph) ? 2u : 0u);
    // Each glyph takes seven words in this order, and readers of the sink rely on that stride.
    sink.glyphs.insert(sink.glyphs.end(), {glyph, textIndex(l, run, g.index), found->second, flags, bits(g.x),
                                           bits(g.y), bits(run.advances[g.index])});
    ++sink.glyphCount;
  }
}

}  // namespace rive
