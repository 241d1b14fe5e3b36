// rive::FocusManager: the keyboard focus of a root artboard and of every
// artboard nested in it. At most one object holds it; keys and typed text go
// to that object first and then up its chain of focusable ancestors, across
// the nested artboards that host it.
#pragma once
#include <string_view>

namespace rive {
class Focusable;

class FocusManager {
 public:
  FocusManager() = default;
  FocusManager(const FocusManager&) = delete;
  FocusManager& operator=(const FocusManager&) = delete;
  // The focused object is let go without being told: the artboard it lives
  // in is going away with the manager.
  ~FocusManager() { release(); }
  // Lets the focused object go without telling it.
  void release();

  Focusable* focused() const { return m_focused; }
  // Moves focus to `target` (null clears it): the object that had it is
  // told it lost it before the new one is told it gained it.
  void focus(Focusable* target);
  void clear() { focus(nullptr); }
  // Offered along the focus chain until an entry takes it; false when
  // nothing is focused or nobody took it.
  bool keyInput(int key, int modifiers, bool pressed, bool repeat);
  bool textInput(std::string_view utf8);

 private:
  friend class Focusable;
  void forget(Focusable* gone) {
    if (m_focused == gone) m_focused = nullptr;
  }
  template <typename Offer>
  bool offer(Offer&& take);

  Focusable* m_focused = nullptr;
};
}  // namespace rive
