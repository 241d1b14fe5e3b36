// Contour measurement: the length of each contour by segments (cubics
// through a table of lengths), points and tangents at a length, and the
// extraction of parts of a contour by length; trim and dash over it.
#include "rive/math/contour_measure.hpp"
#include "rive/shapes/paint/dash_path.hpp"
#include "rive/shapes/paint/trim_path.hpp"
#include <algorithm>
#include <array>
#include <cmath>

namespace rive {
namespace {
using Segment = ContourSegment;
constexpr int cubicSamples = ContourSegment::kSamples;

Vec2D cubicAt(const Vec2D p[4], float t) {
  const float u = 1.0f - t;
  return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
}

// The t of a cubic at a length along it.
float cubicT(const Segment& s, float distance) {
  const auto it = std::lower_bound(s.table.begin(), s.table.end(), distance);
  if (it == s.table.begin()) return 0.0f;
  if (it == s.table.end()) return 1.0f;
  const int i = static_cast<int>(it - s.table.begin());
  const float span = s.table[i] - s.table[i - 1];
  const float f = span > 0.0f ? (distance - s.table[i - 1]) / span : 0.0f;
  return (static_cast<float>(i - 1) + f) / cubicSamples;
}

// The part of a cubic between t0 and t1, by de Casteljau.
void subCubic(const Vec2D p[4], float t0, float t1, Vec2D out[4]) {
  auto split = [](const Vec2D in[4], float t, Vec2D left[4], Vec2D right[4]) {
    const Vec2D ab = Vec2D::lerp(in[0], in[1], t), bc = Vec2D::lerp(in[1], in[2], t), cd = Vec2D::lerp(in[2], in[3], t);
    const Vec2D abc = Vec2D::lerp(ab, bc, t), bcd = Vec2D::lerp(bc, cd, t);
    const Vec2D m = Vec2D::lerp(abc, bcd, t);
    if (left) {
      left[0] = in[0], left[1] = ab, left[2] = abc, left[3] = m;
    }
    if (right) {
      right[0] = m, right[1] = bcd, right[2] = cd, right[3] = in[3];
    }
  };
  Vec2D head[4];
  split(p, t1, head, nullptr);
  if (t1 <= 0.0f) {
    std::fill(out, out + 4, p[0]);
    return;
  }
  split(head, t0 / t1, nullptr, out);
}

void appendWhole(const ContourMeasure& contour, RawPath& out) {
  contour.extract(0.0f, contour.length, out);
  if (contour.closed && !contour.segments.empty()) out.close();
}

// The lengths [d0, d1] of the contours laid end to end.
void extractSequence(const std::vector<ContourMeasure>& contours, float d0, float d1, RawPath& out) {
  float at = 0.0f;
  for (const ContourMeasure& contour : contours) {
    const float start = at, end = at + contour.length;
    at = end;
    if (end <= d0 || start >= d1) continue;
    if (d0 <= start && d1 >= end) {
      appendWhole(contour, out);
      continue;
    }
    contour.extract(std::max(d0, start) - start, std::min(d1, end) - start, out);
  }
}
}  // namespace

std::vector<ContourMeasure> measureContours(const RawPath& path) {
  std::vector<ContourMeasure> contours;
  path.forEach([&](PathVerb verb, const Vec2D* pts) {
    if (verb == PathVerb::move) {
      contours.emplace_back();
      return;
    }
    if (contours.empty()) contours.emplace_back();
    ContourMeasure& contour = contours.back();
    Segment s;
    if (verb == PathVerb::cubic) {
      s.isCubic = true;
      std::copy(pts, pts + 4, s.p);
      Vec2D last = pts[0];
      for (int i = 1; i <= cubicSamples; i++) {
        const Vec2D p = cubicAt(pts, static_cast<float>(i) / cubicSamples);
        s.table[i] = s.table[i - 1] + Vec2D::distance(last, p);
        last = p;
      }
      s.length = s.table[cubicSamples];
    } else {
      s.p[0] = pts[0];
      s.p[3] = pts[1];
      s.length = Vec2D::distance(pts[0], pts[1]);
      if (verb == PathVerb::close) contour.closed = true;
    }
    if (s.length > 0.0f) {
      contour.segments.push_back(s);
      contour.length += s.length;
    }
  });
  return contours;
}

void ContourMeasure::extract(float d0, float d1, RawPath& out, bool startWithMove) const {
  if (!(d1 > d0)) return;
  float at = 0.0f;
  bool started = false;
  // Without a move the part continues the subpath that `out` ends with.
  auto begin = [&](Vec2D p) {
    if (startWithMove || out.empty())
      out.moveTo(p);
    else
      out.lineTo(p);
  };
  for (const Segment& s : segments) {
    const float segStart = at, segEnd = at + s.length;
    at = segEnd;
    if (segEnd < d0) continue;
    if (segStart > d1) break;
    const float a = std::max(d0, segStart) - segStart, b = std::min(d1, segEnd) - segStart;
    if (s.isCubic) {
      Vec2D part[4];
      subCubic(s.p, cubicT(s, a), cubicT(s, b), part);
      if (!started) begin(part[0]);
      out.cubicTo(part[1], part[2], part[3]);
    } else {
      const Vec2D dir = (s.p[3] - s.p[0]) / s.length;
      if (!started) begin(s.p[0] + dir * a);
      out.lineTo(s.p[0] + dir * b);
    }
    started = true;
  }
}

bool ContourMeasure::posTan(float distance, Vec2D* point, Vec2D* tangent) const {
  if (segments.empty() || !std::isfinite(distance)) return false;
  float d = std::clamp(distance, 0.0f, length);
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (d > s.length && i + 1 < segments.size()) {
      d -= s.length;
      continue;
    }
    d = std::min(d, s.length);
    if (s.isCubic) {
      const float t = cubicT(s, d);
      *point = cubicAt(s.p, t);
      const float u = 1.0f - t;
      const Vec2D dp =
          (s.p[1] - s.p[0]) * (3 * u * u) + (s.p[2] - s.p[1]) * (6 * u * t) + (s.p[3] - s.p[2]) * (3 * t * t);
      *tangent = dp.normalized();
    } else {
      *tangent = (s.p[3] - s.p[0]) / s.length;
      *point = s.p[0] + *tangent * d;
    }
    return true;
  }
  return false;
}

RawPath trimPath(const RawPath& path, float start, float end, float offset, TrimPathMode mode) {
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(offset)) return RawPath();
  const float shift = std::fmod(std::fmod(offset, 1.0f) + 1.0f, 1.0f);
  float s = start + shift, e = end + shift;
  if (e < s) std::swap(s, e);
  if (e - s >= 1.0f) return path;
  if (e - s <= 0.0f) return RawPath();
  const float whole = std::floor(s);
  s -= whole;
  e -= whole;
  const std::vector<ContourMeasure> contours = measureContours(path);
  RawPath out;
  auto trimRange = [&](const std::vector<ContourMeasure>& list, float total) {
    if (e <= 1.0f) {
      extractSequence(list, s * total, e * total, out);
    } else {
      extractSequence(list, s * total, total, out);
      extractSequence(list, 0.0f, (e - 1.0f) * total, out);
    }
  };
  if (mode == TrimPathMode::synchronized) {
    for (const ContourMeasure& contour : contours) trimRange({contour}, contour.length);
  } else {
    float total = 0.0f;
    for (const ContourMeasure& contour : contours) total += contour.length;
    trimRange(contours, total);
  }
  return out;
}

RawPath dashPath(const RawPath& path, const std::vector<DashInterval>& pattern, float offset, bool offsetIsPercentage) {
  if (pattern.empty()) return path;
  RawPath out;
  for (const ContourMeasure& contour : measureContours(path)) {
    const float length = contour.length;
    std::vector<float> lengths;
    float period = 0.0f;
    for (const DashInterval& dash : pattern) {
      float l = dash.isPercentage ? dash.length * length : dash.length;
      if (!(l > 0.0f) || !std::isfinite(l)) l = 0.0f;
      lengths.push_back(l);
      period += l;
    }
    if (!(period > 0.0f) || !std::isfinite(period)) {
      appendWhole(contour, out);
      continue;
    }
    // An odd pattern alternates on and off across its repeats.
    if (lengths.size() % 2 == 1) {
      const std::vector<float> once = lengths;
      lengths.insert(lengths.end(), once.begin(), once.end());
      period *= 2.0f;
    }
    const float o = offsetIsPercentage ? offset * length : offset;
    float phase = std::isfinite(o) ? std::fmod(o, period) : 0.0f;
    if (phase < 0.0f) phase += period;
    float at = -phase;
    size_t dashes = 0;
    for (size_t k = 0; at < length && dashes < maxDashesPerContour; k++) {
      const float l = lengths[k % lengths.size()];
      if (k % 2 == 0) {
        contour.extract(std::max(at, 0.0f), std::min(at + l, length), out);
        dashes++;
      }
      at += l;
    }
  }
  return out;
}
bool pathPointAt(const RawPath& path, float fraction, Vec2D* point, Vec2D* tangent) {
  const std::vector<ContourMeasure> contours = measureContours(path);
  float total = 0.0f;
  for (const ContourMeasure& contour : contours) total += contour.length;
  if (!(total > 0.0f) || !std::isfinite(total) || !std::isfinite(fraction)) return false;
  float d = std::clamp(fraction, 0.0f, 1.0f) * total;
  for (const ContourMeasure& contour : contours) {
    if (contour.segments.empty()) continue;
    if (d > contour.length) {
      d -= contour.length;
      continue;
    }
    return contour.posTan(d, point, tangent);
  }
  return false;
}
}  // namespace rive
