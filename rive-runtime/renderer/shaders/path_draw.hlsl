// Vertex stage of the path draws: patches over the tessellation (SD: draw
// types 0 to 2), interior triangulations (EB) and atlas blits (FB).
//
// Varyings.coverage: patches and triangles carry the signed fill coverage in
// x; strokes their signed distance from the centre line and their radius in
// y and z (z > 0 marks a stroke); w is the feather radius. Unfeathered strokes
// carry a second edge's field in x and -1 minus its corner weight in w (see
// strokeCoverage). Feathered patches
// carry the path's curvature in the place a fill or a stroke leaves free:
// y for fills, x for strokes; feathered fills carry minus their disk weight
// in z. Atlas blits carry
// the atlas position in texels in xy, the even-odd flag in z and the stroke
// flag in w.

#ifdef BB
#ifdef SD
Varyings main(float4 patchA : YB, float4 patchB : ZB, uint instanceID : SV_InstanceID) {
  PatchPlacement p = placePatchVertex(patchA, patchB, u_baseInstance + instanceID, AA_RADIUS);
  Varyings o;
  o.position = float4(pixelToNDC(p.pixel), 0.0, 1.0);
  if (p.discarded) o.position = u_vertexDiscardValue;
  // Feathered strokes: their disk weight in 1/255 (as strokeCoverage takes it).
  o.ids.w = p.isStroke ? uint(round(p.diskWeight * 255.0)) : 0u;
  o.coverage = p.isStroke ? (p.feather > 0.0 ? float4(p.curvature, p.strokeEdge, p.feather)
                                             : float4(p.edge, p.strokeEdge, -1.0 - p.cornerWeight))
                          : float4(p.coverage, p.curvature, -p.diskWeight, p.feather);
  o.partner = p.partner;
  writePaintVaryings(p.pathID, p.pixel, o);
  return o;
}
#else
Varyings main(float3 vertex : LB) {
  uint pathIDWithWeight = asuint(vertex.z);
  uint pathID = pathIDWithWeight & 0xffffu;
  PathRecord path = loadPath(pathID);
  Varyings o;
  o.ids.w = 0u;
  o.partner = 0.0;
#ifdef EB
  float2 pixel = applyMatrix(path.xform, path.translate, vertex.xy);
  o.coverage = float4(float(int(pathIDWithWeight) >> 16), 0.0, 0.0, 0.0);
#else
  float2 pixel = vertex.xy;
  float2 atlas = (pixel + path.coverageOffset) * path.coverageScale;
  o.coverage = float4(atlas, (path.coverageFlags & PATH_COVERAGE_EVEN_ODD) != 0u ? 1.0 : 0.0,
                      path.strokeRadius > 0.0 ? 1.0 : 0.0);
#endif
  o.position = float4(pixelToNDC(pixel), 0.0, 1.0);
  writePaintVaryings(pathID, pixel, o);
#ifdef CB
  o.clipDistance = clipRectDistances(pathID, pixel);
#endif
  return o;
}
#endif
#endif
