// Text outlines: the string shaped as one run and each glyph's outline laid
// along a single baseline.
#include "text_outlines.h"

#include "rive/text/text_engine.hpp"

namespace ulvo {

// Decodes without rejecting: a sequence cut short yields the bits read so far, and a stray
// continuation byte yields its own value. E2 82 AC gives 0x20AC, while E2 82 followed by "A" gives
// 0x82 and then "A". Input beyond the code point limit is left unread.
std::vector<uint32_t> decodeLenientUtf8(std::string_view bytes) {
  std::vector<uint32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size() && out.size() < rive::kMaxTextCodePoints) {
    const unsigned char b = s[i++];
    uint32_t value = b;
    int more = 0;
    if (b >= 0xF0)
      value = b & 0x07, more = 3;
    else if (b >= 0xE0)
      value = b & 0x0F, more = 2;
    else if (b >= 0xC0)
      value = b & 0x1F, more = 1;
    while (more > 0 && i < bytes.size() && (s[i] & 0xC0) == 0x80) {
      value = (value << 6) | (s[i++] & 0x3F);
      more--;
    }
    // Four-byte forms can exceed Unicode's range: F4 90 80 80 gives 0x110000 and is replaced by
    // U+FFFD.
    out.push_back(value > 0x10FFFF ? 0xFFFD : value);
  }
  return out;
}

// Returns a flat list of seven-float records whose first value is the kind: 9 opens a glyph with
// its number, advance and x, and path verbs follow until the next 9. Unused places are 0. No font
// or no text gives an empty list.
std::vector<float> textOutlines(rive::Font* font, std::string_view utf8, float size) {
  std::vector<float> out;
  if (font == nullptr) return out;
  std::vector<uint32_t> codePoints = decodeLenientUtf8(utf8);
  if (codePoints.empty()) return out;
  rive::TextRun run;
  run.font = rive::ref_rcp(font);
  run.size = size;
  run.length = static_cast<uint32_t>(codePoints.size());
  const rive::ShapedText shaped = rive::shapeText(std::move(codePoints), {run});
  auto record = [&](float a, float b, float c, float d, float e, float f, float g) {
    out.insert(out.end(), {a, b, c, d, e, f, g});
  };
  // Carried across runs and paragraphs alike, which puts everything on one baseline.
  float offset = 0;
  uint32_t number = 0;
  for (const rive::Paragraph& paragraph : shaped.paragraphs) {
    for (const rive::GlyphRun& glyphs : paragraph.runs) {
      const float scale = glyphs.size > 0 ? glyphs.size : size;
      const size_t count = glyphs.glyphs.size();
      float total = 0;
      for (float advance : glyphs.advances) total += advance;
      // Glyphs are kept in visual order; records go in the run's logical
      // order, so a right-to-left run starts with its rightmost glyph.
      const bool rtl = glyphs.level & 1;
      std::vector<float> visualX(count, 0);
      // Advances of 10, 20 and 30 give positions 0, 10 and 30; a right-to-left run then records
      // the glyph at 30 first.
      for (size_t g = 1; g < count; g++) visualX[g] = visualX[g - 1] + glyphs.advances[g - 1];
      for (size_t k = 0; k < count; k++) {
        const size_t g = rtl ? count - 1 - k : k;
        const float advance = glyphs.advances[g];
        const float x = visualX[g] + offset + glyphs.offsetsX[g];
        const float y = glyphs.offsetsY[g];
        record(9, static_cast<float>(number++), advance, x, 0, 0, 0);
        // A glyph id only has meaning in the font that shaped it, so the run's font goes before
        // the requested one.
        const rive::RawPath& path = (glyphs.font != nullptr ? glyphs.font : font)->glyphPath(glyphs.glyphs[g]);
        const rive::Vec2D* p = path.points().data();
        // Captures p by reference: each verb reads from the current point, then moves p past the
        // points it used.
        auto at = [&](int i) { return rive::Vec2D{scale * p[i].x + x, scale * p[i].y + y}; };
        for (rive::PathVerb verb : path.verbs()) {
          switch (verb) {
            case rive::PathVerb::move:
            case rive::PathVerb::line: {
              const rive::Vec2D a = at(0);
              record(static_cast<float>(verb), a.x, a.y, 0, 0, 0, 0);
              p += 1;
              break;
            }
            case rive::PathVerb::quad: {
              const rive::Vec2D c = at(0), a = at(1);
              record(2, c.x, c.y, a.x, a.y, 0, 0);
              p += 2;
              break;
            }
            case rive::PathVerb::cubic: {
              const rive::Vec2D c1 = at(0), c2 = at(1), a = at(2);
              record(4, c1.x, c1.y, c2.x, c2.y, a.x, a.y);
              p += 3;
              break;
            }
            case rive::PathVerb::close:
              record(5, 0, 0, 0, 0, 0, 0);
              break;
          }
        }
      }
      offset += total;
    }
  }
  return out;
}

}  // namespace ulvo
