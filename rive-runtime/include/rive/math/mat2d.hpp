// A 2D affine transform, column-major as [xx, xy, yx, yy, tx, ty].
#pragma once
#include <cmath>

namespace rive {
struct Vec2D {
    float x = 0.0f, y = 0.0f;
};

class Mat2D {
public:
    constexpr Mat2D() = default;
    constexpr Mat2D(float xx, float xy, float yx, float yy, float tx, float ty)
        : m{xx, xy, yx, yy, tx, ty} {}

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

    friend Mat2D operator*(const Mat2D& a, const Mat2D& b) {
        return Mat2D(a[0] * b[0] + a[2] * b[1],
                     a[1] * b[0] + a[3] * b[1],
                     a[0] * b[2] + a[2] * b[3],
                     a[1] * b[2] + a[3] * b[3],
                     a[0] * b[4] + a[2] * b[5] + a[4],
                     a[1] * b[4] + a[3] * b[5] + a[5]);
    }
    Vec2D operator*(Vec2D p) const {
        return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
    }
    bool operator==(const Mat2D& o) const {
        for (int i = 0; i < 6; i++)
            if (m[i] != o.m[i]) return false;
        return true;
    }

private:
    float m[6] = {1, 0, 0, 1, 0, 0};
};
} // namespace rive
