// Drag and wheel proxies of scroll constraints: the drag threshold and its
// capture of a pointer, the wheel and trackpad phases, and the routing of an
// artboard's pointer and scroll events to them.
#include "rive/constraints/viewport_draggable_proxy.hpp"
#include "rive/artboard.hpp"
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/constraints/scroll_physics.hpp"
#include "rive/layout_component.hpp"
#include "rive/scripting/script_backend.hpp"

#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// Scroll phases of wheel and trackpad events.
enum ScrollPhase : uint8_t { kBegin = 0, kUpdate = 1, kEnd = 2, kMomentum = 3, kInertiaCancel = 4 };
}  // namespace

bool ViewportDraggableProxy::toViewport(Vec2D position, Vec2D* out) const {
  const LayoutComponent* viewport = m_constraint->viewport();
  Mat2D inverse;
  if (viewport == nullptr || !viewport->worldTransform().invert(&inverse)) return false;
  *out = inverse * position;
  return std::isfinite(out->x) && std::isfinite(out->y);
}

bool ViewportDraggableProxy::hitTest(Vec2D position) const {
  Vec2D local;
  if (m_constraint->isCollapsed() || !toViewport(position, &local)) return false;
  const LayoutBounds& b = m_constraint->viewport()->layoutBounds();
  return local.x >= 0 && local.y >= 0 && local.x <= b.width && local.y <= b.height;
}

bool ViewportDraggableProxy::press(Vec2D position) {
  release();
  Vec2D local;
  if (!m_constraint->interactive() || !toViewport(position, &local)) return false;
  m_press = m_previous = local;
  m_pressed = true;
  m_constraint->startDrag();
  return true;
}

bool ViewportDraggableProxy::move(Vec2D position, float time) {
  Vec2D local;
  if (!m_pressed || !toViewport(position, &local)) return m_engaged;
  if (!m_engaged) {
    const Vec2D travel = local - m_press;
    float distance = 0;
    switch (m_constraint->direction()) {
      case 0:
        distance = std::fabs(travel.x);
        break;
      case 1:
        distance = std::fabs(travel.y);
        break;
      case 2:
        distance = travel.length();
        break;
      default:
        break;
    }
    // The travel up to the threshold moves nothing: the first delta runs
    // from the previous position, not from the press.
    m_engaged = distance > m_constraint->dragThreshold();
  }
  if (m_engaged) m_constraint->dragBy(local - m_previous, time, true);
  m_previous = local;
  return m_engaged;
}

void ViewportDraggableProxy::release() {
  if (!m_pressed) return;
  m_pressed = m_engaged = false;
  m_constraint->endDrag();
}

bool ViewportDraggableProxy::acceptsWheel() const {
  return m_constraint->interactive() && (m_constraint->wheelFlags() & 1) != 0;
}

Vec2D ViewportDraggableProxy::contentDelta(const ScrollDetails& details) const {
  // A wheel turned towards the user (positive delta) moves the view down
  // the content, which moves the content the other way.
  Vec2D from, to;
  if (!toViewport({0, 0}, &from) || !toViewport({details.deltaX, details.deltaY}, &to)) return {0, 0};
  return from - to;
}

bool ViewportDraggableProxy::claimsScroll(const ScrollDetails& details) const {
  if (!acceptsWheel()) return false;
  if (m_constraint->wheelActive()) return true;
  const ScrollConstraint& c = *m_constraint;
  if (details.phase == kInertiaCancel) return c.scrolling();
  if (details.phase == kEnd) return false;
  // A trackpad gesture starts before it moves: content with a range takes it.
  if (details.phase == kBegin)
    return (c.xEnabled() && (c.infiniteX() || c.minOffsetX() < 0)) ||
           (c.yEnabled() && (c.infiniteY() || c.minOffsetY() < 0));
  const Vec2D d = contentDelta(details);
  return c.canScrollBy(d) || c.isScrollableBy(d);
}

void ViewportDraggableProxy::settleWheel() {
  ScrollConstraint& c = *m_constraint;
  if (c.snap() || c.isOutOfBounds()) {
    c.startPhysicsTracking();
    c.settle();
  }
}

bool ViewportDraggableProxy::scroll(const ScrollDetails& details, float time) {
  if (!acceptsWheel()) return false;
  ScrollConstraint& c = *m_constraint;
  const Vec2D d = contentDelta(details);
  switch (details.phase) {
    case kBegin:
      c.beginWheel();
      m_tracking = c.tryPhysicsTracking();
      return true;
    case kUpdate:
    case kMomentum:
      // The physics' own fling stands in for the system's momentum.
      if (details.phase == kMomentum && !c.wheelActive() && c.physics() != nullptr && c.physics()->isRunning())
        return true;
      // A step without a begun gesture starts one that ends when idle; a
      // step within one restarts its idle timer.
      if (c.beginWheel()) m_tracking = false;
      if (m_tracking)
        c.dragBy(d, time, true);
      else
        c.wheelBy(d);
      return true;
    case kEnd:
      if (!c.wheelActive()) return false;
      if (m_tracking)
        c.settle();
      else
        settleWheel();
      m_tracking = false;
      c.endWheel();
      return true;
    case kInertiaCancel: {
      const bool held = c.scrolling();
      c.resetPhysics();
      c.stopPhysics();
      c.endWheel();
      m_tracking = false;
      return held;
    }
    default:
      return false;
  }
}

ScrollInputRouter::ScrollInputRouter(ArtboardInstance* artboard) {
  if (artboard == nullptr) return;
  const std::vector<Core*>& objects = artboard->objects();
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    if (*it != nullptr && (*it)->is<ScrollConstraint>())
      m_proxies.push_back(static_cast<ScrollConstraint*>(*it)->dragProxy());
}

ScrollInputRouter::Press* ScrollInputRouter::press(int pointerId) {
  for (Press& p : m_presses)
    if (p.pointerId == pointerId) return &p;
  return nullptr;
}

bool ScrollInputRouter::pointerDown(Vec2D position, int pointerId) {
  pointerUp(pointerId);
  Press p{pointerId, {}, nullptr};
  for (ViewportDraggableProxy* proxy : m_proxies) {
    // A proxy follows one pointer at a time.
    bool held = false;
    for (const Press& other : m_presses)
      held |= std::find(other.candidates.begin(), other.candidates.end(), proxy) != other.candidates.end();
    if (!held && proxy->hitTest(position) && proxy->press(position)) p.candidates.push_back(proxy);
  }
  if (p.candidates.empty()) return false;
  m_presses.push_back(std::move(p));
  return true;
}

bool ScrollInputRouter::pointerMove(Vec2D position, float time, int pointerId) {
  Press* p = press(pointerId);
  if (p == nullptr) return false;
  if (p->engaged != nullptr) return p->engaged->move(position, time);
  // The first proxy to pass its threshold takes the drag; the others let go,
  // so that a drag across a nested viewport moves the one scrolled along.
  for (ViewportDraggableProxy* proxy : p->candidates)
    if (proxy->move(position, time)) {
      p->engaged = proxy;
      break;
    }
  if (p->engaged == nullptr) return false;
  for (ViewportDraggableProxy* proxy : p->candidates)
    if (proxy != p->engaged) proxy->release();
  p->candidates = {p->engaged};
  return true;
}

bool ScrollInputRouter::pointerUp(int pointerId) {
  Press* p = press(pointerId);
  if (p == nullptr) return false;
  const bool engaged = p->engaged != nullptr;
  for (ViewportDraggableProxy* proxy : p->candidates) proxy->release();
  m_presses.erase(m_presses.begin() + (p - m_presses.data()));
  return engaged;
}

bool ScrollInputRouter::scroll(Vec2D position, const ScrollDetails& details, float time, bool heldOnly) {
  for (ViewportDraggableProxy* proxy : m_proxies) {
    const bool held = proxy->constraint()->wheelActive();
    if (heldOnly ? !held : !(proxy->hitTest(position) && proxy->claimsScroll(details))) continue;
    if (proxy->scroll(details, time)) return true;
  }
  return false;
}
}  // namespace rive
