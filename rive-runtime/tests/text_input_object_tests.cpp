// The text input of a scene file: the editor set from its properties and
// style, events that edit and write the text back, and the four drawables
// (selection, text, selected text, caret) that paint it.
#include "text_support.hpp"
#include "rive/text/text_input.hpp"

namespace {
using namespace rivetest;
using Editor = rive::TextInputEditor;

enum : uint16_t {
  tTextInput = 569,
  tCursor = 571,
  tInputText = 572,
  tSelection = 574,
  tSelectedText = 575,
  kInputText = 817,
  kMultiline = 979,
  kSelectAllOnFocus = 1099,
  kMaxLength = 489,
};
constexpr uint32_t kBlue = 0xFF0000FF, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000;

struct InputFixture {
  std::string text = "Hello";
  bool multiline = true, selectAllOnFocus = false, style = true;
  uint32_t maxLength = 0;
  // Objects: 0 artboard, 1 input, 2 style, then each drawable with a fill
  // and its colour: selection, text, selected text, caret.
  rivwriter::Writer writer() const {
    rivwriter::Writer w;
    w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
    w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 500).doubleProp(kHeight, 500).end();
    w.object(tTextInput)
        .uintProp(kParent, 0)
        .doubleProp(kNodeX, 10)
        .doubleProp(kNodeY, 20)
        .stringProp(kInputText, text)
        .boolProp(kMultiline, multiline)
        .boolProp(kSelectAllOnFocus, selectAllOnFocus)
        .uintProp(kMaxLength, maxLength)
        .end();
    if (style)
      w.object(tTextStylePaint).uintProp(kParent, 1).doubleProp(kFontSize, 20).uintProp(kFontAssetId, 0).end();
    else
      w.object(tNode).uintProp(kParent, 1).end();
    uint32_t at = 3;
    for (auto [type, color] : {std::pair{tSelection, kBlue}, std::pair{tInputText, kBlack},
                               std::pair{tSelectedText, kWhite}, std::pair{tCursor, kRed}}) {
      w.object(type).uintProp(kParent, 1).end();
      w.object(tFill).uintProp(kParent, at).end();
      w.object(tSolidColor).uintProp(kParent, at + 1).colorProp(kColor, color).end();
      at += 3;
    }
    return w;
  }
};

rive::TextInput* firstInput(rive::Artboard* artboard) {
  for (rive::Core* object : artboard->objects())
    if (object != nullptr && object->is<rive::TextInput>()) return static_cast<rive::TextInput*>(object);
  return nullptr;
}

// The paths drawn in each colour, in the text input's local space.
std::map<uint32_t, rive::AABB> drawnByColor(rive::Artboard* artboard) {
  artboard->advance(0);
  RecordingRenderer renderer;
  artboard->draw(&renderer);
  std::map<uint32_t, rive::AABB> drawn;
  for (const DrawCommand* c : renderer.paths()) {
    EXPECT_EQ(c->transform, rive::Mat2D(1, 0, 0, 1, 10, 20));
    EXPECT_EQ(drawn.count(c->paint.color), 0u) << std::hex << c->paint.color;
    drawn[c->paint.color] = c->path.bounds();
  }
  return drawn;
}

TEST(TextInputObject, DrawsItsTextAndWhenFocusedItsCaretAndSelection) {
  auto drawn = importAndDraw(InputFixture().writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::TextInput* input = firstInput(drawn->artboard.get());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->editor().text(), "Hello");

  // Unfocused: only the text, inside the laid-out bounds.
  auto byColor = drawnByColor(drawn->artboard.get());
  ASSERT_EQ(byColor.size(), 1u);
  const rive::AABB bounds = input->localBounds(), glyphs = byColor[kBlack];
  EXPECT_GT(bounds.width(), 40);
  EXPECT_GE(glyphs.minX, bounds.minX - 1);
  EXPECT_LE(glyphs.maxX, bounds.maxX + 1);
  EXPECT_GE(glyphs.minY, bounds.minY);
  EXPECT_LE(glyphs.maxY, bounds.maxY);

  // Focused with a caret at 0: a bar one unit wide over the line.
  input->focusGained();
  byColor = drawnByColor(drawn->artboard.get());
  ASSERT_EQ(byColor.count(kRed), 1u);
  EXPECT_FLOAT_EQ(byColor[kRed].width(), 1);
  EXPECT_FLOAT_EQ(byColor[kRed].minX, 0);
  EXPECT_FLOAT_EQ(byColor[kRed].height(), bounds.height());

  // Select all: the highlight and the selected glyphs, no caret, and no
  // glyphs left in the plain text path.
  ASSERT_TRUE(input->keyInput(Editor::kA, Editor::kSuper, true));
  byColor = drawnByColor(drawn->artboard.get());
  EXPECT_EQ(byColor.count(kRed), 0u);
  EXPECT_EQ(byColor.count(kBlack), 0u);
  ASSERT_EQ(byColor.count(kBlue), 1u);
  ASSERT_EQ(byColor.count(kWhite), 1u);
  EXPECT_NEAR(byColor[kWhite].minX, glyphs.minX, 1e-3f);
  EXPECT_NEAR(byColor[kWhite].maxX, glyphs.maxX, 1e-3f);
  EXPECT_NEAR(byColor[kBlue].width(), bounds.width(), 0.5f);
}

TEST(TextInputObject, EditsWriteTheTextBack) {
  InputFixture fixture;
  fixture.maxLength = 8;
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::TextInput* input = firstInput(drawn->artboard.get());
  ASSERT_NE(input, nullptr);
  input->focusGained();
  ASSERT_TRUE(input->keyInput(Editor::kEnd, 0, true));
  input->textInput(" world");
  EXPECT_EQ(input->text(), "Hello wo");                         // the maximum length holds
  EXPECT_FALSE(input->keyInput(Editor::kBackspace, 0, false));  // releases do nothing
  ASSERT_TRUE(input->keyInput(Editor::kBackspace, 0, true));
  EXPECT_EQ(input->text(), "Hello w");
  ASSERT_TRUE(input->keyInput(Editor::kZ, Editor::kSuper, true));
  EXPECT_EQ(input->text(), "Hello wo");
  // The property set from outside replaces the text and its history.
  input->text("Other");
  EXPECT_EQ(input->editor().text(), "Other");
  EXPECT_EQ(input->editor().undoDepth(), 1u);
  std::string copied;
  input->editor().select(0, 2);
  EXPECT_TRUE(input->copySelection(copied));
  EXPECT_EQ(copied, "Ot");
  // The width of what draws follows the text.
  const float before = drawnByColor(drawn->artboard.get())[kBlack].width();
  input->textInput("Longer");
  EXPECT_GT(drawnByColor(drawn->artboard.get())[kBlack].width(), before);
}

TEST(TextInputObject, SingleLineFieldsShowLineBreaksAsSpaces) {
  InputFixture fixture;
  fixture.multiline = false;
  fixture.text = "a\r\n\nb";
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::TextInput* input = firstInput(drawn->artboard.get());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->editor().text(), "a b");
  input->focusGained();
  EXPECT_FALSE(input->keyInput(Editor::kEnter, 0, true));
  input->textInput("x\ny");
  EXPECT_EQ(input->text(), "x ya b");
  // Turning multiline on keeps the text; back off sanitises again.
  input->multiline(true);
  input->textInput("\n");
  EXPECT_EQ(input->text(), "x y\na b");
  input->multiline(false);
  EXPECT_EQ(input->text(), "x y a b");
}

TEST(TextInputObject, FocusSelectsAllWhenAskedAndTheCaretBlinks) {
  InputFixture fixture;
  fixture.selectAllOnFocus = true;
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::TextInput* input = firstInput(drawn->artboard.get());
  ASSERT_NE(input, nullptr);
  input->focusGained();
  EXPECT_EQ(input->editor().selection(), (Editor::Selection{0, 5}));
  input->focusLost();
  EXPECT_EQ(input->editor().selection(), (Editor::Selection{5, 5}));
  EXPECT_FALSE(input->caretShown());
  input->focusGained();
  input->editor().select(2, 2);
  input->markPaintDirty();
  EXPECT_TRUE(input->caretShown());
  // Blinking needs the advance flag 2: half a second hides, then shows.
  EXPECT_TRUE(drawn->artboard->advance(0.3f, 2));
  EXPECT_TRUE(input->caretShown());
  drawn->artboard->advance(0.3f, 2);
  EXPECT_FALSE(input->caretShown());
  drawn->artboard->advance(0.5f, 2);
  EXPECT_TRUE(input->caretShown());
  drawn->artboard->advance(5.0f, 0);
  EXPECT_TRUE(input->caretShown());
}

TEST(TextInputObject, PointerPlacesAndDragsTheSelection) {
  auto drawn = importAndDraw(InputFixture().writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::TextInput* input = firstInput(drawn->artboard.get());
  ASSERT_NE(input, nullptr);
  const rive::AABB bounds = input->localBounds();
  const float y = 20 + bounds.height() / 2;
  input->pointerDown({10 - 50, y});  // left of the text: its start
  EXPECT_EQ(input->editor().selection(), (Editor::Selection{0, 0}));
  input->pointerDrag({10 + bounds.maxX + 50, y});  // right of it: its end
  EXPECT_EQ(input->editor().selection(), (Editor::Selection{0, 5}));
  input->pointerUp();
  input->editor().select(1, 1);
  input->selectWordAt();
  EXPECT_EQ(input->editor().selection(), (Editor::Selection{0, 5}));
}

TEST(TextInputObject, WithoutAStyleTheInputIsRefused) {
  InputFixture fixture;
  fixture.style = false;
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->outcome.file) << drawn->outcome.errors;
  if (drawn->artboard) {
    RecordingRenderer renderer;
    drawn->artboard->draw(&renderer);
    EXPECT_TRUE(renderer.paths().empty());
  }
}
}  // namespace
