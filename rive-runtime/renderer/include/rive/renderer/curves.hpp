// Curve helpers of the tessellation: Wang's formula (how many parametric
// segments keep a curve within a tolerance of its chords), quadratic/cubic
// conversion, and the turn of a stroke join in polar segments.
//
// Wang's formula: a polynomial curve of degree n with control points P_i is
// within `tolerance` of its chord polyline with
//     k = sqrt( n(n-1)/8 * max_i |P_i - 2 P_{i+1} + P_{i+2}| / tolerance )
// uniform segments. The counts here take the precision (1 / tolerance) in
// pixels^-1, so precision 4 means a quarter-pixel tolerance.
#pragma once
#include "rive/math/mat2d.hpp"
#include "rive/math/vec2d.hpp"
#include <cstdint>

namespace rive::gpu {

// Default precision of the tessellation: a sixty-fourth of a pixel. The
// chords of a convex curve lie inside it, so every edge pixel of a curve
// loses the coverage of their sagitta; at a sixteenth of a pixel a radius-17
// circle lost up to 0.09 px (23 levels of its edge pixels against the exact
// area), which small icons show.
constexpr float kTessellationPrecision = 64.0f;
// The msaa mode's: its samples see the chords themselves as the edge, and a
// sixty-fourth of a pixel inside a curve put the samples there outside it
// (0.75 % of a 48 x 50 icon of thin rings). A 256th of a pixel is the
// precision to which Direct3D rasterizers place vertices.
constexpr float kMsaaTessellationPrecision = 256.0f;

namespace wangs_formula {
// k^4 for a cubic (four points); the fourth power avoids two square roots
// where only a comparison is needed. Non-finite input gives a non-finite or
// huge value; callers clamp through `segmentCount`.
float cubicPow4(const Vec2D pts[4], float precision);
// k^2 for a quadratic (three points).
float quadraticPow2(const Vec2D pts[3], float precision);
// The same after mapping the points by `m`: only the linear part matters, as
// the second differences do not see translation.
float cubicPow4(const Vec2D pts[4], float precision, const Mat2D& m);
float quadraticPow2(const Vec2D pts[3], float precision, const Mat2D& m);

// Segment counts: ceil(k), at least 1 and at most `maxSegments`; NaN gives
// `maxSegments`.
uint32_t cubicSegments(const Vec2D pts[4], float precision, uint32_t maxSegments = 1024);
uint32_t cubicSegments(const Vec2D pts[4], float precision, const Mat2D& m, uint32_t maxSegments = 1024);
uint32_t quadraticSegments(const Vec2D pts[3], float precision, uint32_t maxSegments = 1024);
uint32_t quadraticSegments(const Vec2D pts[3], float precision, const Mat2D& m, uint32_t maxSegments = 1024);
}  // namespace wangs_formula

// The cubic that traces the same curve as the quadratic (p0, p1, p2).
void quadToCubic(const Vec2D quad[3], Vec2D cubic[4]);
// The point of a cubic at t in [0, 1].
Vec2D evalCubic(const Vec2D pts[4], float t);
// Splits a cubic at t into two cubics: out[0..3] and out[3..6].
void chopCubicAt(const Vec2D pts[4], float t, Vec2D out[7]);
// True when both control points lie within `tolerance` of the chord p0-p3
// (the curve then stays within that distance of the chord).
bool cubicIsFlat(const Vec2D pts[4], float tolerance);

// The start and end tangents of a cubic; a degenerate end falls back on the
// next distinct control point, and a curve that is one point gives (0, 0).
Vec2D cubicStartTangent(const Vec2D pts[4]);
Vec2D cubicEndTangent(const Vec2D pts[4]);

// The signed angle in (-pi, pi] that turns direction `a` into direction `b`
// (positive is clockwise on a y-down screen); 0 when either is zero.
float turnAngle(Vec2D a, Vec2D b);
// How many polar segments turn a stroke of radius `strokeRadius` through
// `angle` radians while no chord strays more than 1 / precision from the
// arc: ceil(|angle| / (2 acos(1 - 1/(precision * r)))), at least 1, at most
// `maxSegments`.
uint32_t polarSegments(float angle, float strokeRadius, float precision, uint32_t maxSegments = 1023);

// How far the tangent of a cubic turns along it, in radians (the sum of the
// absolute turns, so an S curve counts both bends): what the polar segments
// of a stroked curve must cover. 0 for a line or a point.
float cubicRotation(const Vec2D pts[4]);

// Whether a miter join that turns through `turn` radians stays within
// `miterLimit` (the ratio of the miter length to the stroke width, as the
// stroke paints define it): 1 / cos(turn / 2) <= limit.
bool miterWithinLimit(float turn, float miterLimit);

}  // namespace rive::gpu
