// The text input of a scene file: the editor set from its properties and
// style, events that edit and write the text back, and the four drawables
// (selection, text, selected text, caret) that paint it.
#include "text_support.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/constraints/scroll_constraint.hpp"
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
  // A state machine whose listener clears the focus when the square at
  // (400, 400) is pressed (objects 15 to 18).
  bool machine = false;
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
    if (machine) {
      w.object(tShape).uintProp(kParent, 0).doubleProp(kNodeX, 410).doubleProp(kNodeY, 410).end();
      w.object(tRectangle).uintProp(kParent, 15).doubleProp(kPathWidth, 20).doubleProp(kPathHeight, 20).end();
      w.object(tFill).uintProp(kParent, 15).end();
      w.object(tSolidColor).uintProp(kParent, 17).colorProp(kColor, kBlack).end();
      w.object(53).stringProp(55, "machine").end();
      w.object(114).uintProp(224, 15).uintProp(225, 2).end();  // a press on the square
      w.object(1037).end();                                    // clears the focus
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

namespace {
// A machine on the fixture's artboard, with a clock the test moves.
struct Machine {
  std::unique_ptr<Drawn> drawn;
  std::unique_ptr<rive::StateMachineInstance> machine;
  rive::TextInput* input = nullptr;
  uint64_t now = 1'000'000;
  explicit Machine(const InputFixture& fixture) : drawn(importAndDraw(fixture.writer())) {
    if (!drawn->artboard || drawn->artboard->stateMachineCount() == 0) return;
    machine = std::make_unique<rive::StateMachineInstance>(drawn->artboard->stateMachine(0), drawn->artboard.get());
    machine->clickClock([this] { return now; });
    input = firstInput(drawn->artboard.get());
  }
  // A press and release at a point of the artboard, `after` microseconds on.
  void click(rive::Vec2D at, uint64_t after) {
    now += after;
    machine->pointerDown(at);
    machine->pointerUp(at);
  }
};

TEST(TextInputFocus, APressFocusesTheFieldAndKeysAndTextReachIt) {
  InputFixture fixture;
  fixture.machine = true;
  fixture.text = "one two";
  Machine m(fixture);
  ASSERT_TRUE(m.machine && m.input) << m.drawn->outcome.errors;
  // Nothing focused: nothing takes a key or text.
  EXPECT_FALSE(m.machine->keyInput(Editor::kEnd, 0, true, false));
  EXPECT_FALSE(m.machine->textInput("x"));
  const rive::AABB box = m.input->localBounds();
  const rive::Vec2D onText(10 + box.maxX - 1, 20 + box.height() / 2);  // at the end: the caret goes there
  EXPECT_EQ(m.machine->pointerDown(onText), rive::HitResult::hit);
  m.machine->pointerUp(onText);
  EXPECT_EQ(m.machine->focused(), m.input);
  EXPECT_TRUE(m.input->focused());
  EXPECT_EQ(m.input->editor().selection(), (Editor::Selection{7, 7}));
  EXPECT_TRUE(m.machine->textInput("!"));
  EXPECT_EQ(m.input->text(), "one two!");
  EXPECT_TRUE(m.machine->keyInput(Editor::kBackspace, 0, true, true));  // a repeated press acts
  EXPECT_FALSE(m.machine->keyInput(Editor::kBackspace, 0, false, false));
  EXPECT_FALSE(m.machine->keyInput('Q', 0, true, false)) << "a key the field does not use";
  EXPECT_EQ(m.input->text(), "one two");
  // The clear-focus listener: the field loses focus and hears nothing more.
  m.machine->pointerDown({410, 410});
  EXPECT_EQ(m.machine->focused(), nullptr);
  EXPECT_FALSE(m.input->focused());
  EXPECT_FALSE(m.machine->textInput("x"));
  EXPECT_EQ(m.input->text(), "one two");
  // Focus given directly moves it; clearing tells the field.
  m.machine->focus(m.input);
  EXPECT_TRUE(m.input->focused());
  m.machine->focus(nullptr);
  EXPECT_FALSE(m.input->focused());
}

TEST(TextInputFocus, QuickPressesSelectTheWordThenTheLine) {
  InputFixture fixture;
  fixture.machine = true;
  fixture.text = "one two\nthree";
  Machine m(fixture);
  ASSERT_TRUE(m.machine && m.input) << m.drawn->outcome.errors;
  const rive::AABB box = m.input->localBounds();
  const rive::Vec2D inTwo(10 + box.width() * 0.7f, 20 + 5);  // on the first line, inside "two"
  m.click(inTwo, 0);
  const size_t caret = m.input->editor().selection().focus;
  ASSERT_GE(caret, 4u);
  ASSERT_LE(caret, 7u);
  m.click(inTwo + rive::Vec2D(6, 0), 400'000);  // within 500 ms and 16 units
  EXPECT_EQ(m.input->editor().selection(), (Editor::Selection{4, 7}));
  m.click(inTwo, 100'000);
  EXPECT_EQ(m.input->editor().selection().start(), 0u);
  EXPECT_GE(m.input->editor().selection().end(), 7u);
  EXPECT_LT(m.input->editor().selection().end(), 13u) << "the line, not the whole text";
  m.click(inTwo, 100'000);  // a fourth counts as one press: a caret again
  EXPECT_TRUE(m.input->editor().selection().isCaret());
  m.click(inTwo, 100'000);
  m.click(inTwo, 600'000);  // too late for a second click
  EXPECT_TRUE(m.input->editor().selection().isCaret());
  m.click(inTwo, 100'000);
  m.click(inTwo + rive::Vec2D(20, 0), 100'000);  // too far
  EXPECT_TRUE(m.input->editor().selection().isCaret());
}

TEST(TextInputFocus, AFieldThatGoesAwayLeavesNothingFocused) {
  rive::FocusManager manager;
  auto input = std::make_unique<rive::TextInput>();
  manager.focus(input.get());
  EXPECT_TRUE(input->focused());
  input.reset();
  EXPECT_EQ(manager.focused(), nullptr);
  EXPECT_FALSE(manager.keyInput(Editor::kLeft, 0, true, false));
  // And a manager that goes first lets its field go.
  auto kept = std::make_unique<rive::TextInput>();
  {
    rive::FocusManager brief;
    brief.focus(kept.get());
    EXPECT_TRUE(kept->hasFocus());
  }
  EXPECT_FALSE(kept->hasFocus());
}

// A 300 x 40 artboard is the viewport of content that scrolls across; the
// content holds a 600-wide layout with a single-line field in it.
struct ScrollingField {
  std::unique_ptr<Drawn> drawn;
  rive::TextInput* input = nullptr;
  rive::ScrollConstraint* scroll = nullptr;
  ScrollingField() {
    rivwriter::Writer w;
    w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
    w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
    w.object(tArtboard)
        .stringProp(kName, "artboard")
        .doubleProp(kWidth, 300)
        .doubleProp(kHeight, 40)
        .uintProp(494, 1)
        .boolProp(196, false)
        .end();
    w.object(420).uintProp(kParent, 0).uintProp(598, 2).end();                          // 1
    w.object(409).uintProp(kParent, 0).uintProp(494, 3).doubleProp(kHeight, 40).end();  // 2: content
    w.object(420).uintProp(kParent, 2).uintProp(598, 2).uintProp(655, 2).end();         // 3: hugs across
    w.object(409).uintProp(kParent, 2).uintProp(494, 5).doubleProp(kWidth, 600).doubleProp(kHeight, 40).end();  // 4
    w.object(420).uintProp(kParent, 4).end();                                                                   // 5
    w.object(tTextInput)
        .uintProp(kParent, 4)
        .stringProp(kInputText, "a single line that runs past the view")
        .boolProp(kMultiline, false)
        .end();  // 6
    w.object(tTextStylePaint).uintProp(kParent, 6).doubleProp(kFontSize, 20).uintProp(kFontAssetId, 0).end();
    w.object(521).uintProp(kParent, 2).uintProp(722, 0).end();  // 8: across
    drawn = importAndDraw(w);
    if (!drawn->artboard) return;
    input = firstInput(drawn->artboard.get());
    scroll = static_cast<rive::ScrollConstraint*>(drawn->artboard->objects()[8]);
  }
};

TEST(TextInputScroll, DraggingNearAnEdgeScrollsAndTheCaretStaysInView) {
  ScrollingField f;
  ASSERT_TRUE(f.input && f.scroll && f.scroll->is<rive::ScrollConstraint>()) << f.drawn->outcome.errors;
  ASSERT_EQ(f.input->scrollConstraint(), f.scroll);
  f.drawn->artboard->advance(0);
  ASSERT_EQ(f.scroll->minOffsetX(), -300);
  ASSERT_GT(f.input->localBounds().width(), 320) << "the text must run past the view";
  // 10 units inside the left edge: 45 + 4 x 10; 200 beyond it: the cap.
  f.input->pointerDown({10, 20});
  EXPECT_FLOAT_EQ(f.input->autoScrollVelocity().x, 85);
  f.input->pointerDrag({-200, 20});
  EXPECT_FLOAT_EQ(f.input->autoScrollVelocity().x, 400);
  f.input->pointerDrag({150, 20});
  EXPECT_EQ(f.input->autoScrollVelocity(), rive::Vec2D());
  // Near the right edge it scrolls the other way, held at the smallest offset.
  f.input->pointerDrag({295, 20});
  EXPECT_FLOAT_EQ(f.input->autoScrollVelocity().x, -(45 + 4 * 15));
  f.drawn->artboard->advance(0.1f);
  EXPECT_NEAR(f.scroll->scrollOffsetX(), -10.5f, 1e-4);
  for (int i = 0; i < 40; i++) f.drawn->artboard->advance(0.1f);
  EXPECT_EQ(f.scroll->scrollOffsetX(), -300);
  // The focus end followed the pointer as the text moved under it.
  EXPECT_GT(f.input->editor().selection().focus, 20u);
  f.input->pointerUp();
  EXPECT_EQ(f.input->autoScrollVelocity(), rive::Vec2D());

  // Home brings the caret, and the view, back to the start; End takes
  // them to where the caret is one unit inside the right edge.
  f.input->focusGained();
  ASSERT_TRUE(f.input->keyInput(Editor::kHome, 0, true));
  f.drawn->artboard->advance(0);
  EXPECT_EQ(f.scroll->scrollOffsetX(), 0);
  ASSERT_TRUE(f.input->keyInput(Editor::kEnd, 0, true));
  f.drawn->artboard->advance(0);
  const float caretX = f.input->editor().caretRect().minX;
  EXPECT_NEAR(f.scroll->scrollOffsetX(), 299 - caretX, 1e-3);
}
}  // namespace
