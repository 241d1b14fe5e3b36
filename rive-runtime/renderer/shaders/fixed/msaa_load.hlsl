// The depth-stencil mode's load of a preserved target: one triangle over the
// whole viewport that copies the target's pixels into every sample of the
// multisampled colour.

#ifdef BB
float4 main(uint vertexID : SV_VertexID) : SV_Position {
  return float4(vertexID == 1u ? 3.0 : -1.0, vertexID == 2u ? -3.0 : 1.0, 0.0, 1.0);
}
#endif

#ifdef DB
Texture2D<float4> g_preservedColor : register(t0);
float4 main(float4 position : SV_Position) : SV_Target { return g_preservedColor.Load(int3(int2(position.xy), 0)); }
#endif
