// Debian's Direct3D 12 declarations in the order that defines their interface
// ids: dxguids.h (which windows.h includes) defines the ids of the DirectX
// headers included before it. Include this before any other Windows header in
// code that asks for a Direct3D 12 interface by id; out of order, the ids are
// missing at link time.
#pragma once

#include <wsl/winadapter.h>
#include <d3d12.h>
#include <d3d12sdklayers.h>
#include <windows.h>
