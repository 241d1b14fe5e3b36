// Scroll constraints: bounds from the content's and the viewport's layout,
// offsets and their clamp, percent and index requests, the items of the
// content children, drags and wheel gestures with the wheel's idle end, the
// hand-over to the physics, and snap targets.
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/artboard.hpp"
#include "rive/constraints/scroll_physics.hpp"
#include "rive/constraints/viewport_draggable_proxy.hpp"
#include "rive/file.hpp"
#include "rive/layout/grid_track.hpp"
#include "rive/layout/layout_component_style.hpp"
#include "rive/layout/scroll_virtualizer.hpp"
#include "rive/layout_component.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rive {
namespace {
// Stands for "no end" in the bounds of an endless axis: minOffsetX answers minus this value and
// maxOffsetX plus it.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// min(v, 0) that answers 0 for a NaN v.
float atMostZero(float v) { return v < 0 ? v : 0.0f; }
// Seconds without wheel events after which a wheel gesture ends.
constexpr float kWheelIdleSeconds = 0.1f;
}  // namespace

LayoutComponent* ScrollConstraint::content() const {
  return parent() != nullptr && parent()->is<LayoutComponent>() ? static_cast<LayoutComponent*>(parent()) : nullptr;
}

LayoutComponent* ScrollConstraint::viewport() const {
  const LayoutComponent* c = content();
  return c != nullptr && c->parent() != nullptr && c->parent()->is<LayoutComponent>()
             ? static_cast<LayoutComponent*>(c->parent())
             : nullptr;
}

ScrollConstraint::ScrollConstraint() : m_dragProxy(std::make_unique<ViewportDraggableProxy>(this)) {}
ScrollConstraint::~ScrollConstraint() = default;

// Takes ownership and drops the previous physics. Publishing at once keeps the velocity and
// isScrolling properties from still describing the replaced object.
void ScrollConstraint::physics(std::unique_ptr<ScrollPhysics> physics) {
  m_physics = std::move(physics);
  publishMotion();
}

StatusCode ScrollConstraint::onAddedDirty(CoreContext* context) {
  const StatusCode code = ScrollConstraintBase::onAddedDirty(context);
  if (code != StatusCode::Ok) return code;
  // Each copy of the artboard moves with a physics of its own.
  const File* file = artboard() != nullptr ? artboard()->file() : nullptr;
  // Cleared before the lookup, so an index past the end or an entry that is not a ScrollPhysics
  // leaves the constraint without physics. Drags then stop at the ends and settle() does nothing.
  m_physics = nullptr;
  if (file != nullptr && physicsIndex() < file->scrollPhysics().size()) {
    const Core* entry = file->scrollPhysics()[physicsIndex()];
    if (entry != nullptr && entry->is<ScrollPhysics>())
      m_physics = static_cast<const ScrollPhysics*>(entry)->clonePhysics();
  }
  if (virtualize()) m_virtualizer = std::make_unique<ScrollVirtualizer>();
  // The stored offsets are taken over as the applied ones.
  scrollOffsetXChanged();
  scrollOffsetYChanged();
  return StatusCode::Ok;
}

StatusCode ScrollConstraint::onAddedClean(CoreContext* context) {
  // The constraint moves the content's layout children, not the content.
  const StatusCode code = ConstraintBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  m_children.clear();
  if (LayoutComponent* c = content())
    for (Component* child : c->children())
      if (child->is<LayoutComponent>()) {
        // The position in m_children is the item index that itemBounds, offsetToIndex and
        // indexToOffset work with. It follows the order of the content's children and skips those
        // that are not layouts.
        m_children.push_back(static_cast<LayoutComponent*>(child));
        m_children.back()->addConstraint(this);
      }
  return StatusCode::Ok;
}

// Each moved child depends on this constraint, so update() resolves kept requests and resets the
// counter before constrain() runs for the children.
void ScrollConstraint::buildDependencies() {
  ScrollConstraintBase::buildDependencies();
  for (LayoutComponent* child : m_children) addDependent(child);
}

// Tells whether the content's items break into several lines, which needs a non-grid style with
// wrapping on and flow 0 or 2. listAxisVertical and contentSignature both rely on it, so a change
// here alters the scroll axis as well as the item model.
bool ScrollConstraint::contentWraps() const {
  const LayoutComponent* c = content();
  const LayoutComponentStyle* style = c != nullptr ? c->style() : nullptr;
  if (style == nullptr || style->gridMode() != 0 || style->flexWrapValue() != 1) return false;
  const uint8_t flow = style->flexDirectionValue();
  if (flow != 0 && flow != 2) return false;
  // The size along the flow is what matters here: width for flow 2, height for flow 0. Content
  // that hugs on that side with no maximum does not count as wrapping.
  const bool hugs = (flow == 2 ? style->layoutWidthScaleType() : style->layoutHeightScaleType()) == 2;
  return !(hugs && style->hugWithoutMaximum());
}

// Picks the axis along which the item model stacks its lines; contentWidth or contentHeight then
// takes its extent from the model on that axis. The grid test must come first, because a
// virtualized track grid stacks rows downwards whatever its main axis is.
bool ScrollConstraint::listAxisVertical() const {
  const LayoutComponent* c = content();
  if (virtualize() && c != nullptr && c->isTrackGrid() && direction() != 0 && allChildrenAreLists()) return true;
  const bool column = c != nullptr && c->mainAxisIsColumn();
  // Wrapped lines stack across the flex direction.
  if (virtualize() && c != nullptr) return contentWraps() ? !column : column;
  return column;
}

// Uses the same grid test as listAxisVertical, but an infinite grid qualifies only with direction
// 2. The answer becomes the twoAxis flag of the window in updateVirtualization.
bool ScrollConstraint::virtualizesGrid() const {
  const LayoutComponent* c = content();
  return virtualize() && c != nullptr && c->isTrackGrid() && direction() != 0 && allChildrenAreLists() &&
         (!infinite() || direction() == 2);
}

// The room left for content that starts at its own left edge: a viewport 300 wide with the content
// at 20 gives 280. With direction 1 the full width is returned. The floor of 0 covers content
// placed beyond the viewport.
float ScrollConstraint::viewportWidth() const {
  const LayoutComponent* v = viewport();
  const LayoutComponent* c = content();
  if (v == nullptr || c == nullptr) return 0;
  return direction() == 1 ? v->layoutBounds().width : std::max(0.0f, v->layoutBounds().width - c->layoutBounds().left);
}

float ScrollConstraint::viewportHeight() const {
  const LayoutComponent* v = viewport();
  const LayoutComponent* c = content();
  if (v == nullptr || c == nullptr) return 0;
  return direction() == 0 ? v->layoutBounds().height : std::max(0.0f, v->layoutBounds().height - c->layoutBounds().top);
}

// Has two sources. The layout width holds when the list axis is not horizontal or nothing is
// virtualized; a virtualized horizontal list asks the item model instead.
float ScrollConstraint::contentWidth() const {
  const LayoutComponent* c = content();
  if (c == nullptr) return 0;
  if (!virtualize() || listAxisVertical()) {
    // An endless axis has the period of an item model; without one, none.
    if (!infiniteX()) return c->layoutBounds().width;
    const ScrollItemModel* m = model();
    return m != nullptr ? m->gridPeriod() : 0.0f;
  }
  // The model knows only the items, so the content's padding on both sides is handed over for
  // modelExtent to add.
  return modelExtent(YGNodeLayoutGetPadding(c->layoutNode(), YGEdgeLeft) +
                     YGNodeLayoutGetPadding(c->layoutNode(), YGEdgeRight));
}

float ScrollConstraint::contentHeight() const {
  const LayoutComponent* c = content();
  if (c == nullptr) return 0;
  if (virtualize() && listAxisVertical())
    return modelExtent(YGNodeLayoutGetPadding(c->layoutNode(), YGEdgeTop) +
                       YGNodeLayoutGetPadding(c->layoutNode(), YGEdgeBottom));
  return c->layoutBounds().height;
}

// Offsets run from 0 at the start down to this negative end. A viewport of 300, content of 1000
// and right padding of 10 give 300 - 1000 - 10 = -710. Content that fits would give a positive
// number, which becomes 0, so there is nothing to scroll.
float ScrollConstraint::minOffsetX() const {
  if (infiniteX()) return -kInfinity;
  const LayoutComponent* v = viewport();
  const float padding = v != nullptr ? YGNodeLayoutGetPadding(v->layoutNode(), YGEdgeRight) : 0;
  return atMostZero(viewportWidth() - contentWidth() - padding);
}

float ScrollConstraint::minOffsetY() const {
  if (infiniteY()) return -kInfinity;
  const LayoutComponent* v = viewport();
  const float padding = v != nullptr ? YGNodeLayoutGetPadding(v->layoutNode(), YGEdgeBottom) : 0;
  return atMostZero(viewportHeight() - contentHeight() - padding);
}

float ScrollConstraint::maxOffsetX() const { return infiniteX() ? kInfinity : 0.0f; }
float ScrollConstraint::maxOffsetY() const { return infiniteY() ? kInfinity : 0.0f; }
// The offset that a percent of 1 stands for. On a bounded axis it is the negative end offset, on
// an endless one it is one period of the content.
float ScrollConstraint::scrollRangeX() const { return infiniteX() ? contentWidth() : minOffsetX(); }
float ScrollConstraint::scrollRangeY() const { return infiniteY() ? contentHeight() : minOffsetY(); }

// A 300 wide viewport over 1000 of content gives 0.3. Empty content answers 1 instead of dividing
// by zero, and content smaller than the viewport is capped at 1.
float ScrollConstraint::visibleFractionX() const {
  const float w = contentWidth();
  return w == 0 ? 1.0f : std::min(viewportWidth() / w, 1.0f);
}

float ScrollConstraint::visibleFractionY() const {
  const float h = contentHeight();
  return h == 0 ? 1.0f : std::min(viewportHeight() / h, 1.0f);
}

// The order of the std::max arguments matters for NaN: the comparison fails and the minimum offset
// comes out, so a bounded axis does not pass a NaN on.
float ScrollConstraint::clampX(float v) const { return infiniteX() ? v : std::min(std::max(minOffsetX(), v), 0.0f); }
float ScrollConstraint::clampY(float v) const { return infiniteY() ? v : std::min(std::max(minOffsetY(), v), 0.0f); }
// While the physics runs it shapes what is shown (overscroll); otherwise the
// displayed offsets are the clamped applied ones.
float ScrollConstraint::renderOffsetX() const {
  // An endless axis has no ends to overscroll, so the applied offset is shown as it is, with or
  // without a running physics.
  if (infiniteX()) return m_applied.x;
  if (m_physics != nullptr && m_physics->isRunning())
    return m_physics->constrain({minOffsetX(), minOffsetY()}, {maxOffsetX(), maxOffsetY()}, m_applied).x;
  return clampX(m_applied.x);
}
float ScrollConstraint::renderOffsetY() const {
  if (infiniteY()) return m_applied.y;
  if (m_physics != nullptr && m_physics->isRunning())
    return m_physics->constrain({minOffsetX(), minOffsetY()}, {maxOffsetX(), maxOffsetY()}, m_applied).y;
  return clampY(m_applied.y);
}

// Prefers the physics' own value for this axis (0 is x, 1 is y) while it runs. The stored offset
// answers when the physics is idle or does not move this axis.
float ScrollConstraint::currentOffsetX() const {
  return m_physics != nullptr && m_physics->isRunning() && m_physics->hasValue(0) ? m_physics->value(0)
                                                                                  : scrollOffsetX();
}
float ScrollConstraint::currentOffsetY() const {
  return m_physics != nullptr && m_physics->isRunning() && m_physics->hasValue(1) ? m_physics->value(1)
                                                                                  : scrollOffsetY();
}

bool ScrollConstraint::scrolling() const {
  return m_dragging || m_thumbDragging || m_wheelActive || (m_physics != nullptr && m_physics->isRunning());
}

// Copies the motion state into the properties velocityX, velocityY and isScrolling. Call it after
// changing the physics or one of the gesture flags that scrolling() reads, or the properties go
// stale.
void ScrollConstraint::publishMotion() {
  const Vec2D v = m_physics != nullptr ? m_physics->velocity() : Vec2D(0, 0);
  velocityX(v.x);
  velocityY(v.y);
  isScrolling(scrolling());
}

// Sets the velocity to zero but keeps the rest of the physics' state, unlike resetPhysics.
void ScrollConstraint::stopPhysics() {
  if (m_physics != nullptr) m_physics->velocity({0, 0});
  publishMotion();
}

void ScrollConstraint::resetPhysics() {
  if (m_physics != nullptr) m_physics->reset();
  publishMotion();
}

// The offsets take effect in constrain(), while world transforms are computed, so a moved offset
// has to mark the content's world transform dirty to become visible.
void ScrollConstraint::offsetsMoved() {
  if (LayoutComponent* c = content()) c->addDirt(ComponentDirt::WorldTransform, true);
}

// Hook of the stored property, and the usual way m_applied gets its value. An unchanged offset
// returns early and causes no new dirt; a NaN is taken over each time, as it equals nothing.
void ScrollConstraint::scrollOffsetXChanged() {
  const float stored = scrollOffsetX();
  if (stored == m_applied.x && !std::isnan(stored)) return;
  m_applied.x = stored;
  offsetsMoved();
}

void ScrollConstraint::scrollOffsetYChanged() {
  const float stored = scrollOffsetY();
  if (stored == m_applied.y && !std::isnan(stored)) return;
  m_applied.y = stored;
  offsetsMoved();
}

// Goes through the properties rather than m_applied, so that the change hooks run and mark the
// content dirty.
void ScrollConstraint::writeOffsets(float x, float y) {
  scrollOffsetX(x);
  scrollOffsetY(y);
}

// Gives requests that applyRequest had to keep another try. Each try either clears the slot or
// stores the same request again for the next update.
void ScrollConstraint::update(ComponentDirt value) {
  ScrollConstraintBase::update(value);
  for (int axis = 0; axis < 2; ++axis)
    if (m_pending[axis].kind != 0) applyRequest(axis, m_pending[axis].kind, m_pending[axis].value);
  // Starts a new count of constrained children; updateVirtualization waits until the count reaches
  // all of them.
  m_constrained = 0;
}

// Runs once for each child in a transform pass. It shifts the finished world transform and leaves
// layoutBounds alone, so item positions read elsewhere do not include the scroll offset.
void ScrollConstraint::constrain(TransformComponent* component) {
  const ContainerComponent* p = component->parent();
  const Mat2D parentWorld = p != nullptr && p->is<TransformComponent>()
                                ? static_cast<const TransformComponent*>(p)->worldTransform()
                                : Mat2D();
  const float ox = xEnabled() ? renderOffsetX() : 0, oy = yEnabled() ? renderOffsetY() : 0;
  // A strength that is not finite counts as 0, which keeps a NaN out of the world transform.
  const float s = std::isfinite(strength()) ? std::clamp(strength(), 0.0f, 1.0f) : 0.0f;
  // The translation by the offsets in the parent's space, blended by strength.
  Mat2D& world = component->mutableWorldTransform();
  // The offset is multiplied by the parent's axes, so it follows the parent's scale and rotation.
  // Under a parent scaled by 2, an x offset of -50 at full strength moves the child by -100 in
  // world space.
  world[4] += s * (parentWorld[0] * ox + parentWorld[2] * oy);
  world[5] += s * (parentWorld[1] * ox + parentWorld[3] * oy);
  // Calls for the earlier children return at once inside updateVirtualization; the last child's
  // call brings the count up to m_children.size() and does the work.
  ++m_constrained;
  updateVirtualization(false);
}

void ScrollConstraint::applyRequestX(int kind, float value) { applyRequest(0, kind, value); }
void ScrollConstraint::applyRequestY(int kind, float value) { applyRequest(1, kind, value); }

// Turns a percent (kind 1) or an item index (kind 2) into an offset for one axis (0 is x, 1 is y).
// If the layout cannot answer yet, the request waits in that axis' m_pending slot and the offset
// stays as it is.
void ScrollConstraint::applyRequest(int axis, int kind, float v) {
  Request& pending = m_pending[axis];
  // Retried when the constraint next updates (the layout moving the
  // content makes it update).
  auto keep = [&] {
    pending.kind = kind;
    pending.value = v;
  };
  float target = 0;
  // These values have no usable position, so they go straight to offset 0 without waiting for a
  // layout.
  if ((kind == 2 && std::isnan(v)) || (infinite() && !std::isfinite(v))) {
    target = 0;
  } else {
    const LayoutComponent* vp = viewport();
    const float room = vp == nullptr ? 0 : axis == 0 ? vp->layoutBounds().width : vp->layoutBounds().height;
    // Written as a negation so that a NaN size is treated like a missing layout and the request is
    // kept.
    if (!(room > 0)) return keep();
    if (kind == 1) {
      // A percent of content without extent would resolve to a wrong offset and be forgotten, so
      // it waits until the content has a size.
      if (!((axis == 0 ? contentWidth() : contentHeight()) > 0)) return keep();
      // With an end offset of -700, a percent of 0.5 gives -350 and a percent of 1.5 is clamped
      // from -1050 to -700.
      target = axis == 0 ? clampX(scrollRangeX() * v) : clampY(scrollRangeY() * v);
    } else if (kind == 2) {
      float x, y;
      // Both coordinates are computed, but this call uses just the one for its own axis;
      // scrollIndexChanged makes a separate request for the other. Failure means that no item has
      // an extent yet.
      if (!indexToOffset(v, &x, &y)) return keep();
      target = axis == 0 ? clampX(x) : clampY(y);
    } else {
      return keep();
    }
  }
  // Clearing the slot lets percentX, percentY and index() report from the real offset again
  // instead of echoing the request.
  pending.kind = 0;
  if (axis == 0)
    scrollOffsetX(target);
  else
    scrollOffsetY(target);
}

// Ignored during a drag, where the pointer owns the offset.
void ScrollConstraint::scrollPercentXChanged() {
  if (m_dragging) return;
  // Must come before the request: a physics still running would write its own value over the new
  // offset in the next advanceComponent.
  resetPhysics();
  applyRequestX(1, scrollPercentX());
}

void ScrollConstraint::scrollPercentYChanged() {
  if (m_dragging) return;
  resetPhysics();
  applyRequestY(1, scrollPercentY());
}

// The index is asked for on each enabled axis, since an item has a position in both directions.
// Each axis keeps its own request if the layout is not ready.
void ScrollConstraint::scrollIndexChanged() {
  if (m_dragging) return;
  resetPhysics();
  if (xEnabled()) applyRequestX(2, scrollIndex());
  if (yEnabled()) applyRequestY(2, scrollIndex());
}

// The high bits are cut off, not saturated: 300 becomes 44, not 255.
void ScrollConstraint::virtualizeBufferChanged() {
  // Only the low byte is kept.
  if (virtualizeBuffer() > 0xFF) virtualizeBuffer(virtualizeBuffer() & 0xFF);
}

// Switching on keeps a virtualizer that onAddedDirty already made.
void ScrollConstraint::virtualizeChanged() {
  if (virtualize()) {
    if (m_virtualizer == nullptr) m_virtualizer = std::make_unique<ScrollVirtualizer>();
  } else {
    m_virtualizer = nullptr;
    // With the signature forgotten, the next contentSignature after switching on again finds a
    // difference and builds the new, empty model.
    m_signature.clear();
    m_stamps.clear();
    // The virtualizer is gone by now, so this call takes the clearing branch and removes the
    // virtual sizes from the content.
    if (content() != nullptr) feedGridTracks();
  }
  if (LayoutComponent* c = content()) c->addDirt(ComponentDirt::Transform, true);
}

// While a percent request waits for the layout, the requested value is reported, so a reader gets
// back what was set. Otherwise the value is the offset divided by the range, with 0 when there is
// nothing to scroll, which also avoids a division by zero.
float ScrollConstraint::percentX() const {
  if (m_pending[0].kind == 1) return m_pending[0].value;
  return minOffsetX() == 0 ? 0.0f : scrollOffsetX() / scrollRangeX();
}

float ScrollConstraint::percentY() const {
  if (m_pending[1].kind == 1) return m_pending[1].value;
  return minOffsetY() == 0 ? 0.0f : scrollOffsetY() / scrollRangeY();
}

// Chooses the axis whose waiting index request may be reported: y for a virtualized vertical list
// with direction 2 or for a direction other than 0 and 2, x otherwise. With no index request
// waiting, the index is derived from the offsets.
float ScrollConstraint::index() const {
  const bool alongY =
      (virtualize() && direction() == 2 && listAxisVertical()) || (direction() != 0 && direction() != 2);
  const Request& pending = m_pending[alongY ? 1 : 0];
  if (pending.kind == 2) return pending.value;
  return offsetToIndex(scrollOffsetX(), scrollOffsetY());
}

// Item box in layout coordinates, before any scroll offset. An index outside the children answers
// an empty box instead of failing.
ScrollItemBounds ScrollConstraint::itemBounds(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_children.size()) return {};
  const LayoutBounds& b = m_children[static_cast<size_t>(index)]->layoutBounds();
  return {b.left, b.top, b.left + b.width, b.top + b.height};
}

// Finds the item at the viewport's start and returns its index plus the scrolled fraction, with
// the gap after an item counted as part of it. For items 100 wide with a gap of 10, x = -165
// passes item 0 (-165 is not above -110), stops at item 1 (above -220) and gives (165 - 110) / 110
// + 1 = 1.5.
float ScrollConstraint::offsetToIndex(float x, float y) const {
  const LayoutComponent* c = content();
  if (c == nullptr || m_children.empty()) return 0;
  // With both directions enabled x normally wins, but a virtualized list measures along its own
  // list axis.
  const bool horizontal = virtualize() && direction() == 2 ? !listAxisVertical() : xEnabled();
  if (!horizontal && !yEnabled()) return 0;
  const float gap = horizontal ? c->resolvedColumnGap() : c->resolvedRowGap();
  const float position = horizontal ? x : y;
  for (size_t i = 0; i < m_children.size(); ++i) {
    const ScrollItemBounds b = itemBounds(static_cast<int>(i));
    const float start = horizontal ? b.minX : b.minY;
    const float span = (horizontal ? b.width() : b.height()) + gap;
    if (position > -start - span)
      return span == 0 ? static_cast<float>(i) : (-position - start) / span + static_cast<float>(i);
  }
  // Scrolled past the last item and its gap: the index equals the item count.
  return static_cast<float>(m_children.size());
}

// The reverse of offsetToIndex, for both axes at once and without clamping, which the caller does.
// For items 100 wide with a gap of 10, index 1.5 gives -110 - 110 * 0.5 = -165. Returns false,
// leaving x and y unset, while no item can be located.
bool ScrollConstraint::indexToOffset(float v, float* x, float* y) const {
  if (std::isnan(v) || (infinite() && std::isinf(v))) {
    *x = *y = 0;
    return true;
  }
  const LayoutComponent* c = content();
  const int n = static_cast<int>(m_children.size());
  if (c == nullptr || n == 0) return false;
  float e;
  if (infinite()) {
    e = std::fmod(v, static_cast<float>(n));
    // fmod keeps the sign of its input, so a negative index is lifted by one round: -1 among 5
    // items becomes 4.
    if (e < 0) e += static_cast<float>(n);
  } else {
    e = std::max(0.0f, v);
    if (e >= static_cast<float>(n)) {
      // An index at or past the item count means the end of the content. That is unknown while the
      // content has no size, so the caller retries.
      if (contentWidth() <= 0 && contentHeight() <= 0) return false;
      *x = -contentWidth();
      *y = -contentHeight();
      return true;
    }
  }
  const int i = static_cast<int>(std::floor(e));
  const float f = e - static_cast<float>(i);
  // An item counts when it has a size on the enabled axes; a zero size on a disabled axis does not
  // matter.
  auto hasExtent = [&](int k) {
    const ScrollItemBounds b = itemBounds(k);
    return (!xEnabled() || b.width() > 0) && (!yEnabled() || b.height() > 0);
  };
  if (hasExtent(i)) {
    const ScrollItemBounds b = itemBounds(i);
    *x = -b.minX - (b.width() + c->resolvedColumnGap()) * f;
    *y = -b.minY - (b.height() + c->resolvedRowGap()) * f;
    return true;
  }
  // An empty item: the next one with extent, else (wrapping or not) an earlier one.
  int found = -1;
  for (int k = i + 1; k < n && found < 0; ++k)
    if (hasExtent(k)) found = k;
  if (found < 0) {
    // An infinite list wraps and searches from item 0 upwards, while a bounded one walks back to
    // the nearest earlier item.
    if (infinite()) {
      for (int k = 0; k < i && found < 0; ++k)
        if (hasExtent(k)) found = k;
    } else {
      for (int k = i - 1; k >= 0 && found < 0; --k)
        if (hasExtent(k)) found = k;
    }
  }
  if (found < 0) return false;
  // The fraction belonged to the empty item, so the substitute is placed at its start.
  const ScrollItemBounds b = itemBounds(found);
  *x = -b.minX;
  *y = -b.minY;
  return true;
}

// Opens a drag; endDrag is its counterpart. The position is stored in m_last so that
// advanceComponent can tell a resting pointer from a moving one.
void ScrollConstraint::startDrag() {
  m_last = {scrollOffsetX(), scrollOffsetY()};
  m_dragging = true;
  // Waiting requests are dropped, or a later update() would pull the content away from the
  // pointer.
  m_pending[0].kind = m_pending[1].kind = 0;
  if (m_physics != nullptr) m_physics->prepare(static_cast<uint8_t>(direction()));
  publishMotion();
}

void ScrollConstraint::dragBy(Vec2D delta, float time, bool trackVelocity) {
  const float f = dragFactor();
  const Vec2D d{delta.x * f, delta.y * f};
  if (m_physics != nullptr) {
    // The offsets follow the pointer past the ends; the physics shapes
    // what is shown and brings them back after the release.
    if (trackVelocity) m_physics->addDrag(d, time);
    writeOffsets(m_applied.x + d.x, m_applied.y + d.y);
    return;
  }
  // Without a physics object a drag stops at the ends at once.
  writeOffsets(clampX(m_applied.x + d.x), clampY(m_applied.y + d.y));
}

// The flag is cleared first and the motion published last, so that isScrolling reflects whether
// settle() left the physics running, not the finished drag.
void ScrollConstraint::endDrag() {
  m_dragging = false;
  settle();
  publishMotion();
}

// Called for wheel input: it restarts the idle time in any case, which prolongs a gesture in
// progress. True is returned only when this call opened the gesture.
bool ScrollConstraint::beginWheel() {
  m_wheelIdle = 0;
  if (m_wheelActive) return false;
  m_last = {scrollOffsetX(), scrollOffsetY()};
  m_wheelActive = true;
  m_pending[0].kind = m_pending[1].kind = 0;
  return true;
}

// Only ends the gesture's state. Whether the content must settle is decided by advanceComponent
// before it calls this.
void ScrollConstraint::endWheel() {
  m_wheelActive = false;
  m_wheelIdle = 0;
}

// Prepares the physics as startDrag does, but without setting m_dragging, so percent and index
// changes are still accepted.
void ScrollConstraint::startPhysicsTracking() {
  m_last = {scrollOffsetX(), scrollOffsetY()};
  m_pending[0].kind = m_pending[1].kind = 0;
  if (m_physics != nullptr) m_physics->prepare(static_cast<uint8_t>(direction()));
}

bool ScrollConstraint::tryPhysicsTracking() {
  if (m_physics == nullptr || m_physics->declinesTracking()) return false;
  startPhysicsTracking();
  return true;
}

// Clamps even when there is a physics, unlike dragBy, so wheel steps themselves stop at the ends
// and do not overscroll.
void ScrollConstraint::wheelBy(Vec2D delta) {
  const float f = dragFactor();
  if (xEnabled()) scrollOffsetX(clampX(m_applied.x + delta.x * f));
  if (yEnabled()) scrollOffsetY(clampY(m_applied.y + delta.y * f));
}

// Compares the clamped offsets before and after the step, so it answers whether the content would
// visibly move. With an end of -700 reached, a step of -20 clamps back to -700 and gives false,
// while +20 gives true.
bool ScrollConstraint::canScrollBy(Vec2D delta) const {
  if (!interactive() || (wheelFlags() & 1) == 0 || content() == nullptr || viewport() == nullptr) return false;
  const float f = dragFactor();
  const float dx = delta.x * f, dy = delta.y * f;
  const bool x = xEnabled() && dx != 0 && (infiniteX() || clampX(m_applied.x + dx) != clampX(m_applied.x));
  const bool y = yEnabled() && dy != 0 && (infiniteY() || clampY(m_applied.y + dy) != clampY(m_applied.y));
  return x || y;
}

// Ignores the current position: it stays true at an end as long as the axis has a range at all. It
// requires a physics and passThroughAtEdge of 0.
bool ScrollConstraint::isScrollableBy(Vec2D delta) const {
  if (!interactive() || (wheelFlags() & 1) == 0 || content() == nullptr || viewport() == nullptr) return false;
  if (m_physics == nullptr || passThroughAtEdge() != 0) return false;
  const float f = dragFactor();
  return (xEnabled() && delta.x * f != 0 && (infiniteX() || minOffsetX() < 0)) ||
         (yEnabled() && delta.y * f != 0 && (infiniteY() || minOffsetY() < 0));
}

bool ScrollConstraint::isOutOfBounds() const {
  return (xEnabled() && !infiniteX() && clampX(m_applied.x) != m_applied.x) ||
         (yEnabled() && !infiniteY() && clampY(m_applied.y) != m_applied.y);
}

void ScrollConstraint::settle() {
  // The physics runs towards rest or a snap point; without one the offsets
  // are already clamped where they stand.
  if (m_physics == nullptr) return;
  // Snap points are item starts in content coordinates, so they are positive where the matching
  // offsets are negative. With snapping off the list is empty.
  const std::vector<Vec2D> snapPoints = snap() ? collectSnapPoints() : std::vector<Vec2D>{};
  m_physics->run({minOffsetX(), minOffsetY()}, {maxOffsetX(), maxOffsetY()}, m_applied, snapPoints,
                 {contentWidth(), contentHeight()}, {viewportWidth(), viewportHeight()});
}

// Per-frame step: ends idle wheel gestures, moves the offsets by the physics and publishes the
// motion. Returns true while something is still in motion or held.
bool ScrollConstraint::advanceComponent(float elapsedSeconds, int flags) {
  // A collapsed list keeps still: no wheel gesture is left holding it.
  if (isCollapsed()) {
    if (m_wheelActive) {
      resetPhysics();
      stopPhysics();
      endWheel();
    }
    return false;
  }
  if ((flags & 1) == 0) return false;
  if (m_wheelActive && (flags & 8) != 0) {
    m_wheelIdle += elapsedSeconds;
    if (m_wheelIdle >= kWheelIdleSeconds) {
      // A wheel gesture that stopped inside the bounds with no snapping can simply stay where it
      // is; otherwise the physics has to bring it to a snap point or back inside.
      if (snap() || isOutOfBounds()) {
        m_last = {scrollOffsetX(), scrollOffsetY()};
        m_pending[0].kind = m_pending[1].kind = 0;
        settle();
      }
      endWheel();
    }
  }
  if (m_physics == nullptr) {
    publishMotion();
    // Without physics only an open wheel gesture needs further frames, so that its idle time can
    // run out.
    return m_wheelActive;
  }
  if (m_physics->isRunning()) {
    // Only the axes it moves; while it tracks a gesture it moves none.
    const bool x = m_physics->hasValue(0), y = m_physics->hasValue(1);
    const Vec2D moved = m_physics->advance(elapsedSeconds);
    // An axis the physics does not move is written back unchanged, which keeps the position set by
    // the gesture.
    writeOffsets(x ? moved.x : m_applied.x, y ? moved.y : m_applied.y);
  }
  if ((flags & 8) != 0) {
    // A held pointer that stops moving lets go without a fling.
    if ((m_dragging || m_thumbDragging || m_wheelActive) && scrollOffsetX() == m_last.x && scrollOffsetY() == m_last.y)
      m_physics->velocity({0, 0});
    m_last = {scrollOffsetX(), scrollOffsetY()};
  }
  publishMotion();
  return scrolling();
}

// Leaves out items without a size on an enabled axis, as those have no place of their own to snap
// to yet.
std::vector<Vec2D> ScrollConstraint::collectSnapPoints() const {
  std::vector<Vec2D> points;
  for (size_t i = 0; i < m_children.size(); ++i) {
    const ScrollItemBounds b = itemBounds(static_cast<int>(i));
    if ((xEnabled() && b.width() <= 0) || (yEnabled() && b.height() <= 0)) continue;
    points.push_back({b.minX, b.minY});
  }
  return points;
}

// Moves a scroll target to an item start without turning back against the direction of travel.
// With item starts at 0, 110 and 220, going from -100 to -150 lands on -220, while going from -200
// to -150 lands on -110. An axis with no movement, or with no item start on that side, keeps its
// target.
Vec2D ScrollConstraint::snapScrollTarget(Vec2D current, Vec2D target) const {
  if (!snap()) return target;
  const std::vector<Vec2D> points = collectSnapPoints();
  if (points.empty()) return target;
  Vec2D out = target;
  for (int axis = 0; axis < 2; ++axis) {
    const bool enabled = axis == 0 ? xEnabled() : yEnabled();
    const float c = axis == 0 ? current.x : current.y, t = axis == 0 ? target.x : target.y;
    if (!enabled || t == c) continue;
    float best = t;
    bool found = false;
    for (const Vec2D& p : points) {
      const float offset = -(axis == 0 ? p.x : p.y);
      // Forward (t < c) takes the nearest at or below t, backward the nearest at or above.
      const bool side = t < c ? offset <= t : offset >= t;
      if (side && (!found || std::fabs(offset - t) < std::fabs(best - t))) best = offset, found = true;
    }
    (axis == 0 ? out.x : out.y) = best;
  }
  return out;
}

// With a physics the move is animated from the applied offset; without one it is written at once
// and unclamped, and renderOffsetX and renderOffsetY limit what is shown.
void ScrollConstraint::scrollTo(float x, float y) {
  m_pending[0].kind = m_pending[1].kind = 0;
  if (m_physics != nullptr) {
    m_physics->animateTo(m_applied, {x, y}, {minOffsetX(), minOffsetY()}, {0, 0}, xEnabled(), yEnabled());
    publishMotion();
    return;
  }
  writeOffsets(x, y);
}

// Null when nothing is virtualized. Just a differing child count triggers the rebuild here;
// changed item sizes are picked up by the next updateVirtualization.
const ScrollItemModel* ScrollConstraint::model() const {
  if (m_virtualizer == nullptr) return nullptr;
  // A reader rebuilds a model made for another set of children.
  if (m_virtualizer->model().childCount() != m_children.size()) const_cast<ScrollConstraint*>(this)->contentSignature();
  return &m_virtualizer->model();
}

// Length of the content along the list axis. An infinite list answers its period, without the
// padding.
float ScrollConstraint::modelExtent(float padding) const {
  const ScrollItemModel* m = model();
  if (m == nullptr) return 0;
  if (infinite()) return m->listPeriod();
  const LayoutComponent* c = content();
  const LayoutComponentStyle* style = c != nullptr ? c->style() : nullptr;
  // A hugging grid with fewer item lines than row edges is measured by its layout, since the last
  // item line would not account for the remaining rows.
  if (m->isGrid() && static_cast<size_t>(m->lineCount()) < m->rowEdges().size() && style != nullptr &&
      style->layoutHeightScaleType() == 2)
    return c->layoutBounds().height;
  const int lines = m->lineCount();
  // The end of the last line: a start of 900 and a size of 80 give 980, and a padding of 20 makes
  // 1000. Without lines only the padding remains.
  const float end =
      lines > 0 ? m->lineStarts()[static_cast<size_t>(lines) - 1] + m->lineSizes()[static_cast<size_t>(lines) - 1]
                : 0.0f;
  return end + padding;
}

// Adds the four values a wrapping list depends on: leading padding, room across the list axis, hug
// flag and cross flag. contentSignature reads them back as the last four entries, so their order
// and number must match there, and nothing may be appended after them.
void ScrollConstraint::appendFlowSignature(bool horizontal) {
  const LayoutComponent* c = content();
  const LayoutComponent* v = viewport();
  const LayoutComponentStyle* style = c->style();
  const uint8_t flow = style != nullptr ? style->flexDirectionValue() : 2;
  const bool hug = style != nullptr &&
                   (flow == 2 || flow == 3 ? style->layoutWidthScaleType() : style->layoutHeightScaleType()) == 2;
  auto padding = [](const LayoutComponent* l, YGEdge edge) {
    return l != nullptr ? YGNodeLayoutGetPadding(l->layoutNode(), edge) : 0.0f;
  };
  // Hugging content takes its size from its items, so the room for a line is measured on the
  // viewport instead.
  const LayoutComponent* box = hug ? v : c;
  float u = 0;
  if (box != nullptr)
    u = horizontal ? box->layoutBounds().height - padding(box, YGEdgeTop) - padding(box, YGEdgeBottom)
                   : box->layoutBounds().width - padding(box, YGEdgeLeft) - padding(box, YGEdgeRight);
  const float t = horizontal ? padding(c, YGEdgeTop) : padding(c, YGEdgeLeft);
  if (hug && style != nullptr) {
    const float viewportInner =
        v != nullptr ? v->layoutBounds().width - padding(v, YGEdgeLeft) - padding(v, YGEdgeRight) : 0.0f;
    // Unit 2 is a percentage of the viewport's inner width, for top and bottom margins too.
    auto margin = [&](float value, uint8_t unit) {
      return unit == 1 ? value : unit == 2 ? value / 100 * viewportInner : 0.0f;
    };
    // A viewport 400 wide with padding of 10 per side leaves 380. Content padding of 5 per side
    // and margins of 5% per side (19 each) reduce it to 380 - 10 - 38 = 332.
    u -= horizontal ? padding(c, YGEdgeTop) + padding(c, YGEdgeBottom)
                    : padding(c, YGEdgeLeft) + padding(c, YGEdgeRight);
    u -= horizontal ? margin(style->marginTop(), style->marginTopUnitsValue()) +
                          margin(style->marginBottom(), style->marginBottomUnitsValue())
                    : margin(style->marginLeft(), style->marginLeftUnitsValue()) +
                          margin(style->marginRight(), style->marginRightUnitsValue());
  }
  const bool artboardCross = !hug && !infinite() && allChildrenAreLists();
  m_newSignature.insert(m_newSignature.end(), {t, u, hug ? 1.0f : 0.0f, artboardCross ? 1.0f : 0.0f});
}

// Rebuilds the item model when something it was built from has changed, and returns whether it
// did. All inputs are flattened into a list of floats and compared with the list from the last
// build. A new input to the model must be added to that list too, or its changes go unnoticed.
bool ScrollConstraint::contentSignature() {
  if (m_virtualizer == nullptr) return false;
  LayoutComponent* c = content();
  float b = c != nullptr ? c->resolvedColumnGap() : 0.0f, g = c != nullptr ? c->resolvedRowGap() : 0.0f;
  m_newSignature.clear();
  m_newStamps.clear();
  for (const LayoutComponent* child : m_children) {
    m_newStamps.push_back(0);
    m_newSignature.insert(m_newSignature.end(), {child->layoutBounds().width, child->layoutBounds().height, 1.0f});
  }
  const bool grid = c != nullptr && virtualize() && c->isTrackGrid() && direction() != 0 && allChildrenAreLists();
  const bool flowing = !grid && contentWraps();
  const bool horizontal = !listAxisVertical();
  int main = 0, cross = 0;
  if (c != nullptr && c->style() != nullptr) c->style()->alignmentPositions(&main, &cross);
  m_newSignature.insert(m_newSignature.end(), {grid ? 1.0f : 0.0f, flowing ? 1.0f : 0.0f, horizontal ? 1.0f : 0.0f, b,
                                               g, static_cast<float>(main), static_cast<float>(cross)});
  int columnTracks = 0, rowTracks = 0;
  if (grid) {
    for (const Component* child : c->children())
      if (child->is<GridTrack>()) {
        const uint8_t list = static_cast<const GridTrack*>(child)->trackList();
        columnTracks += list == 0;
        rowTracks += list == 1;
      }
    const float columnGap = c->gridLinePositions(0, m_columnEdges);
    const float rowGap = c->gridLinePositions(1, m_rowEdges);
    // The gaps reported with the line positions replace the resolved ones only where the grid has
    // lines on that axis.
    if (!m_columnEdges.empty()) b = columnGap;
    if (!m_rowEdges.empty()) g = rowGap;
    m_newSignature.insert(m_newSignature.end(), {b, g, static_cast<float>(columnTracks), static_cast<float>(rowTracks),
                                                 static_cast<float>(m_columnEdges.size())});
  } else if (flowing && c != nullptr) {
    appendFlowSignature(horizontal);
  }
  ScrollItemModel& model = m_virtualizer->model();
  // Floats compare by value, so a NaN never matches and rebuilds.
  const bool same = m_newSignature.size() == m_signature.size() &&
                    std::equal(m_newSignature.begin(), m_newSignature.end(), m_signature.begin(),
                               [](float x, float y) { return x == y; }) &&
                    m_newStamps == m_stamps && model.childCount() == m_children.size() &&
                    (!grid || (m_columnEdges == model.columnEdges() && m_rowEdges == model.rowEdges()));
  if (same) return false;
  // Swapping keeps both buffers for reuse. From here on m_signature holds the new values, which
  // the wrapping branch reads below.
  m_signature.swap(m_newSignature);
  m_stamps.swap(m_newStamps);
  // Stays set until feedGridTracks runs, so a rebuild caused by a reader through model() still
  // reaches the grid in the next updateVirtualization.
  m_signatureChanged = true;
  if (grid) {
    model.resetGrid(g, columnTracks, static_cast<uint8_t>(cross), b, rowTracks);
    model.columnEdges() = m_columnEdges;
    model.rowEdges() = m_rowEdges;
  } else if (flowing) {
    const float* flow = m_signature.data() + m_signature.size() - 4;
    model.resetFlex(horizontal ? b : g, horizontal ? g : b, flow[0], flow[1], static_cast<uint8_t>(main),
                    static_cast<uint8_t>(cross), flow[2] != 0);
    model.crossFromArtboards(flow[3] != 0);
  } else {
    // A plain list needs just the gap between its items: the column gap when it runs horizontally,
    // the row gap otherwise.
    model.reset(horizontal ? b : g);
  }
  for (const LayoutComponent* child : m_children) {
    model.beginChild();
    const LayoutBounds& box = child->layoutBounds();
    // The size along the list axis goes first, the size across it second.
    model.addItem(horizontal ? box.width : box.height, horizontal ? box.height : box.width);
  }
  model.finish();
  return true;
}

// Hands the model's measured line and column sizes to the content's grid layout. When the content
// is no longer a virtualized grid, empty lists take earlier sizes back.
void ScrollConstraint::feedGridTracks() {
  m_signatureChanged = false;
  LayoutComponent* c = content();
  if (c == nullptr) return;
  if (m_virtualizer != nullptr && virtualize() && c->isTrackGrid() && direction() != 0 && allChildrenAreLists() &&
      m_virtualizer->model().isGrid())
    c->setVirtualSizes(m_virtualizer->model().measuredLineSizes(), m_virtualizer->model().columnSizes());
  else
    c->setVirtualSizes({}, {});
}

// Runs once per transform pass, after the last child has been constrained; force skips that wait.
// The steps depend on each other: the model is refreshed first, then the offset is corrected, and
// the visible window is computed from the corrected offset.
void ScrollConstraint::updateVirtualization(bool force) {
  if (!virtualize() || m_virtualizer == nullptr || (!force && m_constrained < m_children.size())) return;
  contentSignature();
  const bool vertical = listAxisVertical();
  m_lists.assign(m_children.size(), nullptr);
  // Keep the first visible item where it is on screen when the items above
  // it change size.
  const float d = m_virtualizer->anchorShift(m_lists);
  const float applied = vertical ? m_applied.y : m_applied.x;
  // At the start there is nothing above to compensate for. Scrolled to -500 with a shift d of 30,
  // the offset becomes -530 and the visible item stays in place.
  if (d != 0 && applied < 0) {
    // The stored offset's hook moves the applied one with it.
    float& moved = vertical ? m_applied.y : m_applied.x;
    if (vertical)
      scrollOffsetY(applied - d);
    else
      scrollOffsetX(applied - d);
    // Covers a write to the stored property that did not bring the applied offset along; it is
    // then set directly and marked dirty here.
    if (moved != applied - d) {
      moved = applied - d;
      offsetsMoved();
    }
    (vertical ? m_last.y : m_last.x) -= d;
    // The physics and m_last move by the same amount. Otherwise the next step would write the old
    // position back, or a held pointer would seem to have moved.
    if (m_physics != nullptr) m_physics->shift(vertical ? Vec2D(0, -d) : Vec2D(-d, 0));
  }
  ScrollWindow window;
  window.vertical = vertical;
  // The window follows the displayed offset, including overscroll, so the realized items match
  // what is on screen.
  window.mainOffset = vertical ? renderOffsetY() : renderOffsetX();
  const bool crossEnabled = vertical ? xEnabled() : yEnabled();
  // The sign is turned, since a negative offset means a positive position inside the content. A
  // disabled cross axis stays at 0.
  window.cross = crossEnabled ? -(vertical ? renderOffsetX() : renderOffsetY()) : 0.0f;
  const LayoutComponent* c = content();
  window.crossAdjusted = window.cross - (c != nullptr ? c->layoutBounds().left : 0.0f);
  window.twoAxis = virtualizesGrid();
  window.columnViewport = window.twoAxis && viewport() != nullptr ? viewport()->layoutBounds().width : 0.0f;
  window.extent = vertical ? contentHeight() : contentWidth();
  window.viewport = vertical ? viewportHeight() : viewportWidth();
  window.infinite = infinite();
  window.buffer = static_cast<int>(virtualizeBuffer());
  m_virtualizer->realizeVisible(m_lists, window);
  if (m_signatureChanged) feedGridTracks();
}

}  // namespace rive
