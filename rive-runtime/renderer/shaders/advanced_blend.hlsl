// The blend modes beyond source-over, by the W3C compositing formulas: the
// mode mixes the unpremultiplied colours where source and destination
// overlap, source-over everywhere else.

float3 blendHardLight(float3 s, float3 d) {
  return s <= 0.5 ? d * 2.0 * s : 1.0 - (1.0 - d) * (1.0 - (2.0 * s - 1.0));
}

float3 blendSoftLight(float3 s, float3 d) {
  float3 dd = d <= 0.25 ? ((16.0 * d - 12.0) * d + 4.0) * d : sqrt(d);
  return s <= 0.5 ? d - (1.0 - 2.0 * s) * d * (1.0 - d) : d + (2.0 * s - 1.0) * (dd - d);
}

float3 blendColorDodge(float3 s, float3 d) {
  return d == 0.0 ? 0.0 : (s >= 1.0 ? 1.0 : min(1.0, d / (1.0 - s)));
}

float3 blendColorBurn(float3 s, float3 d) {
  return d >= 1.0 ? 1.0 : (s <= 0.0 ? 0.0 : 1.0 - min(1.0, (1.0 - d) / s));
}

#ifdef GC
float luminosity(float3 c) { return dot(c, float3(0.3, 0.59, 0.11)); }

float3 clipColor(float3 c) {
  float l = luminosity(c);
  float n = min(min(c.r, c.g), c.b);
  float x = max(max(c.r, c.g), c.b);
  if (n < 0.0) c = l + (c - l) * l / (l - n);
  if (x > 1.0) c = l + (c - l) * (1.0 - l) / (x - l);
  return c;
}

float3 setLuminosity(float3 c, float l) { return clipColor(c + (l - luminosity(c))); }

float saturationOf(float3 c) { return max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b); }

float3 setSaturation(float3 c, float s) {
  float n = min(min(c.r, c.g), c.b);
  float x = max(max(c.r, c.g), c.b);
  return x > n ? (c - n) * s / (x - n) : 0.0;
}
#endif

float3 blendMix(uint mode, float3 s, float3 d) {
  switch (mode) {
    case BLEND_SCREEN: return s + d - s * d;
    case BLEND_OVERLAY: return blendHardLight(d, s);
    case BLEND_DARKEN: return min(s, d);
    case BLEND_LIGHTEN: return max(s, d);
    case BLEND_COLOR_DODGE: return blendColorDodge(s, d);
    case BLEND_COLOR_BURN: return blendColorBurn(s, d);
    case BLEND_HARD_LIGHT: return blendHardLight(s, d);
    case BLEND_SOFT_LIGHT: return blendSoftLight(s, d);
    case BLEND_DIFFERENCE: return abs(s - d);
    case BLEND_EXCLUSION: return s + d - 2.0 * s * d;
    case BLEND_MULTIPLY: return s * d;
#ifdef GC
    case BLEND_HUE: return setLuminosity(setSaturation(s, saturationOf(d)), luminosity(d));
    case BLEND_SATURATION: return setLuminosity(setSaturation(d, saturationOf(s)), luminosity(d));
    case BLEND_COLOR: return setLuminosity(s, luminosity(d));
    case BLEND_LUMINOSITY: return setLuminosity(d, luminosity(s));
#endif
    default: return s;
  }
}

// A premultiplied source (its coverage already applied) onto a premultiplied
// destination.
float4 blendColor(float4 src, float4 dst, uint blendMode) {
  if (blendMode == BLEND_SRC_OVER || src.a <= 0.0) return src + dst * (1.0 - src.a);
  float3 s = src.rgb / src.a;
  float3 d = dst.a > 0.0 ? dst.rgb / dst.a : 0.0;
  float3 mixed = saturate(blendMix(blendMode, s, d));
  float3 rgb = src.rgb * (1.0 - dst.a) + dst.rgb * (1.0 - src.a) + src.a * dst.a * mixed;
  return float4(rgb, src.a + dst.a * (1.0 - src.a));
}

#if defined(CB) && defined(DB) && defined(RB)
// The depth-stencil mode's colour under the batch, resolved from the target's
// samples before it draws: a texture on Direct3D 11, the colour plane's view
// (u0) on Direct3D 12, whose root signature has no slot t12.
#ifdef DST_PLANE
#ifdef SC
RWTexture2D<unorm float4> g_dstColorPlane : register(u0);
float4 loadDstColor(int2 px) { return g_dstColorPlane[px]; }
#else
RWTexture2D<uint> g_dstColorPlane : register(u0);
float4 loadDstColor(int2 px) { return unpackRGBA8(g_dstColorPlane[px]); }
#endif
#else
Texture2D<float4> g_dstColorTexture : register(t12);
float4 loadDstColor(int2 px) { return g_dstColorTexture.Load(int3(px, 0)); }
#endif

// What the output merger's source-over must add to give the blended colour:
// the blend less the destination that source-over keeps.
float4 msaaBlendOutput(float4 src, int2 px, uint blendMode) {
  float4 dst = loadDstColor(px);
  return blendColor(src, dst, blendMode) - dst * (1.0 - src.a);
}
#endif
