// Draw type 22 of the depth-stencil (msaa) mode: two triangles over a clip's
// bounds ("LB": pixel position and path id) that zero the stencil there. No
// colour is written.

#ifdef BB
float4 main(float3 vertex : LB) : SV_Position { return float4(pixelToNDC(vertex.xy), 0.0, 1.0); }
#endif

#ifdef DB
float4 main(float4 position : SV_Position) : SV_Target { return 0.0; }
#endif
