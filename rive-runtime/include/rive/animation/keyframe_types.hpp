// The keyframe kinds by the property type they key: numbers and colours
// interpolate; booleans, ids, strings and unsigned and signed integers hold
// until the next keyframe.
#pragma once
#include "rive/generated/key_frame_bool_base.hpp"
#include "rive/generated/key_frame_color_base.hpp"
#include "rive/generated/key_frame_double_base.hpp"
#include "rive/generated/key_frame_id_base.hpp"
#include "rive/generated/key_frame_int_base.hpp"
#include "rive/generated/key_frame_string_base.hpp"
#include "rive/generated/key_frame_uint_base.hpp"

namespace rive {
class KeyFrameDouble : public KeyFrameDoubleBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
  void applyInterpolation(const Artboard* artboard, Core* object, int propertyKey, float frame, const KeyFrame* next,
                          float mix, LinearAnimationInstance* instance = nullptr) const override;
};

class KeyFrameColor : public KeyFrameColorBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
  void applyInterpolation(const Artboard* artboard, Core* object, int propertyKey, float frame, const KeyFrame* next,
                          float mix, LinearAnimationInstance* instance = nullptr) const override;
};

class KeyFrameBool : public KeyFrameBoolBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
};

class KeyFrameId : public KeyFrameIdBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
};

class KeyFrameString : public KeyFrameStringBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
};

class KeyFrameUint : public KeyFrameUintBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
};

// Signed integers step from keyframe to keyframe; mix and time are not used.
class KeyFrameInt : public KeyFrameIntBase {
 public:
  void apply(Core* object, int propertyKey, float mix) const override;
};
}  // namespace rive
