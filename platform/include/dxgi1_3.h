// DXGI 1.3 declarations: IDXGIDevice3 (Trim), IDXGIFactory3 and
// CreateDXGIFactory2, in vtable order.
#pragma once

#include <dxgi1_2.h>

// Adds one method each to the 1.2 device and factory, and a creation function whose Flags the
// factory reports back through GetCreationFlags.
#define DXGI_CREATE_FACTORY_DEBUG 0x1

// Trim returns nothing, so a caller cannot learn whether any memory was released.
interface IDXGIDevice3 : public IDXGIDevice2 {
  virtual void STDMETHODCALLTYPE Trim() = 0;
};

interface IDXGIFactory3 : public IDXGIFactory2 {
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
};

WINADAPTER_IID(IDXGIDevice3, 0x6007896c, 0x3244, 0x4afd, 0xbf, 0x18, 0xa6, 0xd3, 0xbe, 0xda, 0x50, 0x23);
WINADAPTER_IID(IDXGIFactory3, 0x25483823, 0xcd46, 0x4c7d, 0x86, 0xca, 0x47, 0xaa, 0x95, 0xb8, 0x37, 0xbd);

#ifdef __cplusplus
extern "C" {
#endif
HRESULT WINAPI CreateDXGIFactory2(UINT Flags, REFIID riid, void** ppFactory);
#ifdef __cplusplus
}
#endif
