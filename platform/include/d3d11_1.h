// Direct3D 11.1 declarations: ID3D11Device1 (OpenSharedResource1), the 1.1
// blend and rasterizer states, device-context states and ID3D11DeviceContext1
// (offset constant buffers, discards, ClearView), in vtable order.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

// Hints for the copy and update calls below. The first is the caller's promise not to touch data
// that the GPU may still be using; the second says that the old contents of the whole resource may
// be dropped. Either one lets the driver avoid a wait or a copy.
typedef enum D3D11_COPY_FLAGS { D3D11_COPY_NO_OVERWRITE = 0x1, D3D11_COPY_DISCARD = 0x2 } D3D11_COPY_FLAGS;

// Bitwise operations between the shader's output s and the render target's value d. Taking s =
// 1100 and d = 1010, AND gives 1000, OR 1110, XOR 0110 and EQUIV 1001.
typedef enum D3D11_LOGIC_OP {
  D3D11_LOGIC_OP_CLEAR = 0,
  D3D11_LOGIC_OP_SET = 1,
  D3D11_LOGIC_OP_COPY = 2,
  D3D11_LOGIC_OP_COPY_INVERTED = 3,
  D3D11_LOGIC_OP_NOOP = 4,
  D3D11_LOGIC_OP_INVERT = 5,
  D3D11_LOGIC_OP_AND = 6,
  D3D11_LOGIC_OP_NAND = 7,
  D3D11_LOGIC_OP_OR = 8,
  D3D11_LOGIC_OP_NOR = 9,
  D3D11_LOGIC_OP_XOR = 10,
  D3D11_LOGIC_OP_EQUIV = 11,
  // The REVERSE forms invert the destination and the INVERTED forms the source. With s = 1100 and
  // d = 1010, AND_REVERSE is s & ~d = 0100 and AND_INVERTED is ~s & d = 0010.
  D3D11_LOGIC_OP_AND_REVERSE = 12,
  D3D11_LOGIC_OP_AND_INVERTED = 13,
  // With the same inputs OR_REVERSE is s | ~d = 1101 and OR_INVERTED is ~s | d = 1011.
  D3D11_LOGIC_OP_OR_REVERSE = 14,
  D3D11_LOGIC_OP_OR_INVERTED = 15
} D3D11_LOGIC_OP;

typedef enum D3D11_1_CREATE_DEVICE_CONTEXT_STATE_FLAG {
  D3D11_1_CREATE_DEVICE_CONTEXT_STATE_SINGLETHREADED = 0x1
} D3D11_1_CREATE_DEVICE_CONTEXT_STATE_FLAG;

// Blending and logic operations exclude each other, so at most one of the two enable flags may be
// set. With 4-byte BOOLs and enums the fields take 37 bytes and the structure is padded to 40;
// zero it before filling it in if descriptions are to be compared or hashed as raw bytes.
typedef struct D3D11_RENDER_TARGET_BLEND_DESC1 {
  BOOL BlendEnable;
  BOOL LogicOpEnable;
  D3D11_BLEND SrcBlend;
  D3D11_BLEND DestBlend;
  D3D11_BLEND_OP BlendOp;
  D3D11_BLEND SrcBlendAlpha;
  D3D11_BLEND DestBlendAlpha;
  D3D11_BLEND_OP BlendOpAlpha;
  D3D11_LOGIC_OP LogicOp;
  // One bit per channel, red in the lowest: 0x1 writes red only and 0xF all four.
  UINT8 RenderTargetWriteMask;
} D3D11_RENDER_TARGET_BLEND_DESC1;

typedef struct D3D11_BLEND_DESC1 {
  BOOL AlphaToCoverageEnable;
  // When this is false, RenderTarget[0] governs all the targets and the other seven entries are
  // ignored. Logic operations require it to be false.
  BOOL IndependentBlendEnable;
  D3D11_RENDER_TARGET_BLEND_DESC1 RenderTarget[8];
} D3D11_BLEND_DESC1;

// The first ten fields repeat D3D11_RASTERIZER_DESC in the same order, and the 11.1 addition comes
// last. Keep that order, since callers and implementation exchange the structure as plain memory.
typedef struct D3D11_RASTERIZER_DESC1 {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  BOOL FrontCounterClockwise;
  // An integer count of the smallest depth steps, not a depth value; SlopeScaledDepthBias adds a
  // part that grows with the slope of the triangle.
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
  // 0 leaves the sample count to the render target. Other values force the rasterizer's own count,
  // for rendering that does without a depth buffer.
  UINT ForcedSampleCount;
} D3D11_RASTERIZER_DESC1;

// Adds one slot after those inherited from ID3D11BlendState, so the same object can be used
// through either interface. GetDesc1 is the call that can report the logic operation, for which
// the older description has no field.
interface ID3D11BlendState1 : public ID3D11BlendState {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_BLEND_DESC1* pDesc) = 0;
};

// Follows the same pattern as the blend state: the inherited GetDesc keeps its slot and fills in
// the shorter description, while GetDesc1 includes ForcedSampleCount.
interface ID3D11RasterizerState1 : public ID3D11RasterizerState {
  virtual void STDMETHODCALLTYPE GetDesc1(D3D11_RASTERIZER_DESC1* pDesc) = 0;
};

// Opaque to callers: it adds no methods of its own and is only created by CreateDeviceContextState
// and exchanged through SwapDeviceContextState.
interface ID3DDeviceContextState : public ID3D11DeviceChild {};

// The order of declaration is the binary interface. Callers reach methods by slot number, so
// inserting, removing or swapping one would send their calls to the wrong function. In the
// SetConstantBuffers1 family the offsets and sizes count shader constants of 16 bytes each, in
// multiples of 16: a first constant of 16 starts 256 bytes into the buffer. Null offset and size
// arrays bind whole buffers. ClearView with a null rectangle list and a count of 0 clears the
// entire view.
interface ID3D11DeviceContext1 : public ID3D11DeviceContext {
  virtual void STDMETHODCALLTYPE CopySubresourceRegion1(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                        UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                        UINT SrcSubresource, const D3D11_BOX* pSrcBox,
                                                        UINT CopyFlags) = 0;
  virtual void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* pDstResource, UINT DstSubresource,
                                                    const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                                    UINT SrcDepthPitch, UINT CopyFlags) = 0;
  virtual void STDMETHODCALLTYPE DiscardResource(ID3D11Resource* pResource) = 0;
  virtual void STDMETHODCALLTYPE DiscardView(ID3D11View* pResourceView) = 0;
  virtual void STDMETHODCALLTYPE VSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer* const* ppConstantBuffers,
                                                       const UINT* pFirstConstant, const UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE HSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer* const* ppConstantBuffers,
                                                       const UINT* pFirstConstant, const UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE DSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer* const* ppConstantBuffers,
                                                       const UINT* pFirstConstant, const UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE GSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer* const* ppConstantBuffers,
                                                       const UINT* pFirstConstant, const UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE PSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer* const* ppConstantBuffers,
                                                       const UINT* pFirstConstant, const UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE CSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer* const* ppConstantBuffers,
                                                       const UINT* pFirstConstant, const UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE VSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer** ppConstantBuffers, UINT* pFirstConstant,
                                                       UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE HSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer** ppConstantBuffers, UINT* pFirstConstant,
                                                       UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE DSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer** ppConstantBuffers, UINT* pFirstConstant,
                                                       UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE GSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer** ppConstantBuffers, UINT* pFirstConstant,
                                                       UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE PSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer** ppConstantBuffers, UINT* pFirstConstant,
                                                       UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE CSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                       ID3D11Buffer** ppConstantBuffers, UINT* pFirstConstant,
                                                       UINT* pNumConstants) = 0;
  virtual void STDMETHODCALLTYPE SwapDeviceContextState(ID3DDeviceContextState* pState,
                                                        ID3DDeviceContextState** ppPreviousState) = 0;
  virtual void STDMETHODCALLTYPE ClearView(ID3D11View* pView, const FLOAT Color[4], const D3D11_RECT* pRect,
                                           UINT NumRects) = 0;
  virtual void STDMETHODCALLTYPE DiscardView1(ID3D11View* pResourceView, const D3D11_RECT* pRects, UINT NumRects) = 0;
};

// The Create calls return objects of the 11.1 interfaces, which also serve wherever the 11.0 ones
// are expected, through inheritance. OpenSharedResource1 takes an NT handle, which the caller
// still owns and must close, whereas the older OpenSharedResource takes the legacy kind of shared
// handle. Both need the interface id to match the type behind the void** argument.
interface ID3D11Device1 : public ID3D11Device {
  virtual void STDMETHODCALLTYPE GetImmediateContext1(ID3D11DeviceContext1** ppImmediateContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDeferredContext1(UINT ContextFlags,
                                                           ID3D11DeviceContext1** ppDeferredContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBlendState1(const D3D11_BLEND_DESC1* pBlendStateDesc,
                                                      ID3D11BlendState1** ppBlendState) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRasterizerState1(const D3D11_RASTERIZER_DESC1* pRasterizerDesc,
                                                           ID3D11RasterizerState1** ppRasterizerState) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDeviceContextState(UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels,
                                                             UINT FeatureLevels, UINT SDKVersion,
                                                             REFIID EmulatedInterface,
                                                             D3D_FEATURE_LEVEL* pChosenFeatureLevel,
                                                             ID3DDeviceContextState** ppContextState) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
                                                        void** ppResource) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenSharedResourceByName(LPCWSTR lpName, DWORD dwDesiredAccess,
                                                             REFIID returnedInterface, void** ppResource) = 0;
};

// Each line ties an interface type to its 16-byte id: one 32-bit value, two 16-bit values and
// eight single bytes. QueryInterface compares ids in full, so one wrong digit makes an interface
// impossible to find although everything still compiles.
WINADAPTER_IID(ID3D11BlendState1, 0xcc86fabe, 0xda55, 0x401d, 0x85, 0xe7, 0xe3, 0xc9, 0xde, 0x28, 0x77, 0xe9);
WINADAPTER_IID(ID3D11RasterizerState1, 0x1217d7a6, 0x5039, 0x418c, 0xb0, 0x42, 0x9c, 0xbe, 0x25, 0x6a, 0xfd, 0x6e);
WINADAPTER_IID(ID3DDeviceContextState, 0x5c1e0d8a, 0x7c23, 0x48f9, 0x8c, 0x59, 0xa9, 0x29, 0x58, 0xce, 0xff, 0x11);
// The id stands for the exact vtable above, so a change to the method list of a published
// interface is not an option; new methods go into a new interface with an id of its own, as
// ID3D11DeviceContext2 does.
WINADAPTER_IID(ID3D11DeviceContext1, 0xbb2c6faa, 0xb5fb, 0x4082, 0x8e, 0x6b, 0x38, 0x8b, 0x8c, 0xfa, 0x90, 0xe1);
WINADAPTER_IID(ID3D11Device1, 0xa04bfb29, 0x08ef, 0x43d6, 0xa4, 0x9c, 0xa9, 0xbd, 0xbd, 0xcb, 0xe6, 0x86);
