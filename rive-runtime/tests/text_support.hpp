// Text fixtures: the DejaVu font of the system (fonts-dejavu-core) embedded
// in small files, a text with one style (a solid fill) and its runs.
#pragma once
#include "draw_support.hpp"
#include "rive/text/text.hpp"
#include <string>
#include <vector>

namespace rivetest {
// Each key must go through the writer call of its value's type: stringProp for kRunText, bytesProp
// for kAssetBytes, doubleProp for sizes, uintProp for ids and modes.
enum TextKey : uint16_t {
  kRunText = 268,
  kStyleId = 272,
  kFontSize = 274,
  kFontAssetId = 279,
  kAlign = 281,
  kSizing = 284,
  kTextWidth = 285,
  kTextHeight = 286,
  kOverflow = 287,
  kAssetBytes = 212,
  kLineHeight = 370,
  kTextOriginX = 366,
  kTextOriginY = 367,
  kWordBreak = 446,
  kVerticalAlign = 685,
  kAxisTag = 289,
  kAxisValue = 288,
  kFeatureTag = 356,
  kFeatureValue = 357,
};
enum TextType : uint16_t {
  tText = 134,
  tTextValueRun = 135,
  tTextStylePaint = 137,
  tFontAsset = 141,
  tContents = 106,
  tTextStyleAxis = 144,
  tTextStyleFeature = 164,
};

// Reads the font once per program and hands out copies, so a test can cut or overwrite its bytes
// without spoiling the others.
inline std::vector<uint8_t> dejaVu() {
  static const std::vector<uint8_t> bytes = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return bytes;
}

// Tests set fields, then call writer(), which changes nothing here, so one fixture can write
// several files, as the overflow test does.
struct TextFixture {
  std::vector<uint8_t> font = dejaVu();
  float fontSize = 20;
  float lineHeight = -1;
  // Raw file values. Sizing 0 fits the box to its line, 1 wraps at width, 2 fixes both sides;
  // overflow 0 to 4 draws all, keeps whole lines, clips, ends in an ellipsis or scales down.
  uint32_t sizing = 0, overflow = 0, align = 0, verticalAlign = 0, wordBreak = 0;
  float width = 0, height = 0;
  std::vector<std::string> runs{"Hello"};
  uint32_t color = 0xFF000000;
  std::vector<std::pair<uint32_t, float>> axes;         // tag, value
  std::vector<std::pair<uint32_t, uint32_t>> features;  // tag, value

  // Objects of the artboard: 0 artboard, 1 text, 2 style, 3 fill, 4 colour,
  // 5... runs, then the style's axes and features.
  rivwriter::Writer writer() const {
    // Parents and style ids are positions in the artboard, so an object inserted early shifts
    // every later number written below.
    rivwriter::Writer w;
    w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
    w.object(tContents).bytesProp(kAssetBytes, font).end();
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 500).doubleProp(kHeight, 500).end();
    // Drawing tests expect this 10, 20 offset as the path's translation.
    w.object(tText)
        .uintProp(kParent, 0)
        .doubleProp(kNodeX, 10)
        .doubleProp(kNodeY, 20)
        .uintProp(kSizing, sizing)
        .uintProp(kOverflow, overflow)
        .uintProp(kAlign, align)
        .uintProp(kVerticalAlign, verticalAlign)
        .uintProp(kWordBreak, wordBreak)
        .doubleProp(kTextWidth, width)
        .doubleProp(kTextHeight, height)
        .end();
    w.object(tTextStylePaint)
        .uintProp(kParent, 1)
        .doubleProp(kFontSize, fontSize)
        .uintProp(kFontAssetId, 0)
        .doubleProp(kLineHeight, lineHeight)
        .end();
    w.object(tFill).uintProp(kParent, 2).end();
    w.object(tSolidColor).uintProp(kParent, 3).colorProp(kColor, color).end();
    // Two runs become objects 5 and 6, and a first axis would then be 7.
    for (const std::string& run : runs)
      w.object(tTextValueRun).uintProp(kParent, 1).uintProp(kStyleId, 2).stringProp(kRunText, run).end();
    for (auto [tag, value] : axes)
      w.object(tTextStyleAxis).uintProp(kParent, 2).uintProp(kAxisTag, tag).doubleProp(kAxisValue, value).end();
    for (auto [tag, value] : features)
      w.object(tTextStyleFeature).uintProp(kParent, 2).uintProp(kFeatureTag, tag).uintProp(kFeatureValue, value).end();
    return w;
  }
};

// Returns the first text in object order, or nullptr without one; empty slots are skipped before
// their type is asked.
inline rive::Text* firstText(rive::Artboard* artboard) {
  for (rive::Core* object : artboard->objects())
    if (object != nullptr && object->is<rive::Text>()) return static_cast<rive::Text*>(object);
  return nullptr;
}
}  // namespace rivetest
