// Direct3D 11.3 declarations: the 11.3 texture, view, rasterizer and query
// descriptions, ID3D11Fence, ID3D11DeviceContext3/4 (Flush1, Signal, Wait)
// and ID3D11Device3, in vtable order.
#pragma once

#include <d3d11_2.h>

// Pure interfaces and plain structures make up this header, so the behaviour comes from whatever
// device implements them. A caller fills a description, passes it to the matching creation call on
// ID3D11Device3, and can read it back through GetDesc1 or GetDesc2 on the new object. The numbered
// interfaces derive from their older counterparts and append methods, so code that holds the older
// type still works. ID3D11DeviceContext4 orders GPU work by signalling and waiting on the values
// of an ID3D11Fence. The list of ids at the end is what lets QueryInterface reach the newer types.
typedef enum D3D11_TEXTURE_LAYOUT {
  D3D11_TEXTURE_LAYOUT_UNDEFINED = 0,
  D3D11_TEXTURE_LAYOUT_ROW_MAJOR = 1,
  D3D11_TEXTURE_LAYOUT_64K_STANDARD_SWIZZLE = 2
} D3D11_TEXTURE_LAYOUT;

// ON makes the rasterizer produce every pixel a primitive touches, while OFF goes by sample
// positions. OFF is 0, so a zeroed field keeps ordinary rasterization.
typedef enum D3D11_CONSERVATIVE_RASTERIZATION_MODE {
  D3D11_CONSERVATIVE_RASTERIZATION_MODE_OFF = 0,
  D3D11_CONSERVATIVE_RASTERIZATION_MODE_ON = 1
} D3D11_CONSERVATIVE_RASTERIZATION_MODE;

// Names the kind of GPU work that a Flush1 call or a D3D11_QUERY_DESC1 concerns. The values are
// ordinals, not bits, and must not be ORed: 1 | 2 reads as COPY (3), not as 3D plus compute.
typedef enum D3D11_CONTEXT_TYPE {
  D3D11_CONTEXT_TYPE_ALL = 0,
  D3D11_CONTEXT_TYPE_3D = 1,
  D3D11_CONTEXT_TYPE_COMPUTE = 2,
  D3D11_CONTEXT_TYPE_COPY = 3,
  D3D11_CONTEXT_TYPE_VIDEO = 4
} D3D11_CONTEXT_TYPE;

// These are bits and may be combined: SHARED | SHARED_CROSS_ADAPTER is 0x2 | 0x4 = 0x6. In C++ the
// built-in | on an unscoped enum yields an integer, so the result needs a cast back before it can
// go to a parameter of this type.
typedef enum D3D11_FENCE_FLAG {
  D3D11_FENCE_FLAG_NONE = 0x0,
  D3D11_FENCE_FLAG_SHARED = 0x2,
  D3D11_FENCE_FLAG_SHARED_CROSS_ADAPTER = 0x4,
  D3D11_FENCE_FLAG_NON_MONITORED = 0x8
} D3D11_FENCE_FLAG;

// Repeats the fields of D3D11_TEXTURE2D_DESC in the same order and appends TextureLayout. Keep
// that order, since the structure crosses the interface as raw memory.
typedef struct D3D11_TEXTURE2D_DESC1 {
  UINT Width;
  UINT Height;
  // Zero asks for the full chain down to 1 x 1; a 256 x 256 texture then gets 9 levels.
  UINT MipLevels;
  // Counts 2D slices, so a cube texture needs six for each cube.
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  // Zero is UNDEFINED, which leaves the memory arrangement to the driver; a zero-initialised
  // description therefore behaves like the older one.
  D3D11_TEXTURE_LAYOUT TextureLayout;
} D3D11_TEXTURE2D_DESC1;

// The volume counterpart of D3D11_TEXTURE2D_DESC1. Depth takes the place of ArraySize, and there
// is no SampleDesc because volume textures are not multisampled.
typedef struct D3D11_TEXTURE3D_DESC1 {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  DXGI_FORMAT Format;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  D3D11_TEXTURE_LAYOUT TextureLayout;
} D3D11_TEXTURE3D_DESC1;

// Extends D3D11_RASTERIZER_DESC1 by one trailing field, ConservativeRaster.
typedef struct D3D11_RASTERIZER_DESC2 {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  BOOL FrontCounterClockwise;
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
  // Zero means that the sample count is not forced.
  UINT ForcedSampleCount;
  D3D11_CONSERVATIVE_RASTERIZATION_MODE ConservativeRaster;
} D3D11_RASTERIZER_DESC2;

typedef struct D3D11_TEX2D_SRV1 {
  UINT MostDetailedMip;
  UINT MipLevels;
  // Picks one plane of a planar format; for NV12, 0 is the luma plane and 1 the chroma plane.
  // Formats with a single plane use 0.
  UINT PlaneSlice;
} D3D11_TEX2D_SRV1;

typedef struct D3D11_TEX2D_ARRAY_SRV1 {
  UINT MostDetailedMip;
  UINT MipLevels;
  UINT FirstArraySlice;
  UINT ArraySize;
  UINT PlaneSlice;
} D3D11_TEX2D_ARRAY_SRV1;

// ViewDimension says which union member is live, so set the two together; reading another member
// reinterprets the same bytes. The PlaneSlice added to Texture2DArray makes it five UINTs, so the
// union grows from 16 to 20 bytes and the whole structure from 24 to 28. A pointer to the older
// description can therefore not stand in for this one.
typedef struct D3D11_SHADER_RESOURCE_VIEW_DESC1 {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  union {
    D3D11_BUFFER_SRV Buffer;
    D3D11_TEX1D_SRV Texture1D;
    D3D11_TEX1D_ARRAY_SRV Texture1DArray;
    D3D11_TEX2D_SRV1 Texture2D;
    D3D11_TEX2D_ARRAY_SRV1 Texture2DArray;
    D3D11_TEX2DMS_SRV Texture2DMS;
    D3D11_TEX2DMS_ARRAY_SRV Texture2DMSArray;
    D3D11_TEX3D_SRV Texture3D;
    D3D11_TEXCUBE_SRV TextureCube;
    D3D11_TEXCUBE_ARRAY_SRV TextureCubeArray;
    D3D11_BUFFEREX_SRV BufferEx;
  };
} D3D11_SHADER_RESOURCE_VIEW_DESC1;

typedef struct D3D11_TEX2D_RTV1 {
  UINT MipSlice;
  UINT PlaneSlice;
} D3D11_TEX2D_RTV1;

typedef struct D3D11_TEX2D_ARRAY_RTV1 {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
  UINT PlaneSlice;
} D3D11_TEX2D_ARRAY_RTV1;

// Works like the shader resource description, with ViewDimension choosing the union member.
// Texture2DArray is the largest member at four UINTs, which makes the structure 4 + 4 + 16 = 24
// bytes.
typedef struct D3D11_RENDER_TARGET_VIEW_DESC1 {
  DXGI_FORMAT Format;
  D3D11_RTV_DIMENSION ViewDimension;
  union {
    D3D11_BUFFER_RTV Buffer;
    D3D11_TEX1D_RTV Texture1D;
    D3D11_TEX1D_ARRAY_RTV Texture1DArray;
    D3D11_TEX2D_RTV1 Texture2D;
    D3D11_TEX2D_ARRAY_RTV1 Texture2DArray;
    D3D11_TEX2DMS_RTV Texture2DMS;
    D3D11_TEX2DMS_ARRAY_RTV Texture2DMSArray;
    D3D11_TEX3D_RTV Texture3D;
  };
} D3D11_RENDER_TARGET_VIEW_DESC1;

typedef struct D3D11_TEX2D_UAV1 {
  UINT MipSlice;
  UINT PlaneSlice;
} D3D11_TEX2D_UAV1;

typedef struct D3D11_TEX2D_ARRAY_UAV1 {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
  UINT PlaneSlice;
} D3D11_TEX2D_ARRAY_UAV1;

// ViewDimension again selects the live member. Only the two Texture2D members differ from the
// older description, each gaining a PlaneSlice.
typedef struct D3D11_UNORDERED_ACCESS_VIEW_DESC1 {
  DXGI_FORMAT Format;
  D3D11_UAV_DIMENSION ViewDimension;
  union {
    D3D11_BUFFER_UAV Buffer;
    D3D11_TEX1D_UAV Texture1D;
    D3D11_TEX1D_ARRAY_UAV Texture1DArray;
    D3D11_TEX2D_UAV1 Texture2D;
    D3D11_TEX2D_ARRAY_UAV1 Texture2DArray;
    D3D11_TEX3D_UAV Texture3D;
  };
} D3D11_UNORDERED_ACCESS_VIEW_DESC1;

// Adds ContextType to the two fields of D3D11_QUERY_DESC; zero there means ALL.
typedef struct D3D11_QUERY_DESC1 {
  D3D11_QUERY Query;
  UINT MiscFlags;
  D3D11_CONTEXT_TYPE ContextType;
} D3D11_QUERY_DESC1;

// GetDesc1 takes the slot after the last inherited method. It has no return code and writes
// through pDesc, so the caller must supply storage for the whole structure.
interface ID3D11Texture2D1 : public ID3D11Texture2D {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_TEXTURE2D_DESC1* pDesc) = 0;
};

interface ID3D11Texture3D1 : public ID3D11Texture3D {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_TEXTURE3D_DESC1* pDesc) = 0;
};

interface ID3D11RasterizerState2 : public ID3D11RasterizerState1 {
  virtual void STDMETHODCALLTYPE GetDesc2(D3D11_RASTERIZER_DESC2* pDesc) = 0;
};

interface ID3D11ShaderResourceView1 : public ID3D11ShaderResourceView {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_SHADER_RESOURCE_VIEW_DESC1* pDesc1) = 0;
};

interface ID3D11RenderTargetView1 : public ID3D11RenderTargetView {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_RENDER_TARGET_VIEW_DESC1* pDesc1) = 0;
};

interface ID3D11UnorderedAccessView1 : public ID3D11UnorderedAccessView {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_UNORDERED_ACCESS_VIEW_DESC1* pDesc1) = 0;
};

interface ID3D11Query1 : public ID3D11Query {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_QUERY_DESC1* pDesc1) = 0;
};

// Flush1 submits queued work for one context type and can signal hEvent once that work has
// finished; a null handle asks for no event. Methods are called by vtable position, so new ones
// may only go at the end of a derived interface.
interface ID3D11DeviceContext3 : public ID3D11DeviceContext2 {
  virtual void STDMETHODCALLTYPE Flush1(D3D11_CONTEXT_TYPE ContextType, HANDLE hEvent) = 0;
  virtual void STDMETHODCALLTYPE SetHardwareProtectionState(BOOL HwProtectionEnable) = 0;
  virtual void STDMETHODCALLTYPE GetHardwareProtectionState(BOOL* pHwProtectionEnable) = 0;
};

// Wraps a 64-bit counter that GPU work moves forward. A value counts as reached once
// GetCompletedValue is equal or greater: at 7, waits for 5 and 7 are satisfied and a wait for 8 is
// not. SetEventOnCompletion is the way for a CPU thread to sleep until then instead of polling.
interface ID3D11Fence : public ID3D11DeviceChild {
  virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess,
                                                       LPCWSTR lpName, HANDLE* pHandle) = 0;
  virtual UINT64 STDMETHODCALLTYPE GetCompletedValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 Value, HANDLE hEvent) = 0;
};

// Signal and Wait are both queued on the GPU timeline and do not block the calling thread. Signal
// sets the fence to Value after earlier work on this context; Wait holds back later work until the
// fence reaches Value.
interface ID3D11DeviceContext4 : public ID3D11DeviceContext3 {
  virtual HRESULT STDMETHODCALLTYPE Signal(ID3D11Fence* pFence, UINT64 Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Wait(ID3D11Fence* pFence, UINT64 Value) = 0;
};

// The creation calls return a new reference through their last parameter, which the caller
// releases; GetImmediateContext3 also adds a reference although it returns no code. A null pDesc1
// for a view asks for the default view of the whole resource. WriteToSubresource and
// ReadFromSubresource copy directly between CPU memory and a mapped default-usage texture, with a
// null box meaning the whole subresource.
interface ID3D11Device3 : public ID3D11Device2 {
  virtual HRESULT STDMETHODCALLTYPE CreateTexture2D1(const D3D11_TEXTURE2D_DESC1* pDesc1,
                                                     const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                     ID3D11Texture2D1** ppTexture2D) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture3D1(const D3D11_TEXTURE3D_DESC1* pDesc1,
                                                     const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                     ID3D11Texture3D1** ppTexture3D) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRasterizerState2(const D3D11_RASTERIZER_DESC2* pRasterizerDesc,
                                                           ID3D11RasterizerState2** ppRasterizerState) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateShaderResourceView1(ID3D11Resource* pResource,
                                                              const D3D11_SHADER_RESOURCE_VIEW_DESC1* pDesc1,
                                                              ID3D11ShaderResourceView1** ppSRView1) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView1(ID3D11Resource* pResource,
                                                               const D3D11_UNORDERED_ACCESS_VIEW_DESC1* pDesc1,
                                                               ID3D11UnorderedAccessView1** ppUAView1) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRenderTargetView1(ID3D11Resource* pResource,
                                                            const D3D11_RENDER_TARGET_VIEW_DESC1* pDesc1,
                                                            ID3D11RenderTargetView1** ppRTView1) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQuery1(const D3D11_QUERY_DESC1* pQueryDesc1, ID3D11Query1** ppQuery1) = 0;
  virtual void STDMETHODCALLTYPE GetImmediateContext3(ID3D11DeviceContext3** ppImmediateContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDeferredContext3(UINT ContextFlags,
                                                           ID3D11DeviceContext3** ppDeferredContext) = 0;
  virtual void STDMETHODCALLTYPE WriteToSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                                    const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                                    UINT SrcDepthPitch) = 0;
  virtual void STDMETHODCALLTYPE ReadFromSubresource(void* pDstData, UINT DstRowPitch, UINT DstDepthPitch,
                                                     ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                                     const D3D11_BOX* pSrcBox) = 0;
};

// Each entry ties an interface type to its id, so lookups by type find the right value; the type
// must already be declared. The numbers are one 32-bit, two 16-bit and eight 8-bit parts of the
// GUID, and a wrong digit makes QueryInterface fail rather than the build.
WINADAPTER_IID(ID3D11Texture2D1, 0x51218251, 0x1e33, 0x4617, 0x9c, 0xcb, 0x4d, 0x3a, 0x43, 0x67, 0xe7, 0xbb);
WINADAPTER_IID(ID3D11Texture3D1, 0x0c711683, 0x2853, 0x4846, 0x9b, 0xb0, 0xf3, 0xe6, 0x06, 0x39, 0xe4, 0x6a);
WINADAPTER_IID(ID3D11RasterizerState2, 0x6fbd02fb, 0x209f, 0x46c4, 0xb0, 0x59, 0x2e, 0xd1, 0x55, 0x86, 0xa6, 0xac);
WINADAPTER_IID(ID3D11ShaderResourceView1, 0x91308b87, 0x9040, 0x411d, 0x8c, 0x67, 0xc3, 0x92, 0x53, 0xce, 0x38, 0x02);
WINADAPTER_IID(ID3D11RenderTargetView1, 0xffbe2e23, 0xf011, 0x418a, 0xac, 0x56, 0x5c, 0xee, 0xd7, 0xc5, 0xb9, 0x4b);
WINADAPTER_IID(ID3D11UnorderedAccessView1, 0x7b3b6153, 0xa886, 0x4544, 0xab, 0x37, 0x65, 0x37, 0xc8, 0x50, 0x04, 0x03);
WINADAPTER_IID(ID3D11Query1, 0x631b4766, 0x36dc, 0x461d, 0x8d, 0xb6, 0xc4, 0x7e, 0x13, 0xe6, 0x09, 0x16);
WINADAPTER_IID(ID3D11DeviceContext3, 0xb4e3c01d, 0xe79e, 0x4637, 0x91, 0xb2, 0x51, 0x0e, 0x9f, 0x4c, 0x9b, 0x8f);
WINADAPTER_IID(ID3D11Fence, 0xaffde9d1, 0x1df7, 0x4bb7, 0x8a, 0x34, 0x0f, 0x46, 0x25, 0x1d, 0xab, 0x80);
WINADAPTER_IID(ID3D11DeviceContext4, 0x917600da, 0xf58c, 0x4c33, 0x98, 0xd8, 0x3e, 0x15, 0xb3, 0x90, 0xfa, 0x24);
WINADAPTER_IID(ID3D11Device3, 0xa05c8c37, 0xd2c6, 0x4732, 0xb3, 0xa0, 0x9c, 0xe0, 0xb0, 0xdc, 0x9a, 0xe6);
