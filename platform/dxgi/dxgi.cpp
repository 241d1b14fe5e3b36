// The DXGI factory and adapter.
#include <atomic>
#include <cwchar>

#include "d3dcore.h"
#include "dxgi_objects.h"

namespace ulvo::dxgi {
namespace {

// Implements a DXGI factory that offers exactly one adapter, described by the device core, and no
// outputs or swap chains. The exported creation functions go through makeFactory, and the
// factory's enumeration methods end in makeAdapter; both build an object, ask it for the wanted
// interface and drop their own reference. This base holds the reference count, which starts at 1
// for the creator, and deletes the object as its final class when the count reaches 0. Adapters
// and factories hold no references to each other, so either may be released first.
template <class Self, class Top>
class Object : public Top {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return S_OK; }
  // No private data is kept, so each lookup misses and a caller asking for the size gets 0.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  virtual ~Object() = default;

 protected:
  // Shared tail of both QueryInterface methods, which must reject a null object pointer first. The
  // interfaces they accept form a single inheritance chain, so one pointer to Top serves for each
  // of them. The reference added here belongs to the caller.
  HRESULT answer(bool known, void** object) {
    if (!known) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Top*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

class Adapter final : public Object<Adapter, IDXGIAdapter4> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    return answer(riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIAdapter) ||
                      riid == __uuidof(IDXGIAdapter1) || riid == __uuidof(IDXGIAdapter2) ||
                      riid == __uuidof(IDXGIAdapter3) || riid == __uuidof(IDXGIAdapter4),
                  object);
  }
  // Makes a new factory instead of returning the one that enumerated this adapter. Its creation
  // flags are therefore 0, whatever the first factory was made with.
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override { return CreateDXGIFactory1(riid, parent); }
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput** output) override {
    if (output) *output = nullptr;
    return DXGI_ERROR_NOT_FOUND;  // no display is attached
  }
  // The description methods build on each other: GetDesc3 gathers the values, this one copies the
  // common part, and GetDesc1 and GetDesc2 each add their own fields on top. A changed adapter
  // value therefore belongs in GetDesc3.
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    DXGI_ADAPTER_DESC3 full;
    GetDesc3(&full);
    // Copies the whole 128-character array, including the terminator that GetDesc3 guarantees.
    std::wmemcpy(desc->Description, full.Description, 128);
    desc->VendorId = full.VendorId;
    desc->DeviceId = full.DeviceId;
    desc->SubSysId = full.SubSysId;
    desc->Revision = full.Revision;
    desc->DedicatedVideoMemory = full.DedicatedVideoMemory;
    desc->DedicatedSystemMemory = full.DedicatedSystemMemory;
    desc->SharedSystemMemory = full.SharedSystemMemory;
    desc->AdapterLuid = full.AdapterLuid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override {
    return DXGI_ERROR_UNSUPPORTED;  // answers only for Direct3D 10 interfaces, which are not here
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    // The cast relies on DXGI_ADAPTER_DESC1 starting with the same members, in the same order, as
    // DXGI_ADAPTER_DESC. Flags lies beyond that part, so it has to be set separately.
    GetDesc(reinterpret_cast<DXGI_ADAPTER_DESC*>(desc));
    desc->Flags = DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    // Same layout rule as in GetDesc1: the older structure is a prefix of this one, and only the
    // two preemption fields remain to be filled.
    GetDesc1(reinterpret_cast<DXGI_ADAPTER_DESC1*>(desc));
    desc->GraphicsPreemptionGranularity = DXGI_GRAPHICS_PREEMPTION_DMA_BUFFER_BOUNDARY;
    desc->ComputePreemptionGranularity = DXGI_COMPUTE_PREEMPTION_DMA_BUFFER_BOUNDARY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc3(DXGI_ADAPTER_DESC3* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    const d3dcore::AdapterInfo& info = d3dcore::adapter();
    *desc = {};
    // At most 127 characters are copied into the zeroed array, so the last one stays 0 and a
    // longer name is cut but still terminated. The clearing also leaves fields not set below, such
    // as SubSysId and Revision, at 0.
    std::wcsncpy(desc->Description, info.description, 127);
    desc->VendorId = info.vendorId;
    desc->DeviceId = info.deviceId;
    desc->DedicatedVideoMemory = info.dedicatedVideoMemory;
    desc->SharedSystemMemory = info.sharedSystemMemory;
    desc->AdapterLuid = info.luid;
    // Not SOFTWARE: it is the machine's only adapter and stands for the hardware one.
    desc->Flags = DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                                 DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
    // There is a single node, so only index 0 is valid. The group test admits the local and
    // non-local segments; the budget is the shared memory size for non-local and 0 for local, with
    // usage and reservation figures at 0.
    if (node != 0 || info == nullptr || group > DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL) return E_INVALIDARG;
    *info = {group == DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL ? d3dcore::adapter().sharedSystemMemory : 0, 0, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT node, DXGI_MEMORY_SEGMENT_GROUP, UINT64) override {
    return node == 0 ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override {}
};

class Factory final : public Object<Factory, IDXGIFactory6> {
 public:
  explicit Factory(UINT flags) : flags_(flags) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    return answer(riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIFactory) ||
                      riid == __uuidof(IDXGIFactory1) || riid == __uuidof(IDXGIFactory2) ||
                      riid == __uuidof(IDXGIFactory3) || riid == __uuidof(IDXGIFactory4) ||
                      riid == __uuidof(IDXGIFactory5) || riid == __uuidof(IDXGIFactory6),
                  object);
  }
  // A factory is the top of the DXGI object tree, so it has no parent to give.
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
    if (parent) *parent = nullptr;
    return E_NOINTERFACE;
  }
  // Forwards with no preference and the interface that matches the pointer type. Index 0 succeeds
  // and index 1 gives DXGI_ERROR_NOT_FOUND, which ends the usual enumeration loop.
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, __uuidof(IDXGIAdapter),
                                      reinterpret_cast<void**>(adapter));
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
    if (window == nullptr) return DXGI_ERROR_INVALID_CALL;
    *window = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain** chain) override {
    return noSwapChain(chain);
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter** adapter) override {
    if (adapter) *adapter = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, __uuidof(IDXGIAdapter1),
                                      reinterpret_cast<void**>(adapter));
  }
  // The adapter is fixed for the life of the process, so an earlier enumeration does not go stale.
  BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
  BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown*, HWND, const DXGI_SWAP_CHAIN_DESC1*,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IDXGIOutput*,
                                                   IDXGISwapChain1** chain) override {
    return noSwapChain(chain);
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*,
                                                         IDXGIOutput*, IDXGISwapChain1** chain) override {
    return noSwapChain(chain);
  }
  HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE handle, LUID* luid) override {
    if (luid == nullptr) return E_INVALIDARG;
    // Looks the handle up among the live shared objects before following it, so a closed or
    // foreign value yields null. Success adds a handle count, which closeHandle must give back.
    // Only the handle's validity matters here, because each shared object lives on the one
    // adapter.
    d3dcore::SharedObject* shared = d3dcore::acquireShared(handle);
    if (shared == nullptr) return E_INVALIDARG;
    shared->closeHandle();
    *luid = d3dcore::adapter().luid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*,
                                                          IDXGISwapChain1** chain) override {
    return noSwapChain(chain);
  }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  // The LUID must equal the core adapter's in both halves. The output is cleared first, so a
  // mismatch leaves the caller with null.
  HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID riid, void** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (!d3dcore::sameLuid(luid, d3dcore::adapter().luid)) return DXGI_ERROR_NOT_FOUND;
    return makeAdapter(riid, adapter);
  }
  HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    return makeAdapter(riid, adapter);  // the one adapter is itself a software rasteriser
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) override {
    // Tearing is the only feature answered, and the size must be exactly that of a BOOL because
    // one is written through the untyped pointer.
    if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || data == nullptr || size != sizeof(BOOL)) return E_INVALIDARG;
    *static_cast<BOOL*>(data) = FALSE;
    return S_OK;
  }
  // The preference is checked for range but does not affect the choice, since there is just one
  // adapter. A bad preference is reported before a bad index.
  HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                       void** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (preference > DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE) return E_INVALIDARG;
    if (index != 0) return DXGI_ERROR_NOT_FOUND;
    return makeAdapter(riid, adapter);
  }

 private:
  template <class T>
  static HRESULT noSwapChain(T** chain) {
    // A template because callers pass either IDXGISwapChain or IDXGISwapChain1 pointers; the
    // output is cleared so that no stale pointer survives the failure.
    if (chain) *chain = nullptr;
    return DXGI_ERROR_UNSUPPORTED;  // no display or windows here
  }
  // Kept only to be reported by GetCreationFlags.
  UINT flags_;
};

// The new object starts with count 1, a successful QueryInterface makes it 2, and Release leaves 1
// for the caller. For an unsupported interface the count goes from 1 to 0 and the object is
// deleted, so both outcomes share this path.
HRESULT makeFactory(UINT flags, REFIID riid, void** factory) {
  if (factory == nullptr) return E_INVALIDARG;
  *factory = nullptr;
  auto* made = new Factory(flags);
  HRESULT result = made->QueryInterface(riid, factory);
  made->Release();
  return result;
}

}  // namespace

// Follows the same reference steps as makeFactory. Each call makes a separate Adapter, so callers
// should compare adapters by LUID and not by pointer.
HRESULT makeAdapter(REFIID riid, void** adapter) {
  if (adapter == nullptr) return E_INVALIDARG;
  *adapter = nullptr;
  auto* made = new Adapter();
  HRESULT result = made->QueryInterface(riid, adapter);
  made->Release();
  return result;
}

}  // namespace ulvo::dxgi

extern "C" HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** factory) {
  return ulvo::dxgi::makeFactory(0, riid, factory);
}

// Behaves exactly like CreateDXGIFactory: either one can return any interface up to IDXGIFactory6.
extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
  return ulvo::dxgi::makeFactory(0, riid, factory);
}

extern "C" HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** factory) {
  // Accepts 0 or the debug bit and refuses any other bit, even when combined with it. With the
  // debug bit at 1, a value of 3 leaves 2 after masking and fails.
  if (flags & ~UINT(DXGI_CREATE_FACTORY_DEBUG)) return E_INVALIDARG;
  return ulvo::dxgi::makeFactory(flags, riid, factory);
}
