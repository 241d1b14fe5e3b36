// rive::LinearAnimationInstance: the playing state of one animation on one
// artboard instance: its time, direction and loop handling.
#pragma once
#include "rive/animation/linear_animation.hpp"
#include <memory>
#include <unordered_map>

namespace rive {
class ArtboardInstance;
class InterpolatingKeyFrame;
class KeyFrameInterpolator;
class ScriptedInterpolator;

class LinearAnimationInstance {
 public:
  LinearAnimationInstance(const LinearAnimation* animation, ArtboardInstance* artboard, float speedMultiplier = 1.0f);
  ~LinearAnimationInstance();
  LinearAnimationInstance(const LinearAnimationInstance&) = delete;
  LinearAnimationInstance& operator=(const LinearAnimationInstance&) = delete;

  // Moves time by `seconds` times the animation's speed, looping, bouncing
  // or stopping at the ends. False once a one-shot has reached its end.
  bool advance(float seconds);
  // Applies the animation at the current time, mixed by `mix`.
  void apply(float mix = 1.0f);
  // advance, apply and the artboard's own advance in one.
  bool advanceAndApply(float seconds);

  float time() const { return m_time; }
  // Sets the time (in seconds, clamped to the played range).
  void time(float seconds);
  // +1 forwards, -1 backwards (ping-pong turns it).
  int direction() const { return m_direction; }
  bool didLoop() const { return m_didLoop; }
  // Seconds played, whatever the direction.
  float totalTime() const { return m_totalTime; }
  const LinearAnimation* animation() const { return m_animation; }
  // This instance's own copy of a scripted interpolator for one keyframe,
  // made on first use.
  const KeyFrameInterpolator* statefulInterpolatorFor(const InterpolatingKeyFrame* keyFrame,
                                                      const ScriptedInterpolator* interpolator);

 private:
  const LinearAnimation* m_animation;
  ArtboardInstance* m_artboard;
  float m_speedMultiplier;
  float m_time = 0.0f;
  float m_totalTime = 0.0f;
  int m_direction = 1;
  bool m_didLoop = false;
  std::unordered_map<const InterpolatingKeyFrame*, std::unique_ptr<ScriptedInterpolator>> m_interpolators;
};
}  // namespace rive
