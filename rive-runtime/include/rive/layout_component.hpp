// rive::LayoutComponent: a drawable container whose children are laid out by
// Yoga in flex rows and columns or in grids. Its style (a LayoutComponentStyle
// named by its style id) and its own sizing reach its Yoga node through an
// applier list; the artboard, itself the root layout component, synchronises
// the styles, lays the tree out and then moves each component to its box.
// The component draws its fills and strokes over its layout rectangle, behind
// its children.
#pragma once
#include "rive/generated/layout_component_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/layout/layout_animation.hpp"
#include "rive/layout/layout_style_applier.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"

#include <memory>
#include <vector>

namespace rive {
class Factory;
class KeyFrameInterpolator;
class LayoutComponentStyle;

// A cell that a host chose for the component in its parent grid (0-based).
struct GridCell {
  int32_t cellColumn = -1;
  int32_t cellRow = -1;
  bool cellApplied = false;
};

class LayoutComponent : public LayoutComponentBase,
                        public AdvancingComponent,
                        public ShapePaintContainer,
                        public LayoutStyleApplier {
 public:
  LayoutComponent();
  ~LayoutComponent() override;
  LayoutComponent(const LayoutComponent&) = delete;
  LayoutComponent& operator=(const LayoutComponent&) = delete;

  StatusCode onAddedDirty(CoreContext* context) override;
  StatusCode onAddedClean(CoreContext* context) override;
  void update(ComponentDirt value) override;
  void draw(Renderer* renderer) override;

  YGNodeRef layoutNode() const { return m_node; }
  LayoutComponentStyle* style() const { return m_style; }
  const LayoutBounds& layoutBounds() const { return m_bounds; }
  // Display 1 of the style hides the component and what it holds.
  bool hiddenByStyle() const { return m_hidden; }
  void hidden(bool value);

  // Rebuilds the node's children from the layout children (looking through
  // plain nodes and solo groups), then marks the node dirty.
  void syncLayoutChildren();
  // Runs the appliers against the node with this component's context.
  void syncStyle();
  // Yoga's layout of this component's tree; NaN asks the node to measure
  // where its style hugs.
  void calculateLayout(float availableWidth, float availableHeight);
  // Takes the box of the last layout, at once or, when `animate` is asked
  // and the component animates, as the target of its layout animation;
  // true when anything changed.
  bool updateLayoutBounds(bool animate = false);
  // Steps the layout animation: moves only when the flags carry 8 and 1 or 2.
  bool advanceComponent(float elapsedSeconds, int flags) override;
  // 1 while the animation still moves the bounds, else 2.
  int animationStatus() const;
  // The settings this component animates with: its style's own, those its
  // parent layout pushed down, or none.
  LayoutAnimationSettings animationSettings() const;
  bool animates() const;
  const KeyFrameInterpolator* layoutInterpolator() const;
  // Records what the parent layout pushes down (the settings, kept only when
  // the style inherits them, and the direction, kept only when the style
  // has none), then pushes this component's own to its layout children,
  // through the whole tree without recursion.
  void cascadeAnimation(const LayoutAnimationSettings& settings, uint8_t direction);
  // Style changes that drop what was inherited (time and direction).
  void clearInheritedAnimation();
  // The style's direction, or the one inherited when it has none.
  uint8_t effectiveDirection() const;
  // Marks the node dirty and asks the artboard to lay out again.
  void markLayoutNodeDirty(bool force = false);
  void addStyleApplier(LayoutStyleApplier* applier) { m_appliers.add(applier); }

  bool isTrackGrid() const;
  bool isStackGrid() const;
  bool mainAxisIsRow() const;
  bool mainAxisIsColumn() const;
  float resolvedColumnGap() const;
  float resolvedRowGap() const;
  // The line offsets of the last layout along an axis (0 columns, 1 rows);
  // answers the gap used along it.
  float gridLinePositions(int axis, std::vector<float>& out) const;
  void setGridCell(int32_t column, int32_t row);
  const GridCell* gridCell() const { return m_gridCell.get(); }
  // Sizes of rows and columns measured by a scroll constraint; two empty
  // lists withdraw them.
  void setVirtualSizes(const std::vector<float>& rowSizes, const std::vector<float>& columnSizes);

  // The size that a hugging component without layout children takes: the
  // largest of its shapes' and texts' own sizes (a shape measures as its
  // largest parametric path, a text at its natural size), each capped by an
  // at-most offer.
  Vec2D measureChildren(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) const;
  // Texts and text inputs placed directly in the component, without a
  // participant, take its laid-out size and sizings.
  void propagateSize();

  // The own applier: size and flex of the component, and its grid tracks.
  void applySizing(YGNodeRef node, const LayoutSyncContext& context) override;
  void applyContainer(YGNodeRef node, const LayoutSyncContext& context) override;

  // The layout box places the component (less an artboard parent's origin).
  float localX() const override;
  float localY() const override;
  // Files of format 7.3 on rotate and scale a component about its origin
  // point and add its x and y; older ones place it at its box alone.
  void updateTransform() override;
  bool newTransformRules() const { return m_newTransformRules; }
  // A ComponentOrigin child gives the point it turns about, as fractions of its size.
  void markHasOrigin() { m_hasOrigin = true; }
  Vec2D originPoint() const;
  // The layout rectangle with the style's corners, in the component's space.
  const RawPath& backgroundPath() const { return m_backgroundPath; }
  // That rectangle in world space, for clipping what the component holds.
  RenderPath* worldClipPath(Factory* factory);

  // What a node under `parent` (none for a root) with that width sizing
  // knows of its place, but for its direction.
  static LayoutSyncContext contextUnder(const LayoutComponent* parent, uint8_t widthSizing);
  // The first layout component at or above `component`; none past a plain node.
  static LayoutComponent* findParentLayout(Component* component);
  // The nearest layout component among the ancestors, without stopping.
  static LayoutComponent* parentLayout(const Component* component);

 protected:
  void widthChanged() override { markLayoutNodeDirty(); }
  void heightChanged() override { markLayoutNodeDirty(); }
  void styleIdChanged() override { markLayoutNodeDirty(); }
  void property706Changed() override { markLayoutNodeDirty(); }
  void property707Changed() override { markLayoutNodeDirty(); }
  void clipChanged() override { markLayoutNodeDirty(); }

 public:
  // Resolves the style and registers the appliers (own, then the style's);
  // without a style the node keeps Yoga's defaults.
  StatusCode resolveStyle();

 protected:
  LayoutSyncContext syncContext() const;
  void moveBoundsTo(const LayoutBounds& bounds);
  bool intrinsicSizingActive() const;
  bool hasLayoutChildren() const;

  YGNodeRef m_node = nullptr;
  LayoutComponentStyle* m_style = nullptr;
  LayoutStyleApplierList m_appliers;
  LayoutBounds m_bounds;
  std::unique_ptr<LayoutAnimation> m_animation;
  uint8_t m_inheritedDirection = 0;
  std::unique_ptr<GridCell> m_gridCell;
  RawPath m_backgroundPath;
  uint64_t m_backgroundVersion = 1;
  rcp<RenderPath> m_clipPath;
  RawPath m_clipOutline;  // the clip as last built, its storage reused
  uint64_t m_clipVersion = 0;
  Mat2D m_clipTransform;
  bool m_hidden = false;
  bool m_forceBounds = true;
  bool m_newTransformRules = false;
  bool m_hasOrigin = false;
};
}  // namespace rive
