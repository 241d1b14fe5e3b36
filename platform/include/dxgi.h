// DXGI 1.1 declarations for the Linux build: objects, resources, surfaces,
// adapters, outputs, swap chains, factories and devices, in the documented
// vtable order. Implemented by the Direct3D stand-in in platform/dxgi over the
// shared device core (platform/d3dcore); outputs and swap chains are declared
// so that signatures compile, but no display exists here.
#pragma once

#include <windows.h>
#include <dxgicommon.h>
#include <dxgiformat.h>

#ifndef HMONITOR_DECLARED
#define HMONITOR_DECLARED
// Fixes the binary contract between callers and a DXGI 1.1 implementation: plain structs and enums
// passed by pointer, and abstract interfaces whose methods are reached by vtable slot. IDXGIObject
// is the root of the interfaces and gives them private data and a parent; those that belong to a
// device derive from IDXGIDeviceSubObject and add GetDevice. A caller normally creates a factory,
// enumerates adapters from it and walks back up through GetParent. A derived interface's slots
// follow those of its base, so inserting, removing or reordering a method shifts every later slot
// for code already built against it.
typedef HANDLE HMONITOR;
#endif

// Result codes not in the COM base.
#define DXGI_STATUS_OCCLUDED ((HRESULT)0x087A0001L)
// The status codes have the top bit clear, so SUCCEEDED accepts them; a caller that cares must
// compare against the exact value. Both groups share facility 0x87A: 0x087A0007 is a success with
// code 7, 0x887A000A a failure with code 0xA.
#define DXGI_STATUS_MODE_CHANGED ((HRESULT)0x087A0007L)
// From here on the top bit is set, so these values are negative as an HRESULT and FAILED catches
// them. This one is the answer to a non-blocking request, such as a present with
// DXGI_PRESENT_DO_NOT_WAIT, and means try again, not that the device is lost.
#define DXGI_ERROR_WAS_STILL_DRAWING ((HRESULT)0x887A000AL)
#define DXGI_ERROR_FRAME_STATISTICS_DISJOINT ((HRESULT)0x887A000BL)
#define DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE ((HRESULT)0x887A000CL)
#define DXGI_ERROR_NONEXCLUSIVE ((HRESULT)0x887A0021L)
#define DXGI_ERROR_NOT_CURRENTLY_AVAILABLE ((HRESULT)0x887A0022L)
#define DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED ((HRESULT)0x887A0023L)
#define DXGI_ERROR_REMOTE_OUTOFMEMORY ((HRESULT)0x887A0024L)
#define DXGI_ERROR_ACCESS_LOST ((HRESULT)0x887A0026L)
#define DXGI_ERROR_WAIT_TIMEOUT ((HRESULT)0x887A0027L)
#define DXGI_ERROR_SESSION_DISCONNECTED ((HRESULT)0x887A0028L)
#define DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE ((HRESULT)0x887A0029L)
#define DXGI_ERROR_CANNOT_PROTECT_CONTENT ((HRESULT)0x887A002AL)
#define DXGI_ERROR_ACCESS_DENIED ((HRESULT)0x887A002BL)
#define DXGI_ERROR_NAME_ALREADY_EXISTS ((HRESULT)0x887A002CL)
#define DXGI_ERROR_SDK_COMPONENT_MISSING ((HRESULT)0x887A002DL)

// The CPU access modes are numbers held in the low four bits, and DXGI_CPU_ACCESS_FIELD (15) is
// the mask that extracts them. The usage flags start at bit 4 (0x10), so both fit into one value
// without overlap.
#define DXGI_CPU_ACCESS_NONE 0
#define DXGI_CPU_ACCESS_DYNAMIC 1
#define DXGI_CPU_ACCESS_READ_WRITE 2
#define DXGI_CPU_ACCESS_SCRATCH 3
#define DXGI_CPU_ACCESS_FIELD 15
#define DXGI_USAGE_SHADER_INPUT 0x00000010UL
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x00000020UL
#define DXGI_USAGE_BACK_BUFFER 0x00000040UL
#define DXGI_USAGE_SHARED 0x00000080UL
#define DXGI_USAGE_READ_ONLY 0x00000100UL
#define DXGI_USAGE_DISCARD_ON_PRESENT 0x00000200UL
#define DXGI_USAGE_UNORDERED_ACCESS 0x00000400UL
// An unsigned integer and not an enum, so C++ callers can combine flags without a cast: 0x10 |
// 0x20 gives 0x30 for a render target that shaders also read.
typedef UINT DXGI_USAGE;

// The levels are evenly spaced, 0x28000000 apart. The upper two do not fit into a signed 32-bit
// integer, so hold and compare priorities as UINT, as SetEvictionPriority takes them; in an INT,
// HIGH would sort below MINIMUM.
#define DXGI_RESOURCE_PRIORITY_MINIMUM 0x28000000
#define DXGI_RESOURCE_PRIORITY_LOW 0x50000000
#define DXGI_RESOURCE_PRIORITY_NORMAL 0x78000000
#define DXGI_RESOURCE_PRIORITY_HIGH 0xa0000000
#define DXGI_RESOURCE_PRIORITY_MAXIMUM 0xc8000000

// Bit flags for IDXGISurface::Map: read and write together are 3. Discard goes with write, because
// it gives up the old contents.
#define DXGI_MAP_READ 1UL
#define DXGI_MAP_WRITE 2UL
#define DXGI_MAP_DISCARD 4UL

// Flags for IDXGIOutput::GetDisplayModeList. Bits 4 and 8 of the same set are defined in
// dxgi1_2.h, so a new value must not reuse them.
#define DXGI_ENUM_MODES_INTERLACED 1UL
#define DXGI_ENUM_MODES_SCALING 2UL
#define DXGI_MAX_SWAP_CHAIN_BUFFERS 16
// Per-call flags for Present, separate from the DXGI_SWAP_CHAIN_FLAG values fixed at creation.
// Tearing needs both: 0x200 here, with a sync interval of 0, on a swap chain created with
// DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING (2048).
#define DXGI_PRESENT_TEST 0x00000001UL
#define DXGI_PRESENT_DO_NOT_SEQUENCE 0x00000002UL
#define DXGI_PRESENT_RESTART 0x00000004UL
#define DXGI_PRESENT_DO_NOT_WAIT 0x00000008UL
#define DXGI_PRESENT_ALLOW_TEARING 0x00000200UL
#define DXGI_MWA_NO_WINDOW_CHANGES 1
#define DXGI_MWA_NO_ALT_ENTER 2
#define DXGI_MWA_NO_PRINT_SCREEN 4

typedef struct DXGI_RGB {
  float Red;
  float Green;
  float Blue;
} DXGI_RGB;

typedef struct DXGI_RGBA {
  float r;
  float g;
  float b;
  float a;
} DXGI_RGBA;

// Scale and offset apply before the curve lookup. The array has a fixed size whatever the number
// of points in use, which makes the struct 12324 bytes (1027 RGB triples of 12 bytes).
typedef struct DXGI_GAMMA_CONTROL {
  DXGI_RGB Scale;
  DXGI_RGB Offset;
  DXGI_RGB GammaCurve[1025];
} DXGI_GAMMA_CONTROL;

typedef struct DXGI_GAMMA_CONTROL_CAPABILITIES {
  BOOL ScaleAndOffsetSupported;
  float MaxConvertedValue;
  float MinConvertedValue;
  // Says how many leading entries of ControlPointPositions are meaningful, and likewise how many
  // points of GammaCurve count; the rest of the 1025 are unused.
  UINT NumGammaControlPoints;
  float ControlPointPositions[1025];
} DXGI_GAMMA_CONTROL_CAPABILITIES;

typedef enum DXGI_MODE_SCANLINE_ORDER {
  DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
  DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1,
  DXGI_MODE_SCANLINE_ORDER_UPPER_FIELD_FIRST = 2,
  DXGI_MODE_SCANLINE_ORDER_LOWER_FIELD_FIRST = 3
} DXGI_MODE_SCANLINE_ORDER;

typedef enum DXGI_MODE_SCALING {
  DXGI_MODE_SCALING_UNSPECIFIED = 0,
  DXGI_MODE_SCALING_CENTERED = 1,
  DXGI_MODE_SCALING_STRETCHED = 2
} DXGI_MODE_SCALING;

// Identity is 1 because 0 means unspecified, so the angle is (value - 1) * 90: ROTATE270 is 4 and
// gives 270.
typedef enum DXGI_MODE_ROTATION {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
  DXGI_MODE_ROTATION_ROTATE90 = 2,
  DXGI_MODE_ROTATION_ROTATE180 = 3,
  DXGI_MODE_ROTATION_ROTATE270 = 4
} DXGI_MODE_ROTATION;

// Serves both as a request and as a result: it describes the buffers in DXGI_SWAP_CHAIN_DESC, the
// target of ResizeTarget and the entries filled in by GetDisplayModeList. The refresh rate is a
// fraction so that rates such as 60000/1001 stay exact.
typedef struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
} DXGI_MODE_DESC;

typedef struct DXGI_FRAME_STATISTICS {
  UINT PresentCount;
  UINT PresentRefreshCount;
  UINT SyncRefreshCount;
  LARGE_INTEGER SyncQPCTime;
  LARGE_INTEGER SyncGPUTime;
} DXGI_FRAME_STATISTICS;

// Pitch is the distance in bytes between rows and may exceed the visible row size. With 100 pixels
// of 4 bytes and a pitch of 512, row 3 starts at pBits + 1536, not at 1200. The pointer is valid
// only until Unmap.
typedef struct DXGI_MAPPED_RECT {
  INT Pitch;
  BYTE* pBits;
} DXGI_MAPPED_RECT;

// The LUID identifies the adapter only until the system restarts, so it must not be stored as a
// lasting identifier; vendor and device IDs name a model, and two equal cards share them.
typedef struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

typedef struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
} DXGI_OUTPUT_DESC;

typedef struct DXGI_SHARED_RESOURCE {
  HANDLE Handle;
} DXGI_SHARED_RESOURCE;

// Starts at 1, so a zeroed status is none of the listed states.
typedef enum DXGI_RESIDENCY {
  DXGI_RESIDENCY_FULLY_RESIDENT = 1,
  DXGI_RESIDENCY_RESIDENT_IN_SHARED_MEMORY = 2,
  DXGI_RESIDENCY_EVICTED_TO_DISK = 3
} DXGI_RESIDENCY;

// Has no mip or array count, because a surface stands for a single two-dimensional subresource.
typedef struct DXGI_SURFACE_DESC {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
} DXGI_SURFACE_DESC;

// Value 2 is left out of the numbering, so do not treat the range as continuous. The two flip
// effects need at least two buffers and no multisampling on the buffers themselves.
typedef enum DXGI_SWAP_EFFECT {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4
} DXGI_SWAP_EFFECT;

// Each value is one bit. Combinations travel in the UINT Flags field, not in this enum type: mode
// switch with tearing is 2 | 2048 = 2050.
typedef enum DXGI_SWAP_CHAIN_FLAG {
  DXGI_SWAP_CHAIN_FLAG_NONPREROTATED = 1,
  DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2,
  DXGI_SWAP_CHAIN_FLAG_GDI_COMPATIBLE = 4,
  DXGI_SWAP_CHAIN_FLAG_RESTRICTED_CONTENT = 8,
  DXGI_SWAP_CHAIN_FLAG_RESTRICT_SHARED_RESOURCE_DRIVER = 16,
  DXGI_SWAP_CHAIN_FLAG_DISPLAY_ONLY = 32,
  DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 64,
  DXGI_SWAP_CHAIN_FLAG_FOREGROUND_LAYER = 128,
  DXGI_SWAP_CHAIN_FLAG_FULLSCREEN_VIDEO = 256,
  DXGI_SWAP_CHAIN_FLAG_YUV_VIDEO = 512,
  DXGI_SWAP_CHAIN_FLAG_HW_PROTECTED = 1024,
  DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 2048,
  DXGI_SWAP_CHAIN_FLAG_RESTRICTED_TO_ALL_HOLOGRAPHIC_DISPLAYS = 4096
} DXGI_SWAP_CHAIN_FLAG;

// Buffer size, format and refresh rate sit together in BufferDesc, while DXGI_SWAP_CHAIN_DESC1
// splits them between two structs. A zero width or height asks for the size of the output window's
// client area.
typedef struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  HWND OutputWindow;
  BOOL Windowed;
  DXGI_SWAP_EFFECT SwapEffect;
  UINT Flags;
} DXGI_SWAP_CHAIN_DESC;

// FORCE_DWORD is there to make the enum 32 bits wide and is not a flag to test or return.
typedef enum DXGI_ADAPTER_FLAG {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2,
  DXGI_ADAPTER_FLAG_FORCE_DWORD = 0xffffffff
} DXGI_ADAPTER_FLAG;

// Repeats the fields of DXGI_ADAPTER_DESC in the same order and appends Flags. Keep the common
// part in step, since callers allocate the struct and the implementation fills it by this layout.
typedef struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
} DXGI_ADAPTER_DESC1;

typedef struct DXGI_DISPLAY_COLOR_SPACE {
  FLOAT PrimaryCoordinates[8][2];
  FLOAT WhitePoints[16][2];
} DXGI_DISPLAY_COLOR_SPACE;

// Needed because interfaces name each other before they are defined: IDXGIAdapter returns an
// IDXGIOutput, and IDXGIFactory1 returns an IDXGIAdapter1 that comes after it.
struct IDXGIAdapter;
struct IDXGIOutput;
struct IDXGISurface;
struct IDXGISwapChain;
struct IDXGIAdapter1;

// Private data is keyed by GUID. The interface variant holds a reference to the object, which
// plain bytes do not. In GetPrivateData the size is both input and output: capacity on entry,
// actual size on return. GetParent hands out a reference that the caller must release.
interface IDXGIObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID Name, UINT DataSize, const void* pData) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID Name, const IUnknown* pUnknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID Name, UINT* pDataSize, void* pData) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;
};

interface IDXGIDeviceSubObject : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) = 0;
};

// The handle from GetSharedHandle is the older kind that is not closed with CloseHandle;
// IDXGIResource1::CreateSharedHandle makes the kind that is.
interface IDXGIResource : public IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* pUsage) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT EvictionPriority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* pEvictionPriority) = 0;
};

// AcquireSync waits until the mutex was last released with the same key, which lets two devices
// take turns: one acquires 0 and releases 1, the other acquires 1 and releases 0. A timeout is
// reported as WAIT_TIMEOUT, which SUCCEEDED accepts, so compare the result with S_OK.
interface IDXGIKeyedMutex : public IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 Key, DWORD dwMilliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 Key) = 0;
};

// Each successful Map must be paired with Unmap before the device uses the surface again.
interface IDXGISurface : public IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SURFACE_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE Map(DXGI_MAPPED_RECT* pLockedRect, UINT MapFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unmap() = 0;
};

interface IDXGISurface1 : public IDXGISurface {
  virtual HRESULT STDMETHODCALLTYPE GetDC(BOOL Discard, HDC* phdc) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseDC(RECT* pDirtyRect) = 0;
};

// Outputs are enumerated by index from 0 until DXGI_ERROR_NOT_FOUND, so an adapter without
// displays ends the loop at the first call.
interface IDXGIAdapter : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) = 0;
};

// GetDisplayModeList is called twice: first with a null pDesc to obtain the count, then with an
// array of that size.
interface IDXGIOutput : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT EnumFormat, UINT Flags, UINT* pNumModes,
                                                       DXGI_MODE_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindClosestMatchingMode(const DXGI_MODE_DESC* pModeToMatch,
                                                            DXGI_MODE_DESC* pClosestMatch,
                                                            IUnknown* pConcernedDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForVBlank() = 0;
  virtual HRESULT STDMETHODCALLTYPE TakeOwnership(IUnknown* pDevice, BOOL Exclusive) = 0;
  virtual void STDMETHODCALLTYPE ReleaseOwnership() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES* pGammaCaps) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGammaControl(const DXGI_GAMMA_CONTROL* pArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGammaControl(DXGI_GAMMA_CONTROL* pArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplaySurface(IDXGISurface* pScanoutSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData(IDXGISurface* pDestination) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* pStats) = 0;
};

// References obtained through GetBuffer, and views made on them, must be released before
// ResizeBuffers, which otherwise fails. Passing 0 as the buffer count or DXGI_FORMAT_UNKNOWN as
// the format keeps the present setting.
interface IDXGISwapChain : public IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE Present(UINT SyncInterval, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT Buffer, REFIID riid, void** ppSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL Fullscreen, IDXGIOutput* pTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* pFullscreen, IDXGIOutput** ppTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat,
                                                  UINT SwapChainFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* pNewTargetParameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** ppOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* pStats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* pLastPresentCount) = 0;
};

interface IDXGIFactory : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND WindowHandle, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* pWindowHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* pDevice, DXGI_SWAP_CHAIN_DESC* pDesc,
                                                    IDXGISwapChain** ppSwapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE Module, IDXGIAdapter** ppAdapter) = 0;
};

// Usually obtained by QueryInterface on a Direct3D device and not created directly. GetAdapter
// leads from there to the adapter, whose GetParent leads to the factory.
interface IDXGIDevice : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(const DXGI_SURFACE_DESC* pDesc, UINT NumSurfaces, DXGI_USAGE Usage,
                                                  const DXGI_SHARED_RESOURCE* pSharedResource,
                                                  IDXGISurface** ppSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryResourceResidency(IUnknown* const* ppResources,
                                                           DXGI_RESIDENCY* pResidencyStatus, UINT NumResources) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT Priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT* pPriority) = 0;
};

// IsCurrent turns false once the set of adapters has changed; the same factory keeps its old list,
// so a new one must be created to see the change.
interface IDXGIFactory1 : public IDXGIFactory {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
  virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;
};

// The new method has its own name and slot, so GetDesc remains callable with the smaller struct.
interface IDXGIAdapter1 : public IDXGIAdapter {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

interface IDXGIDevice1 : public IDXGIDevice {
  virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT MaxLatency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* pMaxLatency) = 0;
};

// Ties each interface to its GUID, given as one 32-bit part, two 16-bit parts and eight bytes.
// QueryInterface and the creation functions select by these values, so a wrong digit makes
// requests for that interface fail or reach another one.
WINADAPTER_IID(IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e);
WINADAPTER_IID(IDXGIDeviceSubObject, 0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6);
WINADAPTER_IID(IDXGIResource, 0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b);
WINADAPTER_IID(IDXGIKeyedMutex, 0x9d8e1289, 0xd7b3, 0x465f, 0x81, 0x26, 0x25, 0x0e, 0x34, 0x9a, 0xf8, 0x5d);
WINADAPTER_IID(IDXGISurface, 0xcafcb56c, 0x6ac3, 0x4889, 0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2, 0x60, 0xec);
WINADAPTER_IID(IDXGISurface1, 0x4ae63092, 0x6327, 0x4c1b, 0x80, 0xae, 0xbf, 0xe1, 0x2e, 0xa3, 0x2b, 0x86);
WINADAPTER_IID(IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0);
WINADAPTER_IID(IDXGIOutput, 0xae02eedb, 0xc735, 0x4690, 0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa);
WINADAPTER_IID(IDXGISwapChain, 0x310d36a0, 0xd2e7, 0x4c0a, 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a);
WINADAPTER_IID(IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69);
WINADAPTER_IID(IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c);
WINADAPTER_IID(IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87);
WINADAPTER_IID(IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05);
WINADAPTER_IID(IDXGIDevice1, 0x77db970f, 0x6276, 0x48ba, 0xba, 0x28, 0x07, 0x01, 0x43, 0xb4, 0x39, 0x2c);

#ifdef __cplusplus
extern "C" {
#endif
// Has C linkage so the symbol name is plain. The riid chooses which factory interface comes back
// through ppFactory, and the caller owns that reference.
HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory);
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
#ifdef __cplusplus
}
#endif
