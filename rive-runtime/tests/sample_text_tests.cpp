// Every sample that has texts (type 134 in the listing) draws their glyphs.
#include "draw_support.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style.hpp"
#include "rive/text/text_value_run.hpp"
#include <fstream>
#include <sstream>

namespace {
using namespace rivetest;

// Picks samples by their listing row, imports them and looks at the glyph outlines twice: in the
// paths each text holds and through a recorded draw of the artboard. hasDrawableRun decides which
// texts must have outlines, so blank texts and texts without a font are counted but not held to
// it. Closing checks per sample make sure that not all texts were passed over this way.
std::vector<std::string> samplesWithText() {
  std::vector<std::string> names;
  std::ifstream listing(samplesDir() + "/COUNTS.tsv");
  std::string line;
  while (std::getline(listing, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, total, count;
    fields >> name >> total;
    while (fields >> count)
      if (count.rfind("134:", 0) == 0) names.push_back(name);
  }
  return names;
}

// A text with something to draw: a run of visible characters in a style
// whose font loaded.
bool hasDrawableRun(rive::Text* text) {
  // One drawable run is enough; the others may be blank or lack a font.
  for (rive::TextValueRun* run : text->runs()) {
    rive::TextStyle* style = run->style();
    // Written as a negation so that a NaN font size is rejected too, along with zero and negative
    // sizes.
    if (style == nullptr || style->font() == nullptr || !(style->fontSize() > 0)) continue;
    if (run->text().find_first_not_of(" \t\n") != std::string::npos) return true;
  }
  return false;
}

TEST(SampleText, EverySampleWithTextsDrawsTheirGlyphs) {
  const auto names = samplesWithText();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    RecordingFactory factory;
    const auto outcome = importBytes(readFile(samplesDir() + "/" + name), &factory);
    ASSERT_TRUE(outcome.file) << name << outcome.errors;
    size_t fonts = 0, texts = 0, drawnTexts = 0;
    for (rive::FileAsset* asset : outcome.file->assets())
      if (asset->is<rive::FontAsset>() && static_cast<rive::FontAsset*>(asset)->font() != nullptr) fonts++;
    for (size_t a = 0; a < outcome.file->artboardCount(); a++) {
      auto artboard = outcome.file->artboardAt(a);
      // Brings the artboard up to date at time zero before the text paths are read and drawn.
      artboard->advance(0.0f);
      for (rive::Core* object : artboard->objects()) {
        if (object == nullptr || !object->is<rive::Text>()) continue;
        auto* text = static_cast<rive::Text*>(object);
        texts++;
        if (!hasDrawableRun(text)) continue;
        size_t glyphVerbs = 0;
        // Summed over the styles: one style may have an empty path as long as another has
        // outlines.
        for (const auto& p : text->stylePaths()) glyphVerbs += p.path.verbs().size();
        EXPECT_GT(glyphVerbs, 0u) << name << " text " << text->name();
        // Adds 0 or 1, so this counts texts, not verbs.
        drawnTexts += glyphVerbs > 0;
      }
      RecordingRenderer renderer;
      artboard->draw(&renderer);
      EXPECT_EQ(renderer.balance(), 0) << name;
    }
    EXPECT_GT(fonts, 0u) << name;
    EXPECT_GT(texts, 0u) << name;
    // Fails a sample whose texts were all skipped as not drawable, which the checks inside the
    // loop would let pass.
    EXPECT_GT(drawnTexts, 0u) << name;
  }
}
}  // namespace
