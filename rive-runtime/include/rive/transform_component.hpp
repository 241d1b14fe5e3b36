// rive::TransformComponent: a component with a local transform (rotation,
// scale and the x/y that subclasses give) and a world transform that follows
// its parent's.
#pragma once
#include "rive/generated/transform_component_base.hpp"
#include "rive/math/mat2d.hpp"
#include <vector>

namespace rive {
class Constraint;
class LayoutParticipant;

class TransformComponent : public TransformComponentBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void update(ComponentDirt value) override;
  virtual void updateTransform();
  void updateWorldTransform();
  void markTransformDirty();
  void markWorldTransformDirty();

  // The local translation; nodes give their x and y.
  virtual float localX() const { return 0.0f; }
  virtual float localY() const { return 0.0f; }
  const Mat2D& transform() const { return m_transform; }
  const Mat2D& worldTransform() const { return m_worldTransform; }
  float renderOpacity() const { return m_renderOpacity; }
  float childOpacity() const { return m_renderOpacity; }
  // Constraints change the world transform after it is computed, in order.
  void addConstraint(Constraint* constraint) { m_constraints.push_back(constraint); }
  Mat2D& mutableWorldTransform() { return m_worldTransform; }
  const TransformComponent* parentTransform() const { return m_parentTransform; }
  // A layout participant child sizes and places a shape, a text or an image
  // inside the layout around it.
  void layoutParticipant(LayoutParticipant* participant) { m_layoutParticipant = participant; }
  LayoutParticipant* layoutParticipant() const { return m_layoutParticipant; }

 protected:
  void rotationChanged() override { markTransformDirty(); }
  void scaleXChanged() override { markTransformDirty(); }
  void scaleYChanged() override { markTransformDirty(); }

  Mat2D m_transform;
  Mat2D m_worldTransform;
  float m_renderOpacity = 1.0f;
  TransformComponent* m_parentTransform = nullptr;
  LayoutParticipant* m_layoutParticipant = nullptr;
  std::vector<Constraint*> m_constraints;
};
}  // namespace rive
