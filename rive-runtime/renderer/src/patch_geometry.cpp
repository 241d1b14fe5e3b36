#include "rive/renderer/patch_geometry.hpp"
#include <cassert>

namespace rive::gpu {

namespace {
void setVertex(PatchVertex* v, float column, float outset, float coverage, float midpoint, float kind) {
  *v = PatchVertex{column, outset, coverage, midpoint, kind, {0, 0, 0}};
}

// A ribbon block: `columns` x `rows`, row r at outset 1 - 2r / (rows - 1),
// coverage r / (rows - 1).
void writeRibbonVertices(PatchVertex* v, uint32_t columns, uint32_t rows, float kind) {
  for (uint32_t c = 0; c < columns; ++c)
    for (uint32_t r = 0; r < rows; ++r) {
      const float f = float(r) / float(rows - 1);
      setVertex(v++, float(c), 1.0f - 2.0f * f, f, 0.0f, kind);
    }
}

// Triangles of the strip between rows r and r + 1 of a ribbon over `segments`
// segments, vertex id base + column * rows + row. With outset +1 to the left
// of the direction of travel on a y-down screen, row r is left of row r + 1,
// and (c, r), (c + 1, r), (c, r + 1) is clockwise; `reversed` winds them
// counterclockwise, so that their coverage counts negatively.
uint16_t* writeRibbonStrip(uint16_t* out, uint32_t base, uint32_t rows, uint32_t r, uint32_t segments,
                           bool reversed = false) {
  for (uint32_t c = 0; c < segments; ++c) {
    const uint16_t a = uint16_t(base + c * rows + r), b = uint16_t(base + (c + 1) * rows + r);
    const uint16_t d = uint16_t(a + 1), e = uint16_t(b + 1);
    const uint16_t triangles[2][3] = {{a, b, d}, {d, b, e}};
    for (const auto& t : triangles) *out++ = t[0], *out++ = t[reversed ? 2 : 1], *out++ = t[reversed ? 1 : 2];
  }
  return out;
}

// Every strip of a ribbon of `rows` rows.
uint16_t* writeRibbon(uint16_t* out, uint32_t base, uint32_t rows, uint32_t segments) {
  for (uint32_t r = 0; r + 1 < rows; ++r) out = writeRibbonStrip(out, base, rows, r, segments);
  return out;
}

// Fan triangles (centre, column c, column c + 1) over `segments` segments:
// clockwise when the centre lies right of the path (inside a clockwise fill).
uint16_t* writeFan(uint16_t* out, uint32_t centre, uint32_t base, uint32_t stride, uint32_t segments) {
  for (uint32_t c = 0; c < segments; ++c) {
    *out++ = uint16_t(centre);
    *out++ = uint16_t(base + c * stride);
    *out++ = uint16_t(base + (c + 1) * stride);
  }
  return out;
}

// The outer curve's rows: outside (+1, coverage 0), on the curve (0, 0.5),
// inside (-1, coverage 0), and on the curve again with coverage 1 for the fan.
// The fan meets the interior triangles exactly on the curve's chord, and the
// inner ribbon, wound the other way, takes the ramp back down to the fan's 1.
void writeOuterCurveVertices(PatchVertex* v, uint32_t columns) {
  constexpr float rows[kOuterCurveRows][2] = {{1, 0}, {0, 0.5f}, {-1, 0}, {0, 1}};
  for (uint32_t c = 0; c < columns; ++c)
    for (const auto& row : rows) setVertex(v++, float(c), row[0], row[1], 0.0f, 2.0f);
}

// Copies of a local-id patch: copy k adds k << shift.
uint16_t* writeCopies(uint16_t* out, const uint16_t* local, uint32_t count, uint32_t shift, uint32_t copies) {
  for (uint32_t k = 0; k < copies; ++k)
    for (uint32_t i = 0; i < count; ++i) *out++ = uint16_t((k << shift) | local[i]);
  return out;
}
}  // namespace

void generatePatchBufferData(PatchVertex* vertices, uint16_t* indices) {
  constexpr uint32_t fanColumns = kMidpointFanPatchSegmentSpan + 1;
  constexpr uint32_t curveColumns = kOuterCurvePatchSegmentSpan + 1;

  // Vertices.
  writeRibbonVertices(vertices + kMidpointFanVertexBase, fanColumns, 2, 0.0f);
  setVertex(vertices + kMidpointFanVertexBase + fanColumns * 2, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  writeRibbonVertices(vertices + kFeatherFanVertexBase, fanColumns, 3, 1.0f);
  setVertex(vertices + kFeatherFanVertexBase + fanColumns * 3, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
  writeOuterCurveVertices(vertices + kOuterCurveVertexBase, curveColumns);
  for (uint32_t i = kPatchVertexUsedCount; i < kPatchVertexCount; ++i) setVertex(vertices + i, 0, 0, 0, 0, 0);

  // Instanced index ranges. The midpoint fans' centres are on the inner row,
  // so fans and ribbons meet without overlap: each is its ribbon, then a fan
  // on the ribbon's inner row (rows - 1).
  struct Kind {
    uint32_t firstIndex, vertexBase, rows;
  } kinds[] = {
      {kMidpointFanPatchBaseIndex, kMidpointFanVertexBase, 2},
      {kFeatherFanPatchBaseIndex, kFeatherFanVertexBase, 3},
  };
  uint16_t* out = nullptr;
  for (const Kind& k : kinds) {
    out = writeRibbon(indices + k.firstIndex, k.vertexBase, k.rows, kMidpointFanPatchSegmentSpan);
    out = writeFan(out, k.vertexBase + fanColumns * k.rows, k.vertexBase + k.rows - 1, k.rows,
                   kMidpointFanPatchSegmentSpan);
  }
  // The outer curve: the ribbon's outer strip, its inner strip reversed, and
  // the curve's interior, a fan on the curve itself from column 0 over
  // columns 1 .. 16, which ends on the chord that the interior triangles
  // share. (A fan on the inner row would end on a chord pushed inward by the
  // antialiasing, and the sliver between the two chords would count twice.)
  constexpr uint32_t rows = kOuterCurveRows, fanRow = 3;
  out = writeRibbonStrip(indices + kOuterCurvePatchBaseIndex, kOuterCurveVertexBase, rows, 0,
                         kOuterCurvePatchSegmentSpan);
  out = writeRibbonStrip(out, kOuterCurveVertexBase, rows, 1, kOuterCurvePatchSegmentSpan, true);
  out = writeFan(out, kOuterCurveVertexBase + fanRow, kOuterCurveVertexBase + rows + fanRow, rows,
                 kOuterCurvePatchSegmentSpan - 2);
  assert(out == indices + kOuterCurvePatchBaseIndex + kOuterCurvePatchIndexCount);
  *out = 0;  // the padding index before the MSAA ranges

  // MSAA ranges, built once as local ids and then copied.
  uint16_t local[kMSAAStroke4RowIndexCount];
  writeFan(local, 9, 0, 1, kMidpointFanPatchSegmentSpan);
  out = writeCopies(indices + kMSAAMidpointFanBaseIndex, local, kMSAAMidpointFanIndexCount, kMSAAMidpointFanShift,
                    kMSAAMidpointFanCopies);
  assert(out == indices + kMSAAOuterCurveBaseIndex);

  writeFan(local, 0, 1, 1, kOuterCurvePatchSegmentSpan - 2);
  out = writeCopies(out, local, kMSAAOuterCurveIndexCount, kMSAAOuterCurveShift, kMSAAOuterCurveCopies);
  assert(out == indices + kMSAAStrokeBaseIndex);

  writeRibbon(local, 0, 2, kMidpointFanPatchSegmentSpan);
  out = writeCopies(out, local, kMSAAStrokeIndexCount, kMSAAStrokeShift, kMSAAStrokeCopies);
  assert(out == indices + kMSAAStroke4RowBaseIndex);

  writeRibbon(local, 0, 4, kMidpointFanPatchSegmentSpan);
  out = writeCopies(out, local, kMSAAStroke4RowIndexCount, kMSAAStroke4RowShift, kMSAAStroke4RowCopies);
  assert(out == indices + kPatchIndexCount);
  (void)out;
}

const uint16_t kTessSpanIndices[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};

}  // namespace rive::gpu
