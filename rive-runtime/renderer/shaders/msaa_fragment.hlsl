// Pixel stage of the depth-stencil (msaa) mode's non-patch draws: image meshes
// (NB), atlas blits (FB: feathered paths, whose coverage was drawn into the
// feather atlas) and interior triangles (EB, at full coverage: their edges come
// from the samples).

#ifdef DB
#ifdef NB
float4 main(MeshVaryings v) : SV_Target {
  float coverage = v.opacity;
#ifdef AB
  if (any(v.clipRect.zw != 0.0)) {
    float2 d = (1.0 - abs(v.clipRect.xy)) * v.clipRect.zw;
    coverage *= saturate(min(d.x, d.y) + 0.5);
  }
#endif
  float4 src = g_meshTexture.Sample(g_meshSampler, v.uv) * coverage;
#ifdef RB
  src = msaaBlendOutput(src, int2(v.position.xy), v.clipIDAndBlend.y);
#endif
  return src;
}
#else
float4 main(Varyings v) : SV_Target {
  float4 src = evaluatePaint(v);
#ifdef FB
  src *= atlasCoverage(g_atlasTexture.SampleLevel(g_featherSampler, v.coverage.xy, 0.0), v);
#endif
#ifdef AB
  src *= clipRectCoverage(v.clipRect);
#endif
#ifdef RB
  src = msaaBlendOutput(src, int2(v.position.xy), (v.ids.y >> PAINT_BLEND_SHIFT) & 0xffu);
#endif
  return src;
}
#endif
#endif
