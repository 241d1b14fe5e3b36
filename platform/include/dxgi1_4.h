// DXGI 1.4 declarations: IDXGIFactory4 (EnumAdapterByLuid, EnumWarpAdapter)
// and IDXGIAdapter3 (video memory), in vtable order.
#pragma once

#include <dxgi1_3.h>

// Adds adapter lookup by LUID or for the software renderer to the factory, and video memory
// budgets to the adapter. Memory figures are kept per node and per segment group, where local is
// the memory nearest the GPU.
typedef enum DXGI_MEMORY_SEGMENT_GROUP {
  DXGI_MEMORY_SEGMENT_GROUP_LOCAL = 0,
  DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL = 1
} DXGI_MEMORY_SEGMENT_GROUP;

// Values are in bytes. The budget can change while the program runs, and CurrentUsage may exceed
// it, so test before taking the unsigned difference: 3 - 4 would wrap to a huge number.
typedef struct DXGI_QUERY_VIDEO_MEMORY_INFO {
  UINT64 Budget;
  UINT64 CurrentUsage;
  UINT64 AvailableForReservation;
  UINT64 CurrentReservation;
} DXGI_QUERY_VIDEO_MEMORY_INFO;

// Both methods take a riid, so the caller can ask for a newer adapter interface directly.
interface IDXGIFactory4 : public IDXGIFactory3 {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID AdapterLuid, REFIID riid, void** ppvAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** ppvAdapter) = 0;
};

// NodeIndex is 0 on a single-GPU adapter. Each cookie belongs to its own kind of registration.
interface IDXGIAdapter3 : public IDXGIAdapter2 {
  virtual HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE hEvent,
                                                                                         DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT NodeIndex, DXGI_MEMORY_SEGMENT_GROUP MemorySegmentGroup,
                                                         DXGI_QUERY_VIDEO_MEMORY_INFO* pVideoMemoryInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT NodeIndex,
                                                              DXGI_MEMORY_SEGMENT_GROUP MemorySegmentGroup,
                                                              UINT64 Reservation) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE hEvent,
                                                                                     DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD dwCookie) = 0;
};

WINADAPTER_IID(IDXGIFactory4, 0x1bc6ea02, 0xef36, 0x464f, 0xbf, 0x0c, 0x21, 0xca, 0x39, 0xe5, 0x16, 0x8a);
WINADAPTER_IID(IDXGIAdapter3, 0x645967a4, 0x1392, 0x4310, 0xa7, 0x98, 0x80, 0x53, 0xce, 0x3e, 0x93, 0xfd);
