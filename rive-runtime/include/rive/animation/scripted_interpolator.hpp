// rive::ScriptedInterpolator: an interpolator whose curve a scene script
// computes ("transform" and "transformValue"). A script instance has state of
// its own, so every user that eases with one (a layout's artboard instance, a
// state-machine instance) takes its own copy with its own script instance.
#pragma once
#include "rive/generated/scripted_interpolator_base.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include <memory>
#include <vector>

namespace rive {
class Artboard;
class ScriptAsset;

class ScriptedInterpolator : public ScriptedInterpolatorBase, public ScriptedObject, public FileAssetReferencer {
 public:
  StatusCode onAddedDirty(CoreContext* context) override;
  // With copies of the script inputs and of the binds on them.
  Core* clone() const override;
  bool takeInputBind(DataBind* bind) override { return keepInputBind(bind); }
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
  // Takes `context` and runs the script's init again.
  void restart(const DataContext* context);

  // The host's data context, until a user binds the copy to another.
  const DataContext* dataContext() const override;
  void dataContext(const DataContext* context) {
    m_context = context;
    m_ownContext = true;
  }
  File* file() const override;
  // The host artboard's, so that its script's sounds play where the
  // artboard's own do.
  AudioEngine* audioEngine() const override;

 private:
  bool ready();

  const Artboard* m_host = nullptr;
  const DataContext* m_context = nullptr;
  bool m_ownContext = false;
  std::vector<std::unique_ptr<Core>> m_ownInputs;
};

// A data converter's interpolator: the file's, or for a scripted one the
// converter's own copy, made at its first bind and restarted (init again)
// under the data context of every bind.
class ConverterInterpolator {
 public:
  ConverterInterpolator();
  ~ConverterInterpolator();
  const KeyFrameInterpolator* shared() const { return m_shared; }
  void shared(const KeyFrameInterpolator* interpolator);
  // What eases: the copy once there is one, else the file's interpolator.
  const KeyFrameInterpolator* get() const;
  void bind(const DataContext* context);

 private:
  const KeyFrameInterpolator* m_shared = nullptr;
  std::unique_ptr<ScriptedInterpolator> m_copy;
};
}  // namespace rive
