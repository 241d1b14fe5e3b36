// rive::GrInnerFanTriangulator: the interior triangulation of large filled
// paths. The path's curves are replaced by their chords (or, on request,
// flattened); the resulting polygon set is cut by a sweep line into trapezoids
// between pairs of its edges, each tagged with the winding number of the
// region it covers (a clockwise contour on a y-down screen winds +1). The
// triangles never overlap, and together with the outer curves (each curve
// against its chord, drawn as outer-curve patches that add +1 or -1 winding)
// they give every pixel the path's winding number, so the fill rule can be
// applied to the sum.
//
// The sweep visits every vertex and every edge crossing (Bentley-Ottmann):
// self-intersection, collinear runs, duplicate points and zero-area contours
// are ordinary input. Non-finite or huge coordinates, and inputs whose edge or
// crossing count would exceed the limits below, are refused with a status and
// produce nothing, so the caller falls back on drawing the path with patches.
#pragma once
#include "rive/math/aabb.hpp"
#include "rive/math/mat2d.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/renderer.hpp"
#include "rive/renderer/gpu.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rive {

// The last word of a gpu::TriangleVertex: the path id in the low 16 bits and
// the signed winding weight (int16) in the high 16 bits, so weight 1 is path
// id + 0x10000.
inline uint32_t packWeightPathID(int16_t weight, uint16_t pathID) {
  return (uint32_t(uint16_t(weight)) << 16) | pathID;
}

class GrInnerFanTriangulator {
 public:
  enum class Status : uint8_t {
    ok,          // triangulated (possibly into nothing: a zero-area path)
    nonFinite,   // a point or the matrix is NaN or infinite after mapping
    tooLarge,    // a coordinate beyond kMaxCoordinate after mapping
    tooComplex,  // more than kMaxEdges edges or kMaxCrossings crossings, or
                 // a sweep of more than about 16 million edge visits
  };
  enum class CurveMode : uint8_t {
    // Curves become their chords and are kept in outerCurves(); flat
    // curves (within the tolerance of the chord) become plain lines.
    innerFan,
    // Curves are flattened into lines by Wang's formula at the tolerance;
    // there are no outer curves.
    flatten,
  };

  enum class Weights : uint8_t {
    // Every region of non-zero winding, weighted by its winding number:
    // what the shaders need whenever patches (outer curves, AA ribbons)
    // add to the same pixels, since the fill rule then applies to the sum.
    winding,
    // Only the regions the fill rule fills, each with weight 1: for a
    // polygon drawn by its triangles alone.
    fillRule,
  };

  // Beyond this magnitude (pixels) floats lose the sub-pixel precision the
  // sweep needs.
  static constexpr float kMaxCoordinate = 1.0e7f;
  // The output is about three trapezoids (six triangles) per edge and
  // crossing at most, so these bound it too; a 256-point star that crosses
  // itself 32,000 times already takes some 390,000 vertices, and a caller
  // may well prefer patches alone long before that (vertexCount()).
  static constexpr size_t kMaxEdges = 1u << 18;
  static constexpr size_t kMaxCrossings = 1u << 16;

  struct OuterCurve {
    Vec2D pts[4];           // mapped to pixels
    uint32_t contourIndex;  // which contour of the path (counted from 0)
  };

  // Triangulates `path` mapped by `viewMatrix` (into pixels). Open contours
  // are closed, as a fill does. `tolerance` is in pixels. Triangulating in
  // pixel space keeps the triangles clockwise on screen; triangles made in
  // path space and mapped afterwards turn round (and their windings change
  // sign) under a mirroring matrix.
  GrInnerFanTriangulator(const RawPath& path, const Mat2D& viewMatrix, FillRule fillRule,
                         CurveMode curveMode = CurveMode::innerFan, Weights weights = Weights::winding,
                         float tolerance = 0.25f);

  Status status() const { return m_status; }
  FillRule fillRule() const { return m_fillRule; }

  Weights weights() const { return m_weights; }
  const std::vector<OuterCurve>& outerCurves() const { return m_outerCurves; }

  // True when there is at least one triangle.
  bool hasPolygons() const { return !m_traps.empty(); }
  // The exact number of vertices writeVertices() writes (a multiple of 3).
  size_t vertexCount() const { return m_vertexCount; }
  // Writes vertexCount() vertices, three per triangle, every triangle
  // clockwise on a y-down screen (positive shoelace area in pixels); the
  // winding sign is in the weight. Returns the count written.
  size_t writeVertices(gpu::TriangleVertex* out, uint16_t pathID) const;
  // The same with every position mapped by `toOutputSpace`: with the view
  // matrix's inverse, path-space vertices whose triangles the view matrix
  // turns back into the clockwise pixel-space ones, even when it mirrors.
  size_t writeVertices(gpu::TriangleVertex* out, uint16_t pathID, const Mat2D& toOutputSpace) const;

  // The mapped bounds of the polygon (empty for nothing), the edges it kept
  // (horizontal edges do not count) and the crossings the sweep found.
  AABB bounds() const { return m_bounds; }
  size_t edgeCount() const { return m_edgeCount; }
  size_t crossingCount() const { return m_crossingCount; }

  // The budget's cost of triangulating a path of `pathSize` elements that
  // covers `screenArea` square pixels: area / (n log2 n), n at least 2.
  static float cost(float screenArea, uint64_t pathSize);

  struct Trapezoid {
    float top, bottom;        // y
    float topLeft, topRight;  // x on the top edge
    float bottomLeft, bottomRight;
    int32_t weight;
  };
  // The trapezoids behind the triangles (for tests and tools).
  const std::vector<Trapezoid>& trapezoids() const { return m_traps; }

 private:
  Status m_status = Status::ok;
  FillRule m_fillRule;
  Weights m_weights;
  std::vector<OuterCurve> m_outerCurves;
  std::vector<Trapezoid> m_traps;
  size_t m_vertexCount = 0;
  size_t m_edgeCount = 0;
  size_t m_crossingCount = 0;
  AABB m_bounds;
};

}  // namespace rive
