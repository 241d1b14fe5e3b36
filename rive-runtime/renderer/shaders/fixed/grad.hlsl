// The colour-ramp pass: each gradient span (one instance, "KC") fills a run of
// one row of the 512-texel gradient texture with its two colours interpolated
// unpremultiplied (the paint premultiplies after sampling). A simple ramp's span sits on the boundary of its two texels;
// a complex ramp's first and last spans reach to the ends of its row.

struct GradVaryings {
  float4 position : SV_Position;
  nointerpolation float4 range : TEXCOORD0;  // x0, x1 in texels
  nointerpolation uint2 colors : TEXCOORD1;
};

#ifdef BB
GradVaryings main(uint4 span : KC, uint vertexID : SV_VertexID) {
  float x0 = float(span.x & 0xffffu) / 128.0;
  float x1 = float(span.x >> 16) / 128.0;
  uint flags = span.y;
  bool complex = (flags & 0x20000000u) != 0u;
  float left = (flags & GRAD_SPAN_FIRST) != 0u ? (complex ? 0.0 : x0 - 1.0) : x0;
  float right = (flags & GRAD_SPAN_LAST) != 0u ? (complex ? GRAD_TEXTURE_WIDTH : x1 + 1.0) : x1;
  float row = float(flags & GRAD_SPAN_ROW_MASK);
  float x = (vertexID & 1u) != 0u ? right : left;
  float y = (vertexID & 2u) != 0u ? row + 1.0 : row;
  GradVaryings o;
  o.position = float4(x * (2.0 / GRAD_TEXTURE_WIDTH) - 1.0, 1.0 - y * 2.0 * u_gradInverseViewportY, 0.0, 1.0);
  o.range = float4(x0, x1, 0.0, 0.0);
  o.colors = span.zw;
  return o;
}
#endif

#ifdef DB
float4 main(GradVaryings v) : SV_Target {
  float x0 = v.range.x, x1 = v.range.y;
  float t = x1 > x0 ? saturate((v.position.x - x0) / (x1 - x0)) : (v.position.x < x0 ? 0.0 : 1.0);
  return lerp(unpackRGBA8(v.colors.x), unpackRGBA8(v.colors.y), t);
}
#endif
