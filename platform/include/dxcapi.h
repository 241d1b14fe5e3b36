// The DirectX shader compiler's interface types (dxcapi.h subset), so that code
// which loads dxcompiler.dll at run time builds here. Declarations only:
// dxcompiler.dll and dxil.dll do not exist on this system, so loading them
// fails and callers take their documented fall-back (no ray queries).
#pragma once

#include <windows.h>

#include <d3dcommon.h>

#ifndef ULVO_IID_ID3D10BLOB
#define ULVO_IID_ID3D10BLOB
// Describes the compiler's objects so that a caller can create them through a function pointer
// found at run time, with no link-time dependency. Source goes in as a DxcBuffer, IDxcCompiler3
// compiles it, and the IDxcResult hands out the object code, error text and other outputs as
// blobs. The guard around this id is shared with d3dcompiler.h, so including both headers defines
// it once.
WINADAPTER_IID(ID3D10Blob, 0x8ba5fb08, 0x5195, 0x40e2, 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02);
#endif

// Code page numbers for DxcBuffer.Encoding; 0 also serves for data that is not text.
#define DXC_CP_ACP 0u
#define DXC_CP_UTF16 1200u
#define DXC_CP_UTF8 65001u

// Type of the DLL's DxcCreateInstance export, for casting the address that GetProcAddress returns.
// The calling convention is part of the type and must match.
typedef HRESULT(STDMETHODCALLTYPE* DxcCreateInstanceProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

// Class ids choose which object to create, while the riid argument chooses the interface to it.
// Being inline, they can be defined in a header used by many sources, which needs C++17.
inline constexpr CLSID CLSID_DxcCompiler = {
    0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
inline constexpr CLSID CLSID_DxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};

// Borrows the memory at Ptr, which must stay alive during the call that uses it. Size is in bytes,
// not characters.
typedef struct DxcBuffer {
  LPCVOID Ptr;
  SIZE_T Size;
  UINT Encoding;
} DxcBuffer;

typedef enum DXC_OUT_KIND {
  DXC_OUT_NONE = 0,
  DXC_OUT_OBJECT = 1,
  DXC_OUT_ERRORS = 2,
  DXC_OUT_PDB = 3,
  DXC_OUT_SHADER_HASH = 4,
  DXC_OUT_DISASSEMBLY = 5,
  DXC_OUT_HLSL = 6,
  DXC_OUT_TEXT = 7,
  DXC_OUT_REFLECTION = 8,
  DXC_OUT_ROOT_SIGNATURE = 9,
  DXC_OUT_EXTRA_OUTPUTS = 10,
  // Does not fit in a signed int, so it forces the enum to a full 32 bits.
  DXC_OUT_FORCE_DWORD = 0xFFFFFFFF
} DXC_OUT_KIND;

// IDxcBlob has the layout and identity of ID3D10Blob.
typedef ID3D10Blob IDxcBlob;

// pKnown reports whether the encoding is known; check it before relying on the code page.
interface IDxcBlobEncoding : public IDxcBlob {
  virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* pKnown, UINT32* pCodePage) = 0;
};

// GetStringLength counts characters without the terminator, unlike the inherited GetBufferSize,
// which counts bytes.
interface IDxcBlobWide : public IDxcBlobEncoding {
  virtual LPCWSTR STDMETHODCALLTYPE GetStringPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetStringLength() = 0;
};
typedef IDxcBlobWide IDxcBlobUtf16;

interface IDxcBlobUtf8 : public IDxcBlobEncoding {
  virtual LPCSTR STDMETHODCALLTYPE GetStringPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetStringLength() = 0;
};

interface IDxcIncludeHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR pFilename, IDxcBlob** ppIncludeSource) = 0;
};

// The HRESULT of GetStatus itself only tells whether the query worked; whether the shader compiled
// is in *pStatus, so check both.
interface IDxcOperationResult : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* pStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** ppResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** ppErrors) = 0;
};

// Ask HasOutput before GetOutput, since which kinds exist depends on the arguments of the
// compilation.
interface IDxcResult : public IDxcOperationResult {
  virtual BOOL STDMETHODCALLTYPE HasOutput(DXC_OUT_KIND dxcOutKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutput(DXC_OUT_KIND dxcOutKind, REFIID iid, void** ppvObject,
                                              IDxcBlobWide** ppOutputName) = 0;
  virtual UINT32 STDMETHODCALLTYPE GetNumOutputs() = 0;
  virtual DXC_OUT_KIND STDMETHODCALLTYPE GetOutputByIndex(UINT32 Index) = 0;
  virtual DXC_OUT_KIND STDMETHODCALLTYPE PrimaryOutput() = 0;
};

// Compile can return success for a shader with errors; the verdict is in the result's GetStatus.
// Options such as the entry point and target profile travel as separate strings in pArguments.
interface IDxcCompiler3 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Compile(const DxcBuffer* pSource, LPCWSTR* pArguments, UINT32 argCount,
                                            IDxcIncludeHandler* pIncludeHandler, REFIID riid, LPVOID* ppResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disassemble(const DxcBuffer* pObject, REFIID riid, LPVOID* ppResult) = 0;
};

interface IDxcVersionInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVersion(UINT32* pMajor, UINT32* pMinor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFlags(UINT32* pFlags) = 0;
};

// The caller frees the returned hash string with CoTaskMemFree.
interface IDxcVersionInfo2 : public IDxcVersionInfo {
  virtual HRESULT STDMETHODCALLTYPE GetCommitInfo(UINT32* pCommitCount, char** pCommitHash) = 0;
};

// IDxcBlob has no entry because it is a typedef of ID3D10Blob and shares that id.
WINADAPTER_IID(IDxcBlobEncoding, 0x7241d424, 0x2646, 0x4191, 0x97, 0xc0, 0x98, 0xe9, 0x6e, 0x42, 0xfc, 0x68);
WINADAPTER_IID(IDxcBlobWide, 0xa3f84eab, 0x0faa, 0x497e, 0xa3, 0x9c, 0xee, 0x6e, 0xd6, 0x0b, 0x2d, 0x84);
WINADAPTER_IID(IDxcBlobUtf8, 0x3da636c9, 0xba71, 0x4024, 0xa3, 0x01, 0x30, 0xcb, 0xf1, 0x25, 0x30, 0x5b);
WINADAPTER_IID(IDxcIncludeHandler, 0x7f61fc7d, 0x950d, 0x467f, 0xb3, 0xe3, 0x3c, 0x02, 0xfb, 0x49, 0x18, 0x7c);
WINADAPTER_IID(IDxcOperationResult, 0xcedb484a, 0xd4e9, 0x445a, 0xb9, 0x91, 0xca, 0x21, 0xca, 0x15, 0x7d, 0xc2);
WINADAPTER_IID(IDxcResult, 0x58346cda, 0xdde7, 0x4497, 0x94, 0x61, 0x6f, 0x87, 0xaf, 0x5e, 0x06, 0x59);
WINADAPTER_IID(IDxcCompiler3, 0x228b4687, 0x5a6a, 0x4730, 0x90, 0x0c, 0x97, 0x02, 0xb2, 0x20, 0x3f, 0x54);
WINADAPTER_IID(IDxcVersionInfo, 0xb04f5b50, 0x2059, 0x4f12, 0xa8, 0xff, 0xa1, 0xe0, 0xcd, 0xe1, 0xcc, 0x7e);
WINADAPTER_IID(IDxcVersionInfo2, 0xfb6904c4, 0x42f0, 0x4b62, 0x9c, 0x46, 0x98, 0x3a, 0xf7, 0xda, 0x7c, 0x83);
