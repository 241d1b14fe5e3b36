#include "rive/renderer/curves.hpp"
#include <algorithm>
#include <cmath>

namespace rive::gpu {

namespace wangs_formula {
namespace {
// n(n-1)/8 for a cubic (3 * 2 / 8) and a quadratic (2 * 1 / 8).
constexpr float kCubicTerm = 3.0f / 4.0f;
constexpr float kQuadTerm = 1.0f / 4.0f;

float maxSecondDiffSq(Vec2D a, Vec2D b) { return std::max(a.lengthSquared(), b.lengthSquared()); }

uint32_t fromPow(float kPow, float root, uint32_t maxSegments) {
  if (!(kPow >= 0.0f) || kPow == INFINITY) return maxSegments;  // NaN or infinite
  const float k = std::pow(kPow, 1.0f / root);
  if (!(k < float(maxSegments))) return maxSegments;
  return std::max(1u, uint32_t(std::ceil(k)));
}
}  // namespace

float cubicPow4(const Vec2D p[4], float precision) {
  const Vec2D d0 = p[0] - 2.0f * p[1] + p[2], d1 = p[1] - 2.0f * p[2] + p[3];
  const float m = kCubicTerm * precision;
  return maxSecondDiffSq(d0, d1) * m * m;
}

float quadraticPow2(const Vec2D p[3], float precision) {
  const Vec2D d = p[0] - 2.0f * p[1] + p[2];
  return d.length() * kQuadTerm * precision;
}

float cubicPow4(const Vec2D p[4], float precision, const Mat2D& m) {
  const Vec2D d0 = m.mapVector(p[0] - 2.0f * p[1] + p[2]), d1 = m.mapVector(p[1] - 2.0f * p[2] + p[3]);
  const float t = kCubicTerm * precision;
  return maxSecondDiffSq(d0, d1) * t * t;
}

float quadraticPow2(const Vec2D p[3], float precision, const Mat2D& m) {
  return m.mapVector(p[0] - 2.0f * p[1] + p[2]).length() * kQuadTerm * precision;
}

uint32_t cubicSegments(const Vec2D p[4], float precision, uint32_t maxSegments) {
  return fromPow(cubicPow4(p, precision), 4.0f, maxSegments);
}
uint32_t cubicSegments(const Vec2D p[4], float precision, const Mat2D& m, uint32_t maxSegments) {
  return fromPow(cubicPow4(p, precision, m), 4.0f, maxSegments);
}
uint32_t quadraticSegments(const Vec2D p[3], float precision, uint32_t maxSegments) {
  return fromPow(quadraticPow2(p, precision), 2.0f, maxSegments);
}
uint32_t quadraticSegments(const Vec2D p[3], float precision, const Mat2D& m, uint32_t maxSegments) {
  return fromPow(quadraticPow2(p, precision, m), 2.0f, maxSegments);
}
}  // namespace wangs_formula

void quadToCubic(const Vec2D q[3], Vec2D c[4]) {
  c[0] = q[0];
  c[1] = q[0] + (q[1] - q[0]) * (2.0f / 3.0f);
  c[2] = q[2] + (q[1] - q[2]) * (2.0f / 3.0f);
  c[3] = q[2];
}

Vec2D evalCubic(const Vec2D p[4], float t) {
  const float u = 1.0f - t;
  return p[0] * (u * u * u) + p[1] * (3.0f * u * u * t) + p[2] * (3.0f * u * t * t) + p[3] * (t * t * t);
}

void chopCubicAt(const Vec2D p[4], float t, Vec2D out[7]) {
  const Vec2D ab = Vec2D::lerp(p[0], p[1], t), bc = Vec2D::lerp(p[1], p[2], t), cd = Vec2D::lerp(p[2], p[3], t);
  const Vec2D abc = Vec2D::lerp(ab, bc, t), bcd = Vec2D::lerp(bc, cd, t);
  out[0] = p[0];
  out[1] = ab;
  out[2] = abc;
  out[3] = Vec2D::lerp(abc, bcd, t);
  out[4] = bcd;
  out[5] = cd;
  out[6] = p[3];
}

namespace {
// Distance from q to the segment a-b (to a when the segment is a point).
float distanceToSegment(Vec2D q, Vec2D a, Vec2D b) {
  const Vec2D ab = b - a;
  const float len2 = ab.lengthSquared();
  float t = len2 > 0.0f ? Vec2D::dot(q - a, ab) / len2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return (q - (a + ab * t)).length();
}
}  // namespace

bool cubicIsFlat(const Vec2D p[4], float tolerance) {
  // The curve lies in the hull of its points, so within the larger control
  // point distance of the chord.
  const float d = std::max(distanceToSegment(p[1], p[0], p[3]), distanceToSegment(p[2], p[0], p[3]));
  return d <= tolerance;
}

Vec2D cubicStartTangent(const Vec2D p[4]) {
  for (int i = 1; i < 4; ++i)
    if (p[i] != p[0]) return p[i] - p[0];
  return {};
}

Vec2D cubicEndTangent(const Vec2D p[4]) {
  for (int i = 2; i >= 0; --i)
    if (p[i] != p[3]) return p[3] - p[i];
  return {};
}

float turnAngle(Vec2D a, Vec2D b) {
  if (a == Vec2D() || b == Vec2D()) return 0.0f;
  const float angle = std::atan2(Vec2D::cross(a, b), Vec2D::dot(a, b));
  return std::isfinite(angle) ? angle : 0.0f;
}

uint32_t polarSegments(float angle, float strokeRadius, float precision, uint32_t maxSegments) {
  const float r = std::abs(strokeRadius) * precision;
  if (!std::isfinite(angle) || !std::isfinite(r)) return maxSegments;
  if (r <= 1.0f) return 1;  // the arc is within the tolerance of one chord
  const float step = 2.0f * std::acos(1.0f - 1.0f / r);
  const float n = std::ceil(std::abs(angle) / step);
  if (!(n < float(maxSegments))) return maxSegments;
  return std::max(1u, uint32_t(n));
}

float cubicRotation(const Vec2D p[4]) {
  // The tangent of a cubic turns one way between inflections, and a cubic
  // has at most two, so the turns between 16 sampled tangents add up to
  // the whole; a cusp shows as the half turn it is.
  constexpr int kSamples = 16;
  float total = 0.0f;
  Vec2D prev = cubicStartTangent(p);
  for (int i = 1; i <= kSamples; ++i) {
    const float t = float(i) / kSamples;
    const float u = 1.0f - t;
    // B'(t) / 3 = u^2 (p1 - p0) + 2ut (p2 - p1) + t^2 (p3 - p2).
    Vec2D d = (p[1] - p[0]) * (u * u) + (p[2] - p[1]) * (2.0f * u * t) + (p[3] - p[2]) * (t * t);
    if (i == kSamples) d = cubicEndTangent(p);
    if (d == Vec2D()) continue;
    total += std::abs(turnAngle(prev, d));
    prev = d;
  }
  return std::isfinite(total) ? total : 0.0f;
}

bool miterWithinLimit(float turn, float miterLimit) {
  const float c = std::cos(0.5f * std::abs(turn));
  return c > 0.0f && 1.0f <= miterLimit * c;
}

}  // namespace rive::gpu
