// rive::Skin: deforms the vertices of its parent (a points path or a mesh) by
// the bones its tendons name. Each weighted vertex moves by the weighted sum
// of (bone world x tendon bind inverse), applied to the vertex in the world
// space of the skin's bind transform.
#pragma once
#include "rive/generated/skin_base.hpp"
#include "rive/math/mat2d.hpp"
#include <vector>

namespace rive {
class Bone;
class Tendon;
class Vertex;

class Skin : public SkinBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void buildDependencies() override;
  void update(ComponentDirt value) override;
  // Deforms `vertices` (positions and, for cubic vertices, control points).
  void deform(const std::vector<Vertex*>& vertices);
  Mat2D bindTransform() const { return Mat2D(xx(), xy(), yx(), yy(), tx(), ty()); }
  // The blended transform of four packed weights over four packed indices.
  Mat2D blend(uint32_t values, uint32_t indices) const;

 private:
  std::vector<Tendon*> m_tendons;
  std::vector<Bone*> m_bones;
  // Index 0 is the identity: weights on it keep the bind position.
  std::vector<Mat2D> m_boneTransforms;
};
}  // namespace rive
