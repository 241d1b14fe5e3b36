// rive::ScriptedDrawable: a drawable whose drawing and advancing are done by
// a scene script. It binds to its script asset's generator the first time it
// is advanced or drawn, and asks the script for frames while it wants them.
#pragma once
#include "rive/generated/scripted_drawable_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/listener_group_provider.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/math/vec2d.hpp"

namespace rive {
class ScriptAsset;

class ScriptedDrawable : public ScriptedDrawableBase,
                         public AdvancingComponent,
                         public ScriptedObject,
                         public ListenerGroupProvider,
                         public FileAssetReferencer {
 public:
  // Only a script asset is kept.
  void setAsset(FileAsset* asset) override;
  ScriptAsset* scriptAsset() const;

  void draw(Renderer* renderer) override;
  bool willDraw();
  bool advanceComponent(float elapsedSeconds, int flags) override;
  void markNeedsUpdate() override;
  const DataContext* dataContext() const override;
  File* file() const override;
  void onStarted() override { m_needsAdvance = m_forceAdvance = true; }

  // Pointer input from a state machine: whether the script has a pointer
  // handler, and the event (in world space; `hit` false for a pointer that is
  // not over the drawable). True when the script marked the event hit.
  bool wantsPointer();
  bool pointerEvent(int kind, Vec2D position, bool hit, int pointerId, float timeStamp);

 private:
  bool ready();

  bool m_needsAdvance = true;
  bool m_forceAdvance = false;
  bool m_updatePending = false;
};
}  // namespace rive
