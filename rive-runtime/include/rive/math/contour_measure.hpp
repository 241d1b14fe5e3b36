// rive::ContourMeasure: one contour of a path flattened within a tolerance,
// for its length, the position and tangent at a distance along it, and the
// piece between two distances. ContourMeasureIter walks a path's contours.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rive/math/raw_path.hpp"
#include "rive/math/vec2d.hpp"
#include "rive/refcnt.hpp"

namespace rive {
class ContourMeasure : public RefCnt<ContourMeasure> {
 public:
  struct PosTan {
    Vec2D pos;
    Vec2D tan;  // unit length, or zero where the contour has no direction
  };

  float length() const { return m_length; }
  bool isClosed() const { return m_isClosed; }
  // At `distance`, clamped to the contour.
  PosTan getPosTan(float distance) const;
  // Appends the piece between the two distances (clamped to the contour) to
  // `dst`, starting with a move when asked or when `dst` is empty. Nothing
  // when the piece is empty.
  void getSegment(float startDistance, float endDistance, RawPath* dst, bool startWithMove) const;

 private:
  friend class ContourMeasureIter;
  enum class Kind : uint8_t { line, cubic };
  // A flattened piece: its primitive's first point, the primitive's t where
  // the piece ends and the contour's length at that end.
  struct Segment {
    float distance;
    float t;
    uint32_t point;
    Kind kind;
  };
  struct Location {
    size_t segment;
    float t;
  };
  Location locate(float distance) const;
  // Appends the primitive starting at `point` between t0 and t1 to `dst`.
  void appendPiece(const Segment& s, float t0, float t1, RawPath* dst) const;

  std::vector<Vec2D> m_points;
  std::vector<Segment> m_segments;
  float m_length = 0.0f;
  bool m_isClosed = false;
};

// Contours laid end to end, as a path has them: appends the piece between
// the two distances along all of them, each contour's part a subpath of its
// own; only the first part's move follows `startWithMove`.
void getSegmentAcross(const std::vector<rcp<ContourMeasure>>& contours, float startDistance, float endDistance,
                      RawPath* dst, bool startWithMove);

class ContourMeasureIter {
 public:
  // The iterator reads `path` until it is done; the path must outlive it.
  explicit ContourMeasureIter(const RawPath* path, float tolerance = 0.5f);
  // The next contour of non-zero length, or null when none remain.
  rcp<ContourMeasure> next();

 private:
  const RawPath* m_path;
  float m_tolerance;
  size_t m_verb = 0;
  size_t m_point = 0;
};
}  // namespace rive
