// rive::Focusable: a scene object that can hold the keyboard focus of its
// root artboard. The focus manager offers it keys and typed text while it is
// focused, and tells it when focus arrives and leaves.
#pragma once
#include "rive/math/aabb.hpp"
#include "rive/math/vec2d.hpp"
#include <string>
#include <string_view>

namespace rive {
class Artboard;
class Component;
class FocusManager;

class Focusable {
 public:
  // A focused object that goes away leaves its manager with nothing focused.
  virtual ~Focusable();

  // The component that stands for it; focus ancestors are found above it.
  virtual Component* focusComponent() = 0;
  // Answers whether the key or text was taken.
  virtual bool focusKeyInput(int key, int modifiers, bool pressed, bool repeat) {
    (void)key, (void)modifiers, (void)pressed, (void)repeat;
    return false;
  }
  virtual bool focusTextInput(std::string_view utf8) {
    (void)utf8;
    return false;
  }
  virtual bool focusCopy(std::string& out) {
    (void)out;
    return false;
  }
  virtual void focusGained() {}
  virtual void focusLost() {}
  // In the root artboard's space; false when there is none to give.
  virtual bool focusPosition(Vec2D& out) {
    (void)out;
    return false;
  }
  virtual bool focusBounds(AABB& out) {
    (void)out;
    return false;
  }
  // Whether a point of the root artboard's space falls on it.
  virtual bool focusHitTest(Vec2D rootPoint);

  bool hasFocus() const { return m_manager != nullptr; }

 private:
  friend class FocusManager;
  FocusManager* m_manager = nullptr;
};

Focusable* asFocusable(class Core* object);
}  // namespace rive
