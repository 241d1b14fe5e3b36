// Image meshes (draw type 6): triangles of the mesh's own vertex and uv
// buffers, one instance record (80 bytes) per drawn copy; and image rectangles.

// The atomics mode has the draw chunks' image texture and sampler in these slots.
#ifdef ATOMIC_DRAW
#define g_meshTexture g_imageTexture
#define g_meshSampler g_imageSampler
#else
Texture2D<float4> g_meshTexture : register(t11);
SamplerState g_meshSampler : register(s11);
#endif

struct MeshVaryings {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
  float opacity : TEXCOORD1;  // times the edge coverage of an image rectangle
  nointerpolation uint2 clipIDAndBlend : TEXCOORD2;
  float4 clipRect : TEXCOORD3;
#if defined(BB) && defined(CB)
  float4 clipDistance : SV_ClipDistance0;  // as the path draws' (clipRectDistances)
#endif
};

#if defined(BB) && defined(VC)
// Image rectangles (draw type 5): the 12-vertex rectangle ("HC": unit-square
// corner and antialiasing direction) placed by its 128-byte instance record.
// The inner corners move half a pixel in and the outer ones half a pixel out,
// so the coverage ramp is centred on the rectangle's edge.
MeshVaryings main(float4 corner : HC, float4 m : AC, float4 translateTex : UB, float4 tex : PB, uint opacityBits : BC,
                  uint trailing : CC, uint clip0 : DC, uint clip1 : MC, float4 clipTail : TD, float4 fwidthAndIDs : UD,
                  float4 aaScale : HD, float4 reserved : WC) {
  MeshVaryings o;
  float2 unit = corner.xy;
  bool outer = any(corner.zw != 0.0);
  float2 step = outer ? corner.zw : float2(corner.x == 0.0 ? 1.0 : -1.0, corner.y == 0.0 ? 1.0 : -1.0);
  unit += step * AA_RADIUS * aaScale.xy;
  float2 pixel = applyMatrix(m, translateTex.xy, unit);
  o.position = float4(pixelToNDC(pixel), 0.0, 1.0);
  o.uv = applyMatrix(float4(translateTex.zw, tex.xy), tex.zw, unit);
  o.opacity = asfloat(opacityBits) * (outer ? 0.0 : 1.0);
  uint clipIDAndBlend = asuint(fwidthAndIDs.z);
  o.clipIDAndBlend = uint2(clipIDAndBlend & 0xffffu, (clipIDAndBlend >> 16) & 0xffu);
  float4 clipMatrix = float4(asfloat(clip0), asfloat(clip1), clipTail.xy);
  o.clipRect = float4(applyMatrix(clipMatrix, clipTail.zw, pixel), fwidthAndIDs.xy);
  return o;
}
#elif defined(BB)
MeshVaryings main(float2 position : PC, float2 uv : QC, float4 xform : AC, float4 translateOpacity : UB,
                  float4 extra : PB, uint clip0 : BC, uint clip1 : CC, uint clip2 : DC, uint clip3 : MC,
                  float4 clipTail : IC) {
  MeshVaryings o;
  float2 pixel = applyMatrix(xform, translateOpacity.xy, position);
  o.position = float4(pixelToNDC(pixel), 0.0, 1.0);
  o.uv = uv;
  o.opacity = translateOpacity.z;
  uint clipIDAndBlend = asuint(clipTail.z);
  o.clipIDAndBlend = uint2(clipIDAndBlend & 0xffffu, (clipIDAndBlend >> 16) & 0xffu);
  float4 clipMatrix = asfloat(uint4(clip0, clip1, clip2, clip3));
  // The record carries no inverse fwidth: one pixel is assumed, and an all-zero
  // matrix (no clip rectangle) leaves the mesh unclipped.
  bool clipped = any(clipMatrix != 0.0) || any(clipTail.xy != 0.0);
  o.clipRect = float4(applyMatrix(clipMatrix, clipTail.xy, pixel), clipped ? 1.0 : 0.0, clipped ? 1.0 : 0.0);
#ifdef CB
  o.clipDistance = clipped ? float4(1.0 - o.clipRect.x, 1.0 + o.clipRect.x, 1.0 - o.clipRect.y, 1.0 + o.clipRect.y)
                           : 1.0;
#endif
  return o;
}
#endif
