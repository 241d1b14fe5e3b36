// DXGI over the device core: the factory (CreateDXGIFactory*, IDXGIFactory6)
// and the one adapter of the machine (IDXGIAdapter4, d3dcore::adapter()).
// No outputs or swap chains exist here: there is no display.
#pragma once

#include <dxgi1_6.h>

namespace ulvo::dxgi {

// A new reference to an adapter object, answered as `riid`.
HRESULT makeAdapter(REFIID riid, void** adapter);

}  // namespace ulvo::dxgi
