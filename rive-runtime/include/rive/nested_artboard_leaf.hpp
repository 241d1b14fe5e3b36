// rive::NestedArtboardLeaf: a nested artboard fitted into bounds: those of
// its parent layout component, of its nearest layout ancestor when
// fitToLayoutAncestor is set, or else its own.
#pragma once
#include "rive/generated/nested_artboard_leaf_base.hpp"
#include "rive/math/aabb.hpp"

namespace rive {
// How content is placed into a frame; 7 (layout) resizes the content instead.
enum class Fit : uint8_t { fill, contain, cover, fitWidth, fitHeight, none, scaleDown, layout };
// The transform that places `content` into `frame` by fit and alignment
// (each -1..1, 0 centred).
Mat2D computeFit(Fit fit, Vec2D alignment, const AABB& frame, const AABB& content);

class NestedArtboardLeaf : public NestedArtboardLeafBase {
 public:
  void update(ComponentDirt value) override;
  Fit fitValue() const { return fit() <= 7 ? static_cast<Fit>(fit()) : Fit::contain; }
  const Mat2D& fitTransform() const { return m_fitTransform; }

 protected:
  Mat2D drawTransform() const override { return worldTransform() * m_fitTransform; }
  void fitChanged() override { addDirt(ComponentDirt::WorldTransform, true); }
  void fitToLayoutAncestorChanged() override { addDirt(ComponentDirt::WorldTransform, true); }

 private:
  Mat2D m_fitTransform;
};
}  // namespace rive
