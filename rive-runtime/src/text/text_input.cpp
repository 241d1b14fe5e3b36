// The text input of a scene: its editor set from the properties and the
// style, its events, the caret blink, and the drawables that paint it.
#include "rive/text/text_input.hpp"
#include "rive/artboard.hpp"
#include "rive/renderer.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/text/text_style.hpp"

namespace rive {
StatusCode TextInput::onAddedClean(CoreContext* context) {
  const StatusCode code = TextInputBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  m_style = nullptr;
  for (Component* child : children())
    if (child->is<TextStyle>()) {
      m_style = static_cast<TextStyle*>(child);
      break;
    }
  // A field without a style stays empty rather than failing the artboard.
  if (m_style == nullptr) return StatusCode::Ok;
  m_liveText = text();
  applySettings();
  giveText(false);
  return StatusCode::Ok;
}

void TextInput::applySettings() {
  if (m_style != nullptr && m_style->font() != nullptr) m_editor.font(ref_rcp(m_style->font()), m_style->fontSize());
  m_editor.multiline(multiline());
  m_editor.obscured(obscured());
  m_editor.maxLength(maxLength());
  m_editor.maxLines(maxLines());
  m_editor.align(static_cast<uint8_t>(alignValue()));
  m_editor.verticalAlign(static_cast<uint8_t>(verticalAlignment()));
  m_editor.selectionRadius(selectionRadius());
  const bool sized = std::isfinite(m_controlWidth);
  m_editor.wrapWidth(multiline() && sized ? m_controlWidth : 0.0f);
  m_editor.editingSize(sized ? m_controlWidth : 0.0f, std::isfinite(m_controlHeight) ? m_controlHeight : 0.0f);
  bool split = false;
  for (Component* child : children()) split |= child->is<TextInputSelectedText>();
  m_editor.splitSelectedText(split);
}

void TextInput::giveText(bool undoable) {
  const std::string shown = multiline() ? m_liveText : TextInputEditor::singleLine(m_liveText);
  if (shown == m_editor.text()) return;
  if (undoable)
    m_editor.setTextUndoable(shown);
  else
    m_editor.setText(shown);
}

void TextInput::writeBack() {
  std::string current = m_editor.text();
  if (!multiline()) {
    const std::string single = TextInputEditor::singleLine(current);
    if (single != current) {
      m_editor.setTextUndoable(single);
      current = single;
    }
  }
  m_liveText = current;
  // The property's change hook gives the same text back: nothing changes.
  if (text() != m_liveText) text(m_liveText);
  markShapeDirty();
}

void TextInput::textChanged() {
  m_liveText = text();
  giveText(false);
  markShapeDirty();
}

void TextInput::multilineChanged() {
  m_editor.multiline(multiline());
  giveText(true);
  if (m_editor.text() != m_liveText) writeBack();
  markShapeDirty();
}

void TextInput::markShapeDirty() {
  addDirt(ComponentDirt::Path);
  markPaintDirty();
}

void TextInput::markPaintDirty() {
  m_caretVisible = true;
  m_blinkTime = 0;
  addDirt(ComponentDirt::Paint);
}

void TextInput::update(ComponentDirt value) {
  TextInputBase::update(value);
  if (m_style == nullptr) return;
  if (rive::hasDirt(value, ComponentDirt::Path) || rive::hasDirt(value, ComponentDirt::Paint)) {
    applySettings();
    m_editor.paths();
  }
}

void TextInput::controlSize(float width, float height) {
  if (width == m_controlWidth && height == m_controlHeight) return;
  m_controlWidth = width;
  m_controlHeight = height;
  markShapeDirty();
}

bool TextInput::keyInput(int key, int modifiers, bool pressed) {
  if (!pressed) return false;
  const std::string before = m_editor.text();
  if (!m_editor.keyInput(key, modifiers)) return false;
  if (m_editor.text() != before)
    writeBack();
  else
    markPaintDirty();
  return true;
}

void TextInput::textInput(std::string_view utf8) {
  std::string typed(utf8.substr(0, utf8.find('\0')));
  if (!multiline()) typed = TextInputEditor::singleLine(typed);
  if (typed.empty()) return;
  if (m_editor.insert(typed)) writeBack();
}

bool TextInput::copySelection(std::string& out) const {
  out = m_editor.selectedText();
  return m_editor.obscured() || !out.empty();
}

void TextInput::focusGained() {
  m_focused = true;
  if (selectAllOnFocus()) m_editor.select(0, m_editor.length());
  markPaintDirty();
}

void TextInput::focusLost() {
  m_focused = false;
  m_editor.select(m_editor.selection().focus, m_editor.selection().focus);
  markPaintDirty();
}

bool TextInput::localPoint(Vec2D world, Vec2D& local) const {
  Mat2D inverse;
  if (!worldTransform().invert(&inverse)) return false;
  local = inverse * world;
  return std::isfinite(local.x) && std::isfinite(local.y);
}

void TextInput::pointerDown(Vec2D world) {
  Vec2D local;
  if (!localPoint(world, local)) return;
  m_dragging = true;
  const size_t at = m_editor.positionAt(local);
  m_editor.select(at, at);
  markPaintDirty();
}

void TextInput::pointerDrag(Vec2D world) {
  Vec2D local;
  if (!localPoint(world, local)) return;
  m_editor.select(m_editor.selection().anchor, m_editor.positionAt(local));
  markPaintDirty();
}

void TextInput::pointerUp() { m_dragging = false; }

void TextInput::selectWordAt() {
  m_editor.selectWord();
  markPaintDirty();
}

void TextInput::selectLineAt() {
  m_editor.selectLine();
  markPaintDirty();
}

bool TextInput::advanceComponent(float elapsedSeconds, int flags) {
  if ((flags & 2) == 0) return m_dragging;
  if (!m_focused) {
    m_caretVisible = true;
    m_blinkTime = 0;
    return m_dragging;
  }
  const bool shownBefore = caretShown();
  const float total = m_blinkTime + (std::isfinite(elapsedSeconds) && elapsedSeconds > 0 ? elapsedSeconds : 0.0f);
  if (total >= 0.5f) {
    m_blinkTime = std::fmod(total, 0.5f);
    if (static_cast<uint64_t>(total / 0.5f) % 2 == 1) m_caretVisible = !m_caretVisible;
  } else {
    m_blinkTime = total;
  }
  if (caretShown() != shownBefore) addDirt(ComponentDirt::Paint);
  return true;
}

StatusCode TextInputDrawable::onAddedDirty(CoreContext* context) {
  const StatusCode code = TextInputDrawableBase::onAddedDirty(context);
  if (code != StatusCode::Ok) return code;
  return input() != nullptr ? StatusCode::Ok : StatusCode::InvalidObject;
}

TextInput* TextInputDrawable::input() const {
  return parent() != nullptr && parent()->is<TextInput>() ? static_cast<TextInput*>(parent()) : nullptr;
}

void TextInputDrawable::draw(Renderer* renderer) {
  TextInput* field = input();
  if (field == nullptr || isHidden() || field->isHidden()) return;
  const RawPath* path = pathOf(*field);
  if (path == nullptr || path->empty()) return;
  const float opacity = renderOpacity();
  if (!(opacity > 0.0f)) return;
  const Mat2D& world = field->worldTransform();
  if (!std::isfinite(world.determinant()) || !std::isfinite(world.tx()) || !std::isfinite(world.ty())) return;
  const bool clipped = applyClips(renderer);
  renderer->save();
  renderer->transform(world);
  const uint64_t version = field->paths().version;
  for (ShapePaint* paint : shapePaints()) {
    if (!paint->isVisible()) continue;
    renderer->save();
    paint->draw(renderer, *path, version, opacity, blendMode());
    renderer->restore();
  }
  renderer->restore();
  if (clipped) renderer->restore();
}

StatusCode TextInputSelectedText::onAddedClean(CoreContext* context) {
  const StatusCode code = TextInputSelectedTextBase::onAddedClean(context);
  if (code == StatusCode::Ok && input() != nullptr) input()->editor().splitSelectedText(true);
  return code;
}
}  // namespace rive
