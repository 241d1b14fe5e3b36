// Fonts as styles shape with them: variation axes (Inter's weight axis),
// OpenType features, and colour glyphs, bitmaps (Noto Color Emoji) and COLR
// layers (DejaVu given a small COLR and CPAL table here).
#include "text_support.hpp"
#include "rive/text/text_style.hpp"
#include "rive/text/text_value_run.hpp"
#include <cmath>
#include <cstring>
#include <hb.h>

namespace {
using namespace rivetest;

constexpr uint32_t kWght = HB_TAG('w', 'g', 'h', 't');
constexpr uint32_t kKern = HB_TAG('k', 'e', 'r', 'n');
const char* kInter = "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
const char* kEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

float firstLineWidth(const TextFixture& fixture) {
  auto drawn = importAndDraw(fixture.writer());
  if (!drawn->artboard) return -1;
  rive::Text* text = firstText(drawn->artboard.get());
  if (text == nullptr || text->lines().empty() || text->lines()[0].lines.empty()) return -1;
  return text->lines()[0].lines[0].width;
}

TEST(TextFonts, AWiderWeightOfAVariableFontGivesWiderAdvances) {
  TextFixture fixture;
  fixture.font = readFile(kInter);
  ASSERT_FALSE(fixture.font.empty());
  fixture.runs = {"Hamburgefonstiv"};
  fixture.axes = {{kWght, 100}};
  const float thin = firstLineWidth(fixture);
  fixture.axes = {{kWght, 900}};
  const float black = firstLineWidth(fixture);
  fixture.axes = {};
  const float regular = firstLineWidth(fixture);
  ASSERT_GT(thin, 0);
  EXPECT_GT(black, thin * 1.1f);
  EXPECT_GT(regular, thin);
  EXPECT_LT(regular, black);

  // An axis changed at run time shapes the text again at the new weight.
  fixture.axes = {{kWght, 100}};
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard);
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  rive::TextStyleAxis* axis = nullptr;
  for (rive::Core* object : drawn->artboard->objects())
    if (object != nullptr && object->is<rive::TextStyleAxis>()) axis = static_cast<rive::TextStyleAxis*>(object);
  ASSERT_NE(axis, nullptr);
  const uint64_t shapes = text->shapeCount();
  axis->axisValue(900);
  drawn->artboard->advance(0);
  EXPECT_EQ(text->shapeCount(), shapes + 1);
  EXPECT_FLOAT_EQ(text->lines()[0].lines[0].width, black);
}

TEST(TextFonts, FeaturesChangeTheShaping) {
  TextFixture fixture;
  fixture.runs = {"AVAVAVAV"};
  const float kerned = firstLineWidth(fixture);
  fixture.features = {{kKern, 0}};
  const float plain = firstLineWidth(fixture);
  fixture.features = {{kKern, 1}};
  const float kernedAgain = firstLineWidth(fixture);
  ASSERT_GT(kerned, 0);
  EXPECT_GT(plain, kerned + 1);
  EXPECT_FLOAT_EQ(kernedAgain, kerned);
}

TEST(TextFonts, BitmapGlyphsDrawAsImagesOverTheirBox) {
  TextFixture fixture;
  fixture.font = readFile(kEmoji);
  ASSERT_FALSE(fixture.font.empty());
  fixture.fontSize = 40;
  fixture.runs = {"\U0001F600\U0001F680"};
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->colorGlyphs().size(), 2u);
  std::vector<const DrawCommand*> images;
  for (const DrawCommand& c : drawn->renderer.commands)
    if (c.kind == DrawCommand::Kind::image) images.push_back(&c);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(drawn->renderer.paths().empty());
  const rive::TextLine& line = text->lines()[0].lines[0];
  float previousRight = -1;
  for (const DrawCommand* image : images) {
    // The recording factory's images are 16 x 16: map their corners.
    const rive::Vec2D topLeft = image->transform * rive::Vec2D(0, 0);
    const rive::Vec2D bottomRight = image->transform * rive::Vec2D(16, 16);
    const float width = bottomRight.x - topLeft.x, height = bottomRight.y - topLeft.y;
    // Noto's emoji are about 1.2 em square, standing on the baseline with
    // a little below it; the text sits at (10, 20).
    EXPECT_NEAR(width, 1.2f * 40, 6) << width;
    EXPECT_NEAR(height, 1.2f * 40, 6) << height;
    const float baseline = 20 + line.baseline;
    EXPECT_LT(topLeft.y, baseline - 30);
    EXPECT_GT(bottomRight.y, baseline);
    EXPECT_LT(bottomRight.y, baseline + 15);
    EXPECT_GT(topLeft.x, previousRight - 1);
    previousRight = bottomRight.x;
  }
  // Each glyph is decoded once: drawing again decodes nothing new.
  rivetest::RecordingRenderer again;
  drawn->artboard->draw(&again);
  size_t imagesAgain = 0;
  for (const DrawCommand& c : again.commands) imagesAgain += c.kind == DrawCommand::Kind::image;
  EXPECT_EQ(imagesAgain, 2u);
}

// DejaVu with a COLR (version 0) and CPAL table added: the glyph of 'A' is
// drawn as the outline of 'O' in palette red, then of 'A' in the text's own
// colour (index 0xFFFF), then of 'V' at an index past the palette.
std::vector<uint8_t> dejaVuWithColorLayers(uint16_t& glyphA, uint16_t& glyphO, uint16_t& glyphV) {
  std::vector<uint8_t> font = dejaVu();
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hbFont = hb_font_create(face);
  hb_codepoint_t a = 0, o = 0, v = 0;
  hb_font_get_nominal_glyph(hbFont, 'A', &a);
  hb_font_get_nominal_glyph(hbFont, 'O', &o);
  hb_font_get_nominal_glyph(hbFont, 'V', &v);
  hb_font_destroy(hbFont);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  glyphA = static_cast<uint16_t>(a), glyphO = static_cast<uint16_t>(o), glyphV = static_cast<uint16_t>(v);

  auto u16 = [](std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
  };
  auto u32 = [&](std::vector<uint8_t>& out, uint32_t value) {
    u16(out, value >> 16);
    u16(out, value & 0xFFFF);
  };
  std::vector<uint8_t> colr;
  u16(colr, 0), u16(colr, 1), u32(colr, 14), u32(colr, 20), u16(colr, 3);
  u16(colr, glyphA), u16(colr, 0), u16(colr, 3);
  u16(colr, glyphO), u16(colr, 0), u16(colr, glyphA), u16(colr, 0xFFFF), u16(colr, glyphV), u16(colr, 7);
  std::vector<uint8_t> cpal;
  u16(cpal, 0), u16(cpal, 1), u16(cpal, 1), u16(cpal, 1), u32(cpal, 14), u16(cpal, 0);
  cpal.insert(cpal.end(), {0x00, 0x00, 0xFF, 0xFF});  // blue, green, red, alpha

  // A new table directory: the old tables and the two new ones, sorted.
  auto read16 = [&](size_t at) { return uint32_t(font[at]) << 8 | font[at + 1]; };
  auto read32 = [&](size_t at) { return read16(at) << 16 | read16(at + 2); };
  struct Table {
    uint32_t tag;
    std::vector<uint8_t> bytes;
  };
  std::vector<Table> tables;
  const uint32_t count = read16(4);
  for (uint32_t i = 0; i < count; i++) {
    const size_t record = 12 + 16 * i;
    const uint32_t offset = read32(record + 8), length = read32(record + 12);
    tables.push_back({read32(record), std::vector<uint8_t>(font.begin() + offset, font.begin() + offset + length)});
  }
  tables.push_back({HB_TAG('C', 'O', 'L', 'R'), colr});
  tables.push_back({HB_TAG('C', 'P', 'A', 'L'), cpal});
  std::sort(tables.begin(), tables.end(), [](const Table& x, const Table& y) { return x.tag < y.tag; });
  std::vector<uint8_t> out;
  u32(out, read32(0)), u16(out, static_cast<uint32_t>(tables.size())), u16(out, 0), u16(out, 0), u16(out, 0);
  uint32_t offset = static_cast<uint32_t>(12 + 16 * tables.size());
  for (const Table& t : tables) {
    u32(out, t.tag), u32(out, 0), u32(out, offset), u32(out, static_cast<uint32_t>(t.bytes.size()));
    offset += (static_cast<uint32_t>(t.bytes.size()) + 3) & ~3u;
  }
  for (const Table& t : tables) {
    out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    out.resize((out.size() + 3) & ~size_t(3), 0);
  }
  return out;
}

TEST(TextFonts, ColrLayersDrawInOrderInTheirPaletteColours) {
  uint16_t glyphA = 0, glyphO = 0, glyphV = 0;
  TextFixture fixture;
  fixture.font = dejaVuWithColorLayers(glyphA, glyphO, glyphV);
  fixture.color = 0xFF00AA00;
  fixture.runs = {"AB"};
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->colorGlyphs().size(), 1u);
  rive::rcp<rive::Font> font = text->colorGlyphs()[0].font;
  const auto paths = drawn->renderer.paths();
  // 'B' through the style's fill, then the three layers of 'A'.
  ASSERT_EQ(paths.size(), 4u);
  struct Expected {
    uint16_t glyph;
    uint32_t color;
  } layers[] = {{glyphO, 0xFFFF0000}, {glyphA, 0xFF00AA00}, {glyphV, 0xFF00AA00}};
  const rive::Mat2D& at = text->colorGlyphs()[0].transform;
  for (size_t i = 0; i < 3; i++) {
    const DrawCommand& c = *paths[1 + i];
    EXPECT_EQ(c.paint.color, layers[i].color) << i;
    rive::RawPath expected;
    expected.addPath(font->glyphPath(layers[i].glyph), &at);
    rive::RawPath drawnPath;
    const rive::Mat2D toLocal = rive::Mat2D(1, 0, 0, 1, -10, -20) * c.transform;
    drawnPath.addPath(c.path, &toLocal);
    const rive::AABB e = expected.bounds(), d = drawnPath.bounds();
    EXPECT_NEAR(d.minX, e.minX, 1e-3f) << i;
    EXPECT_NEAR(d.maxY, e.maxY, 1e-3f) << i;
    EXPECT_NEAR(d.width(), e.width(), 1e-3f) << i;
  }
  // 'A' draws nothing through the style: its outline is not in the path.
  ASSERT_EQ(text->stylePaths().size(), 1u);
  const rive::AABB b = text->stylePaths()[0].path.bounds();
  EXPECT_GT(b.minX, at.tx() + 0.5f * 20);
}
}  // namespace
