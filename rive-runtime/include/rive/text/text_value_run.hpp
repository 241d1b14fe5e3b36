// rive::TextValueRun: a run of a text's characters with the style it draws in.
#pragma once
#include "rive/generated/text_value_run_base.hpp"
#include "rive/math/aabb.hpp"
#include <cstdint>
#include <vector>

namespace rive {
class Text;
class TextStyle;
class TextStyleReference;

class TextValueRun : public TextValueRunBase {
 public:
  // What the style id names in the run's artboard, when it is a style
  // reference, and the style it paints with (a local or global style's).
  TextStyleReference* styleReference() const;
  TextStyle* style() const;
  // The text the run belongs to: its parent, or the text that made it for
  // a bound list item (such a run takes its style from the text, not from
  // its style id).
  Text* textComponent() const;
  void overrideText(Text* text) { m_overrideText = text; }
  void overrideStyle(TextStyleReference* style);
  // Code points of the run's text (decoded as the text shapes it, up to a
  // NUL), and of the runs before it in its text.
  uint32_t length() const;
  uint32_t offset() const;

  // Pointer hit testing. A listener makes the run a hit target; its text
  // then gives it a rectangle per glyph (in the text's local space) each
  // time it lays out, merged into outlines.
  bool isHitTarget() const { return m_hitTarget; }
  void setIsHitTarget(bool value);
  void resetHitTest();
  void addHitRect(const AABB& rect);
  void computeHitContours();
  const AABB& hitBounds() const { return m_hitBounds; }
  const std::vector<std::vector<Vec2D>>& hitContours() const { return m_hitContours; }
  // Points are in the text's parent space (the artboard's, for a listener).
  bool hitTestAABB(Vec2D point) const;
  // Whether the square of half-side `radius` about the point, its corners
  // on whole units, touches the run's outlines.
  bool hitTestHiFi(Vec2D point, float radius) const;
  bool hitTest(Vec2D point) const;

 protected:
  void textChanged() override;
  void styleIdChanged() override;

 private:
  static constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
  mutable uint32_t m_length = kUnknownLength;
  Text* m_overrideText = nullptr;
  TextStyleReference* m_overrideStyle = nullptr;
  bool m_hitTarget = false;
  AABB m_hitBounds = AABB::forExpansion();
  std::vector<AABB> m_hitRects;
  std::vector<std::vector<Vec2D>> m_hitContours;
};
}  // namespace rive
