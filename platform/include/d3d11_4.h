// Direct3D 11.4 declarations: ID3D11Device4 (removal events), ID3D11Device5
// (shared fences) and ID3D11Multithread, in vtable order.
#pragma once

#include <d3d11_3.h>

// Extends the device interface with removal notices and fences, and adds a lock for sharing a
// context between threads. The cookie from RegisterDeviceRemovedEvent is what
// UnregisterDeviceRemoved takes to end that registration.
interface ID3D11Device4 : public ID3D11Device3 {
  virtual HRESULT STDMETHODCALLTYPE RegisterDeviceRemovedEvent(HANDLE hEvent, DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterDeviceRemoved(DWORD dwCookie) = 0;
};

// Both calls return the interface named by ReturnedInterface, so that id must match the pointer
// type behind ppFence.
interface ID3D11Device5 : public ID3D11Device4 {
  virtual HRESULT STDMETHODCALLTYPE OpenSharedFence(HANDLE hFence, REFIID ReturnedInterface, void** ppFence) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D11_FENCE_FLAG Flags, REFIID ReturnedInterface,
                                                void** ppFence) = 0;
};

// Pair each Enter with a Leave on the same thread. SetMultithreadProtected returns the previous
// setting, which lets a caller restore it.
interface ID3D11Multithread : public IUnknown {
  virtual void STDMETHODCALLTYPE Enter() = 0;
  virtual void STDMETHODCALLTYPE Leave() = 0;
  virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
  virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;
};

WINADAPTER_IID(ID3D11Device4, 0x8992ab71, 0x02e6, 0x4b8d, 0xba, 0x48, 0xb0, 0x56, 0xdc, 0xda, 0x42, 0xc4);
WINADAPTER_IID(ID3D11Device5, 0x8ffde202, 0xa0e7, 0x45df, 0x9e, 0x01, 0xe8, 0x37, 0x80, 0x1b, 0x5e, 0xa0);
WINADAPTER_IID(ID3D11Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0);
