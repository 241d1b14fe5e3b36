// Scroll physics: velocity from drag deltas, the fling's decay, the spring
// to rest or to a snap point, and what the clamped and elastic kinds show.
#include "rive/constraints/scroll_physics.hpp"

#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// The lower bound is applied first, so hi wins if the two cross; the callers here order the pair
// beforehand.
float clampTo(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }
}  // namespace

std::unique_ptr<ScrollPhysics> ScrollPhysics::clonePhysics() const { return std::make_unique<ScrollPhysics>(); }
std::unique_ptr<ScrollPhysics> ClampedScrollPhysics::clonePhysics() const {
  return std::make_unique<ClampedScrollPhysics>();
}
std::unique_ptr<ScrollPhysics> ElasticScrollPhysics::clonePhysics() const {
  // Only the setting is carried over; the drag and fling state of the source is not.
  auto copy = std::make_unique<ElasticScrollPhysics>();
  copy->resistance = resistance;
  return copy;
}

// Direction 0 enables x, 1 enables y and 2 both; another value leaves both axes off. The reset
// comes first because it clears m_tracking and the velocity of an earlier drag.
void ScrollPhysics::prepare(uint8_t direction) {
  reset();
  m_axes[0].enabled = direction == 0 || direction == 2;
  m_axes[1].enabled = direction == 1 || direction == 2;
  m_tracking = true;
}

// Each axis keeps its enabled flag, rest and value, so advance still returns the last values after
// a reset.
void ScrollPhysics::reset() {
  for (Axis& axis : m_axes) axis.moving = false;
  m_velocity = {0, 0};
  m_hasDragTime = false;
  m_tracking = m_moving = false;
}

void ScrollPhysics::addDrag(Vec2D delta, float time) {
  if (!std::isfinite(time)) return;
  // The first sample after a reset has no earlier time to measure from, so it only sets the time
  // base.
  const float dt = m_hasDragTime ? time - m_lastDragTime : 0.0f;
  m_lastDragTime = time;
  m_hasDragTime = true;
  // Deltas at one instant add to the next; a smoothed rate of the rest.
  if (!(dt > 0)) return;
  // Ten units in 0.02 s are a rate of 500: from standstill the velocity becomes 400, and after a
  // second equal sample 480.
  const Vec2D rate{finiteOr0(delta.x) / dt, finiteOr0(delta.y) / dt};
  m_velocity = {0.8f * rate.x + 0.2f * m_velocity.x, 0.8f * rate.y + 0.2f * m_velocity.y};
}

// The curve is stored relative to rest, so moving rest and value together shifts a running
// animation without changing its speed or remaining time.
void ScrollPhysics::shift(Vec2D delta) {
  for (int i = 0; i < 2; ++i) {
    const float d = finiteOr0(i == 0 ? delta.x : delta.y);
    m_axes[i].rest += d;
    m_axes[i].value += d;
  }
}

// Sets up a critically damped spring, x(t) = rest + (a + b t) e^(-kDecay t). Starting at 120 with
// rest 100 and no speed gives a = 20 and b = 20 kDecay.
void ScrollPhysics::start(int i, float from, float speed, float rest) {
  Axis& axis = m_axes[i];
  axis.moving = true;
  axis.rest = rest;
  axis.a = from - rest;
  // From x(0) = from and x'(0) = speed.
  axis.b = speed + kDecay * axis.a;
  axis.time = 0;
  axis.value = from;
}

void ScrollPhysics::run(Vec2D min, Vec2D max, Vec2D current, const std::vector<Vec2D>& snapPoints, Vec2D, Vec2D) {
  m_tracking = false;
  m_moving = false;
  for (int i = 0; i < 2; ++i) {
    m_axes[i].moving = false;
    if (!m_axes[i].enabled) continue;
    const float from = finiteOr0(i == 0 ? current.x : current.y);
    // The ends may come in either order, so they are sorted before clamping.
    const float lo = std::min(finiteOr0(i == 0 ? min.x : min.y), finiteOr0(i == 0 ? max.x : max.y));
    const float hi = std::max(finiteOr0(i == 0 ? min.x : min.y), finiteOr0(i == 0 ? max.x : max.y));
    float speed = finiteOr0(i == 0 ? m_velocity.x : m_velocity.y);
    // Past an end, a velocity further out is spent against the end.
    if ((from < lo && speed < 0) || (from > hi && speed > 0)) speed = 0;
    // Where the fling alone would stop: a pure decay needs no spring.
    const float projected = from + speed / kDecay;
    // A fling that would stop beyond an end comes to rest on that end.
    float rest = clampTo(projected, lo, hi);
    if (!snapPoints.empty()) {
      float best = rest;
      bool found = false;
      for (const Vec2D& p : snapPoints) {
        // Snap points are content positions and offsets run the other way, hence the sign. With a
        // range of -300 to 0, points 100, 250 and 400 become -100, -250 and -300; a fling
        // projected to -220 rests at -250.
        const float offset = clampTo(-(i == 0 ? p.x : p.y), lo, hi);
        // The first point replaces the plain rest even if it is further away, so the result is a
        // snap offset; on a tie the earlier point stays.
        if (!found || std::fabs(offset - projected) < std::fabs(best - projected)) best = offset, found = true;
      }
      rest = best;
    }
    if (std::fabs(from - rest) <= kRestDistance && std::fabs(speed) <= kRestSpeed) continue;
    start(i, from, speed, rest);
    m_moving = true;
  }
}

// Starts each enabled axis from standstill, whatever the last drag's velocity, and ignores snap
// points. An axis already within kRestDistance of its target is not started.
void ScrollPhysics::animateTo(Vec2D current, Vec2D target, Vec2D min, Vec2D max, bool xEnabled, bool yEnabled) {
  m_tracking = false;
  m_moving = false;
  for (int i = 0; i < 2; ++i) {
    m_axes[i].moving = false;
    m_axes[i].enabled = i == 0 ? xEnabled : yEnabled;
    if (!m_axes[i].enabled) continue;
    const float lo = finiteOr0(i == 0 ? min.x : min.y), hi = finiteOr0(i == 0 ? max.x : max.y);
    const float from = finiteOr0(i == 0 ? current.x : current.y);
    const float rest = clampTo(finiteOr0(i == 0 ? target.x : target.y), std::min(lo, hi), std::max(lo, hi));
    if (std::fabs(from - rest) <= kRestDistance) continue;
    start(i, from, 0, rest);
    m_moving = true;
  }
  m_velocity = {0, 0};
}

// Evaluates the curve at the total time since start, so the path does not depend on how the time
// is cut into steps. A negative or non-finite step counts as zero.
Vec2D ScrollPhysics::advance(float elapsedSeconds) {
  const float step = std::isfinite(elapsedSeconds) && elapsedSeconds > 0 ? elapsedSeconds : 0.0f;
  for (int i = 0; i < 2; ++i) {
    Axis& axis = m_axes[i];
    if (!m_moving || !axis.moving) continue;
    axis.time += step;
    const float decay = std::exp(-kDecay * axis.time);
    const float offset = (axis.a + axis.b * axis.time) * decay;
    float speed = (axis.b - kDecay * (axis.a + axis.b * axis.time)) * decay;
    axis.value = axis.rest + offset;
    // Both limits must hold: a fast fling can cross its rest with almost no offset and still have
    // to swing back.
    if (std::fabs(offset) <= kRestDistance && std::fabs(speed) <= kRestSpeed) {
      // Arrived: the rest itself, exactly, as this step's answer.
      axis.value = axis.rest;
      axis.moving = false;
      speed = 0;
    }
    (i == 0 ? m_velocity.x : m_velocity.y) = speed;
  }
  m_moving = m_axes[0].moving || m_axes[1].moving;
  return {m_axes[0].value, m_axes[1].value};
}

Vec2D ScrollPhysics::constrain(Vec2D min, Vec2D max, Vec2D value) const {
  return {clampTo(value.x, std::min(min.x, max.x), std::max(min.x, max.x)),
          clampTo(value.y, std::min(min.y, max.y), std::max(min.y, max.y))};
}

// With r = 100, a pull of 100 past the end shows as 50 and one of 300 as 75.
Vec2D ElasticScrollPhysics::constrain(Vec2D min, Vec2D max, Vec2D value) const {
  // Past an end, a distance d shows as d r / (d + r): at most r, steep at first.
  auto stretch = [this](float v, float lo, float hi) {
    // A zero or negative resistance gives a hard clamp; the divisor stays above zero because d is
    // positive in both branches.
    const float r = std::max(0.0f, resistance);
    if (v < lo) return lo - (lo - v) * r / ((lo - v) + r);
    if (v > hi) return hi + (v - hi) * r / ((v - hi) + r);
    return v;
  };
  return {stretch(value.x, std::min(min.x, max.x), std::max(min.x, max.x)),
          stretch(value.y, std::min(min.y, max.y), std::max(min.y, max.y))};
}
}  // namespace rive
