// The fixed patch geometry that the GPU instantiates over the tessellation
// texture.
//
// A patch is a run of consecutive tessellated vertices of one path: 8 for a
// midpoint-fan patch, 17 for an outer-curve patch. Patch p of a draw reads
// tessellation vertices p * span + column, for column 0 .. span (the last
// column is the first vertex of the next patch, so consecutive patches join).
// The tessellation vertex gives a point on the path and its normal; the patch
// vertex says which column to read, how far to push the point along the
// normal, what coverage it carries and whether it is the contour's midpoint.
//
// Instanced patches (draw types 0, 1, 2 and the feather atlas) use the vertex
// buffer below: one instance per patch, the patch index being the instance.
// MSAA patches are drawn without instancing and without the vertex buffer:
// their index buffer ranges hold many copies of one small patch, and each index
// is (copy << shift) | localID, so the vertex id tells the shader both the
// patch (base + (id >> shift)) and the local vertex; the local ids are listed
// with each MSAA range.
//
// Every triangle but those of the outer curve's inner ribbon is listed
// clockwise on a y-down screen for a patch whose tessellation runs clockwise
// with outset +1 to its left (outside of a clockwise fill); the tessellation
// writes patches in the direction that makes this hold.
#pragma once
#include "rive/renderer/gpu.hpp"  // kMidpointFanPatchSegmentSpan, kOuterCurvePatchSegmentSpan
#include <cstddef>
#include <cstdint>

namespace rive::gpu {

// One patch vertex, 32 bytes (stride of vertex buffer 0).
struct PatchVertex {
  // Which tessellation vertex of the patch: 0 .. span.
  float column;
  // Offset along the tessellation vertex's normal, in units of the AA (or,
  // for feathered fills, the feather) radius: +1 outside, 0 on the path, -1
  // inside. Ignored on the midpoint vertex.
  float outset;
  // Coverage the vertex carries before feathering: 0 on the outer edge, 1
  // on the inner edge and inside the fan, linear in between. Feathered fills
  // map it through the Gaussian table. The outer curve's inner ribbon runs
  // from 0.5 on the curve to 0 on its inner edge and counts negatively.
  float fillCoverage;
  // 1 for the contour's midpoint (the fan's centre, read from the contour
  // record), else 0.
  float isMidpoint;
  // Which index range the vertex belongs to: 0 midpoint fan, 1 feathered
  // midpoint fan, 2 outer curve.
  float patchKind;
  float reserved[3];  // 0
};
static_assert(sizeof(PatchVertex) == 32);

constexpr uint32_t kPatchVertexCount = 269;
constexpr uint32_t kPatchIndexCount = 436666;
constexpr size_t kPatchVertexBufferSize = kPatchVertexCount * sizeof(PatchVertex);  // 8608
constexpr size_t kPatchIndexBufferSize = kPatchIndexCount * sizeof(uint16_t);       // 873332

// Vertex blocks of the instanced patches. A ribbon block is `columns` columns
// of `rows` rows: vertex base + column * rows + row, row 0 on the outer edge.
// Midpoint fan: 9 columns x 2 rows (outset +1, -1) then the midpoint.
constexpr uint32_t kMidpointFanVertexBase = 0;
constexpr uint32_t kMidpointFanVertexCount = 19;
// Feathered midpoint fan: 9 columns x 3 rows (outset +1, 0, -1) then the midpoint.
constexpr uint32_t kFeatherFanVertexBase = 19;
constexpr uint32_t kFeatherFanVertexCount = 28;
// Outer curve: 18 columns x 4 rows (outset +1 with coverage 0, 0 with 0.5,
// -1 with 0, and 0 with 1 for the fan).
constexpr uint32_t kOuterCurveRows = 4;
constexpr uint32_t kOuterCurveVertexBase = 47;
constexpr uint32_t kOuterCurveVertexCount = 72;
// Vertices 119 .. 268 are reserved and zero.
constexpr uint32_t kPatchVertexUsedCount = 119;

// Index ranges (counts and first indices of the draw types' patches).
// Midpoint fan (type 0): the ribbon (8 segments x 2 triangles; the first 48
// indices, which the atlas stroke pass draws alone) and the fan (8 triangles
// midpoint, inner(c), inner(c + 1)).
constexpr uint32_t kMidpointFanPatchIndexCount = 72;
constexpr uint32_t kMidpointFanPatchBaseIndex = 0;
constexpr uint32_t kMidpointFanStrokeIndexCount = 48;
// Feathered midpoint fan (type 1, and the atlas fill pass): two ribbons (8
// segments x 4 triangles) and the fan on the inner row (8 triangles).
constexpr uint32_t kFeatherFanPatchIndexCount = 120;
constexpr uint32_t kFeatherFanPatchBaseIndex = 72;
// Outer curve (type 2): two ribbons over 17 segments (68 triangles; the inner
// one wound counterclockwise, so that it counts negatively) and the curve's
// interior on the curve itself, a fan from column 0 over columns 1 .. 16 (15
// triangles); the 17th segment is the join into the next curve.
constexpr uint32_t kOuterCurvePatchIndexCount = 249;
constexpr uint32_t kOuterCurvePatchBaseIndex = 192;
// Index 441 is padding (0).

// MSAA ranges: copies of the patch, copy c adding c << shift to each local id.
// Fan (types 7 to 10, 15, 16): local ids 0 .. 8 are the columns on the path,
// 9 the midpoint; 8 triangles (9, c, c + 1).
constexpr uint32_t kMSAAMidpointFanIndexCount = 24;
constexpr uint32_t kMSAAMidpointFanBaseIndex = 442;
constexpr uint32_t kMSAAMidpointFanShift = 4;
constexpr uint32_t kMSAAMidpointFanCopies = 4096;
// Outer-curve interior (types 11 to 14, 17, 18): local ids 0 .. 16 are the
// columns on the path; 15 triangles (0, c, c + 1) for c = 1 .. 15.
constexpr uint32_t kMSAAOuterCurveIndexCount = 45;
constexpr uint32_t kMSAAOuterCurveBaseIndex = 98746;
constexpr uint32_t kMSAAOuterCurveShift = 5;
constexpr uint32_t kMSAAOuterCurveCopies = 2048;
// Stroke (types 19, 21): local id = column * 2 + side (side 0 at outset +1,
// side 1 at -1), columns 0 .. 8; 8 segments x 2 triangles.
constexpr uint32_t kMSAAStrokeIndexCount = 48;
constexpr uint32_t kMSAAStrokeBaseIndex = 190906;
constexpr uint32_t kMSAAStrokeShift = 5;
constexpr uint32_t kMSAAStrokeCopies = 2048;
// Four-row stroke (type 20): local id = column * 4 + row, rows at outsets +1,
// +1/3, -1/3, -1, columns 0 .. 8; 8 segments x 3 strips x 2 triangles.
constexpr uint32_t kMSAAStroke4RowIndexCount = 144;
constexpr uint32_t kMSAAStroke4RowBaseIndex = 289210;
constexpr uint32_t kMSAAStroke4RowShift = 6;
constexpr uint32_t kMSAAStroke4RowCopies = 1024;

// Writes all kPatchVertexCount vertices and kPatchIndexCount indices.
// The padding index is written as 0.
void generatePatchBufferData(PatchVertex* vertices, uint16_t* indices);

// The tessellation pass's span quads: two rectangles (the span and its
// mirrored copy), 12 indices.
extern const uint16_t kTessSpanIndices[12];

}  // namespace rive::gpu
