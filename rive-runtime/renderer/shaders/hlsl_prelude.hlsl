// HLSL specifics of the library: warning switches, precision types and the
// pixel-local views.
#pragma warning(disable : 3550)
#pragma warning(disable : 4000)

#ifdef CF
#define half min16float
#define half4 min16float4
#else
#define half float
#define half4 float4
#endif

// Raster-ordered views where the device has them, plain UAVs elsewhere.
#ifdef DF
#define PLS_TEXTURE2D RasterizerOrderedTexture2D
#else
#define PLS_TEXTURE2D RWTexture2D
#endif
