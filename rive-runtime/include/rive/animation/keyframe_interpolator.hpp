// rive::KeyFrameInterpolator: An interpolator of keyframes and transitions; in an artboard it takes a number.
#pragma once
#include "rive/generated/key_frame_interpolator_base.hpp"

namespace rive {
class KeyFrameInterpolator : public KeyFrameInterpolatorBase {
public:
    StatusCode import(ImportStack& importStack) override;
    // Interpolators written among the components take a number there.
    bool belongsToArtboard() const override { return true; }
};
} // namespace rive
