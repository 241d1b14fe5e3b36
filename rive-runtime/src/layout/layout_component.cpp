// Layout components: style resolution, the layout children of a node, style
// synchronisation with its context, the component's own sizing, and the box
// that the last layout gave it.
#include "rive/layout_component.hpp"
#include "rive/artboard.hpp"
#include "rive/animation/keyframe_interpolator.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/layout/grid_track.hpp"
#include "rive/layout/layout_component_style.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/nested_artboard_layout.hpp"
#include "rive/factory.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/renderer.hpp"
#include "rive/shapes/paint/shape_paint.hpp"

#include <cmath>

namespace rive {
namespace {

// Visits the layout children of `container`: its layout components and the
// participants of its shapes, texts and images, looking through plain nodes
// and the active child of solo groups, without recursion. Exactly one of the
// two is given.
template <typename Visit>
void forEachLayoutChild(const ContainerComponent* container, Visit visit) {
  // The stack is filled in reverse so that children are popped in document order.
  // syncLayoutChildren turns the order of visits into Yoga child indexes, so a change here would
  // reorder the layout.
  std::vector<const Component*> pending(container->children().rbegin(), container->children().rend());
  while (!pending.empty()) {
    const Component* child = pending.back();
    pending.pop_back();
    if (child->is<LayoutComponent>()) {
      visit(const_cast<LayoutComponent*>(static_cast<const LayoutComponent*>(child)), nullptr);
    } else if (child->is<NestedArtboardLayout>()) {
      // The nested instance's root stands in the tree for the nested artboard.
      if (ArtboardInstance* instance = static_cast<const NestedArtboardLayout*>(child)->artboardInstance())
        visit(instance, nullptr);
    } else if (child->is<TransformComponent>() &&
               static_cast<const TransformComponent*>(child)->layoutParticipant() != nullptr) {
      visit(nullptr, static_cast<const TransformComponent*>(child)->layoutParticipant());
    } else if (child->typeKey() == Node::TypeKey || child->is<Solo>()) {
      // Only an exact Node or a Solo is opened. The children of a layout component that was
      // visited are not walked, because they belong to that component's own node.
      const auto* group = static_cast<const ContainerComponent*>(child);
      const Core* active = child->is<Solo>() && child->artboard() != nullptr
                               ? child->artboard()->resolve(static_cast<const Solo*>(child)->activeComponentId())
                               : nullptr;
      // Of a solo with children A, B and C where B is active, only B is pushed. When the active id
      // resolves to nothing, the solo adds no child at all.
      for (auto it = group->children().rbegin(); it != group->children().rend(); ++it)
        if (!child->is<Solo>() || *it == active) pending.push_back(*it);
    }
  }
}

}  // namespace

// The context pointer leads from the Yoga node back to this component; measureLayoutComponent
// depends on it.
LayoutComponent::LayoutComponent() : m_node(YGNodeNewWithConfig(layoutNodeConfig())) { YGNodeSetContext(m_node, this); }

LayoutComponent::~LayoutComponent() {
  // The children's nodes belong to their components.
  YGNodeRemoveAllChildren(m_node);
  YGNodeFree(m_node);
}

StatusCode LayoutComponent::resolveStyle() {
  Core* found = artboard() != nullptr ? artboard()->resolve(styleId()) : nullptr;
  if (found == nullptr || !found->is<LayoutComponentStyle>()) return StatusCode::MissingObject;
  m_style = static_cast<LayoutComponentStyle*>(found);
  m_style->owner(this);
  // Written straight to the field, so unlike the hidden setter this adds no paint dirt.
  m_hidden = m_style->displayValue() == 1;
  // The component and its style register together, the component first. Without a style neither is
  // added here, and syncStyle returns early.
  m_appliers.add(this);
  m_appliers.add(m_style);
  return StatusCode::Ok;
}

StatusCode LayoutComponent::onAddedDirty(CoreContext* context) {
  const StatusCode code = LayoutComponentBase::onAddedDirty(context);
  if (code != StatusCode::Ok) return code;
  if (const File* file = artboard() != nullptr ? artboard()->file() : nullptr) {
    const RuntimeHeader& header = file->header();
    // Files of version 7.2 keep the old rules, while 7.3 and 8.0 take the new ones.
    // updateTransform reads the flag to decide whether offset, rotation and scale count.
    m_newTransformRules = header.majorVersion > 7 || (header.majorVersion == 7 && header.minorVersion > 2);
  }
  // A missing style is no failure of the artboard: the node keeps Yoga's
  // default style.
  resolveStyle();
  return StatusCode::Ok;
}

StatusCode LayoutComponent::onAddedClean(CoreContext* context) {
  const StatusCode code = LayoutComponentBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  syncLayoutChildren();
  return StatusCode::Ok;
}

void LayoutComponent::hidden(bool value) {
  if (m_hidden == value) return;
  m_hidden = value;
  addDirt(ComponentDirt::Paint);
}

// The walk has no early exit, so the cost is that of visiting every layout child. Children in an
// inactive branch of a solo do not count.
bool LayoutComponent::hasLayoutChildren() const {
  bool any = false;
  forEachLayoutChild(this, [&](LayoutComponent*, LayoutParticipant*) { any = true; });
  return any;
}

void LayoutComponent::syncLayoutChildren() {
  // Detaching comes first because it clears the owner of the present children. Otherwise the owner
  // test below would reject them and the node would end up empty.
  YGNodeRemoveAllChildren(m_node);
  size_t index = 0;
  forEachLayoutChild(this, [&](LayoutComponent* component, LayoutParticipant* participant) {
    YGNodeRef node = component != nullptr ? component->layoutNode() : participant->layoutNode();
    // Skipping before the index moves on keeps the Yoga indexes free of gaps.
    if (node == nullptr) return;
    // A node has one owner; a component met twice keeps its first place.
    if (YGNodeGetOwner(node) != nullptr) return;
    YGNodeInsertChild(m_node, node, index++);
    YGNodeMarkDirty(node);
  });
  markLayoutNodeDirty();
}

// The search starts at the component itself and gives up at a plain node or a nested artboard. For
// a shape inside a plain node inside a layout it returns null, where parentLayout, which starts at
// the parent and passes through everything, returns the layout.
LayoutComponent* LayoutComponent::findParentLayout(Component* component) {
  for (Component* c = component; c != nullptr; c = c->parent()) {
    if (c->is<LayoutComponent>()) return static_cast<LayoutComponent*>(c);
    if (c->typeKey() == Node::TypeKey || c->is<NestedArtboard>()) return nullptr;
  }
  return nullptr;
}

LayoutComponent* LayoutComponent::parentLayout(const Component* component) {
  for (ContainerComponent* c = component->parent(); c != nullptr; c = c->parent())
    if (c->is<LayoutComponent>()) return static_cast<LayoutComponent*>(c);
  return nullptr;
}

// Without a parent, or with a parent that has no style, the grid and axis fields keep their
// defaults. Grid mode 2 sets both parentIsGrid and parentIsStack, so code that wants track grids
// only must test both.
LayoutSyncContext LayoutComponent::contextUnder(const LayoutComponent* parent, uint8_t widthSizing) {
  LayoutSyncContext context;
  const LayoutComponentStyle* parentStyle = parent != nullptr ? parent->style() : nullptr;
  if (parentStyle != nullptr) {
    context.parentIsGrid = parentStyle->gridMode() != 0;
    context.parentIsStack = parentStyle->gridMode() == 2;
    context.parentJustifyItems = parentStyle->justifyItems();
    context.parentMainAxisIsRow = parentStyle->mainAxisIsRow();
  }
  context.widthHugs = widthSizing == 2;
  context.widthFills = widthSizing == 1;
  context.hasParentLayout = parent != nullptr;
  return context;
}

LayoutSyncContext LayoutComponent::syncContext() const {
  const LayoutComponent* parent = parentLayout(this);
  LayoutSyncContext context = contextUnder(parent, m_style != nullptr ? m_style->layoutWidthScaleType() : 0);
  // The direction is the style's when it sets one, else the nearest
  // ancestor's that does.
  uint8_t direction = m_style != nullptr ? m_style->directionValue() : 0;
  // The loop ends at the first value of 1 or 2. With 0 here, 0 on the parent and 2 on the
  // grandparent the result is right to left; if no ancestor sets a direction, it is left to right.
  for (const LayoutComponent* up = parent; direction != 1 && direction != 2 && up != nullptr; up = parentLayout(up))
    direction = up->style() != nullptr ? up->style()->directionValue() : 0;
  context.leftToRight = direction != 2;
  return context;
}

// The children overlap rather than queue, so each axis takes the largest child and not the sum. A
// 120 by 40 rectangle and an 80 by 60 text measure 120 by 60, and an at-most width of 100 cuts
// that to 100 by 60. Child positions are ignored, and of a shape only its parametric paths count.
Vec2D LayoutComponent::measureChildren(float width, YGMeasureMode widthMode, float height,
                                       YGMeasureMode heightMode) const {
  Vec2D size{0, 0};
  for (const Component* child : children()) {
    Vec2D own{0, 0};
    if (child->is<Shape>()) {
      for (const Path* path : static_cast<const Shape*>(child)->paths())
        if (path->is<ParametricPath>()) {
          const auto* p = static_cast<const ParametricPath*>(path);
          own.x = std::max(own.x, p->width());
          own.y = std::max(own.y, p->height());
        }
    } else if (child->is<Text>()) {
      own = static_cast<const Text*>(child)->naturalSize(0);
    } else {
      continue;
    }
    // A size that is not finite counts as 0, so one such child cannot spoil the maximum of the
    // others.
    size.x = std::max(size.x, std::isfinite(own.x) ? own.x : 0.0f);
    size.y = std::max(size.y, std::isfinite(own.y) ? own.y : 0.0f);
  }
  if (widthMode == YGMeasureModeAtMost && size.x > width) size.x = width;
  if (heightMode == YGMeasureModeAtMost && size.y > height) size.y = height;
  return size;
}

namespace {
YGSize measureLayoutComponent(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                              YGMeasureMode heightMode) {
  const auto* component = static_cast<const LayoutComponent*>(YGNodeGetContext(node));
  const Vec2D size = component->measureChildren(width, widthMode, height, heightMode);
  return {size.x, size.y};
}
}  // namespace

void LayoutComponent::syncStyle() {
  if (m_style == nullptr) return;
  // A hugging component without layout children takes the size of what it holds.
  YGNodeSetMeasureFunc(m_node,
                       m_style->intrinsicallySizedValue() && !hasLayoutChildren() ? measureLayoutComponent : nullptr);
  const LayoutSyncContext context = syncContext();
  // A cell that was taken away is reset before the appliers run, so that a GridItemPlacement among
  // them can still set its own lines. Resetting afterwards would wipe those lines out.
  if (m_gridCell && m_gridCell->cellColumn < 0 && m_gridCell->cellApplied) {
    setGridPlacement(m_node, 0, 0, 1, 1);
    m_gridCell->cellApplied = false;
  }
  m_appliers.run(m_node, context);
  if (m_gridCell && m_gridCell->cellColumn >= 0) {
    setGridPlacement(m_node, m_gridCell->cellColumn + 1, m_gridCell->cellRow + 1, 1, 1);
    m_gridCell->cellApplied = true;
  }
}

// Holds only when neither axis fills or hugs, the style asks for intrinsic size and there is no
// layout child to give one.
bool LayoutComponent::intrinsicSizingActive() const {
  return m_style != nullptr && m_style->layoutWidthScaleType() == 0 && m_style->layoutHeightScaleType() == 0 &&
         m_style->intrinsicallySizedValue() && !hasLayoutChildren();
}

void LayoutComponent::applySizing(YGNodeRef node, const LayoutSyncContext& context) {
  const bool absolute = m_style != nullptr && m_style->positionTypeValue() == 2;
  const bool intrinsic = intrinsicSizingActive();
  for (int axis = 0; axis < 2; ++axis) {
    const uint8_t sizing = m_style == nullptr ? 0
                           : axis == 0        ? m_style->layoutWidthScaleType()
                                              : m_style->layoutHeightScaleType();
    const uint8_t storedUnit = m_style == nullptr ? 1
                               : axis == 0        ? m_style->widthUnitsValue()
                                                  : m_style->heightUnitsValue();
    uint8_t unit;
    // In the flow, filling and hugging both replace the stored unit with 3. An absolute component
    // keeps its stored unit when it fills, and only hugging gives 3. A filling width stored with
    // unit 1 therefore gets unit 3 in the flow and unit 1 when absolute.
    if (!absolute)
      unit = sizing != 0 ? 3 : storedUnit == 1 || storedUnit == 2 ? storedUnit : intrinsic ? 3 : 1;
    else
      unit = sizing == 2 ? 3 : storedUnit;
    float value = axis == 0 ? width() : height();
    // The negated test also catches NaN, which a plain comparison with zero would let through.
    if (!(value >= 0)) value = 0;
    setLayoutLength(node, axis == 0 ? LayoutLength::width : LayoutLength::height, value, unit);
  }
  // In a grid the tracks share out the space, so the flex factors are cleared, and the early
  // return leaves the flex basis alone.
  if (context.parentIsGrid) {
    YGNodeStyleSetFlexGrow(node, 0);
    YGNodeStyleSetFlexShrink(node, 0);
    const bool heightFills = m_style != nullptr && m_style->layoutHeightScaleType() == 1;
    YGNodeStyleSetAlignSelf(node, heightFills ? YGAlignStretch : YGAlignAuto);
    return;
  }
  const uint8_t widthSizing = m_style != nullptr ? m_style->layoutWidthScaleType() : 0;
  const uint8_t heightSizing = m_style != nullptr ? m_style->layoutHeightScaleType() : 0;
  // Filling means growth along the parent's main axis and stretching across it. Under a row
  // parent, a component that fills both ways grows in width by property706 and stretches in
  // height; under a column parent the height grows by property707 and the width stretches.
  const uint8_t mainSizing = context.parentMainAxisIsRow ? widthSizing : heightSizing;
  const uint8_t crossSizing = context.parentMainAxisIsRow ? heightSizing : widthSizing;
  const float basis = m_style != nullptr ? m_style->flexBasis() : 0;
  if (mainSizing == 1) {
    const float factor = context.parentMainAxisIsRow ? property706() : property707();
    YGNodeStyleSetFlexGrow(node, factor);
    YGNodeStyleSetFlexShrink(node, factor);
    setLayoutLength(node, LayoutLength::flexBasis, basis, m_style != nullptr ? m_style->flexBasisUnitsValue() : 3);
  } else {
    // The zeros are written out because the node may still hold factors from a time when the
    // component filled this axis.
    YGNodeStyleSetFlexGrow(node, 0);
    YGNodeStyleSetFlexShrink(node, 0);
    setLayoutLength(node, LayoutLength::flexBasis, basis, 3);
  }
  YGNodeStyleSetAlignSelf(node, crossSizing == 1 ? YGAlignStretch : YGAlignAuto);
}

void LayoutComponent::applyContainer(YGNodeRef node, const LayoutSyncContext&) {
  // Mode 2 is left out because buildGridTracks writes all four lists and would replace the single
  // cell that makeStackGrid sets up.
  if (m_style != nullptr && m_style->gridMode() != 2) buildGridTracks(node, *this, m_style->justifyItems());
}

// The arguments act as switches: NaN lets a hugging component find its own size on that axis, and
// a number selects the component's own property. With NaN and 300 on a hugging component of 200 by
// 100, Yoga receives NaN and 100.
void LayoutComponent::calculateLayout(float availableWidth, float availableHeight) {
  const bool hugs = m_style != nullptr && m_style->intrinsicallySizedValue();
  const float w = std::isnan(availableWidth) && hugs ? NAN : width();
  const float h = std::isnan(availableHeight) && hugs ? NAN : height();
  YGNodeCalculateLayout(m_node, w, h, YGDirectionInherit);
}

bool LayoutComponent::updateLayoutBounds(bool animate) {
  LayoutBounds b{YGNodeLayoutGetLeft(m_node), YGNodeLayoutGetTop(m_node), YGNodeLayoutGetWidth(m_node),
                 YGNodeLayoutGetHeight(m_node)};
  // Yoga reports NaN for sizes it has not computed. NaN differs from itself, so without this step
  // every comparison below would report a change.
  for (float* v : {&b.left, &b.top, &b.width, &b.height})
    if (!std::isfinite(*v)) *v = 0;
  bool sized = b.width != m_bounds.width || b.height != m_bounds.height;
  if (m_forceBounds) {
    // The first layout, or one a host forced: taken at once, animating or not.
    m_forceBounds = false;
    sized = true;
    m_bounds = b;
    if (m_animation) m_animation->first = m_animation->second = {0, b, b};
  } else if (animate && animates()) {
    if (!m_animation) m_animation = std::make_unique<LayoutAnimation>(), m_animation->seed(m_bounds);
    // Only the target changes here. m_bounds stays where it is until advanceComponent moves it,
    // and an unchanged target ends the update.
    if (!m_animation->retarget(m_bounds, b)) return false;
    // The visible size has not changed yet; moveBoundsTo adds the path dirt as the steps change
    // it.
    sized = false;
  } else {
    if (b == m_bounds) return false;
    m_bounds = b;
    if (m_animation) m_animation->first.to = b;
  }
  // The origin point and the background follow the box.
  markTransformDirty();
  if (sized) addDirt(ComponentDirt::Path);
  return true;
}

LayoutAnimationSettings LayoutComponent::animationSettings() const {
  if (m_style == nullptr) return {};
  switch (m_style->animationStyleType()) {
    case 1:
      // Inherited settings count only after cascadeAnimation has stored them; until then the
      // defaults apply.
      return m_animation && m_animation->inherits ? m_animation->inherited : LayoutAnimationSettings{};
    case 2:
      return {m_style->interpolationType(), layoutInterpolator(), m_style->interpolationTime()};
  }
  return {};
}

bool LayoutComponent::animates() const {
  const LayoutAnimationSettings settings = animationSettings();
  // A duration of zero turns animation off, so updateLayoutBounds takes new bounds at once.
  return settings.type != 0 && settings.time > 0;
}

// A scripted interpolator keeps state: the artboard instance's own copy
// eases its layouts.
const KeyFrameInterpolator* LayoutComponent::layoutInterpolator() const {
  if (m_style == nullptr) return nullptr;
  return artboard() != nullptr ? artboard()->statefulInterpolatorFor(m_style->interpolator()) : m_style->interpolator();
}

// The fallback is the value that cascadeAnimation last recorded, not a fresh walk up the ancestors
// as in syncContext.
uint8_t LayoutComponent::effectiveDirection() const {
  const uint8_t own = m_style != nullptr ? m_style->directionValue() : 0;
  return own != 0 ? own : m_inheritedDirection;
}

void LayoutComponent::clearInheritedAnimation() {
  if (m_animation) m_animation->inherits = false, m_animation->inherited = {};
}

// Hands settings and direction down the layout tree with a stack of its own instead of recursion.
// The starting component is not written to; it only passes on what it uses itself.
void LayoutComponent::cascadeAnimation(const LayoutAnimationSettings& settings, uint8_t direction) {
  struct Push {
    LayoutComponent* component;
    LayoutAnimationSettings settings;
    uint8_t direction;
  };
  std::vector<Push> pending{{this, settings, direction}};
  while (!pending.empty()) {
    const Push push = pending.back();
    pending.pop_back();
    LayoutComponent* c = push.component;
    if (c != this) {
      const LayoutComponentStyle* style = c->m_style;
      // Only style type 1 accepts inherited settings. If A has its own, B below it inherits, C
      // below B has type 0 and D below C inherits, then B gets those of A, while C breaks the
      // chain and D receives the defaults.
      if (style != nullptr && style->animationStyleType() == 1) {
        // An animation made here is seeded with the present bounds, so its first leg starts from
        // the box as it stands.
        if (!c->m_animation) c->m_animation = std::make_unique<LayoutAnimation>(), c->m_animation->seed(c->m_bounds);
        c->m_animation->inherits = true;
        c->m_animation->inherited = push.settings;
      } else {
        c->clearInheritedAnimation();
      }
      // A style with its own direction records 0, so a change further up does not force a new
      // layout on it.
      const uint8_t recorded = style != nullptr && style->directionValue() != 0 ? 0 : push.direction;
      if (recorded != c->m_inheritedDirection) {
        c->m_inheritedDirection = recorded;
        // Forced, so the mirrored box is taken at once instead of sliding across. The path dirt is
        // needed as well, because the background swaps its corner radii with the direction.
        c->markLayoutNodeDirty(true);
        c->addDirt(ComponentDirt::Path);
      }
    }
    // Read after the writes above, so that the children receive what this component has just
    // inherited.
    const LayoutAnimationSettings own = c->animationSettings();
    const uint8_t ownDirection = c->effectiveDirection();
    forEachLayoutChild(c, [&](LayoutComponent* child, LayoutParticipant* participant) {
      if (child != nullptr)
        pending.push_back({child, own, ownDirection});
      else if (participant != nullptr)
        participant->cascadeAnimation(own);
    });
  }
}

// Gives 1 while the current leg's target differs from the box, and 2 when they agree or no
// animation exists.
int LayoutComponent::animationStatus() const {
  if (!m_animation) return 2;
  return m_animation->current().to != m_bounds ? 1 : 2;
}

void LayoutComponent::moveBoundsTo(const LayoutBounds& b) {
  if (b == m_bounds) return;
  // A mere move needs only a new transform. A change of size also dirties the path, which rebuilds
  // the background and resizes the texts.
  const bool sized = b.width != m_bounds.width || b.height != m_bounds.height;
  m_bounds = b;
  markTransformDirty();
  if (sized) addDirt(ComponentDirt::Path);
}

bool LayoutComponent::advanceComponent(float elapsedSeconds, int flags) {
  if ((flags & 8) == 0 || m_hidden) return false;
  if ((flags & 3) == 0 || !m_animation || !animates()) return false;
  LayoutBounds bounds = m_bounds;
  const bool moving = m_animation->step(elapsedSeconds, animationSettings(), bounds);
  // Applied even when the step reports no more movement, because the last step returns false and
  // still sets the bounds to the target.
  moveBoundsTo(bounds);
  return moving;
}

void LayoutComponent::markLayoutNodeDirty(bool force) {
  // The flag makes the next updateLayoutBounds take its result without animating.
  if (force) m_forceBounds = true;
  YGNodeMarkDirty(m_node);
  if (artboard() != nullptr) artboard()->markLayoutDirty(this);
}

// Yoga measures from the parent's top left corner, while an artboard's space starts at its origin.
// With origin 0.5, artboard width 400 and left 50, the result is 50 - 200 = -150.
float LayoutComponent::localX() const {
  const Artboard* board =
      parent() != nullptr && parent()->is<Artboard>() ? static_cast<const Artboard*>(parent()) : nullptr;
  return m_bounds.left - (board != nullptr ? board->originX() * board->width() : 0.0f);
}

float LayoutComponent::localY() const {
  const Artboard* board =
      parent() != nullptr && parent()->is<Artboard>() ? static_cast<const Artboard*>(parent()) : nullptr;
  return m_bounds.top - (board != nullptr ? board->originY() * board->height() : 0.0f);
}

Vec2D LayoutComponent::originPoint() const {
  // ComponentOrigin sets the flag when it is added, which spares components without one the scan
  // of their children. If there are several, the first child found counts.
  if (!m_hasOrigin || is<Artboard>()) return {0, 0};
  for (const Component* child : children())
    if (child->is<ComponentOrigin>()) {
      const auto* origin = static_cast<const ComponentOrigin*>(child);
      return {origin->originFractionX() * m_bounds.width, origin->originFractionY() * m_bounds.height};
    }
  return {0, 0};
}

void LayoutComponent::updateTransform() {
  // The artboard is the root of its space, placed as any transform component.
  if (is<Artboard>()) return TransformComponent::updateTransform();
  // Under the old rules only the layout position places the component; its own offset, rotation
  // and scale have no effect.
  if (!m_newTransformRules) {
    m_transform = Mat2D::fromTranslate(localX(), localY());
    return;
  }
  Mat2D t = Mat2D::fromTranslate(localX() + x(), localY() + y());
  if (rotation() != 0 || scaleX() != 1 || scaleY() != 1) {
    // Read from right to left, this moves the origin point to zero, scales, rotates and moves it
    // back, so that point stays fixed. With the origin at (100, 50) and a scale of 2, the corner
    // (0, 0) lands on (-100, -50).
    const Vec2D o = originPoint();
    t = t * Mat2D::fromTranslate(o.x, o.y) * Mat2D::fromRotation(rotation()) * Mat2D::fromScale(scaleX(), scaleY()) *
        Mat2D::fromTranslate(-o.x, -o.y);
  }
  m_transform = t;
}

bool LayoutComponent::isTrackGrid() const {
  return m_style != nullptr && m_style->gridMode() != 0 && m_style->gridMode() != 2;
}
bool LayoutComponent::isStackGrid() const { return m_style != nullptr && m_style->gridMode() == 2; }
bool LayoutComponent::mainAxisIsRow() const { return m_style == nullptr || m_style->mainAxisIsRow(); }
// The exact opposite of mainAxisIsRow, also without a style, where the row counts as the main
// axis.
bool LayoutComponent::mainAxisIsColumn() const { return m_style != nullptr && !m_style->mainAxisIsRow(); }

float LayoutComponent::resolvedColumnGap() const {
  if (m_style == nullptr) return 0;
  // Unit 2 is a percentage of the current box, which may be in the middle of an animation: 10 on a
  // width of 300 gives 30. Any other unit returns the stored number.
  return m_style->gapHorizontalUnitsValue() == 2 ? m_style->gapHorizontal() / 100 * m_bounds.width
                                                 : m_style->gapHorizontal();
}

float LayoutComponent::resolvedRowGap() const {
  if (m_style == nullptr) return 0;
  return m_style->gapVerticalUnitsValue() == 2 ? m_style->gapVertical() / 100 * m_bounds.height
                                               : m_style->gapVertical();
}

float LayoutComponent::gridLinePositions(int axis, std::vector<float>& out) const {
  const YGGutter gutter = axis == 0 ? YGGutterColumn : YGGutterRow;
  // The first call passes no buffer and only asks for the count; the second fills the resized
  // vector. The gap is returned apart from the line positions.
  out.resize(YGNodeLayoutGetGridLines(m_node, gutter, nullptr, 0));
  YGNodeLayoutGetGridLines(m_node, gutter, out.data(), out.size());
  return YGNodeLayoutGetGridGap(m_node, gutter);
}

void LayoutComponent::setGridCell(int32_t column, int32_t row) {
  // A negative column means no assigned cell, so a component that never had one allocates nothing.
  // Once made, the record is kept when the cell is cleared, because syncStyle needs its
  // cellApplied flag to undo the old placement.
  if (!m_gridCell && column < 0) return;
  if (!m_gridCell) m_gridCell = std::make_unique<GridCell>();
  if (m_gridCell->cellColumn == column && m_gridCell->cellRow == row) return;
  m_gridCell->cellColumn = column;
  m_gridCell->cellRow = row;
  markLayoutNodeDirty();
}

void LayoutComponent::setVirtualSizes(const std::vector<float>& rowSizes, const std::vector<float>& columnSizes) {
  if (YGNodeSetGridVirtualSizes(m_node, rowSizes.data(), rowSizes.size(), columnSizes.data(), columnSizes.size()))
    markLayoutNodeDirty();
}

void LayoutComponent::update(ComponentDirt value) {
  LayoutComponentBase::update(value);
  if (rive::hasDirt(value, ComponentDirt::Path)) {
    // The background: the layout rectangle with the style's corner radii.
    m_backgroundPath.rewind();
    const float w = m_bounds.width, h = m_bounds.height;
    float r[4] = {0, 0, 0, 0};  // top left, top right, bottom right, bottom left
    if (m_style != nullptr) {
      r[0] = m_style->cornerRadiusTL();
      r[1] = m_style->linkCornerRadius() ? r[0] : m_style->cornerRadiusTR();
      r[2] = m_style->linkCornerRadius() ? r[0] : m_style->cornerRadiusBR();
      r[3] = m_style->linkCornerRadius() ? r[0] : m_style->cornerRadiusBL();
    }
    // Right to left, the corners swap sides.
    if (effectiveDirection() == 2) std::swap(r[0], r[1]), std::swap(r[2], r[3]);
    // Half the shorter side is the most that two corners can share: on a box of 100 by 40 a radius
    // of 30 becomes 20. The inner maximum below keeps the clamp's upper bound from falling under
    // its lower one.
    const float limit = std::min(w, h) / 2;
    bool round = false;
    for (float& v : r) v = std::isfinite(v) ? std::clamp(v, 0.0f, std::max(0.0f, limit)) : 0, round |= v > 0;
    if (!round) {
      m_backgroundPath.addRect(AABB(0, 0, w, h));
    } else {
      // Quarter circles as cubics; 0.5523 is the usual circle constant.
      constexpr float k = 1 - 0.5522847f;
      // Starts after the top left corner and runs clockwise. Each control point lies k times the
      // radius from its corner, so a radius of 20 puts it about 9 units away.
      m_backgroundPath.moveTo(r[0], 0);
      m_backgroundPath.lineTo(w - r[1], 0);
      m_backgroundPath.cubicTo(w - r[1] * k, 0, w, r[1] * k, w, r[1]);
      m_backgroundPath.lineTo(w, h - r[2]);
      m_backgroundPath.cubicTo(w, h - r[2] * k, w - r[2] * k, h, w - r[2], h);
      m_backgroundPath.lineTo(r[3], h);
      m_backgroundPath.cubicTo(r[3] * k, h, 0, h - r[3] * k, 0, h - r[3]);
      m_backgroundPath.lineTo(0, r[0]);
      m_backgroundPath.cubicTo(0, r[0] * k, r[0] * k, 0, r[0], 0);
      m_backgroundPath.close();
    }
    // worldClipPath compares this number with the one it last used, so it must rise with each
    // rebuild or the old clip would stay.
    m_backgroundVersion++;
    propagateSize();
  }
}

void LayoutComponent::propagateSize() {
  // An artboard keeps its texts at their own sizes, as files made before
  // layouts place them.
  if (m_hidden || isCollapsed() || is<Artboard>()) return;
  const uint8_t widthSizing = m_style != nullptr ? m_style->layoutWidthScaleType() : 0;
  const uint8_t heightSizing = m_style != nullptr ? m_style->layoutHeightScaleType() : 0;
  for (Component* child : children()) {
    // Texts and text inputs with a participant of their own are sized by it.
    if (!(child->is<Text>() || child->is<TextInput>()) ||
        static_cast<TransformComponent*>(child)->layoutParticipant() != nullptr)
      continue;
    // The size goes with both sizing modes and the direction, so the text can tell a box it must
    // fill from one that hugs it.
    if (IntrinsicallySizeable* sizeable = asIntrinsicallySizeable(child))
      sizeable->controlSize({m_bounds.width, m_bounds.height}, widthSizing, heightSizing, effectiveDirection());
  }
}

RenderPath* LayoutComponent::worldClipPath(Factory* factory) {
  if (factory == nullptr) return nullptr;
  const Mat2D& world = worldTransform();
  // The clip is built in world coordinates, so a move makes it stale just as a new outline does.
  // While both stay the same the cached path is returned; the component keeps ownership of it.
  if (!m_clipPath || m_clipVersion != m_backgroundVersion || !(m_clipTransform == world)) {
    m_clipOutline.rewind();
    m_clipOutline.addPath(m_backgroundPath, &world);
    factory->remakeRenderPath(m_clipPath, m_clipOutline, FillRule::nonZero);
    m_clipVersion = m_backgroundVersion;
    m_clipTransform = world;
  }
  return m_clipPath.get();
}

void LayoutComponent::draw(Renderer* renderer) {
  if (m_hidden || isHidden() || shapePaints().empty()) return;
  const float opacity = renderOpacity();
  // Written as a negation so that a NaN opacity also draws nothing.
  if (!(opacity > 0.0f)) return;
  const bool clipped = applyClips(renderer);
  renderer->save();
  renderer->transform(worldTransform());
  for (ShapePaint* paint : shapePaints())
    if (paint->isVisible()) paint->draw(renderer, m_backgroundPath, m_backgroundVersion, opacity, blendMode());
  // This restore ends the save above. The second one runs only when applyClips returned true, and
  // takes the clip off after the transform.
  renderer->restore();
  if (clipped) renderer->restore();
}

}  // namespace rive
