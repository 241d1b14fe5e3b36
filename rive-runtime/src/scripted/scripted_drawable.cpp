#include "rive/scripted/scripted_drawable.hpp"

#include "rive/artboard.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/renderer.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive {

void ScriptedDrawable::setAsset(FileAsset* asset) {
  FileAssetReferencer::setAsset(asset != nullptr && asset->is<ScriptAsset>() ? asset : nullptr);
}

const DataContext* ScriptedDrawable::dataContext() const {
  return artboard() != nullptr ? artboard()->dataContext() : nullptr;
}

File* ScriptedDrawable::file() const { return artboard() != nullptr ? artboard()->file() : nullptr; }

ScriptAsset* ScriptedDrawable::scriptAsset() const {
  return m_fileAsset != nullptr ? m_fileAsset->as<ScriptAsset>() : nullptr;
}

bool ScriptedDrawable::ready() { return bindOnce(scriptAsset()); }

bool ScriptedDrawable::willDraw() { return !isHidden() && ready() && (handlers & kDrawBit) != 0; }

void ScriptedDrawable::draw(Renderer* renderer) {
  if (!willDraw()) return;
  const float opacity = renderOpacity();
  const bool clipped = applyClips(renderer);
  renderer->save();
  if (opacity != 1.0f) renderer->modulateOpacity(opacity);
  renderer->transform(worldTransform());
  backend->draw(this, instanceHandle, renderer);
  renderer->restore();
  if (clipped) renderer->restore();
}

bool ScriptedDrawable::advanceComponent(float elapsedSeconds, int flags) {
  if (!ready()) return false;
  const bool forced = m_forceAdvance;
  m_forceAdvance = false;
  if (elapsedSeconds == 0.0f && !forced && !m_updatePending) return false;
  if (m_updatePending) {
    m_updatePending = false;
    if ((handlers & kUpdateBit) != 0) backend->update(this, instanceHandle);
    m_needsAdvance = true;
  }
  if (!m_needsAdvance) return false;
  if ((handlers & kAdvanceBit) == 0) return false;
  m_needsAdvance = false;
  const float elapsed = (flags & 1) != 0 ? elapsedSeconds : 0.0f;
  if (backend->advance(this, instanceHandle, elapsed)) {
    // The script wants more frames.
    m_needsAdvance = true;
    return true;
  }
  return false;
}

bool ScriptedDrawable::wantsPointer() {
  constexpr uint32_t pointerBits = kPointerDownBit | kPointerMoveBit | kPointerUpBit | kPointerExitBit;
  return ready() && (handlers & pointerBits) != 0;
}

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
  if (!worldTransform().invert(&inverse)) return false;
  const Vec2D local = inverse * position;
  uint8_t handled = 0;
  if (backend->pointerEvent(this, instanceHandle, handler, pointerId, local.x, local.y, hit ? kind : 1, timeStamp,
                            &handled))
    m_needsAdvance = m_forceAdvance = true;
  return handled != 0;
}

void ScriptedDrawable::markNeedsUpdate() {
  if (!inUpdate) m_updatePending = true;
}
}  // namespace rive
