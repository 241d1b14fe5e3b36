// Text of scene files through the Cairo reference: glyphs land where Cairo's
// own text drawing (FreeType outlines, unhinted advances) puts them, and
// colour glyphs show their colours.
#include "cairo_renderer/cairo_renderer.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/text/text.hpp"
#include "rivwriter/riv_writer.hpp"
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {
// Both fonts are read from where the system installs them. The reference drawing opens kDejaVu by
// path while the scene file embeds bytes read from the same path, so both sides draw the same
// outlines.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
// The size of the artboard and of both surfaces: one artboard unit is one pixel, so the two
// pictures compare without scaling.
constexpr int kWidth = 480, kHeight = 80;
constexpr float kX = 12, kY = 10, kSize = 36;

std::vector<uint8_t> readFile(const char* path) {
  // A file that cannot be opened gives an empty vector, which the tests assert against before they
  // use the font.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A text at (kX, kY) in one black style over `font`; kerning off when asked.
std::vector<uint8_t> textFile(const std::vector<uint8_t>& font, const std::string& text, bool kerning) {
  rivwriter::Writer w;
  w.object(23).end().object(141).stringProp(4, "font").end();
  w.object(106).bytesProp(212, font).end();
  w.object(1).stringProp(4, "artboard").doubleProp(7, kWidth).doubleProp(8, kHeight).end();
  w.object(134).uintProp(5, 0).doubleProp(13, kX).doubleProp(14, kY).end();
  w.object(137).uintProp(5, 1).doubleProp(274, kSize).uintProp(279, 0).end();
  w.object(20).uintProp(5, 2).end();
  w.object(18).uintProp(5, 3).colorProp(37, 0xFF000000).end();
  w.object(135).uintProp(5, 1).uintProp(272, 2).stringProp(268, text).end();
  // Appended last, so the objects before it are the same with kerning on or off.
  if (!kerning) w.object(164).uintProp(5, 2).uintProp(356, 0x6B65726E).uintProp(357, 0).end();
  return w.bytes();
}

// Members are destroyed in reverse order, so the artboard instance goes before the file it came
// from. Empty pixels mean that the import failed.
struct Drawn {
  rive::rcp<rive::File> file;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::vector<uint8_t> pixels;
  float baseline = 0;
};

Drawn drawThroughTheRuntime(const std::vector<uint8_t>& bytes, rivecairo::CairoFactory& factory) {
  Drawn d;
  d.file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory);
  if (!d.file) return d;
  d.artboard = d.file->artboardDefault();
  // A step of zero seconds brings the artboard up to date, text layout included, without moving
  // time; the drawing and the line lookup below come after it.
  d.artboard->advance(0);
  rivecairo::CairoRenderer renderer(kWidth, kHeight);
  d.artboard->draw(&renderer);
  d.pixels = renderer.pixels();
  // A line's baseline counts from the top of the text, so kY makes it a surface position: 34 in
  // the text is 44 on the surface. The lookup takes the first line of the first paragraph, so the
  // text must not be empty.
  for (rive::Core* object : d.artboard->objects())
    if (object != nullptr && object->is<rive::Text>())
      d.baseline = kY + static_cast<rive::Text*>(object)->lines()[0].lines[0].baseline;
  return d;
}

// Cairo's own text: its layout of the string with FreeType's unhinted
// outlines and advances.
std::vector<uint8_t> drawThroughCairo(const std::string& text, float baseline) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return {};
  if (FT_New_Face(library, kDejaVu, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return {};
  }
  // A new image surface starts as transparent black, the same background as the renderer's.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_set_font_face(cr, fontFace);
  cairo_set_font_size(cr, kSize);
  cairo_font_options_t* options = cairo_font_options_create();
  // With hinting left on, outlines and advances could snap to whole pixels, and the rounding would
  // add up along the string.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  // The outlines filled at their exact positions: shown glyphs would be
  // FreeType bitmaps placed on whole pixels.
  cairo_move_to(cr, kX, baseline);
  cairo_text_path(cr, text.c_str());
  cairo_fill(cr);
  // Cairo must finish pending drawing before the surface's memory is read directly.
  cairo_surface_flush(surface);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // Cairo's stride may be longer than a row's 480 * 4 = 1920 bytes, so rows are copied one by one
  // into the packed layout that the comparison takes.
  for (int y = 0; y < kHeight; y++) std::copy_n(data + y * stride, kWidth * 4, pixels.data() + size_t(y) * kWidth * 4);
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(fontFace);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return pixels;
}

TEST(CairoText, GlyphsLandWhereCairosOwnTextPutsThem) {
  const std::vector<uint8_t> font = readFile(kDejaVu);
  ASSERT_FALSE(font.empty());
  rivecairo::CairoFactory factory;
  // The second string has pairs such as AV and WA, which kerning would pull together; the third
  // has accented letters.
  for (const std::string text :
       {"Ulvo minimum, 0123456789", "Typography AVAWAY.", "\u00c5ngstr\u00f6m \u00e9t\u00e9"}) {
    // Cairo's toy text does not kern, so the runtime's kerning is off.
    const Drawn drawn = drawThroughTheRuntime(textFile(font, text, false), factory);
    ASSERT_FALSE(drawn.pixels.empty()) << text;
    // The baseline comes from the runtime's own layout, so this checks glyph shapes, spacing and
    // that the text is drawn on the baseline it reports, not that baseline's value.
    const std::vector<uint8_t> reference = drawThroughCairo(text, drawn.baseline);
    ASSERT_EQ(reference.size(), drawn.pixels.size());
    const auto diff = ulvotest::comparePixels(ulvotest::PixelView::packed(drawn.pixels.data(), kWidth, kHeight),
                                              ulvotest::PixelView::packed(reference.data(), kWidth, kHeight));
    EXPECT_TRUE(diff.withinTolerance()) << text << ": " << diff.report();
    // A text moved by two pixels is far outside that tolerance.
    const std::vector<uint8_t> moved = drawThroughCairo(text, drawn.baseline + 2);
    // This also catches blank pictures: two empty images would pass the check above, but they
    // would match here too and fail.
    EXPECT_FALSE(ulvotest::comparePixels(ulvotest::PixelView::packed(drawn.pixels.data(), kWidth, kHeight),
                                         ulvotest::PixelView::packed(moved.data(), kWidth, kHeight))
                     .withinTolerance())
        << text;
  }
}

TEST(CairoText, BitmapEmojiShowTheirColours) {
  const std::vector<uint8_t> font = readFile(kEmoji);
  ASSERT_FALSE(font.empty());
  rivecairo::CairoFactory factory;
  // A grinning face: most of its disc is yellow.
  const Drawn drawn = drawThroughTheRuntime(textFile(font, "\U0001F600", true), factory);
  ASSERT_FALSE(drawn.pixels.empty());
  int yellow = 0, black = 0, covered = 0;
  for (size_t i = 0; i + 3 < drawn.pixels.size(); i += 4) {
    const int b = drawn.pixels[i], g = drawn.pixels[i + 1], r = drawn.pixels[i + 2], a = drawn.pixels[i + 3];
    // Colours are premultiplied, so edge pixels are darker than the glyph's real colour. From
    // alpha 250 up the loss is at most 2%, and the thresholds below can read the bytes directly.
    if (a < 250) continue;
    covered++;
    yellow += r > 200 && g > 150 && b < 120;
    // Black is the text's own style colour, so a glyph filled with the style instead of its own
    // colours would count here.
    black += r < 40 && g < 40 && b < 40;
  }
  // About 1.2 em square at 36 units: over 1,000 opaque pixels.
  EXPECT_GT(covered, 1000);
  // With 1,400 opaque pixels, more than 700 must be yellow and fewer than 350 near black, which
  // leaves room for dark features in the face.
  EXPECT_GT(yellow, covered / 2);
  EXPECT_LT(black, covered / 4);
}
}  // namespace
