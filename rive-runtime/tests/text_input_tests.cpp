// The text field's editing model: typing, erasing by grapheme, moves, undo
// and redo, and the length and line limits.
#include "text_support.hpp"
#include "rive/text/text_input_editor.hpp"

namespace {
using namespace rivetest;
using Editor = rive::TextInputEditor;

// The font is decoded once, on the first call, and kept in a static, so later calls hand out the
// same object. The last test needs this when it sets the same font again and expects no new
// layout.
rive::rcp<rive::Font> font() {
  static rive::rcp<rive::Font> f = rive::Font::decode(dejaVu());
  return f;
}

// Limits such as maxLength and maxLines are set by the tests on the returned editor, so the
// starting text goes in before they apply.
Editor editor(const std::string& text) {
  Editor e;
  e.font(font(), 20);
  e.setText(text);
  return e;
}

TEST(TextInputEditor, TypingReplacesTheSelectionAndUndoRedoWalkTheHistory) {
  Editor e = editor("hello");
  e.select(5, 5);
  EXPECT_TRUE(e.insert(" world"));
  EXPECT_EQ(e.text(), "hello world");
  e.select(0, 5);
  EXPECT_TRUE(e.insert("J"));
  EXPECT_EQ(e.text(), "J world");
  // The caret collapses to just after the inserted text: the replacement starts at 0 and "J" is
  // one character long.
  EXPECT_EQ(e.selection(), (Editor::Selection{1, 1}));
  EXPECT_TRUE(e.keyInput(Editor::kZ, Editor::kSuper));
  EXPECT_EQ(e.text(), "hello world");
  EXPECT_EQ(e.selection(), (Editor::Selection{0, 5}));  // the selection before the edit
  EXPECT_TRUE(e.undo());
  EXPECT_EQ(e.text(), "hello");
  // Two inserts allow two undos. The starting text set through setText is no step of its own, so a
  // third undo finds nothing.
  EXPECT_FALSE(e.undo());
  EXPECT_TRUE(e.keyInput(Editor::kZ, Editor::kSuper | Editor::kShift));
  EXPECT_EQ(e.text(), "hello world");
  EXPECT_EQ(e.selection(), (Editor::Selection{11, 11}));  // the selection after it
  // A new edit drops what could be redone.
  e.insert("!");
  // One undone step, the "J" replacement, was still waiting here, so it is the insert that makes
  // redo fail.
  EXPECT_FALSE(e.redo());
  EXPECT_FALSE(e.keyInput(Editor::kZ, 0));
}

TEST(TextInputEditor, ErasingTakesWholeGraphemes) {
  // Caret positions count code points, not bytes: "a" plus three emoji and two joiners is 6, where
  // UTF-8 would take 19 bytes.
  struct Case {
    const char* name;
    std::string text;
    size_t caret;
    bool forward;
    std::string expected;
  } cases[] = {
      {"combining mark backwards", "xe\u0301", 3, false, "x"},
      {"combining mark forwards", "e\u0301x", 0, true, "x"},
      {"emoji ZWJ sequence", "a\U0001F468\u200D\U0001F469\u200D\U0001F467", 6, false, "a"},
      {"flag pair", "\U0001F1EB\U0001F1F7b", 0, true, "b"},
      {"backspace at the start", "ab", 0, false, "ab"},
      {"delete at the end", "ab", 2, true, "ab"},
  };
  for (const Case& c : cases) {
    Editor e = editor(c.text);
    e.select(c.caret, c.caret);
    const size_t depth = e.undoDepth();
    e.keyInput(c.forward ? Editor::kDelete : Editor::kBackspace, 0);
    EXPECT_EQ(e.text(), c.expected) << c.name;
    // A key that erases nothing must leave no empty step behind, or the next undo would seem to do
    // nothing.
    EXPECT_EQ(e.undoDepth(), depth + (c.expected != c.text ? 1 : 0)) << c.name;
  }
}

TEST(TextInputEditor, WordLineAndGraphemeMoves) {
  Editor e = editor("hello big_world, ok");
  e.select(0, 0);
  e.keyInput(Editor::kRight, Editor::kAlt);
  EXPECT_EQ(e.selection().focus, 5u);
  e.keyInput(Editor::kRight, Editor::kAlt);
  EXPECT_EQ(e.selection().focus, 15u);  // spaces skipped, underscore joins the word
  e.keyInput(Editor::kLeft, Editor::kAlt | Editor::kShift);
  EXPECT_EQ(e.selection(), (Editor::Selection{15, 6}));
  // Left without shift from a selection starts at its start.
  e.select(7, 3);
  e.keyInput(Editor::kLeft, 0);
  EXPECT_EQ(e.selection(), (Editor::Selection{2, 2}));
  e.select(7, 3);
  // Right also steps from 3, giving 4 and not 8. In this selection 3 is both the start and the
  // focus.
  e.keyInput(Editor::kRight, 0);
  EXPECT_EQ(e.selection(), (Editor::Selection{4, 4}));
  e.keyInput(Editor::kEnd, 0);
  EXPECT_EQ(e.selection().focus, e.length());
  e.keyInput(Editor::kHome, Editor::kShift);
  EXPECT_EQ(e.selection(), (Editor::Selection{e.length(), 0}));
  EXPECT_TRUE(e.keyInput(Editor::kA, Editor::kSuper));
  EXPECT_EQ(e.selectedText(), "hello big_world, ok");
  EXPECT_FALSE(e.keyInput(Editor::kA, 0));
}

TEST(TextInputEditor, UpAndDownMoveBetweenLines) {
  Editor e = editor("first\nsecond\nthird");
  e.select(2, 2);
  e.keyInput(Editor::kDown, 0);
  // Glyph widths differ between the lines, so the nearest position in "second", which starts at 6,
  // may be one or two characters in.
  EXPECT_GE(e.selection().focus, 7u);  // under 'i' of first, in second
  EXPECT_LE(e.selection().focus, 8u);
  e.keyInput(Editor::kUp, 0);
  EXPECT_EQ(e.selection().focus, 2u);  // the preferred x brings it back
  e.keyInput(Editor::kDown, 0);
  e.keyInput(Editor::kDown, 0);
  EXPECT_GE(e.selection().focus, 13u);
  // With no line below, Down goes to the end of the text; Up on the first line likewise goes to 0.
  e.keyInput(Editor::kDown, 0);
  EXPECT_EQ(e.selection().focus, e.length());
  e.select(1, 1);
  e.keyInput(Editor::kUp, 0);
  EXPECT_EQ(e.selection().focus, 0u);
  e.select(8, 8);
  e.keyInput(Editor::kHome, 0);
  EXPECT_EQ(e.selection().focus, 6u);
  e.keyInput(Editor::kEnd, 0);
  // End stops before the line break at 12, since 13 would already be the start of "third".
  EXPECT_EQ(e.selection().focus, 12u);
}

TEST(TextInputEditor, MaximumLengthAndLines) {
  Editor e = editor("abcd");
  e.maxLength(5);
  e.select(4, 4);
  // Text that fits only in part is cut, not refused: one place is left, so "x" goes in and insert
  // still reports a change.
  EXPECT_TRUE(e.insert("xyz"));
  EXPECT_EQ(e.text(), "abcdx");
  EXPECT_FALSE(e.insert("q"));
  EXPECT_EQ(e.text(), "abcdx");
  Editor f = editor("abcde");
  f.maxLength(5);
  f.select(2, 4);
  // The selected "cd" is taken out before room is counted: three characters stay, two places are
  // free, and "z" is dropped.
  f.insert("xyz");
  EXPECT_EQ(f.text(), "abxye");
  // One line at most: Enter inserts nothing and adds no history.
  Editor g = editor("one line");
  g.maxLines(1);
  g.select(8, 8);
  const size_t depth = g.undoDepth();
  g.keyInput(Editor::kEnter, 0);
  EXPECT_EQ(g.text(), "one line");
  EXPECT_EQ(g.undoDepth(), depth);
  // Wrapped lines count: a narrow field takes only what fits in two lines.
  Editor h = editor("");
  h.wrapWidth(60);
  h.maxLines(2);
  h.insert("aaa bbb ccc ddd eee fff");
  EXPECT_LE(h.lineCount(), 2u);
  EXPECT_GT(h.length(), 3u);
  // The whole string has 23 characters, so a smaller length shows that some were cut, and more
  // than 3 that the text got past the first word.
  EXPECT_LT(h.length(), 23u);
}

TEST(TextInputEditor, SingleLineAndObscuredFields) {
  Editor e;
  e.multiline(false);
  e.setText("a\r\n\nb");
  // The run of three break characters becomes a single space, not one space for each.
  EXPECT_EQ(e.text(), "a b");
  EXPECT_FALSE(e.keyInput(Editor::kEnter, 0));
  Editor o = editor("abc");
  o.obscured(true);
  o.select(0, 3);
  EXPECT_EQ(o.selectedText(), "");
  o.select(3, 3);
  o.keyInput(Editor::kLeft, Editor::kAlt);
  EXPECT_EQ(o.selection().focus, 0u);
  // Invalid UTF-8 typed in becomes replacement characters, never more.
  Editor b = editor("");
  b.insert("\xED\xA0\x80");
  EXPECT_EQ(b.text(), "\xEF\xBF\xBD");
}

TEST(TextInputEditor, OnlyAChangedFontOrSizeLaysTheTextOutAgain) {
  Editor e = editor("hello");
  const uint64_t version = e.paths().version;
  const rive::Vec2D measured = e.measure(INFINITY, INFINITY);
  e.font(font(), 20);
  EXPECT_EQ(e.paths().version, version) << "the same font at the same size";
  e.font(font(), 40);
  EXPECT_GT(e.paths().version, version);
  // Doubling the size should about double the width; the factor 1.5 leaves slack for rounding.
  EXPECT_GT(e.measure(INFINITY, INFINITY).x, measured.x * 1.5f) << "the measure follows the size";
}
}  // namespace
