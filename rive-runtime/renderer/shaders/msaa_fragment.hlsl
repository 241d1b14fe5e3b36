// Pixel stage of the depth-stencil (msaa) mode's non-patch draws: image meshes
// (NB), atlas blits (FB: feathered paths, whose coverage was drawn into the
// feather atlas) and interior triangles (EB, at full coverage: their edges come
// from the samples).

#ifdef DB
#ifdef NB
float4 main(MeshVaryings v) : SV_Target {
  float4 src = g_meshTexture.Sample(g_meshSampler, v.uv) * v.opacity;
#ifdef RB
  src = msaaBlendOutput(src, int2(v.position.xy), v.clipIDAndBlend.y);
#endif
  return src;
}
#elif defined(FB)
float4 main(Varyings v) : SV_Target {
  return msaaPathColor(v, atlasCoverage(v));
}
#else
float4 main(Varyings v) : SV_Target { return msaaPathColor(v, 1.0); }
#endif
#endif
