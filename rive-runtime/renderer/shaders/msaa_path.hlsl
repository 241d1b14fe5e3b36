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

#define MSAA_NO_COLOR_FLAG 0x10000000u
#define MSAA_OUTER_CURVE_FLAG 0x20000000u
#define MSAA_INDEX_MASK 0x0fffffffu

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
  // Ribbon rows from outset +1 (row 0) to -1.
  const uint rows = shift == 6u ? 4u : 2u;
  const uint column = local / rows;
  const uint row = local - column * rows;
  patchA = float4(float(column), 1.0 - 2.0 * float(row) / float(rows - 1u), 0.0, 0.0);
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
  PatchPlacement p = placePatchVertex(patchA, patchB, patchIndex, 0.0);
  PathRecord path = loadPath(p.pathID);
  Varyings o;
  o.position = float4(pixelToNDC(p.pixel), float(path.zIndex + 1u) * (1.0 / 65536.0), 1.0);
  if (p.discarded) o.position = u_vertexDiscardValue;
  o.coverage = 0.0;
  if ((word & MSAA_NO_COLOR_FLAG) != 0u) {
    o.ids = uint4(p.pathID, 0u, 0u, 0u);
    o.paint = 0.0;
    o.paintParams = 0.0;
    o.clipRect = 0.0;
  } else {
    writePaintVaryings(p.pathID, p.pixel, o);
    o.ids.w = 0u;
  }
  return o;
}
#endif

#ifdef DB
float4 main(Varyings v) : SV_Target { return msaaPathColor(v, 1.0); }
#endif
