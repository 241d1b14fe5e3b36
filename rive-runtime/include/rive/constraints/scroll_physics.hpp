// rive::ScrollPhysics: what moves a scroll constraint's content once a
// gesture lets go. It estimates the gesture's velocity from the drag deltas,
// then flings: the offset decays exponentially towards the point the
// velocity carries it to, and where that point lies outside the range or a
// snap point is asked for, a critically damped spring brings it to the
// nearest allowed rest instead. Scroll-tos ride the same spring. Motion is a
// closed form of the time since the run began, so it does not depend on how
// the frames split that time. The clamped kind never shows the content past
// its ends; the elastic kind lets it stretch past them, resisting more the
// further it goes, and springs back.
#pragma once
#include "rive/generated/scroll_physics_base.hpp"
#include "rive/math/vec2d.hpp"

#include <memory>
#include <vector>

namespace rive {
class ScrollPhysics : public ScrollPhysicsBase {
 public:
  // An independent copy of the kind and settings, without its motion.
  virtual std::unique_ptr<ScrollPhysics> clonePhysics() const;
  // True while it tracks a gesture or moves the content.
  bool isRunning() const { return m_tracking || m_moving; }
  // A physics that does not follow wheel gestures answers true.
  virtual bool declinesTracking() const { return false; }
  // Restarts tracking for direction 0 (x), 1 (y) or 2 (both).
  void prepare(uint8_t direction);
  // The offsets shown for `value` while it runs, given the range.
  virtual Vec2D constrain(Vec2D min, Vec2D max, Vec2D value) const;
  // Moves on by `elapsedSeconds`; the offsets where it has values.
  Vec2D advance(float elapsedSeconds);
  void shift(Vec2D delta);
  // One drag delta at the gesture's time (seconds, on its own clock).
  void addDrag(Vec2D delta, float time);
  // Starts moving from `current` towards rest inside min..max (or onto one
  // of the snap points, each the negated corner of an item).
  void run(Vec2D min, Vec2D max, Vec2D current, const std::vector<Vec2D>& snapPoints, Vec2D contentSize,
           Vec2D viewportSize);
  void reset();
  // Moves from `current` to `target` (clamped to min..max) on the enabled axes.
  void animateTo(Vec2D current, Vec2D target, Vec2D min, Vec2D max, bool xEnabled, bool yEnabled);
  bool hasValue(int axis) const { return m_moving && m_axes[axis].moving; }
  float value(int axis) const { return m_axes[axis].value; }
  Vec2D velocity() const { return m_velocity; }
  void velocity(Vec2D value) { m_velocity = value; }

  // Rate of the fling's exponential decay and the spring's stiffness, per second.
  static constexpr float kDecay = 6.0f;
  // An axis within this distance of its rest, and slower than this per second, stops.
  static constexpr float kRestDistance = 0.01f, kRestSpeed = 0.1f;

 private:
  struct Axis {
    bool enabled = true, moving = false;
    // x(t) = rest + (a + b t) e^(-kDecay t)
    float rest = 0, a = 0, b = 0, time = 0, value = 0;
  };
  void start(int axis, float from, float speed, float rest);

  Axis m_axes[2];
  Vec2D m_velocity;
  float m_lastDragTime = 0;
  bool m_hasDragTime = false;
  bool m_tracking = false, m_moving = false;
};

// Shows the content stopping at its ends, as the plain kind of the files does.
class ClampedScrollPhysics : public ScrollPhysics {
 public:
  std::unique_ptr<ScrollPhysics> clonePhysics() const override;
};

// Lets the content stretch past its ends by at most `resistance` points.
class ElasticScrollPhysics : public ScrollPhysics {
 public:
  std::unique_ptr<ScrollPhysics> clonePhysics() const override;
  Vec2D constrain(Vec2D min, Vec2D max, Vec2D value) const override;
  float resistance = 100.0f;
};
}  // namespace rive
