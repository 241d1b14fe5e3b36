// Text squeeze: a one-line text in a fixed box compressed horizontally, down
// to a minimum scale, to fit what the host writes into it; the Fit overflow
// shrinks whatever the minimum leaves over.
#pragma once

#include <string>
#include <vector>

namespace rive {
class Artboard;
class Font;
class Text;
class TextStyle;
}  // namespace rive

namespace ulvo {

struct TextSqueezeRequest {
  std::string name;
  float minimumScale = 0.7f;
};

struct TextSqueeze {
  struct RunStyle {
    const rive::TextStyle* style = nullptr;
    const rive::Font* font = nullptr;
    float fontSize = 0, letterSpacing = 0;
    friend bool operator==(const RunStyle&, const RunStyle&) = default;
  };
  std::string name;
  rive::Text* text = nullptr;
  float minimumScale = 0.7f;
  float boxWidth = 0;
  float baseScaleX = 1;
  float factor = 1;
  std::vector<std::string> savedTexts;
  std::vector<RunStyle> savedStyles;
  bool measured = false;

  // The first reason why `text` cannot be squeezed, or null.
  static const char* whyNot(rive::Text* text, rive::Artboard* artboard);
  // Null when accepted, else the reason.
  const char* setUp(rive::Text* text, rive::Artboard* artboard, float minimumScale);
  // Measures again when forced or when a run's text or style changed; true
  // when the text's width or horizontal scale was changed.
  bool apply(bool force);
};

// A text by name, or by a path through nested artboards ("card/title").
rive::Text* findTextByPath(rive::Artboard* artboard, const std::string& path);

}  // namespace ulvo
