// The feather atlas's blur: one separable Gaussian pass over a region of
// coverage, drawn over the region by the whole-viewport triangle of the
// msaa load under a scissor. The first pass (across) takes each tap through
// the fill rule, so that the blur is of the shape's coverage, not of its
// windings; the second (down) takes them as they are. Taps outside the region
// read nothing: the packer's neighbours are other draws' coverage.

cbuffer BlurUniforms : register(b2) {
  int4 u_blurRegion;  // left, top, right, bottom in texels
  int2 u_blurStep;    // (1, 0) across, (0, 1) down
  int u_blurRadius;
  uint u_blurFillRule;      // 0: as they are, 1: nonzero, 2: even-odd, 3: clockwise
  float4 u_blurWeights[9];  // the taps of one side, four to a vector
};

Texture2D<float> g_blurSource : register(t0);

float blurTap(int2 q) {
  if (q.x < u_blurRegion.x || q.y < u_blurRegion.y || q.x >= u_blurRegion.z || q.y >= u_blurRegion.w) return 0.0;
  const float w = g_blurSource.Load(int3(q, 0));
  if (u_blurFillRule == 0u) return w;
  if (u_blurFillRule == 3u) return saturate(w);
  return fillCoverage(w, u_blurFillRule == 2u);
}

float blurWeight(int i) {
  const float4 v = u_blurWeights[i / 4];
  const int k = i % 4;
  return k == 0 ? v.x : k == 1 ? v.y : k == 2 ? v.z : v.w;
}

#ifdef DB
float main(float4 position : SV_Position) : SV_Target {
  const int2 p = int2(position.xy);
  float sum = blurWeight(0) * blurTap(p);
  // Pairs outward from the middle, in one order at every texel.
  for (int i = 1; i <= u_blurRadius; ++i)
    sum += blurWeight(i) * (blurTap(p - u_blurStep * i) + blurTap(p + u_blurStep * i));
  return sum;
}
#endif
