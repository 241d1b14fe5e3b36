// Stand-in-only calls for tests; the Windows SDK has no such header. They act
// on devices and resources made by the Direct3D 12 stand-in. Include
// d3d12_standin.h first.
//
// The stand-in's acceleration structures, as BuildRaytracingAccelerationStructure
// writes them at the destination address (all values little-endian):
//   bytes 0-31, the header, eight u32: the magic ULVO_D3D12_STRUCTURE_MAGIC; the
//     type (D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE: 0 top, 1 bottom
//     level); the count (triangles, or instances); the build flags of the full
//     build; the number of update builds since it; three zeros.
//   a bottom level, then count records of 36 bytes, the triangles of the
//     geometries in order: the three corner positions (three f32 each) as read
//     through the vertex address, stride and index buffer, carried by the
//     geometry's 3 x 4 transform when it has one. A triangle with an index at or
//     past the vertex count, or whose vertex or index bytes lie in no live
//     buffer, is inactive: its nine floats are NaN.
//   a top level, then count records of 64 bytes: the instance descriptions as
//     read from the instance address.
// Addresses are those of the buffers' memory, so the 256-byte alignment of
// structure addresses is not checked. The prebuild sizes: the result 32 + count x (36 or 64) bytes rounded up to a
// multiple of 256; the scratch 32 + count x 4 rounded up likewise; the update
// scratch the same for inputs that allow updates, else 0.
#pragma once

#include <d3d12.h>

#define ULVO_D3D12_STRUCTURE_MAGIC 0x53415255u /* "URAS" */
#define ULVO_D3D12_STRUCTURE_HEADER_BYTES 32u
#define ULVO_D3D12_TRIANGLE_RECORD_BYTES 36u
#define ULVO_D3D12_INSTANCE_RECORD_BYTES 64u

#ifdef __cplusplus
extern "C" {
#endif

// What a device made by UlvoD3D12CreateDevice offers beyond the defaults.
typedef struct UlvoD3D12DeviceOptions {
  // D3D12_RAYTRACING_TIER_NOT_SUPPORTED (the default of D3D12CreateDevice), 1.0
  // or 1.1: what CheckFeatureSupport reports in its options 5, and whether
  // acceleration structures can be built.
  D3D12_RAYTRACING_TIER raytracingTier;
} UlvoD3D12DeviceOptions;

// D3D12CreateDevice with options (null: the defaults).
HRESULT UlvoD3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum, const UlvoD3D12DeviceOptions* options,
                              REFIID riid, void** out);

// Copies `size` bytes at `offset` of a buffer's memory as the work the queues
// have run left them, whatever its heap and state; E_INVALIDARG for a resource
// not made here, a texture, or a range past the buffer's end.
HRESULT UlvoD3D12ReadBuffer(ID3D12Resource* buffer, UINT64 offset, void* out, UINT64 size);

// How many objects (resources, descriptor heaps, root signatures, pipeline
// states, queues, command allocators and lists, fences, query heaps, pipeline
// libraries) the device has handed out since it was made: made, opened from a
// shared handle or loaded from a library. Views and samplers written into
// descriptor heaps are not objects; failed calls make none. 0 for a device not
// made here.
UINT64 UlvoD3D12DeviceObjectsMade(ID3D12Device* device);

#ifdef __cplusplus
}
#endif
