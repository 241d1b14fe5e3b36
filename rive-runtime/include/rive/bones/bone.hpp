// rive::Bone: a segment of a skeleton. A bone sits at the tip of its parent
// bone (the parent's length along its x axis) and turns from there.
#pragma once
#include "rive/generated/bone_base.hpp"
#include <vector>

namespace rive {
class Bone : public BoneBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  float localX() const override;
  // The bone's tip in world space.
  Vec2D tipWorld() const { return worldTransform() * Vec2D(length(), 0.0f); }
  const std::vector<Bone*>& childBones() const { return m_childBones; }
  Bone* parentBone() const { return m_parentBone; }

 protected:
  void lengthChanged() override;

 private:
  Bone* m_parentBone = nullptr;
  std::vector<Bone*> m_childBones;
};
}  // namespace rive
