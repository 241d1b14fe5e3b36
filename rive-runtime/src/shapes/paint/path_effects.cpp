// Trim and dash: parts of a path's contours by length, through the contour
// measure.
#include "rive/math/contour_measure.hpp"
#include "rive/shapes/paint/dash_path.hpp"
#include "rive/shapes/paint/trim_path.hpp"
#include <algorithm>
#include <cmath>

namespace rive {
namespace {
using Contours = std::vector<rcp<ContourMeasure>>;

// Cuts paths by length to trim them, dash them or find a point along them. Each entry point first
// measures the path into contours, then works in distances along those contours. Trim turns its
// fractions into one or two length ranges, while dash walks an on and off pattern over each
// contour separately. Pieces are appended to a fresh path, so the input is left as it was.
Contours measure(const RawPath& path) {
  Contours contours;
  ContourMeasureIter iterator(&path);
  while (rcp<ContourMeasure> contour = iterator.next()) contours.push_back(std::move(contour));
  return contours;
}

// Appends the part of `contour` between lengths d0 and d1 as a new subpath.
void extract(const ContourMeasure& contour, float d0, float d1, RawPath& out) {
  contour.getSegment(d0, d1, &out, true);
}

void appendWhole(const ContourMeasure& contour, RawPath& out) {
  // The segment covers the full length but is open by itself; closing it restores the join between
  // the last and first points.
  extract(contour, 0.0f, contour.length(), out);
  if (contour.isClosed()) out.close();
}

// The lengths [d0, d1] of the contours laid end to end.
void extractSequence(const Contours& contours, float d0, float d1, RawPath& out) {
  float at = 0.0f;
  for (const rcp<ContourMeasure>& contour : contours) {
    const float start = at, end = at + contour->length();
    at = end;
    // With contours of 10 and 20 and a range of 5 to 15, the first gives its lengths 5 to 10 and
    // the second its 0 to 5.
    if (end <= d0 || start >= d1) continue;
    if (d0 <= start && d1 >= end) {
      appendWhole(*contour, out);
      continue;
    }
    // The range is measured over the whole sequence, so the contour's start is subtracted to get
    // lengths local to it.
    extract(*contour, std::max(d0, start) - start, std::min(d1, end) - start, out);
  }
}
}  // namespace

RawPath trimPath(const RawPath& path, float start, float end, float offset, TrimPathMode mode) {
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(offset)) return RawPath();
  // The double fmod brings any finite offset into 0 to 1, negative ones too: -0.25 becomes 0.75.
  const float shift = std::fmod(std::fmod(offset, 1.0f) + 1.0f, 1.0f);
  float s = start + shift, e = end + shift;
  if (e < s) std::swap(s, e);
  // A full turn returns the input unchanged, which keeps its closed contours closed.
  if (e - s >= 1.0f) return path;
  if (e - s <= 0.0f) return RawPath();
  // Dropping whole turns leaves s in 0 to 1, while e may pass 1: 1.1 to 1.5 becomes 0.1 to 0.5.
  const float whole = std::floor(s);
  s -= whole;
  e -= whole;
  const Contours contours = measure(path);
  RawPath out;
  auto trimRange = [&](const Contours& list, float total) {
    if (e <= 1.0f) {
      extractSequence(list, s * total, e * total, out);
    } else {
      // A range past the end wraps around: 0.75 to 1.25 yields the last quarter and then the first
      // quarter.
      extractSequence(list, s * total, total, out);
      extractSequence(list, 0.0f, (e - 1.0f) * total, out);
    }
  };
  // Synchronized trims each contour by its own length; otherwise all contours count as one line
  // laid end to end.
  if (mode == TrimPathMode::synchronized) {
    for (const rcp<ContourMeasure>& contour : contours) trimRange({contour}, contour->length());
  } else {
    float total = 0.0f;
    for (const rcp<ContourMeasure>& contour : contours) total += contour->length();
    trimRange(contours, total);
  }
  return out;
}

RawPath dashPath(const RawPath& path, const std::vector<DashInterval>& pattern, float offset, bool offsetIsPercentage) {
  if (pattern.empty()) return path;
  RawPath out;
  for (const rcp<ContourMeasure>& measured : measure(path)) {
    const ContourMeasure& contour = *measured;
    const float length = contour.length();
    std::vector<float> lengths;
    float period = 0.0f;
    for (const DashInterval& dash : pattern) {
      float l = dash.isPercentage ? dash.length * length : dash.length;
      // Negative and non-finite lengths become 0 but keep their place, so the on and off order is
      // not shifted.
      if (!(l > 0.0f) || !std::isfinite(l)) l = 0.0f;
      lengths.push_back(l);
      period += l;
    }
    // A pattern without any length could never advance, so the contour is drawn solid.
    if (!(period > 0.0f) || !std::isfinite(period)) {
      appendWhole(contour, out);
      continue;
    }
    // An odd pattern alternates on and off across its repeats.
    if (lengths.size() % 2 == 1) {
      // A pattern of 4, 2, 3 becomes 4 on, 2 off, 3 on, 4 off, 2 on, 3 off. The period doubles
      // with it, or reducing the offset by an odd period would swap dashes and gaps. The copy is
      // needed because a vector cannot insert a range of itself.
      const std::vector<float> once = lengths;
      lengths.insert(lengths.end(), once.begin(), once.end());
      period *= 2.0f;
    }
    const float o = offsetIsPercentage ? offset * length : offset;
    float phase = std::isfinite(o) ? std::fmod(o, period) : 0.0f;
    if (phase < 0.0f) phase += period;
    // Starting before the contour applies the offset. For a pattern of 10 on, 5 off, a length of
    // 30 and an offset of 3, the dashes are 0 to 7, 12 to 22 and 27 to 30.
    float at = -phase;
    size_t dashes = 0;
    // Every second step counts a dash, even one of no length, so the cap bounds the loop however
    // small the pattern is.
    for (size_t k = 0; at < length && dashes < maxDashesPerContour; k++) {
      const float l = lengths[k % lengths.size()];
      if (k % 2 == 0) {
        extract(contour, std::max(at, 0.0f), std::min(at + l, length), out);
        dashes++;
      }
      at += l;
    }
  }
  return out;
}
// The fraction runs over all contours together: with lengths 10 and 30, 0.5 lands 10 into the
// second. On a false return the outputs are not written.
bool pathPointAt(const RawPath& path, float fraction, Vec2D* point, Vec2D* tangent) {
  const Contours contours = measure(path);
  float total = 0.0f;
  for (const rcp<ContourMeasure>& contour : contours) total += contour->length();
  if (!(total > 0.0f) || !std::isfinite(total) || !std::isfinite(fraction)) return false;
  float d = std::clamp(fraction, 0.0f, 1.0f) * total;
  for (const rcp<ContourMeasure>& contour : contours) {
    // The last contour takes what rounding left over at the end.
    if (d > contour->length() && contour.get() != contours.back().get()) {
      d -= contour->length();
      continue;
    }
    const ContourMeasure::PosTan at = contour->getPosTan(d);
    *point = at.pos;
    *tangent = at.tan;
    return true;
  }
  return false;
}
}  // namespace rive
