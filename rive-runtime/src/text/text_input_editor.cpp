// The text field's editing model.
#include "rive/text/text_input_editor.hpp"
#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// The last code point of m_text is kTerminator: the constructor puts it there and replace() adds
// it again after an edit. Code that rebuilds the text therefore copies up to m_text.end() - 1, and
// a copy that kept the terminator would end up with two.
constexpr uint32_t kTerminator = 0x200B, kBullet = 0x2022;

// Character classes of word moves: 1 lower case, digits and non-ASCII, 2
// capitals, 4 punctuation and symbols, 8 underscore, 16 whitespace.
int charClass(uint32_t c) {
  // U+200B falls inside the last range, so the terminator itself counts as whitespace. U+00A0 and
  // U+2007 are not listed; they reach the c > 127 test below and join words instead of parting
  // them.
  if (c <= 0x20 || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200B) ||
      c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000)
    return 16;
  if (c == '_') return 8;
  if (c >= 'A' && c <= 'Z') return 2;
  // The c > 127 test has to follow the whitespace test, or the non-ASCII spaces would be classed
  // as letters.
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c > 127) return 1;
  return 4;
}
}  // namespace

// The history starts with an entry for the empty text, so m_current = 0 is a valid index and
// stands for "nothing to undo".
TextInputEditor::TextInputEditor() : m_text{kTerminator} { m_history.push_back({{}, {}, ""}); }

void TextInputEditor::font(rcp<Font> font, float size) {
  // A size that is NaN, infinite, zero or negative becomes 16, and the comparison below uses this
  // corrected size.
  const float fontSize = std::isfinite(size) && size > 0 ? size : 16.0f;
  // The field hands its style's font over at every update and measure: the
  // same font at the same size keeps the layout and the measures.
  if (font.get() == m_font.get() && fontSize == m_fontSize) return;
  m_font = std::move(font);
  m_fontSize = fontSize;
  touch();
}

std::string TextInputEditor::text() const { return encodeUtf8(m_text, 0, length()); }
// An obscured field hands out an empty string here, while text() still returns the real
// characters.
std::string TextInputEditor::selectedText() const {
  return m_obscured ? std::string() : encodeUtf8(m_text, m_selection.start(), m_selection.end());
}

// Both ends are clamped to the text but not sorted: the anchor may lie after the focus, which
// keeps the direction of the selection for later extending moves.
void TextInputEditor::select(size_t anchor, size_t focus) {
  m_selection = {std::min(anchor, length()), std::min(focus, length())};
}

// Each run of CR and LF turns into one space, so "a\r\n\r\nb" becomes "a b". Working on bytes is
// sound for UTF-8, because the bytes of a multi-byte character are all 0x80 or above and cannot
// match a line break.
std::string TextInputEditor::singleLine(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); i++) {
    if (utf8[i] == '\r' || utf8[i] == '\n') {
      while (i + 1 < utf8.size() && (utf8[i + 1] == '\r' || utf8[i + 1] == '\n')) i++;
      out += ' ';
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// Expects text without the terminator. The selection is left as it was and may now point past the
// end, so callers set or clamp it afterwards.
void TextInputEditor::replace(std::vector<uint32_t> text) {
  text.push_back(kTerminator);
  m_text = std::move(text);
  touch();
}

// Starts afresh: the caret returns to 0 and the history shrinks to this one text, so undo cannot
// reach what was there before. The entry stores text(), which already has line breaks folded for a
// single-line field.
void TextInputEditor::setText(std::string_view utf8) {
  std::vector<uint32_t> cps;
  appendUtf8(m_multiline ? std::string(utf8) : singleLine(utf8), cps, SIZE_MAX);
  replace(std::move(cps));
  m_selection = {};
  m_history.assign(1, {{}, {}, text()});
  m_current = 0;
}

// Unlike setText, this keeps the earlier history and adds a step to it. The selection survives,
// clamped to the new length. The text is not cut to m_maxLength or m_maxLines as in insert.
void TextInputEditor::setTextUndoable(std::string_view utf8) {
  const Selection before = m_selection;
  std::vector<uint32_t> cps;
  appendUtf8(m_multiline ? std::string(utf8) : singleLine(utf8), cps, SIZE_MAX);
  replace(std::move(cps));
  select(m_selection.anchor, m_selection.focus);
  push(before);
}

// Entry i holds the text after step i, with the selection before and after that step. The text and
// m_selection must already be the new ones when this is called.
void TextInputEditor::push(const Selection& before) {
  // Drops the steps that could still be redone. With 5 entries and m_current = 2, entries 3 and 4
  // go, and the new step becomes entry 3.
  m_history.resize(m_current + 1);
  m_history.push_back({before, m_selection, text()});
  m_current++;
  // A negative m_preferredX means no column is remembered, so the next vertical move takes it from
  // the caret.
  m_preferredX = -1;
}

// The code points as drawn (bullets when obscured, a terminator kept) shaped
// as one run.
ShapedText TextInputEditor::shapeShown(const std::vector<uint32_t>& text) const {
  // One bullet stands for one code point, so glyph clusters index the shown text and m_text alike,
  // and caret and selection code needs no mapping.
  std::vector<uint32_t> shown(text.size(), kBullet);
  if (!m_obscured) shown = text;
  if (!text.empty() && text.back() == kTerminator) shown.back() = kTerminator;
  TextRun run;
  run.font = m_font;
  run.size = m_fontSize;
  run.length = static_cast<uint32_t>(shown.size());
  return shapeText(std::move(shown), {run});
}

// Lays out a candidate text without touching m_lines. With no font the count is 0, so nothing can
// be measured against the line limit.
size_t TextInputEditor::countLines(const std::vector<uint32_t>& text) {
  if (m_font == nullptr) return 0;
  LayoutOptions options;
  options.width = m_multiline ? m_wrapWidth : -1.0f;
  // Written as a negated test so that NaN also ends up as -1, the same width a single-line field
  // uses.
  if (!(options.width > 0)) options.width = -1;
  size_t count = 0;
  for (const LaidOutParagraph& p : layoutText(shapeShown(text), options)) count += p.lines.size();
  return count;
}

bool TextInputEditor::insert(std::string_view utf8) {
  std::vector<uint32_t> cps;
  appendUtf8(m_multiline ? std::string(utf8) : singleLine(utf8), cps, SIZE_MAX);
  size_t allowed = cps.size();
  const size_t selected = m_selection.end() - m_selection.start();
  if (m_maxLength > 0) {
    // Signed arithmetic is needed because the text may already exceed the limit, for instance
    // after setText. With a limit of 10, a length of 8 and 3 selected, the room is 10 - 5 = 5, as
    // the selected text is about to go.
    const long room = long(m_maxLength) - long(length() - selected);
    allowed = std::min<size_t>(allowed, room > 0 ? size_t(room) : 0);
  }
  // Builds the text as it would be with the first count new code points in place of the selection.
  // It leaves the terminator out, since replace() adds it.
  auto with = [&](size_t count) {
    std::vector<uint32_t> t(m_text.begin(), m_text.begin() + m_selection.start());
    t.insert(t.end(), cps.begin(), cps.begin() + count);
    t.insert(t.end(), m_text.begin() + m_selection.end(), m_text.end() - 1);
    return t;
  };
  if (m_maxLines > 0 && m_font != nullptr && allowed > 0 && countLines(with(allowed)) > m_maxLines) {
    // If the text is over the limit even with nothing inserted, no prefix can help and the
    // insertion is refused.
    if (countLines(with(0)) > m_maxLines) {
      allowed = 0;
    } else {
      // Searches for the longest prefix that fits, taking it that more text does not need fewer
      // lines. Zero code points are known to fit and allowed is known not to, hence high = allowed
      // - 1.
      size_t low = 0, high = allowed - 1;
      while (low < high) {
        // Rounding up keeps the loop moving: with low = 3 and high = 4, mid is 4, whereas rounding
        // down would give 3 and low = mid would change nothing.
        const size_t mid = (low + high + 1) / 2;
        if (countLines(with(mid)) <= m_maxLines)
          low = mid;
        else
          high = mid - 1;
      }
      allowed = low;
    }
  }
  // A refused insertion leaves text, selection and history alone. Inserting an empty string is not
  // refused: it deletes the selection and records a step.
  if (allowed == 0 && !cps.empty()) return false;
  const Selection before = m_selection;
  const size_t at = m_selection.start() + allowed;
  replace(with(allowed));
  m_selection = {at, at};
  push(before);
  return true;
}

bool TextInputEditor::erase(bool forward) {
  const Selection before = m_selection;
  size_t from = m_selection.start(), to = m_selection.end();
  if (m_selection.isCaret()) {
    // The grapheme search gets the text without its terminator, so a cluster cannot extend into
    // it.
    std::vector<uint32_t> body(m_text.begin(), m_text.end() - 1);
    if (forward) {
      // At the end of the text going forward, or at 0 going back, nothing is removed and no
      // history step is made.
      if (from >= length()) return false;
      to = nextGrapheme(body, from);
    } else {
      if (from == 0) return false;
      from = previousGrapheme(body, from);
    }
  }
  std::vector<uint32_t> t(m_text.begin(), m_text.begin() + from);
  t.insert(t.end(), m_text.begin() + to, m_text.end() - 1);
  replace(std::move(t));
  m_selection = {from, from};
  push(before);
  return true;
}

// The selection comes from the step being undone, the text from the entry before it. After typing
// "a" into an empty field, undo takes the before selection of entry 1 and the empty text of entry
// 0.
bool TextInputEditor::undo() {
  if (m_current == 0) return false;
  const Selection restore = m_history[m_current].before;
  m_current--;
  std::vector<uint32_t> cps;
  appendUtf8(m_history[m_current].text, cps, SIZE_MAX);
  replace(std::move(cps));
  // select() clamps to the current length, so it must come after replace(); otherwise positions
  // would be cut to the old text.
  select(restore.anchor, restore.focus);
  return true;
}

// The mirror of undo: it moves forward first, then takes both the text and the after selection
// from the same entry.
bool TextInputEditor::redo() {
  if (m_current + 1 >= m_history.size()) return false;
  m_current++;
  std::vector<uint32_t> cps;
  appendUtf8(m_history[m_current].text, cps, SIZE_MAX);
  replace(std::move(cps));
  select(m_history[m_current].after.anchor, m_history[m_current].after.focus);
  return true;
}

// Brings the layout up to date on demand. Code that reads m_lines calls this first, directly or
// through lines(), and it costs nothing while m_dirty is false.
void TextInputEditor::relayout() {
  if (!m_dirty) return;
  m_dirty = false;
  m_lines.clear();
  if (m_font == nullptr) return;
  // Glyphs refer to their run by pointer, and m_shaped keeps the shaped text alive beside m_lines.
  m_shaped = shapeShown(m_text);
  LayoutOptions options;
  options.width = m_multiline && m_wrapWidth > 0 ? m_wrapWidth : -1.0f;
  m_lines = layoutText(m_shaped, options);
  m_pathsDirty = true;
  const float widest = widestLine(m_lines);
  // Taking the larger of the two widths keeps line.x from going negative when a line is wider than
  // the field. In a width of 200, a line of 50 starts at 150 for alignment 1 and at 75 for
  // alignment 2.
  const float width = std::max(widest, m_editWidth);
  for (LaidOutParagraph& p : m_lines)
    for (TextLine& line : p.lines)
      line.x = m_align == 1 ? width - line.width : m_align == 2 ? (width - line.width) / 2 : 0.0f;
  const float height = contentHeight(m_lines, 0);
  const float room = m_editHeight - height;
  // Text moves down only when there is room to spare: 40 units of room give an offset of 40 for
  // alignment 1 and 20 for alignment 2. Text taller than the field starts at 0.
  m_offsetY = room > 0 && m_verticalAlign == 1 ? room : room > 0 && m_verticalAlign == 2 ? room / 2 : 0.0f;
  m_bounds = m_lines.empty() ? AABB(0, 0, 0, 0) : AABB(0, m_offsetY, width, m_offsetY + height);
}

void TextInputEditor::editingSize(float width, float height) {
  // Zero stands for "no size". Lines are then aligned within the widest line, and there is no
  // vertical room to share out.
  change(m_editWidth, std::isfinite(width) && width > 0 ? width : 0.0f);
  change(m_editHeight, std::isfinite(height) && height > 0 ? height : 0.0f);
}

AABB TextInputEditor::bounds() {
  relayout();
  return m_bounds;
}

Vec2D TextInputEditor::measure(float width, float height) {
  if (m_font == nullptr) return {0, 0};
  // NaN compares unequal to itself, so it is kept as "not given".
  if (!std::isfinite(width)) width = INFINITY;
  if (!std::isfinite(height)) height = INFINITY;
  // The last answer is reused while the version and both limits match.
  if (m_measure.version == m_version && m_measure.width == width && m_measure.height == height) return m_measure.size;
  LayoutOptions options;
  // This layout uses the caller's width and stays local, so m_lines keeps the wrapping of the
  // field itself. The height is part of the cache key but does not limit the result.
  options.width = m_multiline && width > 0 && std::isfinite(width) ? width : -1.0f;
  const std::vector<LaidOutParagraph> lines = layoutText(shapeShown(m_text), options);
  m_measure = {m_version, width, height, {widestLine(lines), contentHeight(lines, 0)}};
  return m_measure.size;
}

AABB TextInputEditor::caretRect() {
  const RawPath& caret = paths().caret;
  return caret.empty() ? AABB(0, 0, 0, 0) : caret.bounds();
}

namespace {
// The radius is cut to half the shorter side, so opposite corners cannot overlap: a radius of 8 on
// a 10 by 20 box becomes 5. A radius of zero or less gives a plain rectangle.
void addRoundedRect(RawPath& path, const AABB& r, float radius) {
  const float k = std::max(0.0f, std::min({radius, r.width() / 2, r.height() / 2}));
  if (!(k > 0)) {
    path.addRect(r);
    return;
  }
  constexpr float c = 0.5522847f;  // a quarter circle's control distance
  // Distance of a control point from the box corner; for k = 10 it is about 4.48.
  const float d = k * (1 - c);
  path.moveTo(r.minX + k, r.minY);
  path.lineTo(r.maxX - k, r.minY);
  path.cubicTo(r.maxX - d, r.minY, r.maxX, r.minY + d, r.maxX, r.minY + k);
  path.lineTo(r.maxX, r.maxY - k);
  path.cubicTo(r.maxX, r.maxY - d, r.maxX - d, r.maxY, r.maxX - k, r.maxY);
  path.lineTo(r.minX + k, r.maxY);
  path.cubicTo(r.minX + d, r.maxY, r.minX, r.maxY - d, r.minX, r.maxY - k);
  path.lineTo(r.minX, r.minY + k);
  path.cubicTo(r.minX, r.minY + d, r.minX + d, r.minY, r.minX + k, r.minY);
  path.close();
}
}  // namespace

// Rebuilds the drawn paths when the layout or the selection has changed, and raises version each
// time so that holders can tell. The returned object is reused by the next rebuild.
const TextInputEditor::Paths& TextInputEditor::paths() {
  relayout();
  if (!m_pathsDirty && m_pathsSelection == m_selection) return m_paths;
  m_pathsDirty = false;
  m_pathsSelection = m_selection;
  m_paths.text.rewind();
  m_paths.selectedText.rewind();
  m_paths.caret.rewind();
  m_paths.selection.rewind();
  m_paths.version++;
  const size_t start = m_selection.start(), end = m_selection.end(), caret = m_selection.focus;
  for (const LaidOutParagraph& p : m_lines)
    for (const TextLine& line : p.lines) {
      const float top = m_offsetY + line.top, bottom = m_offsetY + line.bottom;
      // The starting values mean "nothing found": without a selected glyph selMax stays below
      // selMin, and NaN marks a caret that is not on this line.
      float selMin = INFINITY, selMax = -INFINITY, caretX = NAN;
      for (const LineGlyph& g : line.glyphs) {
        const GlyphRun& run = *g.run;
        const uint32_t cluster = run.clusters[g.index];
        const float x = line.x + g.x;
        if (cluster == caret) caretX = x;
        const bool selected = cluster >= start && cluster < end;
        if (selected) selMin = std::min(selMin, x), selMax = std::max(selMax, x + run.advances[g.index]);
        const RawPath& outline = run.font->glyphPath(run.glyphs[g.index]);
        // Glyphs without an outline, such as spaces, are skipped only here, after they have
        // widened the selection and had their chance to place the caret.
        if (outline.empty()) continue;
        // Outlines are scaled by the run's font size, then moved to the glyph's place on the
        // baseline.
        const Mat2D at(run.size, 0, 0, run.size, x + run.offsetsX[g.index],
                       m_offsetY + line.baseline + run.offsetsY[g.index]);
        (m_splitSelected && selected ? m_paths.selectedText : m_paths.text).addPath(outline, &at);
      }
      // A caret at a soft break's end stands at the end of its line.
      if (std::isnan(caretX) && caret == line.end && caret > line.start) caretX = line.x + line.width;
      // The first line that claims the caret keeps it, so a position shared by two lines draws one
      // caret.
      if (!std::isnan(caretX) && m_paths.caret.empty()) m_paths.caret.addRect(AABB(caretX, top, caretX + 1, bottom));
      if (selMax > selMin) addRoundedRect(m_paths.selection, AABB(selMin, top, selMax, bottom), m_selectionRadius);
    }
  // A path with an infinite or NaN coordinate is emptied as a whole and not passed on for drawing.
  for (RawPath* path : {&m_paths.text, &m_paths.selectedText, &m_paths.caret, &m_paths.selection})
    if (!path->isFinite()) path->rewind();
  return m_paths;
}

size_t TextInputEditor::positionAt(Vec2D point) {
  relayout();
  const TextLine* nearest = nullptr;
  float distance = INFINITY;
  for (const LaidOutParagraph& p : m_lines)
    for (const TextLine& line : p.lines) {
      const float top = m_offsetY + line.top, bottom = m_offsetY + line.bottom;
      // The distance is 0 inside a line and grows above or below it, so a point outside the text
      // still picks the closest line. On a tie the earlier line wins.
      const float d = point.y < top ? top - point.y : point.y > bottom ? point.y - bottom : 0.0f;
      if (d < distance) distance = d, nearest = &line;
    }
  if (nearest == nullptr) return 0;
  // The search starts from the line's end and then tries each glyph's left edge. With edges at 0,
  // 10 and 20 and a width of 30, x = 14 is 16 from the end but 4 from the second glyph, so that
  // glyph's position wins.
  size_t best = std::min<size_t>(nearest->end, length());
  float bestDistance = std::fabs(nearest->x + nearest->width - point.x);
  for (const LineGlyph& g : nearest->glyphs) {
    const float d = std::fabs(nearest->x + g.x - point.x);
    if (d < bestDistance) bestDistance = d, best = g.run->clusters[g.index];
  }
  return std::min(best, length());
}

void TextInputEditor::selectWord() {
  const size_t n = length();
  auto isWord = [&](size_t i) {
    // The bullet is above 127, so an obscured text counts as one single word and gives away no
    // word boundaries.
    const uint32_t c = m_obscured ? kBullet : m_text[i];
    return c == '_' || c > 127 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  size_t at = std::min(m_selection.focus, n);
  // A caret just behind a word belongs to that word: in "foo bar" position 3 is the space, so the
  // search starts from 2 and selects "foo".
  if ((at == n || !isWord(at)) && at > 0 && isWord(at - 1)) at--;
  if (at >= n) return;
  // Anything that is not part of a word is selected as one code point.
  size_t from = at, to = at + 1;
  if (isWord(at)) {
    while (from > 0 && isWord(from - 1)) from--;
    while (to < n && isWord(to)) to++;
  }
  m_selection = {from, to};
}

void TextInputEditor::selectLine() {
  size_t from = 0, to = 0;
  // Both edges are looked up from the old focus before the selection is replaced.
  lineEdge(m_selection.focus, false, from);
  lineEdge(m_selection.focus, true, to);
  m_selection = {from, to};
}

const std::vector<LaidOutParagraph>& TextInputEditor::lines() {
  relayout();
  return m_lines;
}

size_t TextInputEditor::lineCount() {
  size_t count = 0;
  for (const LaidOutParagraph& p : lines()) count += p.lines.size();
  return count;
}

// Skips one run of whitespace or underscores, then one run of word characters or of punctuation.
// In "foo  bar_1", going forward from 3 passes the two spaces to 5 and then "bar_1" to 10. From 0
// it stops at 3, before the spaces.
size_t TextInputEditor::wordMove(size_t from, bool forward) const {
  const size_t n = length();
  auto classAt = [&](size_t i) { return m_obscured ? 1 : charClass(m_text[i]); };
  size_t i = from;
  // The class of the code point about to be passed, on the right or left of i by direction. It is
  // 0 at either end of the text, which ends every loop below.
  auto crossing = [&]() -> int {
    if (forward) return i < n ? classAt(i) : 0;
    return i > 0 ? classAt(i - 1) : 0;
  };
  auto step = [&]() { forward ? i++ : i--; };
  int c = crossing();
  if (c == 8 || c == 16)
    while (crossing() == c) step();
  c = crossing();
  if (c == 1 || c == 2 || c == 8) {
    while (crossing() == 1 || crossing() == 2 || crossing() == 8) step();
  } else if (c == 4) {
    while (crossing() == 4) step();
  }
  return i;
}

void TextInputEditor::lineEdge(size_t from, bool end, size_t& out) {
  out = end ? length() : 0;
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& line : p.lines)
      if (from >= line.start && (from < line.end || (from == line.end && &line == &p.lines.back()))) {
        out = end ? std::min<size_t>(line.end, length()) : line.start;
        return;
      }
}

float TextInputEditor::xOf(size_t position) {
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& line : p.lines)
      for (const LineGlyph& g : line.glyphs)
        if (g.run->clusters[g.index] == position) return line.x + g.x;
  return 0;
}

size_t TextInputEditor::lineMove(size_t from, bool down) {
  std::vector<const TextLine*> all;
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& line : p.lines) all.push_back(&line);
  size_t current = 0;
  // Neighbouring lines can share a position. The loop goes on when from equals a line's end, so a
  // following line that starts there takes over.
  for (size_t i = 0; i < all.size(); i++)
    if (from >= all[i]->start && from <= all[i]->end) {
      current = i;
      if (from < all[i]->end) break;
    }
  // The column is remembered over successive vertical moves, so passing through a short line does
  // not lose it. Sideways moves and edits reset it.
  if (m_preferredX < 0) m_preferredX = xOf(from);
  // Down from the last line goes to the end of the text and up from the first goes to 0. This also
  // covers an empty layout, so the indexing below stays in range.
  if (down && current + 1 >= all.size()) return length();
  if (!down && current == 0) return 0;
  const TextLine& target = *all[down ? current + 1 : current - 1];
  size_t best = target.start;
  float bestDistance = INFINITY;
  for (const LineGlyph& g : target.glyphs) {
    const float d = std::fabs(target.x + g.x - m_preferredX);
    if (d < bestDistance) bestDistance = d, best = g.run->clusters[g.index];
  }
  return std::min(best, length());
}

void TextInputEditor::moveTo(size_t position, bool extend) {
  m_selection.focus = std::min(position, length());
  if (!extend) m_selection.anchor = m_selection.focus;
}

// The result tells whether the key was taken, not whether anything changed: Backspace at the start
// of the text still returns true.
bool TextInputEditor::keyInput(int key, int modifiers) {
  const bool shift = modifiers & kShift, super = modifiers & kSuper, alt = modifiers & kAlt;
  const std::vector<uint32_t> body(m_text.begin(), m_text.end() - 1);
  switch (key) {
    case kA:
      if (!super) return false;
      m_selection = {0, length()};
      return true;
    case kZ:
      if (!super) return false;
      shift ? redo() : undo();
      return true;
    case kEnter:
      // A single-line field leaves Enter to the caller.
      if (!m_multiline) return false;
      insert("\n");
      return true;
    case kBackspace:
      erase(false);
      return true;
    case kDelete:
      erase(true);
      return true;
    case kLeft:
    case kRight: {
      const bool right = key == kRight;
      size_t from = m_selection.focus;
      if (!right && !shift && !m_selection.isCaret()) from = m_selection.start();
      size_t to;
      if (super)
        lineEdge(from, right, to);
      else if (alt)
        to = wordMove(from, right);
      else
        to = right ? nextGrapheme(body, from) : previousGrapheme(body, from);
      m_preferredX = -1;
      moveTo(to, shift);
      return true;
    }
    case kDown:
    case kUp:
      // Unlike the sideways keys, this leaves m_preferredX in place for the next vertical move.
      moveTo(lineMove(m_selection.focus, key == kDown), shift);
      return true;
    case kHome:
    case kEnd: {
      size_t to;
      lineEdge(m_selection.focus, key == kEnd, to);
      m_preferredX = -1;
      moveTo(to, shift);
      return true;
    }
  }
  return false;
}
}  // namespace rive
