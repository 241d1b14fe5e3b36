// The text engine: FriBidi levels per paragraph, HarfBuzz shaping of runs of
// one style, level and script, ICU boundaries for lines, graphemes and words.
#include "rive/text/text_engine.hpp"
#include "utf8.h"
#include <algorithm>
#include <cmath>
#include <fribidi.h>
#include <hb.h>
#include <unicode/ubrk.h>

namespace rive {
namespace {
bool isParagraphBreak(uint32_t c) { return c == '\n' || c == '\r' || c == 0x2029 || c == 0x2028 || c == 0x0B; }
bool isSpace(uint32_t c) { return c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0 || (c >= 0x2000 && c <= 0x200B); }

// UTF-16 of a code point sequence with the index maps both ways.
struct Utf16 {
  std::vector<UChar> units;
  // One entry per unit plus one for the end, so a boundary ICU reports at units.size() maps to the
  // code point count. For A, U+1F600, B it holds 0, 1, 1, 2, 3: both surrogates name the same code
  // point.
  std::vector<uint32_t> toCodePoint;  // units.size() + 1
  explicit Utf16(const std::vector<uint32_t>& cps) {
    units.reserve(cps.size());
    for (uint32_t i = 0; i < cps.size(); i++) {
      const uint32_t c = cps[i];
      if (c >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: its top bits 0x3D give 0xD83D, its low ten bits 0x200
        // give 0xDE00.
        units.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        toCodePoint.push_back(i);
      } else {
        units.push_back(static_cast<UChar>(c));
      }
      toCodePoint.push_back(i);
    }
    toCodePoint.push_back(static_cast<uint32_t>(cps.size()));
  }
  int32_t unitOf(const std::vector<uint32_t>& cps, size_t at) const {
    // Code points before `at` that need two units.
    int32_t unit = 0;
    for (size_t i = 0; i < at && i < cps.size(); i++) unit += cps[i] >= 0x10000 ? 2 : 1;
    return unit;
  }
};

// Owns one ICU iterator for the length of a scope. ICU reads the units in place, so the Utf16 must
// outlive this object unchanged. After a failed open `it` is null: shapeText then leaves its flags
// at 0, and moveBy steps by single code points.
struct BreakIterator {
  UBreakIterator* it = nullptr;
  BreakIterator(UBreakIteratorType type, const Utf16& text) {
    UErrorCode status = U_ZERO_ERROR;
    it = ubrk_open(type, "", text.units.data(), static_cast<int32_t>(text.units.size()), &status);
    if (U_FAILURE(status)) it = nullptr;
  }
  ~BreakIterator() {
    if (it != nullptr) ubrk_close(it);
  }
};

hb_script_t scriptOf(uint32_t c) { return hb_unicode_script(hb_unicode_funcs_get_default(), c); }

// Fills out's glyph arrays for [out.start, out.end). The caller sets start, end and level first,
// and style.font must not be null. HarfBuzz returns glyphs in visual order, so in a right-to-left
// run the clusters fall from left to right; buildLine relies on this.
void shapeRun(GlyphRun& out, const std::vector<uint32_t>& cps, const TextRun& style, hb_script_t script) {
  hb_buffer_t* buffer = hb_buffer_create();
  // The whole text goes in with an offset and a length, so HarfBuzz sees the characters around the
  // run, which matters for joining scripts split by a style change. It also makes the clusters
  // indexes into cps, not into the run.
  hb_buffer_add_codepoints(buffer, cps.data(), static_cast<int>(cps.size()), out.start,
                           static_cast<int>(out.end - out.start));
  hb_buffer_set_direction(buffer, (out.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, script);
  hb_buffer_set_language(buffer, hb_language_get_default());
  const std::vector<hb_feature_t>& features = style.font->hbFeatures();
  hb_shape(style.font->hbFont(), buffer, features.data(), static_cast<unsigned>(features.size()));
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  // Font units to text size: with 2048 units per em and size 16, an advance of 1024 becomes 8.
  // letterSpacing is added after scaling, so it is in the units of the size.
  const float scale = style.size / static_cast<float>(style.font->unitsPerEm());
  out.glyphs.resize(count);
  out.clusters.resize(count);
  out.advances.resize(count);
  out.offsetsX.resize(count);
  out.offsetsY.resize(count);
  for (unsigned i = 0; i < count; i++) {
    out.glyphs[i] = info[i].codepoint;
    out.clusters[i] = info[i].cluster;
    out.advances[i] = static_cast<float>(pos[i].x_advance) * scale + style.letterSpacing;
    out.offsetsX[i] = static_cast<float>(pos[i].x_offset) * scale;
    // HarfBuzz offsets grow upwards while y grows downwards here, hence the sign.
    out.offsetsY[i] = -static_cast<float>(pos[i].y_offset) * scale;
  }
  hb_buffer_destroy(buffer);
}

// Rejects a missing font and sizes that are NaN, infinite, zero, negative or a million and more.
// Such a run still covers its characters, but is given no font and no glyphs.
bool usable(const TextRun& run) {
  return run.font != nullptr && std::isfinite(run.size) && run.size > 0 && run.size < 1e6f;
}
}  // namespace

void appendUtf8(std::string_view utf8, std::vector<uint32_t>& out, size_t limit) {
  size_t i = 0, added = 0;
  while (i < utf8.size() && added < limit && utf8[i] != '\0') {
    // One U+FFFD for an ill-formed sequence, whatever its length.
    const ulvo::text::Utf8Sequence s = ulvo::text::readUtf8(utf8, i);
    out.push_back(s.c);
    added++;
    i += s.length;
  }
}

std::string encodeUtf8(const std::vector<uint32_t>& cps, size_t start, size_t end) {
  std::string out;
  end = std::min(end, cps.size());
  for (size_t i = start; i < end; i++) ulvo::text::appendUtf8(out, cps[i]);
  return out;
}

// Does the work that does not depend on a width, so layoutText can break the result again without
// reshaping. Empty text returns early with no paragraphs.
ShapedText shapeText(std::vector<uint32_t> codePoints, const std::vector<TextRun>& runs, TextBaseDirection base) {
  ShapedText shaped;
  if (codePoints.size() > kMaxTextCodePoints) codePoints.resize(kMaxTextCodePoints);
  shaped.codePoints = std::move(codePoints);
  const std::vector<uint32_t>& cps = shaped.codePoints;
  const uint32_t n = static_cast<uint32_t>(cps.size());
  shaped.lineBreaks.assign(n + 1, 0);
  shaped.graphemeStarts.assign(n + 1, 0);
  if (n == 0) return shaped;
  shaped.shapeCount = 1;

  const Utf16 utf16(cps);
  {
    // lineBreaks becomes 1 where a line may break and 2 where ICU demands one; layoutText tests
    // for non-zero alone.
    BreakIterator lines(UBRK_LINE, utf16);
    if (lines.it != nullptr)
      for (int32_t b = ubrk_first(lines.it); b != UBRK_DONE; b = ubrk_next(lines.it))
        shaped.lineBreaks[utf16.toCodePoint[b]] = ubrk_getRuleStatus(lines.it) >= UBRK_LINE_HARD ? 2 : 1;
    BreakIterator graphemes(UBRK_CHARACTER, utf16);
    if (graphemes.it != nullptr)
      for (int32_t b = ubrk_first(graphemes.it); b != UBRK_DONE; b = ubrk_next(graphemes.it))
        shaped.graphemeStarts[utf16.toCodePoint[b]] = 1;
  }

  // Style run of each code point (the runs' lengths are trusted only as far
  // as the text goes).
  std::vector<uint16_t> styleOf(n, 0xFFFF);
  {
    // Runs lie end to end: lengths 3 and 4 over a text of 5 give styles 0, 0, 0, 1, 1. Code points
    // past the last run keep 0xFFFF, which means no style.
    uint32_t at = 0;
    for (size_t r = 0; r < runs.size() && at < n; r++) {
      // Added in 64 bits, since a huge length would wrap a 32-bit sum and put end before at.
      const uint32_t end = std::min<uint64_t>(uint64_t(at) + runs[r].length, n);
      for (uint32_t i = at; i < end; i++) styleOf[i] = static_cast<uint16_t>(r);
      at = end;
    }
  }

  std::vector<FriBidiCharType> types;
  std::vector<FriBidiBracketType> brackets;
  std::vector<FriBidiLevel> levels;
  uint32_t start = 0;
  // The test is <= so that text ending in a break runs once more with start == n and gets an empty
  // last paragraph: "a\n" gives [0, 1) and [2, 2).
  while (start <= n) {
    uint32_t end = start;
    while (end < n && !isParagraphBreak(cps[end])) end++;
    Paragraph paragraph;
    paragraph.start = start;
    paragraph.end = end;
    const uint32_t len = end - start;
    levels.assign(len, 0);
    if (len > 0) {
      types.resize(len);
      brackets.resize(len);
      fribidi_get_bidi_types(cps.data() + start, static_cast<FriBidiStrIndex>(len), types.data());
      fribidi_get_bracket_types(cps.data() + start, static_cast<FriBidiStrIndex>(len), types.data(), brackets.data());
      FriBidiParType direction = base == TextBaseDirection::ltr   ? FRIBIDI_PAR_LTR
                                 : base == TextBaseDirection::rtl ? FRIBIDI_PAR_RTL
                                                                  : FRIBIDI_PAR_ON;
      // FriBidi returns 0 on failure, and the characters then get level 0. On success it has
      // replaced direction with the one it resolved, which is how the text itself decides
      // baseLevel when FRIBIDI_PAR_ON was passed.
      if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(len),
                                              &direction, levels.data()) == 0)
        levels.assign(len, 0);
      paragraph.baseLevel = FRIBIDI_IS_RTL(direction) ? 1 : 0;
    } else if (base == TextBaseDirection::rtl) {
      paragraph.baseLevel = 1;
    }
    // Items of one style, one level and one script; common and inherited
    // characters join the script before them.
    uint32_t i = start;
    hb_script_t previous = HB_SCRIPT_INVALID;
    while (i < end) {
      const uint16_t style = styleOf[i];
      const uint8_t level = levels[i - start];
      hb_script_t script = scriptOf(cps[i]);
      uint32_t j = i + 1;
      auto resolved = [&](hb_script_t s) {
        return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN ? HB_SCRIPT_INVALID : s;
      };
      hb_script_t itemScript = resolved(script);
      // Characters without a script of their own are taken in; the first one that has a script
      // sets the item's, and a different one ends it. For an opening bracket, a Greek letter, a
      // space and a Latin a, the first three form a Greek item and the a starts the next.
      while (j < end && styleOf[j] == style && levels[j - start] == level) {
        const hb_script_t s = resolved(scriptOf(cps[j]));
        if (s != HB_SCRIPT_INVALID) {
          if (itemScript == HB_SCRIPT_INVALID)
            itemScript = s;
          else if (s != itemScript)
            break;
        }
        j++;
      }
      // An item of nothing but digits, spaces or punctuation takes the script of the item before
      // it, or Latin at the start of a paragraph.
      if (itemScript == HB_SCRIPT_INVALID) itemScript = previous != HB_SCRIPT_INVALID ? previous : HB_SCRIPT_LATIN;
      previous = itemScript;
      GlyphRun run;
      run.level = level;
      run.start = i;
      run.end = j;
      if (style != 0xFFFF) {
        const TextRun& textRun = runs[style];
        run.styleIndex = textRun.styleIndex;
        run.lineHeight = std::isfinite(textRun.lineHeight) ? textRun.lineHeight : -1.0f;
        if (usable(textRun)) {
          // A plain pointer with no reference taken here: the font must stay alive while the run
          // is in use.
          run.font = textRun.font.get();
          run.size = textRun.size;
          shapeRun(run, cps, textRun, itemScript);
        }
      }
      paragraph.runs.push_back(std::move(run));
      i = j;
    }
    if (paragraph.runs.empty()) {
      // An empty paragraph keeps the metrics of the style at its place.
      GlyphRun run;
      run.start = run.end = start;
      // The break that ends the empty paragraph, or at the end of the text the break just passed:
      // index 1 for "a\n".
      const uint32_t probe = start < n ? start : (start > 0 ? start - 1 : 0);
      const uint16_t style = probe < n ? styleOf[probe] : 0xFFFF;
      if (style != 0xFFFF && usable(runs[style])) {
        run.font = runs[style].font.get();
        run.size = runs[style].size;
        run.lineHeight = std::isfinite(runs[style].lineHeight) ? runs[style].lineHeight : -1.0f;
        run.styleIndex = runs[style].styleIndex;
      }
      paragraph.runs.push_back(std::move(run));
    }
    shaped.paragraphs.push_back(std::move(paragraph));
    if (end >= n) break;
    // \r\n is one break.
    start = end + ((cps[end] == '\r' && end + 1 < n && cps[end + 1] == '\n') ? 2 : 1);
  }
  return shaped;
}

namespace {
struct LineMetrics {
  float ascent = 0, below = 0;
  void add(const GlyphRun& run) {
    if (run.font == nullptr) return;
    const float natural = (run.font->ascent() + run.font->descent()) * run.size;
    const float height = run.lineHeight >= 0 ? run.lineHeight : natural + run.font->lineGap() * run.size;
    // Extra height is split evenly above and below the text. Ascent 0.8, descent 0.2, size 10 and
    // lineHeight 16 give natural 10, a = 8 + 3 = 11, and 5 below the baseline. A lineHeight under
    // natural tightens the line the same way.
    const float a = run.font->ascent() * run.size + (height - natural) / 2;
    ascent = std::max(ascent, a);
    below = std::max(below, height - a);
  }
};

// Glyph runs of the line [a, b) in visual order (rule L2 over the pieces).
void buildLine(const Paragraph& p, uint32_t a, uint32_t b, TextLine& line, const std::vector<uint32_t>& cps) {
  struct Piece {
    const GlyphRun* run;
    uint32_t from, to;
  };
  std::vector<Piece> pieces;
  LineMetrics metrics;
  for (const GlyphRun& run : p.runs) {
    // An empty line, a == b, fails the first test against an empty run; the second lets it find
    // the run at its position and take that run's height.
    const bool touches = (run.start < b && run.end > a) || (a == b && run.start <= a && a <= run.end);
    if (!touches) continue;
    metrics.add(run);
    uint32_t from = UINT32_MAX, to = 0;
    // Tracks the least and greatest matching index, because clusters may rise or fall with g. A
    // ligature goes to the line that holds its cluster's character.
    for (uint32_t g = 0; g < run.glyphs.size(); g++)
      if (run.clusters[g] >= a && run.clusters[g] < b) from = std::min(from, g), to = g + 1;
    if (from != UINT32_MAX) pieces.push_back({&run, from, to});
  }
  uint8_t high = 0, lowOdd = 255;
  for (const Piece& piece : pieces) {
    high = std::max(high, piece.run->level);
    if (piece.run->level & 1) lowOdd = std::min(lowOdd, piece.run->level);
  }
  // From the highest level down to the lowest odd one, stretches at or above the level are
  // reversed. For pieces A B C D at levels 0, 1, 2, 1, level 2 turns C alone and level 1 turns B C
  // D, giving A D C B. Glyphs inside a piece are in visual order already. With no odd level lowOdd
  // stays 255 and nothing turns.
  for (int level = high; level >= lowOdd && level > 0; level--) {
    for (size_t i = 0; i < pieces.size();) {
      if (pieces[i].run->level < level) {
        i++;
        continue;
      }
      size_t j = i;
      while (j < pieces.size() && pieces[j].run->level >= level) j++;
      std::reverse(pieces.begin() + i, pieces.begin() + j);
      i = j;
    }
  }
  // Trailing spaces hang past the line: they are not part of its width.
  uint32_t contentEnd = b;
  while (contentEnd > a && (isSpace(cps[contentEnd - 1]) || isParagraphBreak(cps[contentEnd - 1]))) contentEnd--;
  float x = 0, trailing = 0;
  for (const Piece& piece : pieces) {
    for (uint32_t g = piece.from; g < piece.to; g++) {
      line.glyphs.push_back({piece.run, g, x});
      x += piece.run->advances[g];
      if (piece.run->clusters[g] >= contentEnd) trailing += piece.run->advances[g];
    }
  }
  line.start = a;
  line.end = b;
  line.width = x - trailing;
  // In a right-to-left paragraph the trailing spaces sit at the left.
  if (p.baseLevel & 1)
    for (LineGlyph& g : line.glyphs) g.x -= trailing;
  // Still relative to the line's own top: layoutText reads bottom as a height, then moves both
  // down to their place.
  line.baseline = metrics.ascent;
  line.bottom = metrics.ascent + metrics.below;
}
}  // namespace

// The lines point at the runs inside shaped, so it must outlive them and its runs must not move.
std::vector<LaidOutParagraph> layoutText(const ShapedText& shaped, const LayoutOptions& options) {
  std::vector<LaidOutParagraph> out;
  const bool limited = std::isfinite(options.width) && options.width >= 0 && options.wrap == TextWrap::wrap;
  const float limit = limited ? options.width : 0;
  const std::vector<uint32_t>& cps = shaped.codePoints;
  std::vector<float> prefix;
  for (const Paragraph& p : shaped.paragraphs) {
    LaidOutParagraph laid;
    const uint32_t len = p.end - p.start;
    // prefix[i] is the width of the first i characters, so measuring a range takes one
    // subtraction. Advances are gathered by cluster in text order, whatever the visual order; a
    // ligature's whole width counts at its cluster.
    prefix.assign(len + 1, 0.0f);
    std::vector<float> advance(len, 0.0f);
    for (const GlyphRun& run : p.runs)
      for (size_t g = 0; g < run.glyphs.size(); g++)
        if (run.clusters[g] >= p.start && run.clusters[g] < p.end)
          advance[run.clusters[g] - p.start] += run.advances[g];
    for (uint32_t i = 0; i < len; i++) prefix[i + 1] = prefix[i] + advance[i];
    // Width of [a, b) without its trailing spaces.
    auto visible = [&](uint32_t a, uint32_t b) {
      while (b > a && isSpace(cps[p.start + b - 1])) b--;
      return prefix[b] - prefix[a];
    };
    auto opportunity = [&](uint32_t j) { return j == len || shaped.lineBreaks[p.start + j] != 0; };
    uint32_t a = 0;
    do {
      uint32_t b = len;
      if (limited && len > 0) {
        // Finds the last opportunity that fits, 0 meaning none. With "aa bb", 10 per character and
        // limit 25, position 3 measures 20 without its space and fits, 5 measures 50 and ends the
        // search, so the line is [0, 3).
        uint32_t best = 0;
        for (uint32_t j = a + 1; j <= len; j++) {
          if (!opportunity(j)) continue;
          if (visible(a, j) <= limit)
            best = j;
          else
            break;
        }
        if (best != 0) {
          b = best;
        } else {
          // Not even the first word fits. Unless long words may be broken, it stays whole and runs
          // past the limit.
          uint32_t first = a + 1;
          while (!opportunity(first)) first++;
          b = first;
          if (options.wordBreak == TextWordBreak::breakLongWords) {
            // Keeps the last grapheme boundary that fits: four characters of 10 with limit 25
            // become two lines of two. Taking at least one grapheme keeps b greater than a,
            // without which the outer loop would not end at a tiny width.
            uint32_t g = a + 1;
            while (g < first && !shaped.graphemeStarts[p.start + g]) g++;
            b = g;  // at least one grapheme per line
            for (uint32_t k = g + 1; k <= first; k++)
              if ((k == first || shaped.graphemeStarts[p.start + k]) && visible(a, k) <= limit)
                b = k;
              else if (visible(a, k) > limit)
                break;
          }
        }
      }
      TextLine line;
      buildLine(p, p.start + a, p.start + b, line, cps);
      laid.lines.push_back(std::move(line));
      a = b;
    } while (a < len);
    out.push_back(std::move(laid));
  }
  // Stack and align.
  const float avail = limited ? limit : widestLine(out);
  float y = 0;
  for (LaidOutParagraph& laid : out) {
    for (TextLine& line : laid.lines) {
      const float h = line.bottom;
      line.top = y;
      line.baseline += y;
      line.bottom = y + h;
      y = line.bottom;
      // Negative when a line overflows, so a right-aligned one then starts left of 0.
      const float room = avail - line.width;
      line.x = options.align == TextAlign::right ? room : options.align == TextAlign::center ? room / 2 : 0;
    }
    if (std::isfinite(options.paragraphSpacing)) y += options.paragraphSpacing;
  }
  return out;
}

float widestLine(const std::vector<LaidOutParagraph>& paragraphs) {
  float widest = 0;
  for (const LaidOutParagraph& p : paragraphs)
    for (const TextLine& line : p.lines) widest = std::max(widest, line.width);
  return widest;
}

// Reads the last line's bottom, so the spacing layoutText adds after the final paragraph is not
// counted.
float contentHeight(const std::vector<LaidOutParagraph>& paragraphs, float paragraphSpacing) {
  (void)paragraphSpacing;
  for (auto p = paragraphs.rbegin(); p != paragraphs.rend(); ++p)
    if (!p->lines.empty()) return p->lines.back().bottom;
  return 0;
}

// Ends the line with U+2026 in the font and size of its last glyph. The line keeps pointers to the
// new run, so storage must outlive it; adding to the end of a deque leaves earlier elements where
// they are, so lines cut before stay valid.
void applyEllipsis(TextLine& line, float width, TextAlign align, float boxWidth, std::deque<GlyphRun>& storage) {
  if (line.glyphs.empty()) return;
  const GlyphRun* last = line.glyphs.back().run;
  if (last->font == nullptr) return;
  GlyphRun& ellipsis = storage.emplace_back();
  ellipsis.font = last->font;
  ellipsis.size = last->size;
  ellipsis.styleIndex = last->styleIndex;
  const std::vector<uint32_t> dots{0x2026};
  // These index dots, not the text, so this run's clusters must not be read as text positions.
  ellipsis.start = 0;
  ellipsis.end = 1;
  TextRun style;
  style.size = last->size;
  style.font = ref_rcp(last->font);
  shapeRun(ellipsis, dots, style, HB_SCRIPT_COMMON);
  float dotsWidth = 0;
  for (float a : ellipsis.advances) dotsWidth += a;
  // Drops glyphs until the rest and the dots fit: with glyphs of 10, dots of 12 and width 50,
  // three stay and the dots start at 30. If the dots alone are too wide, they are still placed, at
  // 0.
  while (!line.glyphs.empty() &&
         line.glyphs.back().x + line.glyphs.back().run->advances[line.glyphs.back().index] + dotsWidth > width)
    line.glyphs.pop_back();
  float x = line.glyphs.empty() ? 0 : line.glyphs.back().x + line.glyphs.back().run->advances[line.glyphs.back().index];
  for (uint32_t g = 0; g < ellipsis.glyphs.size(); g++) {
    line.glyphs.push_back({&ellipsis, g, x});
    x += ellipsis.advances[g];
  }
  line.width = x;
  line.ellipsis = true;
  const float room = boxWidth - line.width;
  line.x = align == TextAlign::right ? room : align == TextAlign::center ? room / 2 : 0;
}

namespace {
size_t moveBy(UBreakIteratorType type, const std::vector<uint32_t>& text, size_t at, bool forward, bool words) {
  if (forward && at >= text.size()) return text.size();
  if (!forward && at == 0) return 0;
  const Utf16 utf16(text);
  BreakIterator it(type, utf16);
  if (it.it == nullptr) return forward ? std::min(at + 1, text.size()) : at - 1;
  int32_t unit = utf16.unitOf(text, std::min(at, text.size()));
  for (;;) {
    const int32_t from = unit;
    unit = forward ? ubrk_following(it.it, unit) : ubrk_preceding(it.it, unit);
    if (unit == UBRK_DONE) return forward ? text.size() : 0;
    if (!words) break;
    // A word move passes spaces and punctuation to the edge of a word.
    const int32_t segmentStart = forward ? from : unit;
    // The rule status describes the segment ending at the iterator's position, so the iterator is
    // first put at the end of the segment just crossed. In "ab, cd", going forward from 2 passes
    // the comma and the space and stops at 6; going back from 4 stops at 0.
    ubrk_following(it.it, segmentStart);
    const bool isWord = ubrk_getRuleStatus(it.it) != UBRK_WORD_NONE;
    ubrk_isBoundary(it.it, unit);
    if (isWord) break;
  }
  return utf16.toCodePoint[unit];
}
}  // namespace

size_t nextGrapheme(const std::vector<uint32_t>& t, size_t at) { return moveBy(UBRK_CHARACTER, t, at, true, false); }
size_t previousGrapheme(const std::vector<uint32_t>& t, size_t at) {
  return moveBy(UBRK_CHARACTER, t, at, false, false);
}
size_t nextWord(const std::vector<uint32_t>& t, size_t at) { return moveBy(UBRK_WORD, t, at, true, true); }
size_t previousWord(const std::vector<uint32_t>& t, size_t at) { return moveBy(UBRK_WORD, t, at, false, true); }
}  // namespace rive
