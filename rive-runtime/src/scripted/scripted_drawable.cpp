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

void ScriptedDrawable::markNeedsUpdate() {
  if (!inUpdate) m_updatePending = true;
}
}  // namespace rive
