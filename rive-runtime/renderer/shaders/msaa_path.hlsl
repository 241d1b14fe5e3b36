// Patch draws of the depth-stencil (msaa) mode, draw types 7 to 21 (JE): the
// patches are drawn without instancing, and the vertex id plus the draw's base
// word tell the patch and the vertex in it (see patch_geometry.hpp):
//
//   bits 28..30  flags: 0x10000000 writes no colour, 0x20000000 outer curves
//                (for strokes: the four-row ribbon), 0x40000000 the first of
//                two passes
//   bits  0..27  patch << shift | local vertex id
//
// Edges are hard: the samples give the antialiasing. Fills land on the path
// itself (the stencil counts the fan's windings); strokes reach their radius
// to each side. The depth is the draw's order, which strokes test so that each
// sample takes a stroke once.
//
// With the frame's path flag (drawn at one sample), strokes (type 20, the
// four-row ribbon) are antialiased by their coverage instead, as the other
// modes' strokes are. Where the stroke overlaps itself the pixel takes its
// largest coverage once, in two passes whose depths lie between the draw's
// order and the next one's (steps of 2^-23, two of the 24-bit depth
// buffer's): the first keeps the draw's order plus twice the largest
// quantised coverage; the second draws only a fragment of that coverage,
// writing one step more, which the stroke's later fragments cannot pass.

#define MSAA_NO_COLOR_FLAG 0x10000000u
#define MSAA_OUTER_CURVE_FLAG 0x20000000u
#define MSAA_FIRST_PASS_FLAG 0x40000000u
#define MSAA_INDEX_MASK 0x0fffffffu
// Varyings.ids.w of the coverage strokes: their depth order (zIndex + 1) and
// the pass.
#define MSAA_COVERAGE_STROKE 0x80000000u
#define MSAA_COVERAGE_STROKE_FIRST_PASS 0x40000000u
#define MSAA_DEPTH_ORDER_MASK 0xffffu
#define MSAA_COVERAGE_LEVELS 63.0

#ifdef BB
Varyings main(uint vertexID : SV_VertexID) {
  const uint word = u_drawBaseWord + vertexID;
  const bool outerFlag = (word & MSAA_OUTER_CURVE_FLAG) != 0u;
  const uint index = word & MSAA_INDEX_MASK;
#if defined(ED) || defined(FD)
  const uint shift = outerFlag ? 6u : 5u;
#else
  const uint shift = outerFlag ? 5u : 4u;
#endif
  const uint local = index & ((1u << shift) - 1u);
  const uint patchIndex = index >> shift;
  float4 patchA;
  float4 patchB = 0.0;
#if defined(ED) || defined(FD)
  // Ribbon rows from outset +1 (row 0) to -1. The four rows pair up, so that
  // the middle strip spans the ribbon: a join's or a cap's placement is not
  // linear across it.
  const uint rows = shift == 6u ? 4u : 2u;
  const uint column = local / rows;
  const uint row = local - column * rows;
  patchA = float4(float(column), rows == 4u ? (row < 2u ? 1.0 : -1.0) : 1.0 - 2.0 * float(row), 0.0, 0.0);
#else
  if (outerFlag) {
    patchA = float4(float(local), 0.0, 1.0, 0.0);
    patchB.x = PATCH_KIND_OUTER_CURVE;
  } else {
    // Local ids 0 .. 8 are the columns on the path, 9 the contour's midpoint.
    const bool midpoint = local == MIDPOINT_FAN_PATCH_SPAN + 1u;
    patchA = float4(midpoint ? 0.0 : float(local), 0.0, 1.0, midpoint ? 1.0 : 0.0);
  }
#endif
#if defined(ED)
  const bool coverageStroke = outerFlag;
#else
  const bool coverageStroke = false;
#endif
  PatchPlacement p = placePatchVertex(patchA, patchB, patchIndex, coverageStroke ? AA_RADIUS : 0.0);
  PathRecord path = loadPath(p.pathID);
  Varyings o;
  o.position = float4(pixelToNDC(p.pixel), float(path.zIndex + 1u) * (1.0 / 65536.0), 1.0);
  if (p.discarded) o.position = u_vertexDiscardValue;
  o.coverage = coverageStroke ? float4(p.edge, p.strokeEdge, -1.0 - p.cornerWeight) : 0.0;
  o.partner = p.partner;
  if ((word & MSAA_NO_COLOR_FLAG) != 0u) {
    o.ids = uint4(p.pathID, 0u, 0u, 0u);
    o.paint = 0.0;
    o.paintParams = 0.0;
    o.clipRect = 0.0;
  } else {
    writePaintVaryings(p.pathID, p.pixel, o);
    o.ids.w = 0u;
  }
  o.clipDistance = clipRectDistances(p.pathID, p.pixel);
  if (coverageStroke) {
    o.ids.w = MSAA_COVERAGE_STROKE | ((path.zIndex + 1u) & MSAA_DEPTH_ORDER_MASK) |
              ((word & MSAA_FIRST_PASS_FLAG) != 0u ? MSAA_COVERAGE_STROKE_FIRST_PASS : 0u);
  }
  return o;
}
#endif

#ifdef DB
#if defined(ED) || defined(FD)
// The strokes write their depth: the coverage strokes' from their coverage,
// the others' as the rasterizer gives it.
void main(Varyings v, out float4 color : SV_Target, out float depth : SV_Depth) {
  depth = v.position.z;
  if ((v.ids.w & MSAA_COVERAGE_STROKE) == 0u) {
    color = msaaPathColor(v, 1.0);
    return;
  }
  const float coverage = pathCoverageDelta(v.coverage, 0.0, v.partner);  // ids.w holds the depth order here, not a disk weight
  if (coverage <= 0.0) discard;
  const bool firstPass = (v.ids.w & MSAA_COVERAGE_STROKE_FIRST_PASS) != 0u;
  const uint level = uint(round(saturate(coverage) * MSAA_COVERAGE_LEVELS));
  const uint order = v.ids.w & MSAA_DEPTH_ORDER_MASK;
  depth = float(order * 128u + 2u * level + (firstPass ? 0u : 1u)) * (1.0 / 8388608.0);
  color = firstPass ? float4(0.0, 0.0, 0.0, 0.0) : msaaPathColor(v, coverage);
}
#else
float4 main(Varyings v) : SV_Target { return msaaPathColor(v, 1.0); }
#endif
#endif
