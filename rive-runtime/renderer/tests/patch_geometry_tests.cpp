#include "rive/renderer/patch_geometry.hpp"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

using namespace rive::gpu;

namespace {
struct PatchData {
  std::vector<PatchVertex> vertices;
  std::vector<uint16_t> indices;
  // Filled with a value no index takes, to show that every index is written.
  PatchData() : vertices(kPatchVertexCount), indices(kPatchIndexCount, 0xFFFF) {
    generatePatchBufferData(vertices.data(), indices.data());
  }
};
const PatchData& patchData() {
  static const PatchData data;
  return data;
}

// Screen positions for a clockwise (on a y-down screen) arc: column c at angle
// c * step, outset pushing outwards, the midpoint at the centre.
struct Point {
  double x, y;
};
Point place(double column, double outset, bool midpoint, double span) {
  if (midpoint) return {0, 0};
  const double a = column * (1.2 / span), r = 10.0 + 0.5 * outset;
  return {r * std::cos(a), r * std::sin(a)};
}
double shoelace(Point a, Point b, Point c) {
  return (a.x * b.y - b.x * a.y) + (b.x * c.y - c.x * b.y) + (c.x * a.y - a.x * c.y);
}
}  // namespace

TEST(PatchGeometry, SizesAndRangesOfTheDrawTypes) {
  EXPECT_EQ(kPatchVertexBufferSize, 8608u);
  EXPECT_EQ(kPatchIndexBufferSize, 873332u);
  struct Range {
    uint32_t base, count, copies;
  } ranges[] = {
      {0, 72, 1},        {72, 120, 1},       {192, 249, 1},       {442, 24, 4096},
      {98746, 45, 2048}, {190906, 48, 2048}, {289210, 144, 1024},
  };
  EXPECT_EQ(kMidpointFanPatchBaseIndex, 0u);
  EXPECT_EQ(kMidpointFanPatchIndexCount, 72u);
  EXPECT_EQ(kFeatherFanPatchBaseIndex, 72u);
  EXPECT_EQ(kFeatherFanPatchIndexCount, 120u);
  EXPECT_EQ(kOuterCurvePatchBaseIndex, 192u);
  EXPECT_EQ(kOuterCurvePatchIndexCount, 249u);
  EXPECT_EQ(kMSAAMidpointFanBaseIndex, 442u);
  EXPECT_EQ(kMSAAOuterCurveBaseIndex, 98746u);
  EXPECT_EQ(kMSAAStrokeBaseIndex, 190906u);
  EXPECT_EQ(kMSAAStroke4RowBaseIndex, 289210u);
  // The ranges tile the buffer, with the one padding index at 441.
  uint32_t end = 0;
  for (const Range& r : ranges) {
    EXPECT_TRUE(r.base == end || (r.base == 442 && end == 441)) << r.base;
    end = r.base + r.count * r.copies;
  }
  EXPECT_EQ(end, kPatchIndexCount);
  EXPECT_EQ(patchData().indices[441], 0);
  for (uint32_t i = 0; i < kPatchIndexCount; ++i) ASSERT_NE(patchData().indices[i], 0xFFFF) << i;
}

TEST(PatchGeometry, InstancedPatchesReadOnlyTheirOwnVerticesClockwise) {
  const PatchData& d = patchData();
  struct Kind {
    uint32_t base, count, vbase, vcount, span;
    float kind;
  } kinds[] = {
      {kMidpointFanPatchBaseIndex, 72, kMidpointFanVertexBase, kMidpointFanVertexCount, 8, 0},
      {kFeatherFanPatchBaseIndex, 120, kFeatherFanVertexBase, kFeatherFanVertexCount, 8, 1},
      {kOuterCurvePatchBaseIndex, 249, kOuterCurveVertexBase, kOuterCurveVertexCount, 17, 2},
  };
  for (const Kind& k : kinds) {
    std::set<uint16_t> used;
    for (uint32_t i = k.base; i < k.base + k.count; i += 3) {
      Point p[3];
      for (int j = 0; j < 3; ++j) {
        const uint16_t v = d.indices[i + j];
        ASSERT_GE(v, k.vbase);
        ASSERT_LT(v, k.vbase + k.vcount);
        used.insert(v);
        const PatchVertex& pv = d.vertices[v];
        EXPECT_EQ(pv.patchKind, k.kind);
        ASSERT_LE(pv.column, float(k.span));
        p[j] = place(pv.column, pv.outset, pv.isMidpoint != 0, k.span);
      }
      // The outer curve's inner ribbon (its second 102 indices) counts negatively.
      const bool reversed = k.kind == 2 && i >= k.base + 102 && i < k.base + 204;
      EXPECT_GT(shoelace(p[0], p[1], p[2]) * (reversed ? -1 : 1), 0.0) << "index " << i;
    }
    // Every vertex of the block is used but the outer curve's fan row at column 17.
    EXPECT_EQ(used.size(), k.vcount - (k.kind == 2 ? 1 : 0));
  }
  // The atlas stroke pass draws the first 48 indices: the ribbon alone.
  for (uint32_t i = 0; i < kMidpointFanStrokeIndexCount; ++i) EXPECT_EQ(d.vertices[d.indices[i]].isMidpoint, 0.0f);
  for (uint32_t v = kPatchVertexUsedCount; v < kPatchVertexCount; ++v) EXPECT_EQ(d.vertices[v].fillCoverage, 0.0f);
  // Coverage: 0 on the outer row, 1 on the inner row and the midpoints (the
  // outer curve: below).
  for (uint32_t v = 0; v < kOuterCurveVertexBase; ++v) {
    const PatchVertex& pv = d.vertices[v];
    if (pv.isMidpoint != 0)
      EXPECT_EQ(pv.fillCoverage, 1.0f);
    else
      EXPECT_FLOAT_EQ(pv.fillCoverage, (1.0f - pv.outset) * 0.5f);
  }
}

// The signed coverage that the outer-curve patch adds at a point: each
// triangle's interpolated coverage, negative where it winds counterclockwise.
double outerCurveCoverageAt(Point q, Point (*placeAt)(const PatchVertex&)) {
  const PatchData& d = patchData();
  double total = 0;
  for (uint32_t i = kOuterCurvePatchBaseIndex; i < kOuterCurvePatchBaseIndex + kOuterCurvePatchIndexCount; i += 3) {
    Point p[3];
    double c[3];
    for (int j = 0; j < 3; ++j) {
      const PatchVertex& v = d.vertices[d.indices[i + j]];
      p[j] = placeAt(v);
      c[j] = v.fillCoverage;
    }
    const double area = shoelace(p[0], p[1], p[2]);
    if (std::abs(area) < 1e-12) continue;
    const double w0 = shoelace(q, p[1], p[2]) / area, w1 = shoelace(p[0], q, p[2]) / area, w2 = 1 - w0 - w1;
    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
    total += (area > 0 ? 1 : -1) * (w0 * c[0] + w1 * c[1] + w2 * c[2]);
  }
  return total;
}

TEST(PatchGeometry, OuterCurveAndItsChordGiveTheRampOfTheCurve) {
  // A clockwise arc of radius 10 over columns 0 .. 16 (column 17, the join,
  // repeats 16), AA radius 0.5. With the interior triangles' +1 on the
  // centre's side of the chord, every point gets 0.5 minus its distance past
  // the arc, within [0, 1]: no sliver along the chord counts twice.
  constexpr double kSweep = 1.2, kRadius = 10;
  auto placeAt = [](const PatchVertex& v) -> Point {
    const double a = std::min(double(v.column), 16.0) * (kSweep / 16.0), r = kRadius + 0.5 * v.outset;
    return {r * std::cos(a), r * std::sin(a)};
  };
  const double chord = kRadius * std::cos(kSweep / 2);
  for (double a = 0.05; a < kSweep; a += 0.0731) {
    for (double r = chord - 1.0; r < kRadius + 1.0; r += 0.0917) {
      const Point q{r * std::cos(a), r * std::sin(a)};
      // Distance from the chord's line toward the centre: inside the chord.
      const double insideChord = chord - (q.x * std::cos(kSweep / 2) + q.y * std::sin(kSweep / 2));
      if (std::abs(insideChord) < 1e-3) continue;
      const double expected = std::clamp(0.5 - (r - kRadius), 0.0, 1.0);
      const double got = outerCurveCoverageAt(q, placeAt) + (insideChord > 0 ? 1.0 : 0.0);
      EXPECT_NEAR(got, expected, 0.01) << "angle " << a << ", radius " << r;
    }
  }
}

TEST(PatchGeometry, MsaaCopiesEncodeTheCopyAboveTheShift) {
  const PatchData& d = patchData();
  struct Range {
    uint32_t base, count, copies, shift, localIDs, span;
    int kind;  // 0 fan, 1 curve interior, 2 two-row stroke, 3 four-row stroke
  } ranges[] = {
      {kMSAAMidpointFanBaseIndex, 24, 4096, 4, 10, 8, 0},
      {kMSAAOuterCurveBaseIndex, 45, 2048, 5, 17, 17, 1},
      {kMSAAStrokeBaseIndex, 48, 2048, 5, 18, 8, 2},
      {kMSAAStroke4RowBaseIndex, 144, 1024, 6, 36, 8, 3},
  };
  for (const Range& r : ranges) {
    for (uint32_t c = 0; c < r.copies; ++c) {
      for (uint32_t i = 0; i < r.count; ++i) {
        const uint16_t v = d.indices[r.base + c * r.count + i];
        ASSERT_EQ(uint32_t(v) >> r.shift, c);
        ASSERT_LT(v & ((1u << r.shift) - 1), r.localIDs);
        ASSERT_EQ(v & ((1u << r.shift) - 1), d.indices[r.base + i]);
      }
    }
    std::set<uint16_t> used;
    for (uint32_t i = 0; i < r.count; i += 3) {
      Point p[3];
      for (int j = 0; j < 3; ++j) {
        const uint16_t id = d.indices[r.base + i + j];
        used.insert(id);
        switch (r.kind) {
          case 0:
            p[j] = place(id, 0, id == 9, r.span);
            break;
          case 1:
            p[j] = place(id, 0, false, r.span);
            break;
          case 2:
            p[j] = place(id / 2, id % 2 ? -1 : 1, false, r.span);
            break;
          default:
            p[j] = place(id / 4, 1.0 - 2.0 * (id % 4) / 3.0, false, r.span);
            break;
        }
      }
      EXPECT_GT(shoelace(p[0], p[1], p[2]), 0.0) << r.base << " " << i;
    }
    EXPECT_EQ(used.size(), r.localIDs);
  }
}

TEST(PatchGeometry, ImageRectCoversTheRectangleAndItsFringeOnce) {
  // With an AA radius of 0.25 the triangles tile [-0.25, 1.25]^2: their areas
  // add up to it and each is clockwise.
  double area = 0;
  std::set<uint16_t> used;
  for (uint32_t i = 0; i < 42; i += 3) {
    Point p[3];
    for (int j = 0; j < 3; ++j) {
      const ImageRectVertex& v = kImageRectVertices[kImageRectIndices[i + j]];
      used.insert(kImageRectIndices[i + j]);
      p[j] = {v.u + 0.25 * v.aaX, v.v + 0.25 * v.aaY};
    }
    const double a = shoelace(p[0], p[1], p[2]) * 0.5;
    EXPECT_GT(a, 0.0) << i;
    area += a;
  }
  // Inner square 1, four edge strips 4 x 0.25, four corner triangles 4 x 0.03125.
  EXPECT_NEAR(area, 1.0 + 1.0 + 0.125, 1e-9);
  EXPECT_EQ(used.size(), 12u);
  EXPECT_EQ(sizeof(kTessSpanIndices), 24u);
}

TEST(PatchGeometry, DrawTypeConstantsPointAtTheRanges) {
  // The batches' patch constants name exactly the generated ranges.
  EXPECT_EQ(kDrawTypePatchConstants[0].patchIndexCount, kMidpointFanPatchIndexCount);
  EXPECT_EQ(kDrawTypePatchConstants[0].firstPatchIndex, kMidpointFanPatchBaseIndex);
  EXPECT_EQ(kDrawTypePatchConstants[1].patchIndexCount, kFeatherFanPatchIndexCount);
  EXPECT_EQ(kDrawTypePatchConstants[1].firstPatchIndex, kFeatherFanPatchBaseIndex);
  EXPECT_EQ(kDrawTypePatchConstants[2].patchIndexCount, kOuterCurvePatchIndexCount);
  EXPECT_EQ(kDrawTypePatchConstants[2].firstPatchIndex, kOuterCurvePatchBaseIndex);
  struct Msaa {
    uint32_t count, base, shift;
  } forms[] = {
      {kMSAAMidpointFanIndexCount, kMSAAMidpointFanBaseIndex, kMSAAMidpointFanShift},
      {kMSAAOuterCurveIndexCount, kMSAAOuterCurveBaseIndex, kMSAAOuterCurveShift},
      {kMSAAStrokeIndexCount, kMSAAStrokeBaseIndex, kMSAAStrokeShift},
      {kMSAAStroke4RowIndexCount, kMSAAStroke4RowBaseIndex, kMSAAStroke4RowShift},
  };
  for (uint32_t type = 7; type <= 21; ++type) {
    const PatchConstants& c = kDrawTypePatchConstants[type];
    bool found = false;
    for (const Msaa& f : forms)
      if (f.count == c.patchIndexCount && f.base == c.firstPatchIndex && f.shift == c.baseShift) found = true;
    EXPECT_TRUE(found) << "draw type " << type;
  }
}
