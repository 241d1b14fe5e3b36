// Applying keyframes: the kinds, their interpolation and the interpolators.
#include "rive/animation/cubic_interpolator.hpp"
#include "rive/animation/cubic_interpolators.hpp"
#include "rive/animation/elastic_interpolator.hpp"
#include "rive/animation/interpolating_keyframe.hpp"
#include "rive/animation/keyframe_types.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/artboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/shapes/paint/color.hpp"
#include <cmath>

namespace rive {
// Null means there is no usable interpolator: no artboard, the id 0xFFFFFFFF, or an id that
// resolves to nothing or to another kind of object. Callers then keep their linear result.
const KeyFrameInterpolator* InterpolatingKeyFrame::interpolator(const Artboard* artboard,
                                                                LinearAnimationInstance* instance) const {
  if (artboard == nullptr || interpolatorId() == 0xFFFFFFFF) return nullptr;
  Core* object = artboard->resolve(interpolatorId());
  if (object == nullptr || !object->is<KeyFrameInterpolator>()) return nullptr;
  // A scripted interpolator is taken from the playing instance's own copies; the shared object
  // serves when there is no instance or no copy.
  if (instance != nullptr && object->is<ScriptedInterpolator>())
    if (const KeyFrameInterpolator* copy =
            instance->statefulInterpolatorFor(this, static_cast<const ScriptedInterpolator*>(object)))
      return copy;
  return static_cast<KeyFrameInterpolator*>(object);
}

float InterpolatingKeyFrame::factor(float frame, const KeyFrame* next) const {
  const float span = static_cast<float>(next->frame()) - static_cast<float>(this->frame());
  // Keyframes on the same frame or out of order leave no span to divide by; 1 selects the next
  // keyframe's value. Otherwise frame 15 between 10 and 20 gives 0.5.
  if (!(span > 0.0f)) return 1.0f;
  const float f = (frame - static_cast<float>(this->frame())) / span;
  return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

// A full mix returns the value itself, so neither rounding nor a NaN in the current value gets
// into it. Below that, current 10, value 20 and mix 0.25 give 12.5.
static float mixNumber(float current, float value, float mix) {
  return mix >= 1.0f ? value : current + (value - current) * mix;
}

void KeyFrameDouble::apply(Core* object, int propertyKey, float mix) const {
  CoreSchema::setDoubleProperty(object, propertyKey,
                                mixNumber(CoreSchema::getDoubleProperty(object, propertyKey), value(), mix));
}

void KeyFrameDouble::applyInterpolation(const Artboard* artboard, Core* object, int propertyKey, float frame,
                                        const KeyFrame* next, float mix, LinearAnimationInstance* instance) const {
  // A next keyframe of another kind is treated as hold; this test is also what makes the cast
  // below valid.
  if (interpolation() == InterpolationType::hold || !next->is<KeyFrameDouble>()) {
    apply(object, propertyKey, mix);
    return;
  }
  const float to = static_cast<const KeyFrameDouble*>(next)->value();
  const float f = factor(frame, next);
  float v = value() + (to - value()) * f;
  // Numbers hand both end values to the interpolator, since a curve may be defined in values and
  // not in fractions. Without an interpolator the linear v stands.
  if (interpolation() == InterpolationType::cubic)
    if (const KeyFrameInterpolator* interpolator = this->interpolator(artboard, instance))
      v = interpolator->transformValue(value(), to, f);
  CoreSchema::setDoubleProperty(object, propertyKey,
                                mixNumber(CoreSchema::getDoubleProperty(object, propertyKey), v, mix));
}

void KeyFrameColor::apply(Core* object, int propertyKey, float mix) const {
  const ColorInt v = mix >= 1.0f ? value() : colorLerp(CoreSchema::getColorProperty(object, propertyKey), value(), mix);
  CoreSchema::setColorProperty(object, propertyKey, v);
}

void KeyFrameColor::applyInterpolation(const Artboard* artboard, Core* object, int propertyKey, float frame,
                                       const KeyFrame* next, float mix, LinearAnimationInstance* instance) const {
  if (interpolation() == InterpolationType::hold || !next->is<KeyFrameColor>()) {
    apply(object, propertyKey, mix);
    return;
  }
  float f = factor(frame, next);
  // Unlike numbers, colors let the interpolator bend only the factor; colorLerp then does the
  // blending.
  if (interpolation() == InterpolationType::cubic)
    if (const KeyFrameInterpolator* interpolator = this->interpolator(artboard, instance))
      f = interpolator->transform(f);
  ColorInt v = colorLerp(value(), static_cast<const KeyFrameColor*>(next)->value(), f);
  // The second blend goes from the color the object holds now to the animated one, so it must come
  // after the keyframes are blended.
  if (mix < 1.0f) v = colorLerp(CoreSchema::getColorProperty(object, propertyKey), v, mix);
  CoreSchema::setColorProperty(object, propertyKey, v);
}

// A bool has no value in between, so the mix is ignored and the value written whole. The id,
// string, uint and int keyframes below do the same.
void KeyFrameBool::apply(Core* object, int propertyKey, float) const {
  CoreSchema::setBoolProperty(object, propertyKey, value());
}

void KeyFrameId::apply(Core* object, int propertyKey, float) const {
  CoreSchema::setIdProperty(object, propertyKey, value());
}

void KeyFrameString::apply(Core* object, int propertyKey, float) const {
  CoreSchema::setStringProperty(object, propertyKey, value());
}

void KeyFrameUint::apply(Core* object, int propertyKey, float) const {
  CoreSchema::setUintProperty(object, propertyKey, value());
}

void KeyFrameInt::apply(Core* object, int propertyKey, float) const {
  CoreSchema::setIntProperty(object, propertyKey, value());
}

// One coordinate of a cubic Bezier that runs from 0 to 1, with c1 and c2 as its inner controls;
// the start's term is zero and left out. It serves x as well as y. Controls 0 and 1 at t 0.5 give
// 0.375 + 0.125 = 0.5.
float cubicTimingY(float c1, float c2, float t) {
  const float u = 1.0f - t;
  return 3.0f * u * u * t * c1 + 3.0f * u * t * t * c2 + t * t * t;
}

float cubicTimingT(float x1, float x2, float x) {
  // Written as a negation so that NaN also returns 0 and never enters the search.
  if (!(x > 0.0f)) return 0.0f;
  if (x >= 1.0f) return 1.0f;
  // Bisection: x(t) is monotonic for controls in 0..1 and this stays bounded
  // for controls outside it.
  float lo = 0.0f, hi = 1.0f, t = x;
  for (int i = 0; i < 32; i++) {
    t = (lo + hi) * 0.5f;
    const float cx = cubicTimingY(x1, x2, t);
    if (std::fabs(cx - x) < 1e-7f) break;
    if (cx < x)
      lo = t;
    else
      hi = t;
  }
  return t;
}

float CubicInterpolator::curveY(float t) const { return cubicTimingY(y1(), y2(), t); }

float CubicInterpolator::solveT(float x) const { return cubicTimingT(x1(), x2(), x); }

// The curve starts at from and ends at to, so y1 and y2 are in the property's own units here, not
// fractions of the way.
float CubicValueInterpolator::transformValue(float from, float to, float factor) const {
  const float t = solveT(factor);
  const float u = 1.0f - t;
  return u * u * u * from + 3.0f * u * u * t * y1() + 3.0f * u * t * t * y2() + t * t * t * to;
}

float ElasticInterpolator::transform(float f) const {
  constexpr float twoPi = 6.28318530718f;
  const float p = period();
  // The period is a divisor below; an unusable period or amplitude falls back to linear.
  if (!(p > 0.0f) || !std::isfinite(p) || !std::isfinite(amplitude())) return f;
  float a = amplitude();
  float s;
  // asin needs 1 / a to be at most 1, so smaller amplitudes are raised to 1, where the general
  // formula also gives p / 4. The shift s makes easeOut start at 0: for a = 2 the sine there is
  // -0.5, and 2 x -0.5 + 1 = 0.
  if (a < 1.0f) {
    a = 1.0f;
    s = p / 4.0f;
  } else {
    s = p / twoPi * std::asin(1.0f / a);
  }
  auto easeOut = [&](float x) { return a * std::pow(2.0f, -10.0f * x) * std::sin((x - s) * twoPi / p) + 1.0f; };
  auto easeIn = [&](float x) {
    const float y = x - 1.0f;
    return -(a * std::pow(2.0f, 10.0f * y) * std::sin((y - s) * twoPi / p));
  };
  switch (easingValue()) {
    case 0:
      return easeIn(f);
    case 2:
      // The halves meet at 0.5: easeIn ends at 1, which is halved, and easeOut starts at 0, which
      // is raised by 0.5.
      return f < 0.5f ? 0.5f * easeIn(f * 2.0f) : 0.5f * easeOut(f * 2.0f - 1.0f) + 0.5f;
    default:
      return easeOut(f);
  }
}
}  // namespace rive
