// D3DCompiler_47 stand-in: D3DCompile and D3DCreateBlob. HLSL is compiled by
// Debian's glslang (HLSL front end, Vulkan 1.1 / SPIR-V 1.3) into the soft GPU's
// shader blob, which the Direct3D stand-ins take where Windows takes DXBC.
#pragma once

#include <windows.h>
#include <d3dcommon.h>

#ifndef ULVO_IID_ID3D10BLOB
#define ULVO_IID_ID3D10BLOB
WINADAPTER_IID(ID3D10Blob, 0x8ba5fb08, 0x5195, 0x40e2, 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02);
#endif

#define D3DCOMPILE_DEBUG (1 << 0)
#define D3DCOMPILE_SKIP_VALIDATION (1 << 1)
#define D3DCOMPILE_SKIP_OPTIMIZATION (1 << 2)
#define D3DCOMPILE_PACK_MATRIX_ROW_MAJOR (1 << 3)
#define D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR (1 << 4)
#define D3DCOMPILE_PARTIAL_PRECISION (1 << 5)
#define D3DCOMPILE_FORCE_VS_SOFTWARE_NO_OPT (1 << 6)
#define D3DCOMPILE_FORCE_PS_SOFTWARE_NO_OPT (1 << 7)
#define D3DCOMPILE_NO_PRESHADER (1 << 8)
#define D3DCOMPILE_AVOID_FLOW_CONTROL (1 << 9)
#define D3DCOMPILE_PREFER_FLOW_CONTROL (1 << 10)
#define D3DCOMPILE_ENABLE_STRICTNESS (1 << 11)
#define D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY (1 << 12)
#define D3DCOMPILE_IEEE_STRICTNESS (1 << 13)
#define D3DCOMPILE_OPTIMIZATION_LEVEL0 (1 << 14)
#define D3DCOMPILE_OPTIMIZATION_LEVEL1 0
#define D3DCOMPILE_OPTIMIZATION_LEVEL2 ((1 << 14) | (1 << 15))
#define D3DCOMPILE_OPTIMIZATION_LEVEL3 (1 << 15)
#define D3DCOMPILE_WARNINGS_ARE_ERRORS (1 << 18)
#define D3DCOMPILE_RESOURCES_MAY_ALIAS (1 << 19)
#define D3DCOMPILE_ENABLE_UNBOUNDED_DESCRIPTOR_TABLES (1 << 20)
#define D3DCOMPILE_ALL_RESOURCES_BOUND (1 << 21)

#define D3D_COMPILE_STANDARD_FILE_INCLUDE ((ID3DInclude*)(UINT_PTR)1)

#ifdef __cplusplus
extern "C" {
#endif

// Compiles HLSL. Targets: vs_5_0, ps_5_0, cs_5_0, vs_5_1, ps_5_1, cs_5_1.
// Returns S_OK with the code blob (and warnings, if any, in *errorMsgs), E_FAIL
// with the compiler's text in *errorMsgs for a shader that does not compile, or
// E_INVALIDARG for missing arguments or an unknown target. Include handlers are
// not supported: an #include fails to compile.
HRESULT D3DCompile(LPCVOID srcData, SIZE_T srcDataSize, LPCSTR sourceName, const D3D_SHADER_MACRO* defines,
                   ID3DInclude* include, LPCSTR entrypoint, LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code,
                   ID3DBlob** errorMsgs);

// Makes a blob of size bytes (zero-filled). E_INVALIDARG for a null out pointer.
HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob);

#ifdef __cplusplus
}
#endif
