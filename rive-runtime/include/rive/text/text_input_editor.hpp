// rive::TextInputEditor: the editing model of a text field: code points with
// a terminator, a selection, an undo history, the limits on length and
// lines, and the moves and erases that keys make.
#pragma once
#include "rive/math/aabb.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/text/text_engine.hpp"
#include <string>
#include <vector>

namespace rive {
class TextInputEditor {
 public:
  struct Selection {
    size_t anchor = 0, focus = 0;
    size_t start() const { return anchor < focus ? anchor : focus; }
    size_t end() const { return anchor < focus ? focus : anchor; }
    bool isCaret() const { return anchor == focus; }
    friend bool operator==(const Selection&, const Selection&) = default;
  };
  enum Key : int {
    kA = 65,
    kZ = 90,
    kEnter = 257,
    kBackspace = 259,
    kDelete = 261,
    kRight = 262,
    kLeft = 263,
    kDown = 264,
    kUp = 265,
    kHome = 268,
    kEnd = 269
  };
  enum Modifier : int { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

  TextInputEditor();
  void font(rcp<Font> font, float size);
  void multiline(bool value) { change(m_multiline, value); }
  bool multiline() const { return m_multiline; }
  void wrapWidth(float value) { change(m_wrapWidth, value); }
  void obscured(bool value) { change(m_obscured, value); }
  bool obscured() const { return m_obscured; }
  // Lines align (0 left, 1 right, 2 centre) within the editing width, or
  // the widest line when that is wider; the text moves down within the
  // editing height for vertical align 1 (bottom) and 2 (middle).
  void align(uint8_t value) { change(m_align, value); }
  void verticalAlign(uint8_t value) { change(m_verticalAlign, value); }
  void editingSize(float width, float height);
  void selectionRadius(float value) { change(m_selectionRadius, value); }
  // Glyphs inside the selection go to their own path when it is drawn.
  void splitSelectedText(bool value) { change(m_splitSelected, value); }
  void maxLength(uint32_t value) { m_maxLength = value; }
  void maxLines(uint32_t value) { m_maxLines = value; }

  // The text without the terminator, as UTF-8.
  std::string text() const;
  size_t length() const { return m_text.size() - 1; }
  const Selection& selection() const { return m_selection; }
  void select(size_t anchor, size_t focus);
  // Replaces the text: the selection goes to 0 and the history restarts.
  void setText(std::string_view utf8);
  // Replaces the text as one undoable edit, the selection kept in range.
  void setTextUndoable(std::string_view utf8);
  std::string selectedText() const;

  // Inserts what the limits allow in place of the selection; false when
  // nothing could be inserted.
  bool insert(std::string_view utf8);
  // Erases the selection, else the grapheme before or after the caret.
  bool erase(bool forward);
  bool undo();
  bool redo();
  size_t undoDepth() const { return m_history.size(); }
  // Handles a pressed key; false when the key means nothing here.
  bool keyInput(int key, int modifiers);

  // The lines the text lays out in (at the wrap width when multiline).
  const std::vector<LaidOutParagraph>& lines();
  size_t lineCount();
  // What the field draws, in its local space: glyph outlines (those in the
  // selection apart when split), the caret, a 1-unit-wide bar over its
  // line, and the selection's line rectangles with rounded corners.
  struct Paths {
    RawPath text, selectedText, caret, selection;
    uint64_t version = 0;  // grows with every rebuild
  };
  const Paths& paths();
  // The laid-out text, placed by the alignments.
  AABB bounds();
  // The size the shown text lays out in at `width` (unbounded when not
  // finite); the same request for an unchanged text is answered again.
  Vec2D measure(float width, float height);
  // The caret at the focus end: 1 unit wide, over its line; empty when the
  // text has no layout.
  AABB caretRect();
  // The text position nearest a point of the local space.
  size_t positionAt(Vec2D point);
  // Selects the word, or the laid-out line, around the caret.
  void selectWord();
  void selectLine();

  static std::string singleLine(std::string_view utf8);

 private:
  template <typename T>
  void change(T& field, T value) {
    if (field == value) return;
    field = value;
    touch();
  }
  void touch() {
    m_dirty = true;
    m_version++;
  }
  struct Entry {
    Selection before, after;
    std::string text;
  };
  void replace(std::vector<uint32_t> text);
  void push(const Selection& before);
  void relayout();
  size_t countLines(const std::vector<uint32_t>& text);
  ShapedText shapeShown(const std::vector<uint32_t>& text) const;
  size_t wordMove(size_t from, bool forward) const;
  size_t lineMove(size_t from, bool down);
  void lineEdge(size_t from, bool end, size_t& out);
  float xOf(size_t position);
  void moveTo(size_t position, bool extend);

  std::vector<uint32_t> m_text;  // always ends with U+200B
  Selection m_selection;
  std::vector<Entry> m_history;
  size_t m_current = 0;
  rcp<Font> m_font;
  float m_fontSize = 16;
  bool m_multiline = true, m_obscured = false, m_dirty = true;
  float m_wrapWidth = 0;
  uint32_t m_maxLength = 0, m_maxLines = 0;
  float m_preferredX = -1;
  uint8_t m_align = 0, m_verticalAlign = 0;
  float m_editWidth = 0, m_editHeight = 0, m_selectionRadius = 5, m_offsetY = 0;
  bool m_splitSelected = false;
  // Grows with every change that can move the layout.
  uint64_t m_version = 0;
  struct Measure {
    uint64_t version = ~uint64_t(0);
    float width = 0, height = 0;
    Vec2D size;
  } m_measure;
  ShapedText m_shaped;
  std::vector<LaidOutParagraph> m_lines;
  AABB m_bounds;
  Paths m_paths;
  bool m_pathsDirty = true;
  Selection m_pathsSelection;
};
}  // namespace rive
