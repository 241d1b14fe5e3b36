// rive::AABB: an axis-aligned box by its minimum and maximum corners.
#pragma once
#include "rive/math/vec2d.hpp"
#include <algorithm>
#include <limits>

namespace rive {
struct AABB {
  float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;

  constexpr AABB() = default;
  constexpr AABB(float minX_, float minY_, float maxX_, float maxY_)
      : minX(minX_), minY(minY_), maxX(maxX_), maxY(maxY_) {}
  // The box that grows from nothing: the first point expands it to itself.
  static constexpr AABB forExpansion() {
    return AABB(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
  }

  float width() const { return maxX - minX; }
  float height() const { return maxY - minY; }
  Vec2D center() const { return {(minX + maxX) * 0.5f, (minY + maxY) * 0.5f}; }
  bool isEmptyOrNaN() const { return !(width() > 0.0f && height() > 0.0f); }
  void expand(Vec2D p) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  bool contains(Vec2D p) const { return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY; }
  friend bool operator==(const AABB& a, const AABB& b) {
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
  }
};
}  // namespace rive
