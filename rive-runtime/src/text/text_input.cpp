// The text input of a scene: its editor set from the properties and the
// style, its events, the caret blink, and the drawables that paint it.
#include "rive/text/text_input.hpp"
#include "rive/artboard.hpp"
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/layout_component.hpp"
#include "rive/layout/layout_component_style.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/renderer.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/text/text_style.hpp"

namespace rive {
StatusCode TextInput::onAddedClean(CoreContext* context) {
  const StatusCode code = TextInputBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // The first TextStyle child wins. Without one the editor is not filled, and update and
  // hitTestInput also stop at a null m_style.
  m_style = nullptr;
  for (Component* child : children())
    if (child->is<TextStyle>()) {
      m_style = static_cast<TextStyle*>(child);
      break;
    }
  // A field without a style stays empty rather than failing the artboard.
  if (m_style == nullptr) return StatusCode::Ok;
  // The content the field sits in scrolls when the grandparent holds a
  // scroll constraint.
  m_scroll = nullptr;
  ContainerComponent* holder = parent() != nullptr ? parent()->parent() : nullptr;
  if (holder != nullptr && holder->is<TransformComponent>())
    for (Component* child : holder->children())
      if (child->is<ScrollConstraint>()) {
        m_scroll = static_cast<ScrollConstraint*>(child);
        break;
      }
  m_liveText = text();
  applySettings();
  giveText(false);
  return StatusCode::Ok;
}

// update calls this on path or paint dirt, so a changed setting takes effect once the field is
// marked dirty. A missing font leaves the editor's present one in place.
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
  // Kept so that advanceComponent can notice when the viewport has changed size since.
  m_appliedEditing = editingSize();
  m_editor.editingSize(m_appliedEditing.x, m_appliedEditing.y);
  bool split = false;
  for (Component* child : children()) split |= child->is<TextInputSelectedText>();
  m_editor.splitSelectedText(split);
}

// m_liveText is the property's text, while the editor holds the form shown. In a single-line field
// they may differ until an edit or a change of multiline writes back. Equal text returns early,
// which also ends the round trip that writeBack starts through the property.
void TextInput::giveText(bool undoable) {
  const std::string shown = multiline() ? m_liveText : TextInputEditor::singleLine(m_liveText);
  if (shown == m_editor.text()) return;
  if (undoable)
    m_editor.setTextUndoable(shown);
  else
    m_editor.setText(shown);
}

// The way from editor to property, used after an edit. A single-line field has its text reduced in
// the editor first, so that the property receives the same form the editor shows.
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

// Switching to a single line changes what is shown, and the write-back then gives the property
// that form too. Switching to several lines shows m_liveText in full, and it is written back only
// if the editor ends up with something else.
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

// Also restarts the blink with the caret shown, so it stays solid while the user types or moves
// it.
void TextInput::markPaintDirty() {
  m_caretVisible = true;
  m_blinkTime = 0;
  addDirt(ComponentDirt::Paint);
}

void TextInput::update(ComponentDirt value) {
  TextInputBase::update(value);
  if (m_style == nullptr) return;
  if (rive::hasDirt(value, ComponentDirt::Path) || rive::hasDirt(value, ComponentDirt::Paint)) {
    // Settings go first, so that positionAt below works with the current font and width.
    applySettings();
    Vec2D local;
    // m_dragPoint is in world space, so a still pointer gives a new local point after a scroll.
    // The anchor stays and the focus end goes there.
    if (m_followPointer && m_dragging && localPoint(m_dragPoint, local))
      m_editor.select(m_editor.selection().anchor, m_editor.positionAt(local));
    m_followPointer = false;
    m_editor.paths();
    keepCaretVisible();
  }
}

// The control's size, or in a scrolling field the viewport's box less its padding: 200 wide with 8
// on both sides gives 184.
Vec2D TextInput::editingSize() const {
  Vec2D size(m_controlWidth, m_controlHeight);
  if (m_scroll != nullptr)
    if (const LayoutComponent* viewport = m_scroll->viewport(); viewport != nullptr && viewport->layoutNode()) {
      const YGNodeRef node = viewport->layoutNode();
      size = {viewport->layoutBounds().width - YGNodeLayoutGetPadding(node, YGEdgeLeft) -
                  YGNodeLayoutGetPadding(node, YGEdgeRight),
              viewport->layoutBounds().height - YGNodeLayoutGetPadding(node, YGEdgeTop) -
                  YGNodeLayoutGetPadding(node, YGEdgeBottom)};
    }
  // Zeroing also keeps NaN out of m_appliedEditing. NaN is unequal to itself, so
  // advanceComponent's comparison would otherwise mark the shape dirty on each call.
  for (float* v : {&size.x, &size.y})
    if (!std::isfinite(*v) || *v < 0) *v = 0;
  return size;
}

void TextInput::controlSize(float width, float height) {
  if (width == m_controlWidth && height == m_controlHeight) return;
  m_controlWidth = width;
  m_controlHeight = height;
  // The axis that does not scroll starts at its origin again.
  if (m_scroll != nullptr) {
    // Axis 0 is x and 1 is y. A multiline field scrolls in y, so its x offset is held at 0; a
    // single line is the other way round.
    const int fixedAxis = multiline() ? 0 : 1;
    if ((fixedAxis == 0 ? m_scroll->scrollOffsetX() : m_scroll->scrollOffsetY()) != 0) scrollAxis(fixedAxis, 0);
  }
  markShapeDirty();
}

// Sets the font and modes itself rather than rely on update having run. An undefined mode means no
// constraint, so INFINITY replaces the number given.
Vec2D TextInput::measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) {
  if (m_style != nullptr && m_style->font() != nullptr) m_editor.font(ref_rcp(m_style->font()), m_style->fontSize());
  m_editor.multiline(multiline());
  m_editor.obscured(obscured());
  return m_editor.measure(widthMode == YGMeasureModeUndefined ? INFINITY : width,
                          heightMode == YGMeasureModeUndefined ? INFINITY : height);
}

void TextInput::controlSize(Vec2D size, uint8_t, uint8_t, uint8_t) { controlSize(size.x, size.y); }

// m_scroll must not be null; the callers check it.
void TextInput::scrollAxis(int axis, float offset) {
  m_scroll->resetPhysics();
  if (axis == 0)
    m_scroll->scrollOffsetX(offset);
  else
    m_scroll->scrollOffsetY(offset);
}

// Scrolls just far enough to bring the caret back into the viewport. During a drag or auto-scroll
// it does nothing, as the pointer then decides the offset.
void TextInput::keepCaretVisible() {
  if (m_scroll == nullptr || m_dragging || m_autoScroll != Vec2D()) return;
  const LayoutComponent* viewport = m_scroll->viewport();
  Mat2D toViewport;
  if (viewport == nullptr || !viewport->worldTransform().invert(&toViewport)) return;
  const AABB caret = m_editor.caretRect();
  if (caret.width() <= 0) return;
  // The caret as the viewport sees it, the current offset included.
  const Mat2D toView = toViewport * worldTransform();
  const Vec2D top = toView * Vec2D(caret.minX, caret.minY), bottom = toView * Vec2D(caret.minX, caret.maxY);
  if (multiline() && m_scroll->yEnabled()) {
    // Adding to the offset moves the content down. A caret top at -12 with offset -30 gives -18; a
    // bottom at 115 in a height of 100 with offset 0 gives -15, both before clamping.
    const float offset = m_scroll->scrollOffsetY(), height = m_scroll->viewportHeight();
    if (top.y < 0)
      scrollAxis(1, m_scroll->clampY(offset - top.y));
    else if (bottom.y > height)
      scrollAxis(1, m_scroll->clampY(offset - (bottom.y - height)));
  } else if (!multiline() && m_scroll->xEnabled()) {
    // Width less 1 leaves one unit for the caret: at 120 in a width of 100 the offset drops by 21,
    // which puts the caret at 99.
    const float offset = m_scroll->scrollOffsetX(), width = m_scroll->viewportWidth();
    if (top.x < 0)
      scrollAxis(0, m_scroll->clampX(offset - top.x));
    else if (top.x > width - 1)
      scrollAxis(0, m_scroll->clampX(offset - (top.x - (width - 1))));
  }
}

// Sets the speed, in units per second, that advanceComponent applies while the pointer is held
// near a viewport edge. The old speed is cleared first, so an early return means no scrolling.
void TextInput::updateAutoScroll(Vec2D world) {
  m_autoScroll = Vec2D();
  if (m_scroll == nullptr || !m_dragging) return;
  const LayoutComponent* viewport = m_scroll->viewport();
  Mat2D toViewport;
  if (viewport == nullptr || !viewport->worldTransform().invert(&toViewport)) return;
  const Vec2D inView = toViewport * world;
  int axis;
  float size;
  if (!multiline() && m_scroll->xEnabled())
    axis = 0, size = m_scroll->viewportWidth();
  else if (multiline() && m_scroll->yEnabled())
    axis = 1, size = m_scroll->viewportHeight();
  else
    return;
  const float p = axis == 0 ? inView.x : inView.y;
  constexpr float margin = 20;
  // Starts at 45, gains 4 per unit of depth and stops at 400. In a size of 200, p = 10 is 10 deep
  // and gives 85, p = 190 gives -85, and p = -100 reaches the cap. Positive speeds bring the start
  // of the text into view.
  auto speed = [](float depth) { return std::max(std::min(45 + 4 * depth, 400.0f), 45.0f); };
  float v = 0;
  if (p < margin)
    v = speed(margin - p);
  else if (p > size - margin)
    v = -speed(margin - (size - p));
  if (!std::isfinite(v)) v = 0;
  (axis == 0 ? m_autoScroll.x : m_autoScroll.y) = v;
}

// Comparing the text before and after tells an edit, which must reach the property, from a caret
// or selection move, which needs a repaint alone. Releases and keys the editor does not take
// return false.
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

// True for an obscured field even when out is empty, so a caller must look at out before using it
// as text.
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

// Fails when the transform cannot be inverted, as with a scale of 0, or when the result is not
// finite. local is meaningful only on true.
bool TextInput::localPoint(Vec2D world, Vec2D& local) const {
  Mat2D inverse;
  if (!worldTransform().invert(&inverse)) return false;
  local = inverse * world;
  return std::isfinite(local.x) && std::isfinite(local.y);
}

void TextInput::pointerDown(Vec2D world) {
  Vec2D local;
  if (!localPoint(world, local)) return;
  // Set before updateAutoScroll, which gives no speed unless m_dragging is true.
  m_dragging = true;
  m_dragPoint = world;
  updateAutoScroll(world);
  const size_t at = m_editor.positionAt(local);
  m_editor.select(at, at);
  markPaintDirty();
}

// Keeps the anchor that pointerDown set and moves the focus end alone.
void TextInput::pointerDrag(Vec2D world) {
  Vec2D local;
  if (!localPoint(world, local)) return;
  m_dragPoint = world;
  updateAutoScroll(world);
  m_editor.select(m_editor.selection().anchor, m_editor.positionAt(local));
  markPaintDirty();
}

void TextInput::pointerUp() {
  m_dragging = false;
  m_autoScroll = Vec2D();
  // NaN makes localPoint fail, so the old point cannot be followed.
  m_dragPoint = Vec2D(NAN, NAN);
}

bool TextInput::focusKeyInput(int key, int modifiers, bool pressed, bool) { return keyInput(key, modifiers, pressed); }

bool TextInput::focusTextInput(std::string_view utf8) {
  textInput(utf8);
  return true;
}

// Multiplies each host's transform on the left, so with an inner host A inside an outer host B the
// result is B * A and the inner one applies first. The walk stops after 64 levels.
Mat2D TextInput::artboardToRoot() const {
  Mat2D toRoot;
  const Artboard* board = artboard();
  for (int depth = 0; depth < 64 && board != nullptr && board->host() != nullptr; depth++) {
    if (!board->host()->is<NestedArtboard>()) break;
    const auto* nested = static_cast<const NestedArtboard*>(board->host());
    toRoot = nested->nestedToWorld() * toRoot;
    board = nested->artboard();
  }
  return toRoot;
}

bool TextInput::rootToArtboard(Vec2D root, Vec2D& out) const {
  Mat2D inverse;
  if (!artboardToRoot().invert(&inverse)) return false;
  out = inverse * root;
  return std::isfinite(out.x) && std::isfinite(out.y);
}

bool TextInput::focusPosition(Vec2D& out) {
  out = artboardToRoot() * worldTransform().translation();
  return std::isfinite(out.x) && std::isfinite(out.y);
}

bool TextInput::focusBounds(AABB& out) {
  const AABB b = localBounds();
  const Mat2D toRoot = artboardToRoot() * worldTransform();
  AABB box = AABB::forExpansion();
  // All four corners are taken, since a rotated box can have its extremes at any of them.
  for (Vec2D corner : {Vec2D(b.minX, b.minY), Vec2D(b.maxX, b.minY), Vec2D(b.minX, b.maxY), Vec2D(b.maxX, b.maxY)})
    box.expand(toRoot * corner);
  if (box.isEmptyOrNaN()) return false;
  out = box;
  return true;
}

bool TextInput::focusHitTest(Vec2D rootPoint) {
  Vec2D point;
  return rootToArtboard(rootPoint, point) && hitTestInput(point);
}

bool TextInput::hitTestInput(Vec2D world) {
  if (isHidden() || isCollapsed() || m_style == nullptr) return false;
  // In a scrolling field the viewport's box is the target: a press beside short text still counts,
  // and text scrolled out of sight does not.
  if (m_scroll != nullptr && m_scroll->content() != nullptr)
    if (const LayoutComponent* viewport = m_scroll->viewport()) {
      Mat2D inverse;
      if (!viewport->worldTransform().invert(&inverse)) return false;
      const Vec2D p = inverse * world;
      const LayoutBounds& box = viewport->layoutBounds();
      return p.x >= 0 && p.y >= 0 && p.x <= box.width && p.y <= box.height;
    }
  Vec2D local;
  if (!localPoint(world, local)) return false;
  AABB box = localBounds();
  // The control's own area counts, from its origin to its size.
  box = AABB(std::min(box.minX, 0.0f), std::min(box.minY, 0.0f), std::max(box.maxX, 0.0f), std::max(box.maxY, 0.0f));
  if (std::isfinite(m_controlWidth) && std::isfinite(m_controlHeight))
    box = AABB(box.minX, box.minY, std::max(box.maxX, m_controlWidth), std::max(box.maxY, m_controlHeight));
  return box.contains(local);
}

void TextInput::selectWordAt() {
  m_editor.selectWord();
  markPaintDirty();
}

void TextInput::selectLineAt() {
  m_editor.selectLine();
  markPaintDirty();
}

// Runs the auto-scroll and the caret blink. The result is true during a drag, and also when the
// field is focused and flags has bit 2.
bool TextInput::advanceComponent(float elapsedSeconds, int flags) {
  const float seconds = std::isfinite(elapsedSeconds) && elapsedSeconds > 0 ? elapsedSeconds : 0.0f;
  // The editing size follows the viewport, which a layout may have moved.
  if (m_style != nullptr && editingSize() != m_appliedEditing) markShapeDirty();
  if (m_dragging && m_scroll != nullptr && m_autoScroll != Vec2D() && seconds > 0) {
    // Bounded axes stay between their smallest offset and 0.
    if (m_autoScroll.x != 0)
      m_scroll->scrollOffsetX(m_scroll->clampX(m_scroll->scrollOffsetX() + m_autoScroll.x * seconds));
    if (m_autoScroll.y != 0)
      m_scroll->scrollOffsetY(m_scroll->clampY(m_scroll->scrollOffsetY() + m_autoScroll.y * seconds));
    // The focus end follows the pointer once the moved content has its
    // new transform, at the update.
    m_followPointer = true;
    markPaintDirty();
  }
  if ((flags & 2) == 0) return m_dragging;
  if (!m_focused) {
    m_caretVisible = true;
    m_blinkTime = 0;
    return m_dragging;
  }
  const bool shownBefore = caretShown();
  const float total = m_blinkTime + seconds;
  // A phase lasts half a second. 0.4 + 0.2 passes one phase, so the caret flips with 0.1 left
  // over; a total of 1.2 passes two, so it stays as it was with 0.2 left.
  if (total >= 0.5f) {
    m_blinkTime = std::fmod(total, 0.5f);
    if (static_cast<uint64_t>(total / 0.5f) % 2 == 1) m_caretVisible = !m_caretVisible;
  } else {
    m_blinkTime = total;
  }
  // Uses addDirt directly, because markPaintDirty would show the caret again and restart the
  // blink.
  if (caretShown() != shownBefore) addDirt(ComponentDirt::Paint);
  return true;
}

// The drawable must sit directly under a TextInput; with another parent it fails with
// InvalidObject.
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
  // Written as a negation so that a NaN opacity also returns.
  if (!(opacity > 0.0f)) return;
  const Mat2D& world = field->worldTransform();
  if (!std::isfinite(world.determinant()) || !std::isfinite(world.tx()) || !std::isfinite(world.ty())) return;
  // When this returns true, one more state is restored at the end. Saves and restores must stay
  // paired: one pair holds the field's transform, and one around each paint keeps its state
  // changes from the next.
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
  // Set as soon as the child is added; applySettings later finds the same child by its scan and
  // keeps the flag.
  if (code == StatusCode::Ok && input() != nullptr) input()->editor().splitSelectedText(true);
  return code;
}
}  // namespace rive
