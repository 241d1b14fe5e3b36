/*
 * Lets a script act as a drawable by passing draw, advance, pointer, scroll, keyboard, text and
 * gamepad calls to the script backend. These paths first go through ready(), which binds the
 * script, and most also test the handler's bit in handlers. Pointer and scroll positions are taken
 * into local space through the inverse world transform. Input that concerns the script ends in
 * markInput(), which sets m_needsAdvance so that the next advanceComponent() runs the script's
 * advance and the drawable is repainted.
 */
#include "rive/scripted/scripted_drawable.hpp"

#include "rive/artboard.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/renderer.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/scripted/scripted_layout.hpp"

namespace rive {

void ScriptedDrawable::setAsset(FileAsset* asset) {
  // An asset of another type is stored as null, so scriptAsset() finds either a script or nothing.
  FileAssetReferencer::setAsset(asset != nullptr && asset->is<ScriptAsset>() ? asset : nullptr);
}

const DataContext* ScriptedDrawable::dataContext() const {
  return artboard() != nullptr ? artboard()->dataContext() : nullptr;
}

File* ScriptedDrawable::file() const { return artboard() != nullptr ? artboard()->file() : nullptr; }

AudioEngine* ScriptedDrawable::audioEngine() const {
  return artboard() != nullptr ? artboard()->audioEngine() : nullptr;
}

ScriptAsset* ScriptedDrawable::scriptAsset() const {
  return m_fileAsset != nullptr ? m_fileAsset->as<ScriptAsset>() : nullptr;
}

bool ScriptedDrawable::ready() { return bindOnce(scriptAsset()); }

// Asking this can itself bind the script, through ready(); a hidden drawable stops before that.
bool ScriptedDrawable::willDraw() { return !isHidden() && ready() && (handlers & kDrawBit) != 0; }

void ScriptedDrawable::draw(Renderer* renderer) {
  if (!willDraw()) return;
  const float opacity = renderOpacity();
  // True means applyClips left a renderer save open. It is closed last, after the inner restore,
  // so saves and restores stay paired.
  const bool clipped = applyClips(renderer);
  renderer->save();
  if (opacity != 1.0f) renderer->modulateOpacity(opacity);
  renderer->transform(worldTransform());
  backend->draw(this, instanceHandle, renderer);
  renderer->restore();
  if (clipped) renderer->restore();
}

// Returns true while more frames are wanted, by the script or by a scroll capture that still has
// to time out.
bool ScriptedDrawable::advanceComponent(float elapsedSeconds, int flags) {
  if (!ready()) return false;
  const bool forced = m_forceAdvance;
  m_forceAdvance = false;
  // A step without time is skipped unless an advance was forced or an update waits. The forced
  // flag is already cleared, so it counts for one step only.
  if (elapsedSeconds == 0.0f && !forced && !m_updatePending) return false;
  // A capture that no scroll renews lets go after a tenth of a second.
  constexpr int kCaptureClock = 1 | 8;
  if (m_scrollCapture && (flags & kCaptureClock) == kCaptureClock) {
    // With steps of 0.06 seconds, the first leaves the time at 0.06 and keeps the capture; the
    // second makes it 0.12 and releases it. processScroll() sets the time back to zero.
    m_capturedTime += elapsedSeconds;
    m_scrollCapture = m_capturedTime < 0.1f;
  }
  // The update runs before the advance and requests one, so in the same step the script can
  // advance with its new inputs.
  if (m_updatePending) {
    m_updatePending = false;
    if ((handlers & kUpdateBit) != 0) backend->update(this, instanceHandle);
    m_needsAdvance = true;
  }
  // While collapsed, m_needsAdvance stays set, so the advance takes place once the drawable is
  // shown again.
  if (!m_needsAdvance || isCollapsed() || (handlers & kAdvanceBit) == 0) return m_scrollCapture;
  // Cleared before the call, so a markInput() made during the script's advance is kept.
  m_needsAdvance = false;
  const float elapsed = (flags & 1) != 0 ? elapsedSeconds : 0.0f;
  if (backend->advance(this, instanceHandle, elapsed)) {
    // The script wants more frames.
    markInput();
    return true;
  }
  return m_scrollCapture;
}

void ScriptedDrawable::markInput() {
  m_needsAdvance = true;
  addDirt(ComponentDirt::Paint);
}

bool ScriptedDrawable::wantsPointer() {
  constexpr uint32_t pointerBits = kPointerDownBit | kPointerMoveBit | kPointerUpBit | kPointerExitBit;
  return ready() && (handlers & pointerBits) != 0;
}

// Only a ScriptedLayout has a size to test against; a plain scripted drawable counts as hit
// everywhere.
bool ScriptedDrawable::hitTest(Vec2D position) const {
  return !is<ScriptedLayout>() || static_cast<const ScriptedLayout*>(this)->contains(position);
}

// A hit maps kind 2 to pointerDown, 3 to pointerUp and the rest to pointerMove; a miss becomes
// pointerExit and is passed on as kind 1. The backend's return value decides whether the script
// advances again, while handled tells the caller whether the event was consumed.
bool ScriptedDrawable::pointerEvent(int kind, Vec2D position, bool hit, int pointerId, float timeStamp) {
  if (!ready()) return false;
  // Kinds 9 and 10 reach no handler.
  if (hit && (kind == 9 || kind == 10)) return false;
  const char* handler = "pointerExit";
  uint32_t bit = kPointerExitBit;
  if (hit) {
    handler = kind == 2 ? "pointerDown" : kind == 3 ? "pointerUp" : "pointerMove";
    bit = kind == 2 ? kPointerDownBit : kind == 3 ? kPointerUpBit : kPointerMoveBit;
  }
  if ((handlers & bit) == 0) return false;
  Mat2D inverse;
  // A transform that cannot be inverted, such as one with zero scale, has no local point to
  // report.
  if (!worldTransform().invert(&inverse)) return false;
  const Vec2D local = inverse * position;
  uint8_t handled = 0;
  if (backend->pointerEvent(this, instanceHandle, handler, pointerId, local.x, local.y, hit ? kind : 1, timeStamp,
                            &handled))
    markInput();
  return handled != 0;
}

// Unlike hitTest(), a plain drawable here takes scrolls within the artboard's frame only.
bool ScriptedDrawable::scrollHitTest(Vec2D position) {
  if (!ready() || (handlers & kPointerScrollBit) == 0 || isCollapsed()) return false;
  if (is<ScriptedLayout>()) return static_cast<const ScriptedLayout*>(this)->contains(position);
  return artboard() != nullptr && artboard()->frame().contains(position);
}

bool ScriptedDrawable::processScroll(Vec2D position, const ScrollDetails& details, float timeStamp, int pointerId) {
  Mat2D inverse;
  if (!ready() || isCollapsed() || !worldTransform().invert(&inverse)) {
    resetScrollCapture();
    return false;
  }
  const Vec2D local = inverse * position;
  ScrollDetails localDetails = details;
  // Mapping both ends and subtracting cancels the translation. With scale 2 and an offset of 100,
  // x 120 maps to 10 and 120 + 10 maps to 15, so a delta of 10 becomes 5.
  const Vec2D delta = inverse * (position + Vec2D(details.deltaX, details.deltaY)) - local;
  localDetails.deltaX = delta.x;
  localDetails.deltaY = delta.y;
  uint8_t hit = 0;
  if (backend->scrollEvent(this, instanceHandle, pointerId, local.x, local.y, localDetails, timeStamp, &hit))
    markInput();
  const bool handled = hit != 0;
  // Phases: 0 begin, 1 update, 3 momentum.
  const bool holds = details.phase == 0 || details.phase == 3 || (details.phase == 1 && details.precise);
  // A handled scroll starts the capture, and later begin, momentum or precise update events keep
  // it even when unhandled. Other phases, or an update that is not precise, release it even if the
  // script handled the event.
  m_scrollCapture = holds && (handled || m_scrollCapture);
  m_capturedTime = 0.0f;
  return handled;
}

bool ScriptedDrawable::scrollCapturing() {
  if (isCollapsed()) m_scrollCapture = false;
  return m_scrollCapture;
}

// The script is advanced after the event even when it does not take the key; the result only
// reports whether it did.
bool ScriptedDrawable::dispatchKeyboard(uint16_t key, uint8_t modifiers, uint8_t down, uint8_t repeat) {
  if (!ready() || (handlers & kKeyboardBit) == 0) return false;
  const bool taken = backend->keyboardEvent(this, instanceHandle, key, modifiers, down, repeat);
  markInput();
  return taken;
}

bool ScriptedDrawable::dispatchText(const std::string& utf8) {
  if (!ready() || (handlers & kTextBit) == 0) return false;
  const bool taken = backend->textEvent(this, instanceHandle, utf8);
  markInput();
  return taken;
}

namespace {
// The handler and its mask bit for a gamepad event's kind; null for another kind.
const char* gamepadHandler(uint8_t kind, uint32_t* bit) {
  switch (kind) {
    case GamepadInvocation::kConnected:
      *bit = ScriptedObject::kGamepadConnectedBit;
      return "gamepadConnected";
    case GamepadInvocation::kEvent:
      *bit = ScriptedObject::kGamepadEventBit;
      return "gamepadEvent";
    case GamepadInvocation::kDisconnected:
      *bit = ScriptedObject::kGamepadDisconnectedBit;
      return "gamepadDisconnected";
  }
  *bit = 0;
  return nullptr;
}
}  // namespace

bool ScriptedDrawable::hearsGamepad(uint8_t kind) {
  uint32_t bit = 0;
  return gamepadHandler(kind, &bit) != nullptr && ready() && (handlers & bit) != 0;
}

bool ScriptedDrawable::dispatchGamepad(const GamepadInvocation& event) {
  uint32_t bit = 0;
  const char* handler = gamepadHandler(event.kind, &bit);
  if (handler == nullptr || !ready()) return false;
  if (!backend->gamepadEvent(this, instanceHandle, handler, &event)) return false;
  markInput();
  return true;
}

void ScriptedDrawable::markNeedsUpdate() {
  // Requests made during an update are dropped, so a script that changes its own inputs there does
  // not schedule another update every frame.
  if (!inUpdate) m_updatePending = true;
}
}  // namespace rive
