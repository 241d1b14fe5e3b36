// rive::LayoutParticipant: gives a shape, a text or an image its own Yoga
// node, so the layout component around it sizes and places it like any layout
// child. It measures what it stands for, hands the laid-out size back (a
// shape stretches its paths onto the box, a text or an image takes the size)
// and animates bounds changes with the settings its parent layout pushes down.
#pragma once
#include "rive/generated/layout_participant_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/layout/layout_animation.hpp"
#include "rive/layout/layout_style_applier.hpp"
#include "rive/math/aabb.hpp"
#include "rive/math/mat2d.hpp"
#include "rive/math/vec2d.hpp"

#include <memory>

namespace rive {
class LayoutComponent;
class TransformComponent;

class LayoutParticipant : public LayoutParticipantBase, public LayoutStyleApplier, public AdvancingComponent {
 public:
  ~LayoutParticipant() override;

  StatusCode onAddedClean(CoreContext* context) override;

  // None when the parent is not a transform component: it then takes no part.
  YGNodeRef layoutNode() const { return m_node; }
  // What the participant stands for: its parent.
  TransformComponent* component() const;

  void syncStyle();
  // Takes Yoga's box of the last layout, at once or as the target of the
  // animation; true when anything changed.
  bool updateLayoutBounds(bool animate);
  // Settings of type 0 or a time of 0 or less drop the animation.
  void cascadeAnimation(const LayoutAnimationSettings& settings);
  bool advanceComponent(float elapsedSeconds, int flags) override;
  const LayoutBounds& layoutBounds() const { return m_bounds; }
  void markLayoutNodeDirty(bool force = false);

  void applySizing(YGNodeRef node, const LayoutSyncContext& context) override;
  void applyItem(YGNodeRef node, const LayoutSyncContext& context) override;

  // The scale that stretches the shape's paths onto the box.
  Vec2D shapeScale() const { return m_shapeScale; }
  // The shape's geometry may have changed: measure again when its bounds did.
  void shapePathsChanged();
  // The local transform of what the participant stands for, placed at its
  // box; a text or an image drawn about `origin` (fractions of its size)
  // is moved so that its box lands on the layout's.
  Mat2D placedTransform(const Mat2D& local, Vec2D origin = {0, 0}) const;

 protected:
  // Every property change synchronises the style and lays out again.
  void propertyChanged();
#define RIVE_PARTICIPANT_HOOK(name) \
  void name() override { propertyChanged(); }
  RIVE_PARTICIPANT_HOOK(hugWithoutMaximumChanged)
  RIVE_PARTICIPANT_HOOK(maxWidthChanged)
  RIVE_PARTICIPANT_HOOK(maxHeightChanged)
  RIVE_PARTICIPANT_HOOK(minWidthChanged)
  RIVE_PARTICIPANT_HOOK(minHeightChanged)
  RIVE_PARTICIPANT_HOOK(displayValueChanged)
  RIVE_PARTICIPANT_HOOK(widthUnitsValueChanged)
  RIVE_PARTICIPANT_HOOK(heightUnitsValueChanged)
  RIVE_PARTICIPANT_HOOK(minWidthUnitsValueChanged)
  RIVE_PARTICIPANT_HOOK(minHeightUnitsValueChanged)
  RIVE_PARTICIPANT_HOOK(maxWidthUnitsValueChanged)
  RIVE_PARTICIPANT_HOOK(maxHeightUnitsValueChanged)
  RIVE_PARTICIPANT_HOOK(layoutWidthScaleTypeChanged)
  RIVE_PARTICIPANT_HOOK(layoutHeightScaleTypeChanged)
  RIVE_PARTICIPANT_HOOK(justifySelfChanged)
  RIVE_PARTICIPANT_HOOK(fillWidthFactorChanged)
  RIVE_PARTICIPANT_HOOK(fillHeightFactorChanged)
  RIVE_PARTICIPANT_HOOK(fixedWidthChanged)
  RIVE_PARTICIPANT_HOOK(fixedHeightChanged)
#undef RIVE_PARTICIPANT_HOOK

 private:
  YGSize measure(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode);
  static YGSize measureNode(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                            YGMeasureMode heightMode);
  // Local bounds of the shape's visible paths (all zeros without one).
  AABB pathBounds() const;
  void propagateSize();

  YGNodeRef m_node = nullptr;
  LayoutStyleApplierList m_appliers;
  LayoutBounds m_bounds;
  bool m_hasBounds = false;
  bool m_forceBounds = true;
  std::unique_ptr<LayoutAnimation> m_animation;
  LayoutAnimationSettings m_settings;
  Vec2D m_shapeScale{1, 1};
  AABB m_pathBounds;
  bool m_pathBoundsStored = false;
};
}  // namespace rive
