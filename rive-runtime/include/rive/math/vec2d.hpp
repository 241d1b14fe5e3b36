// rive::Vec2D: a point or a vector in 2D, in floats.
#pragma once
#include <cmath>

namespace rive {
struct Vec2D {
  float x = 0.0f, y = 0.0f;

  constexpr Vec2D() = default;
  constexpr Vec2D(float x_, float y_) : x(x_), y(y_) {}

  float length() const { return std::sqrt(x * x + y * y); }
  float lengthSquared() const { return x * x + y * y; }
  // Dividing by the length gives a unit vector: (3, 4) has length 5 and becomes (0.6, 0.8). A zero
  // or NaN length fails the test and gives (0, 0), so nothing is divided by zero.
  Vec2D normalized() const {
    const float len = length();
    return len > 0.0f ? Vec2D(x / len, y / len) : Vec2D();
  }
  static float dot(Vec2D a, Vec2D b) { return a.x * b.x + a.y * b.y; }
  // Positive when b lies on the +y side of a = (1, 0); swapping the arguments flips the sign.
  static float cross(Vec2D a, Vec2D b) { return a.x * b.y - a.y * b.x; }
  static float distance(Vec2D a, Vec2D b) { return (a - b).length(); }
  // t is not clamped: from (0, 0) to (10, 20), 1.5 gives (15, 30).
  static Vec2D lerp(Vec2D a, Vec2D b, float t) { return a + (b - a) * t; }

  friend constexpr Vec2D operator+(Vec2D a, Vec2D b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2D operator-(Vec2D a, Vec2D b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2D operator-(Vec2D a) { return {-a.x, -a.y}; }
  friend constexpr Vec2D operator*(Vec2D a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2D operator*(float s, Vec2D a) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2D operator/(Vec2D a, float s) { return {a.x / s, a.y / s}; }
  Vec2D& operator+=(Vec2D o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vec2D& operator-=(Vec2D o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  // Exact, without tolerance; a NaN coordinate makes a point unequal even to itself, and so any
  // RawPath holding it.
  friend constexpr bool operator==(Vec2D a, Vec2D b) { return a.x == b.x && a.y == b.y; }
  friend constexpr bool operator!=(Vec2D a, Vec2D b) { return !(a == b); }
};
}  // namespace rive
