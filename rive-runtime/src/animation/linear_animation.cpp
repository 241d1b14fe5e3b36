// Animation: keyed objects and properties applied at a time, and the
// instance that plays an animation with its loop mode.
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/interpolating_keyframe.hpp"
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/keyframe.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/artboard.hpp"
#include "rive/core_schema.hpp"
#include "work_queue.h"
#include <cmath>

namespace rive {
// Finds the pair of keyframes around the frame and lets the earlier one write the property. With
// keyframes at 0, 10 and 20, frame 12 ends the search at lo = 2, so index 1 interpolates towards
// index 2.
void KeyedProperty::apply(const Artboard* artboard, Core* object, float frame, float mix,
                          LinearAnimationInstance* instance) const {
  const size_t count = m_keyFrames.size();
  if (count == 0) return;
  // The last keyframe at or before the frame, by a search that needs only
  // comparisons (unsorted damaged files give some keyframe, never a fault).
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (static_cast<float>(m_keyFrames[mid]->frame()) <= frame)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Outside the keyed range the nearest end keyframe holds its value; nothing is extrapolated.
  if (lo == 0) {
    m_keyFrames[0]->apply(object, propertyKey(), mix);
  } else if (lo == count) {
    m_keyFrames[count - 1]->apply(object, propertyKey(), mix);
  } else {
    const KeyFrame* from = m_keyFrames[lo - 1];
    // An exact hit needs no interpolator. Where several keyframes share the frame, the search has
    // passed them all, so the last one wins.
    if (static_cast<float>(from->frame()) == frame)
      from->apply(object, propertyKey(), mix);
    else
      from->applyInterpolation(artboard, object, propertyKey(), frame, m_keyFrames[lo], mix, instance);
  }
}

// Keyframes name their target by id, so one animation can drive any artboard passed in. An id that
// resolves to nothing, or a property the object does not have, is skipped without stopping the
// others.
void KeyedObject::apply(Artboard* artboard, float frame, float mix, LinearAnimationInstance* instance) const {
  Core* object = artboard->resolve(objectId());
  if (object == nullptr) return;
  for (const KeyedProperty* property : m_keyedProperties)
    if (CoreSchema::objectHasProperty(object, property->propertyKey()))
      property->apply(artboard, object, frame, mix, instance);
}

// The work area counts only when it is enabled, not empty and has an end that is set. endFrame
// tests the same condition; the two must change together, or a range could mix a work area bound
// with a full-length one.
uint32_t LinearAnimation::startFrame() const {
  return enableWorkArea() && workStart() < workEnd() && workEnd() != 0xFFFFFFFF ? workStart() : 0;
}

uint32_t LinearAnimation::endFrame() const {
  return enableWorkArea() && workStart() < workEnd() && workEnd() != 0xFFFFFFFF ? workEnd() : duration();
}

float LinearAnimation::startSeconds() const { return static_cast<float>(startFrame()) / framesPerSecond(); }
float LinearAnimation::endSeconds() const { return static_cast<float>(endFrame()) / framesPerSecond(); }

void LinearAnimation::apply(Artboard* artboard, float seconds, float mix, LinearAnimationInstance* instance) const {
  // The negated comparison also turns away a NaN mix, before anything is written.
  if (artboard == nullptr || !std::isfinite(seconds) || !(mix > 0.0f)) return;
  // A quantized animation shows only whole steps of 1 / quantize seconds.
  const uint32_t steps = quantize();
  // With 10 steps a second, 0.37 becomes floor(3.7) / 10 = 0.3. Step counts above 1000 leave the
  // time as it is.
  if (steps > 0 && steps <= 1000) seconds = std::floor(seconds * static_cast<float>(steps)) / static_cast<float>(steps);
  const float frame = seconds * framesPerSecond();
  for (const KeyedObject* object : m_keyedObjects) object->apply(artboard, frame, mix, instance);
}

LinearAnimationInstance::LinearAnimationInstance(const LinearAnimation* animation, ArtboardInstance* artboard,
                                                 float speedMultiplier)
    : m_animation(animation), m_artboard(artboard), m_speedMultiplier(speedMultiplier) {
  // Played backwards, an animation begins at its end, or its first step would already run off the
  // start.
  const float speed = animation->speed() * speedMultiplier;
  m_time = speed >= 0.0f ? animation->startSeconds() : animation->endSeconds();
}

void LinearAnimationInstance::time(float seconds) {
  if (!std::isfinite(seconds)) return;
  const float start = m_animation->startSeconds(), end = m_animation->endSeconds();
  m_time = seconds < start ? start : (seconds > end ? end : seconds);
}

bool LinearAnimationInstance::advance(float seconds) {
  pumpWork(32);  // as the artboard's advance does: finished work lands before the step
  const LinearAnimation& a = *m_animation;
  // The sign carries the direction of play: the animation's speed, the multiplier, the caller's
  // step and the ping-pong direction can each flip it.
  const float delta = seconds * a.speed() * m_speedMultiplier * static_cast<float>(m_direction);
  m_didLoop = false;
  // No time passes (or a bad one): nothing changes and nothing ends.
  if (!std::isfinite(delta) || delta == 0.0f) return true;
  m_totalTime += std::fabs(delta);
  const float fps = a.framesPerSecond();
  const float start = static_cast<float>(a.startFrame()), end = static_cast<float>(a.endFrame());
  const float range = end - start;
  float frames = (m_time + delta) * fps;
  const bool forward = delta > 0.0f;
  bool keepGoing = true;
  if (!(range > 0.0f)) {
    // Nothing to play: rest at the start; a one-shot is over at once.
    m_time = start / fps;
    return a.loop() != Loop::oneShot;
  }
  switch (a.loop()) {
    case Loop::oneShot:
      // The comparison is strict: landing exactly on the end still returns true, and the next
      // forward step is the one that clamps and reports the finish.
      if (forward && frames > end) {
        frames = end;
        keepGoing = false;
        m_didLoop = true;
      } else if (!forward && frames < start) {
        frames = start;
        keepGoing = false;
        m_didLoop = true;
      }
      break;
    case Loop::loop:
      if (forward && frames >= end) {
        // The overshoot is kept so that looping does not drift. Over frames 10..30, frame 35
        // becomes 10 + fmod(25, 20) = 15, and landing on 30 gives 10.
        frames = start + std::fmod(frames - start, range);
        m_didLoop = true;
      } else if (!forward && frames <= start) {
        // The same backwards: frame 5 becomes 30 - fmod(5, 20) = 25.
        frames = end - std::fmod(start - frames, range);
        m_didLoop = true;
      }
      break;
    case Loop::pingPong:
      // Fold the overshoot over there-and-back cycles of 2 x range.
      if (forward && frames >= end) {
        const float m = std::fmod(frames - end, 2.0f * range);
        // Over frames 10..30, frame 35 gives m = 5 and folds back to 25; frame 55 gives m = 25,
        // past the far end, and comes out at 10 + 5 = 15.
        frames = m <= range ? end - m : start + (m - range);
        m_direction = m <= range ? -1 : 1;
        m_didLoop = true;
      } else if (!forward && frames < start) {
        const float m = std::fmod(start - frames, 2.0f * range);
        frames = m <= range ? start + m : end - (m - range);
        m_direction = m <= range ? 1 : -1;
        m_didLoop = true;
      }
      break;
  }
  m_time = frames / fps;
  return keepGoing;
}

// Passing the instance is what lets scripted interpolators use its own copies.
void LinearAnimationInstance::apply(float mix) { m_animation->apply(m_artboard, m_time, mix, this); }

LinearAnimationInstance::~LinearAnimationInstance() = default;

const KeyFrameInterpolator* LinearAnimationInstance::statefulInterpolatorFor(const InterpolatingKeyFrame* keyFrame,
                                                                             const ScriptedInterpolator* interpolator) {
  if (keyFrame == nullptr || interpolator == nullptr) return nullptr;
  // The copy is made on first use and keyed by keyframe, so keyframes sharing an interpolator do
  // not share its state. An empty result is remembered too and not tried again. The map keeps
  // ownership; callers get a plain pointer.
  auto [entry, fresh] = m_interpolators.try_emplace(keyFrame);
  if (fresh) entry->second = interpolator->cloneForInstance(m_artboard);
  return entry->second.get();
}

// The order matters: the time moves, the keyed values are written, then the artboard advances with
// those values in place. The artboard gets the raw seconds, without the animation's speed, and
// advances even when a one-shot has ended.
bool LinearAnimationInstance::advanceAndApply(float seconds) {
  const bool more = advance(seconds);
  apply();
  static_cast<Artboard*>(m_artboard)->advance(seconds);
  return more;
}
}  // namespace rive
