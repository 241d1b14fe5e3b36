/*
 * Runs an interpolation curve through a script and falls back to plain linear behaviour when the
 * script gives no result. A curve call first goes through ready(), which follows the input binds
 * for the current data context and binds the script asset, and then asks the backend for the
 * method. Clones get their own copy of the script inputs, and cloneForInstance() adds the asset
 * and a host to such a clone. ConverterInterpolator hands out either a shared interpolator or, for
 * a scripted one, a private copy that bind() restarts with a data context.
 */
#include "rive/animation/scripted_interpolator.hpp"

#include "rive/artboard.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive {
StatusCode ScriptedInterpolator::onAddedDirty(CoreContext* context) {
  // Interpolators are objects of an artboard, whose context it is.
  m_host = static_cast<Artboard*>(context);
  return ScriptedInterpolatorBase::onAddedDirty(context);
}

Core* ScriptedInterpolator::clone() const {
  auto* copy = static_cast<ScriptedInterpolator*>(ScriptedInterpolatorBase::clone());
  copy->copyScriptInputs(*this, copy->m_ownInputs);
  return copy;
}

void ScriptedInterpolator::setAsset(FileAsset* asset) {
  // An asset of another kind is passed on as null, so scriptAsset() needs no type check beyond
  // null.
  FileAssetReferencer::setAsset(asset != nullptr && asset->is<ScriptAsset>() ? asset : nullptr);
}

ScriptAsset* ScriptedInterpolator::scriptAsset() const {
  return m_fileAsset != nullptr ? m_fileAsset->as<ScriptAsset>() : nullptr;
}

const DataContext* ScriptedInterpolator::dataContext() const {
  // With m_ownContext set, m_context is the answer even when it is null; the host is not asked.
  if (m_ownContext) return m_context;
  return m_host != nullptr ? m_host->dataContext() : nullptr;
}

File* ScriptedInterpolator::file() const { return m_host != nullptr ? m_host->file() : nullptr; }

AudioEngine* ScriptedInterpolator::audioEngine() const { return m_host != nullptr ? m_host->audioEngine() : nullptr; }

bool ScriptedInterpolator::ready() {
  followInputBinds(dataContext());
  return bindOnce(scriptAsset());
}

// The curve is asked for through const interpolators everywhere; the script
// instance behind it is the interpolator's own state.
float ScriptedInterpolator::transform(float factor) const {
  auto* self = const_cast<ScriptedInterpolator*>(this);
  // Starting from the factor makes the curve the identity when no script is ready.
  float result = factor;
  if (self->ready()) backend->numberMethod(self, instanceHandle, "transform", &factor, 1, &result);
  return result;
}

float ScriptedInterpolator::transformValue(float from, float to, float factor) const {
  auto* self = const_cast<ScriptedInterpolator*>(this);
  const float args[3] = {from, to, factor};
  float result = 0.0f;
  if (self->ready() && backend->numberMethod(self, instanceHandle, "transformValue", args, 3, &result)) return result;
  // Linear fallback: from 10 to 20 at factor 0.25 gives 12.5.
  return from + (to - from) * factor;
}

std::unique_ptr<ScriptedInterpolator> ScriptedInterpolator::cloneForInstance(const Artboard* host) const {
  std::unique_ptr<ScriptedInterpolator> copy(static_cast<ScriptedInterpolator*>(clone()));
  // Asset and host go in before ready(), which reads both through scriptAsset() and dataContext().
  copy->setAsset(asset());
  copy->m_host = host;
  copy->ready();
  return copy;
}

void ScriptedInterpolator::restart(const DataContext* context) {
  dataContext(context);
  initRan = false;
  followInputBinds(context);
  if (bindOnce(scriptAsset())) start();
}

ConverterInterpolator::ConverterInterpolator() = default;
ConverterInterpolator::~ConverterInterpolator() = default;

void ConverterInterpolator::shared(const KeyFrameInterpolator* interpolator) {
  m_shared = interpolator;
  m_copy.reset();
}

const KeyFrameInterpolator* ConverterInterpolator::get() const { return m_copy != nullptr ? m_copy.get() : m_shared; }

void ConverterInterpolator::bind(const DataContext* context) {
  if (m_shared == nullptr || !m_shared->is<ScriptedInterpolator>()) return;
  // A new copy runs init when it is made and again for the bind itself.
  if (m_copy == nullptr) m_copy = static_cast<const ScriptedInterpolator*>(m_shared)->cloneForInstance(nullptr);
  m_copy->restart(context);
}
}  // namespace rive
