// rive::ScrollConstraint: makes the layout content it is a child of
// scrollable inside the content's parent layout (the viewport). It keeps an
// offset per axis, moves every layout child of the content by it, turns
// offsets into percentages and item indices and back, and is moved by drags,
// wheel steps and requests; with snapping it settles on item edges.
// Virtualised content (only the visible list items realised) is measured by
// a ScrollItemModel.
#pragma once
#include "rive/generated/scroll_constraint_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/listener_group_provider.hpp"
#include "rive/math/vec2d.hpp"

#include <memory>
#include <vector>

namespace rive {
class LayoutComponent;
class ScrollPhysics;
class ViewportDraggableProxy;
class ScrollItemModel;
class ScrollVirtualizer;
class VirtualizedList;

// Bounds of one item of a content child: minimum and maximum corners.
struct ScrollItemBounds {
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  float width() const { return maxX - minX; }
  float height() const { return maxY - minY; }
};

class ScrollConstraint : public ScrollConstraintBase, public AdvancingComponent, public ListenerGroupProvider {
 public:
  ScrollConstraint();
  ~ScrollConstraint() override;
  StatusCode onAddedDirty(CoreContext* context) override;
  StatusCode onAddedClean(CoreContext* context) override;
  void buildDependencies() override;
  void update(ComponentDirt value) override;
  void constrain(TransformComponent* component) override;
  bool advanceComponent(float elapsedSeconds, int flags) override;

  LayoutComponent* content() const;
  LayoutComponent* viewport() const;
  const std::vector<LayoutComponent*>& contentChildren() const { return m_children; }
  bool xEnabled() const { return direction() == 0 || direction() == 2; }
  bool yEnabled() const { return direction() == 1 || direction() == 2; }

  bool listAxisVertical() const;
  // List children are not content children in this runtime: a content
  // qualifies only when it has no children.
  bool allChildrenAreLists() const { return m_children.empty(); }
  bool virtualizesGrid() const;
  // The content wraps its items into lines across the list axis.
  bool contentWraps() const;
  bool infiniteX() const { return infinite() && !listAxisVertical(); }
  bool infiniteY() const { return infinite() && listAxisVertical(); }

  float viewportWidth() const;
  float viewportHeight() const;
  float contentWidth() const override;
  float contentHeight() const override;
  float minOffsetX() const;
  float minOffsetY() const;
  float maxOffsetX() const;
  float maxOffsetY() const;
  float scrollRangeX() const;
  float scrollRangeY() const;
  float visibleFractionX() const;
  float visibleFractionY() const;
  float clampX(float v) const;
  float clampY(float v) const;
  float renderOffsetX() const;
  float renderOffsetY() const;
  // The offsets the physics moves the content to while it runs, else the stored ones.
  float currentOffsetX() const;
  float currentOffsetY() const;
  Vec2D appliedOffset() const { return m_applied; }

  // Requests: 1 percent, 2 item index; one that cannot be applied yet stays
  // pending and is retried at each update.
  void applyRequestX(int kind, float value);
  void applyRequestY(int kind, float value);
  float percentX() const;
  float percentY() const;
  float index() const;
  int pendingKindX() const { return m_pending[0].kind; }

  ScrollItemBounds itemBounds(int index) const;
  float offsetToIndex(float x, float y) const;
  bool indexToOffset(float index, float* x, float* y) const;

  void startDrag();
  void dragBy(Vec2D delta, float time, bool trackVelocity);
  void endDrag();
  bool beginWheel();
  void endWheel();
  void wheelBy(Vec2D delta);
  bool canScrollBy(Vec2D delta) const;
  bool isScrollableBy(Vec2D delta) const;
  void startPhysicsTracking();
  bool tryPhysicsTracking();
  bool isOutOfBounds() const;
  void settle();
  std::vector<Vec2D> collectSnapPoints() const;
  Vec2D snapScrollTarget(Vec2D current, Vec2D target) const;
  void scrollTo(float x, float y);
  bool dragging() const { return m_dragging; }
  bool wheelActive() const { return m_wheelActive; }
  // A gesture is on or the physics still moves the content.
  bool scrolling() const;
  // What a state machine's pointer drags and wheel gestures reach this
  // constraint through; its hit target is the viewport.
  ViewportDraggableProxy* dragProxy() const { return m_dragProxy.get(); }

  // The file's physics object named by `physicsIndex`, copied; none keeps
  // every drag and wheel step clamped.
  // With `virtualize`: the measured content, rebuilt when its signature
  // changes, and the pass that keeps the first visible item in place.
  ScrollVirtualizer* virtualizer() const { return m_virtualizer.get(); }
  // The item model, rebuilt first when it was made for other children.
  const ScrollItemModel* model() const;
  // Rebuilds the model when the content changed; true when it did.
  bool contentSignature();
  void updateVirtualization(bool force);

  ScrollPhysics* physics() const { return m_physics.get(); }
  void physics(std::unique_ptr<ScrollPhysics> physics);
  void stopPhysics();
  void resetPhysics();

 protected:
  void scrollOffsetXChanged() override;
  void scrollOffsetYChanged() override;
  void scrollPercentXChanged() override;
  void scrollPercentYChanged() override;
  void scrollIndexChanged() override;
  void virtualizeBufferChanged() override;
  void virtualizeChanged() override;

 private:
  struct Request {
    int kind = 0;
    float value = 0;
  };
  void applyRequest(int axis, int kind, float value);
  void offsetsMoved();
  void writeOffsets(float x, float y);
  // Keeps the read-only velocity and scrolling properties in step.
  void publishMotion();
  // The model's extent along the list axis plus `padding`.
  float modelExtent(float padding) const;
  void appendFlowSignature(bool horizontal);
  void feedGridTracks();

  std::vector<LayoutComponent*> m_children;
  std::unique_ptr<ScrollPhysics> m_physics;
  std::unique_ptr<ViewportDraggableProxy> m_dragProxy;
  Vec2D m_applied, m_last;
  Request m_pending[2];
  bool m_dragging = false, m_thumbDragging = false, m_wheelActive = false;
  float m_wheelIdle = 0;

  std::unique_ptr<ScrollVirtualizer> m_virtualizer;
  std::vector<float> m_signature, m_newSignature, m_columnEdges, m_rowEdges;
  std::vector<uint32_t> m_stamps, m_newStamps;
  std::vector<VirtualizedList*> m_lists;
  bool m_signatureChanged = false;
  size_t m_constrained = 0;
};
}  // namespace rive
