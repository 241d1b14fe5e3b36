// Image meshes (draw type 6): triangles of the mesh's own vertex and uv
// buffers, one instance record (80 bytes) per drawn copy.

Texture2D<float4> g_meshTexture : register(t11);
SamplerState g_meshSampler : register(s11);

struct MeshVaryings {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
  nointerpolation float opacity : TEXCOORD1;
  nointerpolation uint2 clipIDAndBlend : TEXCOORD2;
  float4 clipRect : TEXCOORD3;
};

#ifdef BB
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
  // The record's clip-rect inverse fwidth is not carried; one pixel is assumed.
  o.clipRect = float4(applyMatrix(clipMatrix, clipTail.xy, pixel), 1.0, 1.0);
  return o;
}
#endif
