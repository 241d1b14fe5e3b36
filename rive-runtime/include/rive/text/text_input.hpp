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
#include "rive/interfaces/focusable.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/math/vec2d.hpp"
#include "rive/text/text_input_drawable.hpp"
#include "rive/text/text_input_editor.hpp"
#include <cmath>
#include <string>

namespace rive {
class ScrollConstraint;
class TextStyle;

class TextInput : public TextInputBase, public AdvancingComponent, public Focusable, public IntrinsicallySizeable {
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
  void focusGained() override;
  void focusLost() override;
  bool focused() const { return m_focused; }

  // What the focus manager offers while the field holds focus.
  Component* focusComponent() override { return this; }
  bool focusKeyInput(int key, int modifiers, bool pressed, bool repeat) override;
  bool focusTextInput(std::string_view utf8) override;
  bool focusCopy(std::string& out) override { return copySelection(out); }
  bool focusPosition(Vec2D& out) override;
  bool focusBounds(AABB& out) override;
  bool focusHitTest(Vec2D rootPoint) override;
  // Whether a point of the artboard's space falls on the field: on the
  // scroll viewport when it scrolls, else on its text and control size.
  bool hitTestInput(Vec2D world);
  // Points in world space; nothing happens while the transform is singular.
  void pointerDown(Vec2D world);
  void pointerDrag(Vec2D world);
  void pointerUp();
  void selectWordAt();
  void selectLineAt();
  // The size a layout gives the field: it wraps at the width when multiline.
  void controlSize(float width, float height);
  Vec2D measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) override;
  void controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) override;

  // The constraint that scrolls the field's content, found when added.
  ScrollConstraint* scrollConstraint() const { return m_scroll; }
  // Units per second that a drag near the viewport's edges scrolls by.
  Vec2D autoScrollVelocity() const { return m_autoScroll; }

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
  // The editing size: the control size, or the scroll viewport's inner size.
  Vec2D editingSize() const;
  // While dragging near an edge of the viewport: the speed it scrolls at.
  void updateAutoScroll(Vec2D local);
  void keepCaretVisible();
  // Scrolls along an axis of the constraint (0 x, 1 y) after resetting
  // its physics.
  void scrollAxis(int axis, float offset);
  // A point of the root artboard's space in this field's artboard, and back.
  bool rootToArtboard(Vec2D root, Vec2D& out) const;
  Mat2D artboardToRoot() const;

  TextInputEditor m_editor;
  TextStyle* m_style = nullptr;
  ScrollConstraint* m_scroll = nullptr;
  std::string m_liveText;
  float m_controlWidth = NAN, m_controlHeight = NAN;
  bool m_focused = false, m_caretVisible = true, m_dragging = false, m_followPointer = false;
  float m_blinkTime = 0;
  Vec2D m_dragPoint{NAN, NAN}, m_autoScroll, m_appliedEditing;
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
