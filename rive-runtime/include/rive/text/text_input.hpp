// rive::TextInput: an editable text field of a scene. It keeps a
// TextInputEditor, answers keys, typed text, pointer and focus events, and
// draws through its four drawable children: the text, the selected text,
// the selection highlight and the caret, each with its own fills and strokes.
#pragma once
#include "rive/generated/text_input_base.hpp"
#include "rive/generated/text_input_cursor_base.hpp"
#include "rive/generated/text_input_selected_text_base.hpp"
#include "rive/generated/text_input_selection_base.hpp"
#include "rive/generated/text_input_text_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/math/vec2d.hpp"
#include "rive/text/text_input_drawable.hpp"
#include "rive/text/text_input_editor.hpp"
#include <cmath>
#include <string>

namespace rive {
class TextStyle;

class TextInput : public TextInputBase, public AdvancingComponent {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void update(ComponentDirt value) override;
  bool advanceComponent(float elapsedSeconds, int flags) override;

  TextInputEditor& editor() { return m_editor; }
  TextStyle* style() const { return m_style; }
  // The style changed or the text must lay out again.
  void markShapeDirty();
  // The selection or the caret moved: draw again, the caret shown.
  void markPaintDirty();

  // Events. Only presses act; the answer says whether the key was handled.
  bool keyInput(int key, int modifiers, bool pressed);
  void textInput(std::string_view utf8);
  // The selected text; an obscured field gives nothing.
  bool copySelection(std::string& out) const;
  void focusGained();
  void focusLost();
  bool focused() const { return m_focused; }
  // Points in world space; nothing happens while the transform is singular.
  void pointerDown(Vec2D world);
  void pointerDrag(Vec2D world);
  void pointerUp();
  void selectWordAt();
  void selectLineAt();
  // The size a layout gives the field: it wraps at the width when multiline.
  void controlSize(float width, float height);

  // What the drawables draw, in local space.
  const TextInputEditor::Paths& paths() { return m_editor.paths(); }
  bool caretShown() const { return m_focused && m_caretVisible && m_editor.selection().isCaret(); }
  AABB localBounds() { return m_editor.bounds(); }

 protected:
  void textChanged() override;
  void selectionRadiusChanged() override { markShapeDirty(); }
  void multilineChanged() override;
  void alignValueChanged() override { markShapeDirty(); }
  void verticalAlignmentChanged() override { markShapeDirty(); }
  void obscuredChanged() override { markShapeDirty(); }
  void maxLengthChanged() override { m_editor.maxLength(maxLength()); }
  void maxLinesChanged() override { m_editor.maxLines(maxLines()); }

 private:
  // Gives the live text to the editor (a single-line field shows line
  // breaks as spaces), as one undoable edit or as a new history.
  void giveText(bool undoable);
  // The editor's text becomes the live text and the text property.
  void writeBack();
  void applySettings();
  bool localPoint(Vec2D world, Vec2D& local) const;

  TextInputEditor m_editor;
  TextStyle* m_style = nullptr;
  std::string m_liveText;
  float m_controlWidth = NAN, m_controlHeight = NAN;
  bool m_focused = false, m_caretVisible = true, m_dragging = false;
  float m_blinkTime = 0;
};

class TextInputText : public TextInputTextBase {
 protected:
  const RawPath* pathOf(TextInput& input) override { return &input.paths().text; }
};

class TextInputSelectedText : public TextInputSelectedTextBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;

 protected:
  const RawPath* pathOf(TextInput& input) override { return &input.paths().selectedText; }
};

class TextInputSelection : public TextInputSelectionBase {
 protected:
  const RawPath* pathOf(TextInput& input) override { return &input.paths().selection; }
};

class TextInputCursor : public TextInputCursorBase {
 protected:
  const RawPath* pathOf(TextInput& input) override { return input.caretShown() ? &input.paths().caret : nullptr; }
};
}  // namespace rive
