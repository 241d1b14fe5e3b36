// rive::AdvancingComponent: a component that the artboard advances every frame.
#pragma once

namespace rive {
// What steps in an advance: 1 and 2 let time-driven state move (2 also blinks
// carets), 8 runs timers and layout animations. A frame's advance sets them all.
constexpr int kFrameAdvanceFlags = 1 | 2 | 8;

class AdvancingComponent {
 public:
  virtual ~AdvancingComponent() = default;
  // Advances by the elapsed seconds; true while it still changes.
  virtual bool advanceComponent(float elapsedSeconds, int flags) {
    (void)elapsedSeconds;
    (void)flags;
    return false;
  }
};
}  // namespace rive
