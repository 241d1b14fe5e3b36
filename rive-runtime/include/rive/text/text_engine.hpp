// The text engine: UTF-8 decoding, bidirectional shaping of styled runs into
// paragraphs, line breaking, alignment and ellipsis, and the grapheme and
// word boundaries that text editing moves by.
#pragma once
#include "rive/text/font.hpp"
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rive {
enum class TextAlign : uint8_t { left = 0, right = 1, center = 2 };
enum class TextWrap : uint8_t { wrap = 0, noWrap = 1 };
// 0 breaks a word that is wider than the line between its graphemes; 1
// keeps every word whole and lets it overflow.
enum class TextWordBreak : uint8_t { breakLongWords = 0, keepWords = 1 };

// The most code points one text shapes; the rest is dropped.
constexpr size_t kMaxTextCodePoints = 1u << 17;

// Lenient UTF-8: every malformed sequence, surrogate or value past U+10FFFF
// becomes U+FFFD; decoding stops at a NUL or after `limit` code points.
void appendUtf8(std::string_view utf8, std::vector<uint32_t>& out, size_t limit = kMaxTextCodePoints);
std::string encodeUtf8(const std::vector<uint32_t>& codePoints, size_t start = 0, size_t end = SIZE_MAX);

struct TextRun {
  rcp<Font> font;
  float size = 0;
  float lineHeight = -1;  // negative: the font's own
  float letterSpacing = 0;
  uint32_t length = 0;  // code points
  uint16_t styleIndex = 0;
};

struct GlyphRun {
  Font* font = nullptr;
  float size = 0;
  float lineHeight = -1;
  uint16_t styleIndex = 0;
  uint8_t level = 0;            // odd: right to left
  uint32_t start = 0, end = 0;  // code points of the text
  // In visual order within the run; clusters are code point indexes.
  std::vector<uint32_t> glyphs, clusters;
  std::vector<float> advances, offsetsX, offsetsY;
};

struct Paragraph {
  uint32_t start = 0, end = 0;  // code points, the hard break excluded
  uint8_t baseLevel = 0;
  std::vector<GlyphRun> runs;  // logical order
};

struct ShapedText {
  std::vector<uint32_t> codePoints;
  std::vector<Paragraph> paragraphs;
  // Per code point: a line may start before it (1), must (2); 0 neither.
  std::vector<uint8_t> lineBreaks;
  // Per code point: 1 when a grapheme starts there.
  std::vector<uint8_t> graphemeStarts;
  uint64_t shapeCount = 0;
};

// The base direction of every paragraph: found from its first strong
// character (left to right when it has none), or given.
enum class TextBaseDirection : uint8_t { automatic = 0, ltr = 1, rtl = 2 };

// Shapes `codePoints` styled by `runs` (their lengths cover the code points).
ShapedText shapeText(std::vector<uint32_t> codePoints, const std::vector<TextRun>& runs,
                     TextBaseDirection base = TextBaseDirection::automatic);

struct LineGlyph {
  const GlyphRun* run;
  uint32_t index;  // in run->glyphs
  float x;         // pen position of the glyph on the line
};

struct TextLine {
  uint32_t start = 0, end = 0;  // code points
  float top = 0, baseline = 0, bottom = 0;
  float width = 0;  // of the glyphs, without trailing spaces
  float x = 0;      // where the line starts after alignment
  bool ellipsis = false;
  std::vector<LineGlyph> glyphs;  // visual order, x relative to the line start
};

struct LaidOutParagraph {
  std::vector<TextLine> lines;
};

struct LayoutOptions {
  float width = -1;  // negative or NaN: no limit
  TextAlign align = TextAlign::left;
  TextWrap wrap = TextWrap::wrap;
  TextWordBreak wordBreak = TextWordBreak::breakLongWords;
  float paragraphSpacing = 0;
};

// Lines of every paragraph, stacked from y = 0 with paragraph spacing after
// each paragraph, each line placed by the alignment within `width` (or the
// widest line when unlimited).
std::vector<LaidOutParagraph> layoutText(const ShapedText& shaped, const LayoutOptions& options);
float widestLine(const std::vector<LaidOutParagraph>& paragraphs);
float contentHeight(const std::vector<LaidOutParagraph>& paragraphs, float paragraphSpacing);
// Cuts `line` until it and an ellipsis fit within `width`, then appends the
// ellipsis glyph of the line's last run (shaped into `storage`).
void applyEllipsis(TextLine& line, float width, TextAlign align, float boxWidth, std::deque<GlyphRun>& storage);

// Boundaries for editing, as code point indexes in 0..size.
size_t nextGrapheme(const std::vector<uint32_t>& text, size_t at);
size_t previousGrapheme(const std::vector<uint32_t>& text, size_t at);
size_t nextWord(const std::vector<uint32_t>& text, size_t at);
size_t previousWord(const std::vector<uint32_t>& text, size_t at);
}  // namespace rive
