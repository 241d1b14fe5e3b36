// rive::KeyFrame: A value of a keyed property at a frame.
#pragma once
#include "rive/generated/key_frame_base.hpp"

namespace rive {
class KeyFrame : public KeyFrameBase {
public:
    StatusCode import(ImportStack& importStack) override;
};
} // namespace rive
