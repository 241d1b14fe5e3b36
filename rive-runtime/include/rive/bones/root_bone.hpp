// rive::RootBone: the first bone of a skeleton, placed by its own x and y.
#pragma once
#include "rive/generated/root_bone_base.hpp"

namespace rive {
class RootBone : public RootBoneBase {
 public:
  float localX() const override { return x(); }
  float localY() const override { return y(); }

 protected:
  void xChanged() override { markTransformDirty(); }
  void yChanged() override { markTransformDirty(); }
};
}  // namespace rive
