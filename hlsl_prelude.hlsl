// HLSL specifics of the library: warning switches, precision types and the
// registers every draw binds.
#pragma warning(disable : 3550)
#pragma warning(disable : 4000)

#ifdef CF
#define half min16float
#define half2 min16float2
#define half3 min16float3
#define half4 min16float4
#else
#define half float
#define half2 float2
#define half3 float3
#define half4 float4
#endif

// Raster-ordered views where the device has them (the draw passes of the
// raster-ordering mode), plain UAVs elsewhere.
#ifdef DF
#define PLS_TEXTURE2D RasterizerOrderedTexture2D
#else
#define PLS_TEXTURE2D RWTexture2D
#endif
