// The focus of a root artboard: who holds it, how it moves, and the chain
// that keys and typed text travel along.
#include "rive/animation/focus_manager.hpp"
#include "rive/artboard.hpp"
#include "rive/container_component.hpp"
#include "rive/interfaces/focusable.hpp"

namespace rive {
Focusable::~Focusable() {
  if (m_manager != nullptr) m_manager->forget(this);
}

bool Focusable::focusHitTest(Vec2D point) {
  AABB bounds;
  if (!focusBounds(bounds)) return false;
  // Edges count; a NaN coordinate fails every comparison.
  return bounds.contains(point);
}

void FocusManager::release() {
  if (m_focused != nullptr) m_focused->m_manager = nullptr;
  m_focused = nullptr;
}

void FocusManager::focus(Focusable* target) {
  if (target == m_focused) return;
  if (Focusable* before = m_focused) {
    m_focused = nullptr;
    before->m_manager = nullptr;
    before->focusLost();
  }
  if (target == nullptr) return;
  // An object focused by another root's manager moves here.
  if (target->m_manager != nullptr) target->m_manager->clear();
  m_focused = target;
  target->m_manager = this;
  target->focusGained();
}

template <typename Offer>
bool FocusManager::offer(Offer&& take) {
  Focusable* entry = m_focused;
  if (entry == nullptr) return false;
  if (take(*entry)) return true;
  // Up through the components above the focused one, and from an
  // artboard to the nested artboard that hosts it. The walk is bounded by
  // the number of objects it can meet.
  Component* at = entry->focusComponent();
  for (size_t steps = 0; at != nullptr && steps < (size_t(1) << 20); steps++) {
    Component* above = at->parent();
    if (above == nullptr && at->is<Artboard>()) above = static_cast<Artboard*>(at)->host();
    if (above == nullptr) break;
    if (Focusable* ancestor = asFocusable(above); ancestor != nullptr && take(*ancestor)) return true;
    at = above;
  }
  return false;
}

bool FocusManager::keyInput(int key, int modifiers, bool pressed, bool repeat) {
  return offer([&](Focusable& f) { return f.focusKeyInput(key, modifiers, pressed, repeat); });
}

bool FocusManager::textInput(std::string_view utf8) {
  return offer([&](Focusable& f) { return f.focusTextInput(utf8); });
}
}  // namespace rive
