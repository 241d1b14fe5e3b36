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
#include <string>

namespace rive {
class ScriptAsset;
struct GamepadInvocation;
struct ScrollDetails;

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
  AudioEngine* audioEngine() const override;
  void onStarted() override { m_needsAdvance = m_forceAdvance = true; }

  // Pointer and scroll input from a state machine, positions in world space.
  // Whether the script takes pointer events, and whether a pointer at
  // `position` is over the drawable: a plain one is everywhere; a scripted
  // layout is only inside the size layout gives it, and none does yet.
  bool wantsPointer();
  bool hitTest(Vec2D position) const;
  // The event, `hit` false for a pointer that is not over the drawable; true
  // when the script marked it hit.
  bool pointerEvent(int kind, Vec2D position, bool hit, int pointerId, float timeStamp);
  // Whether the script takes a scroll at `position` (inside the artboard's
  // frame), and the scroll (its delta in world space); true when handled.
  bool scrollHitTest(Vec2D position);
  bool processScroll(Vec2D position, const ScrollDetails& details, float timeStamp, int pointerId);
  // A handled scroll that starts a gesture (or goes on with a precise one)
  // takes the scrolls after it, whatever they hit, until one of another
  // phase, a collapse, or a tenth of a second of advancing without a scroll.
  bool scrollCapturing();
  void resetScrollCapture() {
    m_scrollCapture = false;
    m_capturedTime = 0.0f;
  }

  // Keys, typed text and gamepad events for the script; true when it took
  // them. A key or text marks the drawable whatever the script answers.
  bool dispatchKeyboard(uint16_t key, uint8_t modifiers, uint8_t down, uint8_t repeat);
  bool dispatchText(const std::string& utf8);
  // The handler is picked by the event's kind; no handler bit is tested.
  bool dispatchGamepad(const GamepadInvocation& event);
  // Whether the script's handler mask has the handler of a gamepad event of
  // this kind (binding the script first).
  bool hearsGamepad(uint8_t kind);

 protected:
  // Binds and starts once; true when the script instance is there.
  bool ready();

 private:
  // The script took input or wants frames: it advances and repaints.
  void markInput();

  bool m_needsAdvance = true;
  bool m_forceAdvance = false;
  bool m_updatePending = false;
  bool m_scrollCapture = false;
  float m_capturedTime = 0.0f;
};
}  // namespace rive
