// rive::ScriptedInterpolator: an interpolator whose curve a scene script
// computes ("transform" and "transformValue"). A script instance has state of
// its own, so every user that eases with one (a layout's artboard instance, a
// state-machine instance) takes its own copy with its own script instance.
#pragma once
#include "rive/generated/scripted_interpolator_base.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include <memory>

namespace rive {
class Artboard;
class ScriptAsset;

class ScriptedInterpolator : public ScriptedInterpolatorBase, public ScriptedObject, public FileAssetReferencer {
 public:
  StatusCode onAddedDirty(CoreContext* context) override;
  // Only a script asset is kept.
  void setAsset(FileAsset* asset) override;
  ScriptAsset* scriptAsset() const;

  // Without a script instance, or when the call fails, the factor itself and
  // the linear blend.
  float transform(float factor) const override;
  float transformValue(float from, float to, float factor) const override;

  // A copy for one user: the same script asset, its own script instance
  // (started at once, so a script's init runs now), and the data context
  // and file of `host`.
  std::unique_ptr<ScriptedInterpolator> cloneForInstance(const Artboard* host) const;

  // The host's data context, until a user binds the copy to another.
  const DataContext* dataContext() const override;
  void dataContext(const DataContext* context) {
    m_context = context;
    m_ownContext = true;
  }
  File* file() const override;

 private:
  bool ready();

  const Artboard* m_host = nullptr;
  const DataContext* m_context = nullptr;
  bool m_ownContext = false;
};
}  // namespace rive
