// rive::ViewportDraggableProxy: what a state machine's pointer drags and
// wheel gestures reach a scroll constraint through. Its hit target is the
// constraint's viewport; a press there starts a drag that engages once the
// pointer has travelled beyond the constraint's drag threshold, and wheel
// and trackpad phases become the constraint's wheel, drag and physics calls.
// rive::ScrollInputRouter hands one artboard's pointer and scroll events to
// the proxies of its scroll constraints.
#pragma once
#include "rive/math/vec2d.hpp"

#include <vector>

namespace rive {
class ArtboardInstance;
class ScrollConstraint;
struct ScrollDetails;

class ViewportDraggableProxy {
 public:
  explicit ViewportDraggableProxy(ScrollConstraint* constraint) : m_constraint(constraint) {}
  ScrollConstraint* constraint() const { return m_constraint; }

  // Whether an artboard point lies in the viewport's layout rectangle.
  bool hitTest(Vec2D position) const;

  // A press at an artboard point; false (and nothing started) while the
  // constraint is not interactive.
  bool press(Vec2D position);
  // A move of the pressed pointer; true once the drag is engaged.
  bool move(Vec2D position, float time);
  // Release (or cancel) of the pressed pointer.
  void release();
  bool pressed() const { return m_pressed; }
  bool engaged() const { return m_engaged; }

  // Whether a wheel or trackpad event at the viewport may be taken: the
  // gesture this proxy holds, or content that can move by `delta`.
  bool claimsScroll(const ScrollDetails& details) const;
  // Runs one wheel or trackpad phase; true when taken.
  bool scroll(const ScrollDetails& details, float time);

 private:
  // An artboard point or vector in the viewport's own space.
  bool toViewport(Vec2D position, Vec2D* out) const;
  Vec2D contentDelta(const ScrollDetails& details) const;
  bool acceptsWheel() const;
  // Settles where the wheel's idle end would: on a snap point or back
  // inside the range.
  void settleWheel();

  ScrollConstraint* m_constraint;
  Vec2D m_press, m_previous;
  bool m_pressed = false, m_engaged = false;
  // A trackpad gesture whose deltas the physics tracks (it flings at the end).
  bool m_tracking = false;
};

class ScrollInputRouter {
 public:
  // The proxies of the artboard's scroll constraints; the later in the
  // artboard (drawn above, or nested deeper) is asked first.
  explicit ScrollInputRouter(ArtboardInstance* artboard);
  bool empty() const { return m_proxies.empty(); }

  // Pointer down, move, up and exit at an artboard point; true when a
  // proxy took the event (a press in a viewport, a move of an engaged drag).
  bool pointerDown(Vec2D position, int pointerId);
  bool pointerMove(Vec2D position, float time, int pointerId);
  bool pointerUp(int pointerId);
  // A wheel or trackpad event. With `heldOnly` only the proxy whose wheel
  // gesture is active may take it; otherwise the first proxy hit that
  // claims it does.
  bool scroll(Vec2D position, const ScrollDetails& details, float time, bool heldOnly);

 private:
  struct Press {
    int pointerId;
    std::vector<ViewportDraggableProxy*> candidates;
    ViewportDraggableProxy* engaged = nullptr;
  };
  Press* press(int pointerId);

  std::vector<ViewportDraggableProxy*> m_proxies;
  std::vector<Press> m_presses;
};
}  // namespace rive
