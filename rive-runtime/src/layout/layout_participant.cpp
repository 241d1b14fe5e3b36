// Layout participants: the node of a shape, a text or an image in a layout, its
// style and sizing, its measure, its bounds and their animation, and the size
// it hands back to what it stands for.
#include "rive/layout/layout_participant.hpp"
#include "rive/artboard.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/layout/grid_track.hpp"
#include "rive/layout/layout_component_style.hpp"
#include "rive/layout_component.hpp"
#include "rive/shapes/path.hpp"
#include "rive/shapes/shape.hpp"

#include <cmath>

namespace rive {
// Gives a shape, text or image its own Yoga leaf, so that it can take part in a layout without
// being one. Style flows in through syncStyle and the appliers, Yoga asks for a size through
// measure, and updateLayoutBounds reads the result back into m_bounds. From there propagateSize
// resizes the owner, and placedTransform puts it in the box. With an animation, m_bounds is the
// currently shown box, which advanceComponent moves towards the target. The participant owns
// m_node, and the methods that work on the node do nothing until onAddedClean has created it.
LayoutParticipant::~LayoutParticipant() { YGNodeFree(m_node); }

TransformComponent* LayoutParticipant::component() const {
  return parent() != nullptr && parent()->is<TransformComponent>() ? static_cast<TransformComponent*>(parent())
                                                                   : nullptr;
}

StatusCode LayoutParticipant::onAddedClean(CoreContext* context) {
  const StatusCode code = LayoutParticipantBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  TransformComponent* owner = component();
  // An existing node ends the call here, so a repeated call neither leaks the node nor registers
  // the appliers twice.
  if (owner == nullptr || m_node != nullptr) return StatusCode::Ok;
  m_node = YGNodeNewWithConfig(layoutNodeConfig());
  YGNodeSetContext(m_node, this);
  m_appliers.add(this);
  for (Component* child : owner->children())
    if (child->is<GridItemPlacement>()) {
      // The first grid placement among the owner's children is used and later ones are ignored. It
      // joins the participant's own applier in the same list.
      m_appliers.add(static_cast<GridItemPlacement*>(child));
      break;
    }
  owner->layoutParticipant(this);
  syncStyle();
  // The node is created and styled before the parent collects its children, so the parent finds it
  // ready for use.
  if (LayoutComponent* layout = LayoutComponent::parentLayout(this)) layout->syncLayoutChildren();
  owner->markWorldTransformDirty();
  // The forced mark makes the first computed box take effect at once instead of being animated to.
  markLayoutNodeDirty(true);
  return StatusCode::Ok;
}

void LayoutParticipant::syncStyle() {
  if (m_node == nullptr) return;
  const bool hugs = layoutWidthScaleType() == 2 || layoutHeightScaleType() == 2;
  // The measure callback is installed just while an axis hugs; a fixed or filling box takes its
  // size from its style and its parent.
  YGNodeSetMeasureFunc(m_node, hugs ? measureNode : nullptr);
  const LayoutComponent* parentLayout = LayoutComponent::parentLayout(this);
  LayoutSyncContext context = LayoutComponent::contextUnder(parentLayout, layoutWidthScaleType());
  // Direction 2 is right to left. Without a parent layout the participant counts as left to right.
  context.leftToRight = parentLayout == nullptr || parentLayout->effectiveDirection() != 2;
  m_appliers.run(m_node, context);
  YGNodeMarkDirty(m_node);
}

void LayoutParticipant::applySizing(YGNodeRef node, const LayoutSyncContext& context) {
  applySizingLimits(*this, node, false);
  const uint8_t widthSizing = layoutWidthScaleType(), heightSizing = layoutHeightScaleType();
  // Just a fixed axis (0) uses its stored length, with negatives raised to 0. Filling (1) and
  // hugging (2) are set to auto, and the code below or the measure callback decides their size.
  setLayoutLength(node, LayoutLength::width, std::max(0.0f, fixedWidth()), widthSizing == 0 ? widthUnitsValue() : 3);
  setLayoutLength(node, LayoutLength::height, std::max(0.0f, fixedHeight()),
                  heightSizing == 0 ? heightUnitsValue() : 3);
  // Flex factors are cleared in a grid, so values from an earlier flex parent do not linger.
  // Filling the height is a stretch here; filling the width is handled by justify-self in
  // applyNodeStyleItem.
  if (context.parentIsGrid) {
    YGNodeStyleSetFlexGrow(node, 0);
    YGNodeStyleSetFlexShrink(node, 0);
    YGNodeStyleSetAlignSelf(node, heightSizing == 1 ? YGAlignStretch : YGAlignAuto);
  } else {
    const uint8_t mainSizing = context.parentMainAxisIsRow ? widthSizing : heightSizing;
    const uint8_t crossSizing = context.parentMainAxisIsRow ? heightSizing : widthSizing;
    if (mainSizing == 1) {
      const float factor = context.parentMainAxisIsRow ? fillWidthFactor() : fillHeightFactor();
      YGNodeStyleSetFlexGrow(node, factor);
      YGNodeStyleSetFlexShrink(node, factor);
      // A zero basis makes the factors divide the whole main axis instead of what remains after
      // content sizes. Factors 1 and 3 in 400 points, without gaps or limits, give 100 and 300.
      setLayoutLength(node, LayoutLength::flexBasis, 0, 1);
    } else {
      YGNodeStyleSetFlexGrow(node, 0);
      YGNodeStyleSetFlexShrink(node, 0);
      setLayoutLength(node, LayoutLength::flexBasis, 0, 3);
    }
    YGNodeStyleSetAlignSelf(node, crossSizing == 1 ? YGAlignStretch : YGAlignAuto);
  }
  // A filling axis without a minimum of its own may shrink to nothing.
  if (widthSizing == 1 && minWidthUnitsValue() == 0) setLayoutLength(node, LayoutLength::minWidth, 0, 1);
  // This has to follow applySizingLimits, which has just written the undefined minimum that is
  // replaced here.
  if (heightSizing == 1 && minHeightUnitsValue() == 0) setLayoutLength(node, LayoutLength::minHeight, 0, 1);
}

void LayoutParticipant::applyItem(YGNodeRef node, const LayoutSyncContext& context) {
  applyNodeStyleItem(*this, node, context);
}

// Yoga takes a plain function, so the object is recovered from the node context that onAddedClean
// stored.
YGSize LayoutParticipant::measureNode(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                      YGMeasureMode heightMode) {
  return static_cast<LayoutParticipant*>(YGNodeGetContext(node))->measure(width, widthMode, height, heightMode);
}

YGSize LayoutParticipant::measure(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) {
  // Hugging without a maximum measures the hugging axis unbounded.
  if (hugWithoutMaximum()) {
    if (layoutWidthScaleType() == 2 && widthMode == YGMeasureModeAtMost) widthMode = YGMeasureModeUndefined;
    if (layoutHeightScaleType() == 2 && heightMode == YGMeasureModeAtMost) heightMode = YGMeasureModeUndefined;
  }
  TransformComponent* owner = component();
  if (owner == nullptr) return {0, 0};
  if (!owner->is<Shape>()) {
    IntrinsicallySizeable* sizeable = asIntrinsicallySizeable(owner);
    if (sizeable == nullptr) return {0, 0};
    const Vec2D size = sizeable->measureLayout(width, widthMode, height, heightMode);
    // Negative or non-finite answers become 0, so a bad measurement cannot spread through Yoga's
    // arithmetic.
    return {std::isfinite(size.x) ? std::max(0.0f, size.x) : 0.0f,
            std::isfinite(size.y) ? std::max(0.0f, size.y) : 0.0f};
  }
  const AABB b = pathBounds();
  float w = b.width(), h = b.height();
  // A shape reports its path bounds cut to the offered size, axis by axis: bounds of 120 by 40
  // with 100 points of width on offer give 100 by 40. The proportions are not kept.
  if (widthMode != YGMeasureModeUndefined) w = std::min(w, width);
  if (heightMode != YGMeasureModeUndefined) h = std::min(h, height);
  return {w, h};
}

// Unites the paths' bounds in the shape's space, after applying each path's own transform. Paths
// without points or with inverted bounds are skipped, and the first usable box replaces the
// default one so that this does not distort the union. Non-shapes and shapes with nothing usable
// give a zero box.
AABB LayoutParticipant::pathBounds() const {
  const TransformComponent* owner = component();
  if (owner == nullptr || !owner->is<Shape>()) return AABB(0, 0, 0, 0);
  bool any = false;
  AABB bounds;
  for (Path* path : static_cast<const Shape*>(owner)->paths()) {
    const RawPath& raw = path->rawPath();
    if (raw.points().empty()) continue;
    RawPath local;
    const Mat2D& transform = path->transform();
    local.addPath(raw, &transform);
    const AABB b = local.bounds();
    if (b.minX > b.maxX || b.minY > b.maxY) continue;
    bounds = any ? AABB(std::min(bounds.minX, b.minX), std::min(bounds.minY, b.minY), std::max(bounds.maxX, b.maxX),
                        std::max(bounds.maxY, b.maxY))
                 : b;
    any = true;
  }
  return any ? bounds : AABB(0, 0, 0, 0);
}

void LayoutParticipant::shapePathsChanged() {
  if (m_node == nullptr) return;
  const AABB b = pathBounds();
  // Changes below the float noise of the values themselves are not changes.
  auto differs = [](float a, float c) {
    // The tolerance is relative, with a floor for values below 1: near 1000 it is about 0.0019, so
    // a move of 0.001 is ignored. Since the stored bounds change just when this passes, slow drift
    // still adds up until it counts.
    return std::abs(a - c) > std::max({1.0f, std::abs(a), std::abs(c)}) * std::ldexp(1.0f, -19);
  };
  const bool changed = !m_pathBoundsStored || differs(b.minX, m_pathBounds.minX) ||
                       differs(b.minY, m_pathBounds.minY) || differs(b.maxX, m_pathBounds.maxX) ||
                       differs(b.maxY, m_pathBounds.maxY);
  if (!changed) return;
  m_pathBounds = b;
  m_pathBoundsStored = true;
  // propagateSize reads m_pathBounds, so the new bounds must be stored first.
  propagateSize();
  markLayoutNodeDirty();
}

// Returns true when the box or the animation's target changed. A first box, a forced one or a call
// with animate off is taken over directly; otherwise an existing animation is given the new target
// and m_bounds catches up in advanceComponent.
bool LayoutParticipant::updateLayoutBounds(bool animate) {
  if (m_node == nullptr) return false;
  LayoutBounds b{YGNodeLayoutGetLeft(m_node), YGNodeLayoutGetTop(m_node), YGNodeLayoutGetWidth(m_node),
                 YGNodeLayoutGetHeight(m_node)};
  for (float* v : {&b.left, &b.top, &b.width, &b.height})
    if (!std::isfinite(*v)) *v = 0;
  if (m_animation && animate && m_hasBounds && !m_forceBounds) {
    if (!m_animation->retarget(m_bounds, b)) return false;
  } else {
    if (b == m_bounds && m_hasBounds && !m_forceBounds) return false;
    m_bounds = b;
    // Moving the target along with the jump keeps the next step from pulling the box back to an
    // old one.
    if (m_animation) m_animation->first.to = b;
  }
  m_forceBounds = false;
  m_hasBounds = true;
  propagateSize();
  if (TransformComponent* owner = component()) owner->markTransformDirty();
  return true;
}

// Non-shapes are told their new size, while shapes are stretched by a scale of box over path
// bounds. Bounds 50 by 20 in a box of 100 by 20 give a scale of 2 by 1; an axis without extent
// keeps 1, which avoids a division by zero.
void LayoutParticipant::propagateSize() {
  TransformComponent* owner = component();
  if (owner == nullptr || !m_hasBounds) return;
  if (!owner->is<Shape>()) {
    if (IntrinsicallySizeable* sizeable = asIntrinsicallySizeable(owner)) {
      const LayoutComponent* layout = LayoutComponent::parentLayout(this);
      sizeable->controlSize({m_bounds.width, m_bounds.height}, layoutWidthScaleType(), layoutHeightScaleType(),
                            layout != nullptr ? layout->effectiveDirection() : 0);
    }
    return;
  }
  const AABB b = m_pathBoundsStored ? m_pathBounds : pathBounds();
  const Vec2D scale{b.width() > 0 ? m_bounds.width / b.width() : 1.0f,
                    b.height() > 0 ? m_bounds.height / b.height() : 1.0f};
  if (scale == m_shapeScale) return;
  m_shapeScale = scale;
  owner->markTransformDirty();
}

Mat2D LayoutParticipant::placedTransform(const Mat2D& local, Vec2D origin) const {
  if (component() != nullptr && component()->is<Shape>()) {
    // The paths' bounds land exactly on the box.
    const AABB b = m_pathBoundsStored ? m_pathBounds : pathBounds();
    // The scale acts first, then the local transform, then the move. With an identity local, left
    // 30, scale 2 and minX 5, the move is 20 and the bounds' left edge lands on 5 * 2 + 20 = 30.
    return Mat2D::fromTranslate(m_bounds.left - m_shapeScale.x * b.minX, m_bounds.top - m_shapeScale.y * b.minY) *
           local * Mat2D::fromScale(m_shapeScale.x, m_shapeScale.y);
  }
  // The origin is a fraction of the box: left 10, width 200 and origin 0.5 place it at 110.
  return Mat2D::fromTranslate(m_bounds.left + m_bounds.width * origin.x, m_bounds.top + m_bounds.height * origin.y) *
         local;
}

void LayoutParticipant::cascadeAnimation(const LayoutAnimationSettings& settings) {
  // The negated comparison also catches a NaN time, which switches the animation off as well.
  if (settings.type == 0 || !(settings.time > 0)) {
    m_animation.reset();
    return;
  }
  if (!m_animation) {
    m_animation = std::make_unique<LayoutAnimation>();
    // Seeding with the current box makes a new animation start from where the owner is now.
    m_animation->seed(m_bounds);
  }
  m_settings = settings;
}

bool LayoutParticipant::advanceComponent(float elapsedSeconds, int flags) {
  // Bit 8 and at least one of bits 1 and 2 must be set for the animation to advance.
  if (!m_animation || (flags & 8) == 0 || (flags & 3) == 0) return false;
  const LayoutBounds before = m_bounds;
  // step may write m_bounds, hence the copy taken before it. The return value tells whether to
  // keep advancing, independent of whether the box moved in this step.
  const bool moving = m_animation->step(elapsedSeconds, m_settings, m_bounds);
  if (m_bounds != before) {
    propagateSize();
    if (TransformComponent* owner = component()) owner->markTransformDirty();
  }
  return moving;
}

// Carries the mark up to the parent layout. The force flag stays set until updateLayoutBounds has
// taken over a box, so an unforced mark in between does not cancel it.
void LayoutParticipant::markLayoutNodeDirty(bool force) {
  if (m_node == nullptr) return;
  if (force) m_forceBounds = true;
  YGNodeMarkDirty(m_node);
  if (LayoutComponent* layout = LayoutComponent::parentLayout(this)) layout->markLayoutNodeDirty(force);
}

void LayoutParticipant::propertyChanged() {
  syncStyle();
  markLayoutNodeDirty();
}
}  // namespace rive
