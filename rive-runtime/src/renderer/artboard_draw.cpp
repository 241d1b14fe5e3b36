// Drawing of an artboard: the frame, its fills, and the drawables in draw
// order as the draw rules place them.
#include "rive/artboard.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/layout_component.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include <algorithm>
#include <iterator>

namespace rive {
namespace {
bool isDescendantOf(const Component* c, const Component* ancestor) {
  for (const ContainerComponent* p = c->parent(); p != nullptr; p = p->parent())
    if (p == ancestor) return true;
  return false;
}
}  // namespace

std::vector<Drawable*> Artboard::drawOrder() const {
  std::vector<Drawable*> order, scratch;
  drawOrder(order, scratch);
  return order;
}

void Artboard::drawOrder(std::vector<Drawable*>& order, std::vector<Drawable*>& scratch) const {
  // The first drawable of the file is the top-most, so it draws last.
  order.assign(m_drawables.rbegin(), m_drawables.rend());
  for (Core* object : m_objects) {
    if (object == nullptr || object->typeKey() != DrawRules::TypeKey) continue;
    const auto* rules = static_cast<const DrawRules*>(object);
    Core* target = resolve(rules->drawTargetId());
    if (target == nullptr || !target->is<DrawTarget>()) continue;
    const auto* drawTarget = static_cast<const DrawTarget*>(target);
    Core* placeAt = resolve(drawTarget->drawableId());
    if (placeAt == nullptr || !placeAt->is<Drawable>() || rules->parent() == nullptr) continue;
    const auto* anchor = static_cast<const Drawable*>(placeAt);
    const Component* scope = rules->parent();
    if (std::find(order.begin(), order.end(), anchor) == order.end()) continue;
    // The rules' drawables move, in their order, next to the anchor; the
    // rest keep theirs.
    const auto moves = [&](const Drawable* d) { return d != anchor && isDescendantOf(d, scope); };
    scratch.clear();
    std::copy_if(order.begin(), order.end(), std::back_inserter(scratch), moves);
    if (scratch.empty()) continue;
    order.erase(std::remove_if(order.begin(), order.end(), moves), order.end());
    auto at = std::find(order.begin(), order.end(), anchor);
    if (drawTarget->placementValue() == 1) ++at;
    order.insert(at, scratch.begin(), scratch.end());
  }
  // A layout component draws its background behind what it holds: before
  // the first of its descendants.
  for (size_t i = 0; i < order.size(); ++i) {
    if (!order[i]->is<LayoutComponent>()) continue;
    for (size_t j = 0; j < i; ++j) {
      if (!isDescendantOf(order[j], order[i])) continue;
      std::rotate(order.begin() + static_cast<std::ptrdiff_t>(j), order.begin() + static_cast<std::ptrdiff_t>(i),
                  order.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
}

void Artboard::draw(Renderer* renderer, DrawVisitor* visitor) {
  const float w = width(), h = height();
  if (!std::isfinite(w) || !std::isfinite(h)) return;
  DrawVisitor* const outer = m_drawVisitor;
  m_drawVisitor = visitor;
  renderer->save();
  if (m_clipVersion != m_frameVersion) {
    m_clipVersion = m_frameVersion;
    m_framePath.rewind();
    m_framePath.addRect(frame());
    RawPath frame;
    frame.addRect(AABB(0.0f, 0.0f, w, h));
    m_clipPath = m_factory != nullptr
                     ? m_factory->makeRenderPath(m_frameOrigin ? frame : m_framePath, FillRule::nonZero)
                     : nullptr;
  }
  if (clip() && m_clipPath) renderer->clipPath(m_clipPath.get());
  if (m_frameOrigin) renderer->translate(originX() * w, originY() * h);
  for (ShapePaint* paint : shapePaints())
    if (paint->isVisible()) paint->draw(renderer, m_framePath, m_frameVersion, renderOpacity(), blendMode());
  // A layout component that clips holds its clip until the last of its
  // descendants is drawn.
  // A draw inside one of this artboard's own draws (a script drawing it)
  // must not refill the lists the outer draw is walking.
  std::vector<Drawable*> nestedOrder, nestedScratch;
  std::vector<size_t> nestedClipEnds;
  const bool nested = m_drawing;
  m_drawing = true;
  std::vector<Drawable*>& order = nested ? nestedOrder : m_drawOrder;
  std::vector<size_t>& clipEnds = nested ? nestedClipEnds : m_clipEnds;
  drawOrder(order, nested ? nestedScratch : m_drawOrderScratch);
  clipEnds.clear();
  for (size_t i = 0; i < order.size(); ++i) {
    Drawable* drawable = order[i];
    if (!drawable->isHidden()) {
      if (visitor != nullptr)
        visitor->visit(drawable, renderer);
      else
        drawable->draw(renderer);
    }
    if (drawable->is<LayoutComponent>() && static_cast<LayoutComponent*>(drawable)->clip()) {
      auto* layout = static_cast<LayoutComponent*>(drawable);
      size_t last = i;
      for (size_t j = i + 1; j < order.size(); ++j)
        if (isDescendantOf(order[j], layout)) last = j;
      RenderPath* clip = last > i ? layout->worldClipPath(m_factory) : nullptr;
      if (clip != nullptr) {
        renderer->save();
        renderer->clipPath(clip);
        clipEnds.push_back(last);
      }
    }
    while (!clipEnds.empty() && clipEnds.back() <= i) {
      renderer->restore();
      clipEnds.pop_back();
    }
  }
  for (; !clipEnds.empty(); clipEnds.pop_back()) renderer->restore();
  renderer->restore();
  m_drawing = nested;
  m_drawVisitor = outer;
}
}  // namespace rive
