// The feather-atlas pass: feathered paths drawn as coverage into the R16_FLOAT
// atlas, fills with their signed Gaussian coverage summed (additive blending),
// strokes with the maximum (strokes to be blurred there with their own
// antialiased coverage). Atlas texel = (pixel + coverage offset) * scale.

struct AtlasVaryings {
  float4 position : SV_Position;
  float4 coverage : TEXCOORD0;  // as the draw passes' Varyings.coverage, lengths in atlas texels
  float strokeDiskWeight : TEXCOORD1;
};

#ifdef BB
AtlasVaryings main(float4 patchA : YB, float4 patchB : ZB, uint instanceID : SV_InstanceID) {
  PatchPlacement p = placePatchVertex(patchA, patchB, u_baseInstance + instanceID, AA_RADIUS);
  PathRecord path = loadPath(p.pathID);
  float2 texel = (p.pixel + path.coverageOffset) * path.coverageScale;
  AtlasVaryings o;
  // u_atlasContentInverseViewport is (2 / width, -2 / height) of the content.
  o.position = float4(texel * u_atlasContentInverseViewport + float2(-1.0, 1.0), 0.0, 1.0);
  if (p.discarded) o.position = u_vertexDiscardValue;
  // Lengths in atlas texels; the curvature sits as in the draw passes.
  const float s = path.coverageScale, k = p.curvature / s;
  o.strokeDiskWeight = p.isStroke ? p.diskWeight : 0.0;
  // Unfeathered strokes (blurred here afterwards) carry their second edge's
  // field and corner weight, as in the draw passes.
  if (p.isStroke && p.feather == 0.0)
    o.coverage = float4(p.edge * s, p.strokeEdge * s, -1.0 - p.cornerWeight);
  else
    o.coverage = p.isStroke ? float4(k, p.strokeEdge * s, p.feather * s)
                            : float4(p.coverage, k, -p.diskWeight, p.feather * s);
  return o;
}
#endif

#ifdef DB
float main(AtlasVaryings v, bool frontFacing : SV_IsFrontFace) : SV_Target {
#ifdef ATLAS_STROKE
  return strokeCoverage(v.coverage.y, v.coverage.z, v.coverage.w, v.coverage.x, v.strokeDiskWeight);
#else
  // As in the draw passes, a fill triangle's facing is its winding's sign.
  float coverage = featherFillCoverage(v.coverage.x, v.coverage.y, v.coverage.w, -v.coverage.z);
  return frontFacing ? coverage : -coverage;
#endif
}
#endif
