// A 2D affine transform, column-major as [xx, xy, yx, yy, tx, ty].
#pragma once
#include "rive/math/vec2d.hpp"
#include <cmath>

namespace rive {
// Holds an affine transform as six floats that start as the identity, and maps points by matrix
// multiplication, so a product applies its right operand first. TransformComponents splits such a
// matrix into translation, rotation, scale and skew, which can be mixed one by one, and composes
// them back in the fixed order skew after scale, then rotation, then translation.
class Mat2D {
 public:
  constexpr Mat2D() = default;
  constexpr Mat2D(float xx, float xy, float yx, float yy, float tx, float ty) : m{xx, xy, yx, yy, tx, ty} {}

  float operator[](int i) const { return m[i]; }
  float& operator[](int i) { return m[i]; }
  float xx() const { return m[0]; }
  float xy() const { return m[1]; }
  float yx() const { return m[2]; }
  float yy() const { return m[3]; }
  float tx() const { return m[4]; }
  float ty() const { return m[5]; }

  static Mat2D fromRotation(float radians) {
    const float s = std::sin(radians), c = std::cos(radians);
    return Mat2D(c, s, -s, c, 0.0f, 0.0f);
  }
  static Mat2D fromTranslate(float x, float y) { return Mat2D(1, 0, 0, 1, x, y); }
  static Mat2D fromScale(float x, float y) { return Mat2D(x, 0, 0, y, 0, 0); }

  // Applies b, then a: fromTranslate(10, 0) * fromScale(2, 2) takes (1, 1) to (12, 2), while the
  // swapped product gives (22, 2).
  friend Mat2D operator*(const Mat2D& a, const Mat2D& b) {
    return Mat2D(a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
                 a[1] * b[2] + a[3] * b[3], a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]);
  }
  Vec2D operator*(Vec2D p) const { return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]}; }
  // A direction: the transform without its translation.
  Vec2D mapVector(Vec2D v) const { return {m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y}; }
  // Exact comparison without a tolerance; a NaN entry makes a matrix unequal even to itself.
  bool operator==(const Mat2D& o) const {
    for (int i = 0; i < 6; i++)
      if (m[i] != o.m[i]) return false;
    return true;
  }
  bool operator!=(const Mat2D& o) const { return !(*this == o); }

  float determinant() const { return m[0] * m[3] - m[1] * m[2]; }
  // False (and `result` untouched) for a singular or non-finite transform.
  bool invert(Mat2D* result) const {
    const float det = determinant();
    if (det == 0.0f || !std::isfinite(det)) return false;
    const float d = 1.0f / det;
    *result = Mat2D(m[3] * d, -m[1] * d, -m[2] * d, m[0] * d, (m[2] * m[5] - m[3] * m[4]) * d,
                    (m[1] * m[4] - m[0] * m[5]) * d);
    return true;
  }
  // The identity also stands for failure here, so a caller that must tell the two apart needs
  // invert().
  Mat2D invertOrIdentity() const {
    Mat2D inverse;
    return invert(&inverse) ? inverse : Mat2D();
  }
  Vec2D translation() const { return {m[4], m[5]}; }
  // The lengths of the two column vectors.
  Vec2D scale() const { return {Vec2D(m[0], m[1]).length(), Vec2D(m[2], m[3]).length()}; }
  float rotation() const { return std::atan2(m[1], m[0]); }

 private:
  float m[6] = {1, 0, 0, 1, 0, 0};
};

// A transform split into parts that blend (the constraints mix these).
struct TransformComponents {
  float x = 0.0f, y = 0.0f, rotation = 0.0f, scaleX = 1.0f, scaleY = 1.0f, skew = 0.0f;

  static TransformComponents decompose(const Mat2D& m) {
    TransformComponents c;
    c.x = m[4];
    c.y = m[5];
    c.rotation = std::atan2(m[1], m[0]);
    // A square root is never negative, so a mirror shows up in scaleY: fromScale(-1, 1) splits
    // into a rotation of pi, scaleX 1 and scaleY -1.
    const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    c.scaleX = sx;
    // Determinant over sx; a first column of zero length gives 0 instead of dividing by zero.
    c.scaleY = sx != 0.0f ? (m[0] * m[3] - m[2] * m[1]) / sx : 0.0f;
    // The columns' dot product is sx * sy * tan(skew).
    const float sxy = sx * c.scaleY;
    // For (2, 0, 3, 3, 0, 0), sx is 2 and scaleY 3, so 6 / 6 gives atan(1), a quarter of pi.
    c.skew = sxy != 0.0f ? std::atan((m[0] * m[2] + m[1] * m[3]) / sxy) : 0.0f;
    return c;
  }
  Mat2D compose() const {
    Mat2D r = Mat2D::fromRotation(rotation);
    // Set on the left factor, so scale and skew leave the translation alone.
    r[4] = x;
    r[5] = y;
    Mat2D s = Mat2D::fromScale(scaleX, scaleY);
    if (skew != 0.0f) s = Mat2D(1, 0, std::tan(skew), 1, 0, 0) * s;
    return r * s;
  }
};
}  // namespace rive
