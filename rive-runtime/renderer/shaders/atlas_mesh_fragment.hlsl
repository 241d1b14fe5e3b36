// Pixel stage of atlas blits (FB: the coverage was drawn into the feather
// atlas) and image meshes (NB) in the raster-ordering mode.

#ifdef DB
#ifdef FB
void main(Varyings v) {
  int2 px = int2(v.position.xy);
  float coverage = atlasCoverage(v);
  bool first;
  accumulateCoverage(px, v.ids.x, coverage, true, first);
  finishPathPixel(v, px, coverage, first);
}
#else
void main(MeshVaryings v) {
  int2 px = int2(v.position.xy);
  float coverage = v.opacity;
#ifdef AB
  coverage *= clipRectCoverage(v.clipRect);
#endif
#ifdef N
  if (v.clipIDAndBlend.x != 0u) coverage *= clipCoverage(px, v.clipIDAndBlend.x);
#endif
  float4 src = g_meshTexture.Sample(g_meshSampler, v.uv) * coverage;
  storeColor(px, blendColor(src, loadColor(px), v.clipIDAndBlend.y));
}
#endif
#endif
