// Acceleration structures: their prebuild sizes, and the builds and updates
// that write the stand-in's own documented format (d3d12_standin_calls.h), so
// that a test reads back exactly which triangles and instances a build took.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <d3d12_standin_calls.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace ulvo::d3d12 {
namespace {

// Rounds up to the next multiple of 256: 1 gives 256, 256 stays, 257 gives 512.
uint64_t roundTo256(uint64_t bytes) { return (bytes + 255) & ~uint64_t(255); }

// Through memcpy, since the address need not be aligned for a 32-bit read.
uint32_t get32(const uint8_t* in) {
  uint32_t v;
  memcpy(&v, in, 4);
  return v;
}

// `size` bytes at a GPU address inside one live buffer, or null.
const uint8_t* readable(D3D12_GPU_VIRTUAL_ADDRESS address, uint64_t size) {
  if (!address) return nullptr;
  // The range's hold on the resource ends when this returns, so the pointer is good just as long
  // as the buffer is kept alive elsewhere.
  AddressRange range = lookUpAddress(address);
  // range.size counts from the address to the buffer's end, so a read may start anywhere in the
  // buffer but may not run past it.
  return range.resource && range.size >= size ? range.data : nullptr;
}

// One triangle's corners through the geometry's vertex and index buffers; false for an inactive one.
bool readTriangle(const D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& t, uint32_t triangle, float corners[9]) {
  for (uint32_t c = 0; c < 3; ++c) {
    // Without an index buffer this is the vertex number itself: triangle 2 takes vertices 6, 7 and
    // 8.
    uint32_t index = triangle * 3 + c;
    if (t.IndexFormat != DXGI_FORMAT_UNKNOWN) {
      // planStructure lets through no index, 16-bit and 32-bit formats, so what is not R16 here
      // has 4 bytes.
      const uint32_t bytes = t.IndexFormat == DXGI_FORMAT_R16_UINT ? 2 : 4;
      // The index is widened to 64 bits before multiplying so that large index buffers do not wrap
      // the address.
      const uint8_t* at = readable(t.IndexBuffer + uint64_t(index) * bytes, bytes);
      if (!at) return false;
      uint16_t short16 = 0;
      if (bytes == 2)
        memcpy(&short16, at, 2), index = short16;
      else
        index = get32(at);
    }
    // Checked before the vertex is read: an index past the count may still point into the buffer,
    // at bytes that belong to something else.
    if (index >= t.VertexCount) return false;
    const uint8_t* vertex = readable(t.VertexBuffer.StartAddress + uint64_t(index) * t.VertexBuffer.StrideInBytes, 12);
    if (!vertex) return false;
    memcpy(corners + c * 3, vertex, 12);
  }
  // A row-major 3x4 matrix: row r has its factors at m[4r] to m[4r + 2] and its translation at
  // m[4r + 3]. With an identity whose m[3] is 5, the corner (1, 2, 3) becomes (6, 2, 3).
  if (t.Transform3x4) {
    const uint8_t* bytes = readable(t.Transform3x4, 48);
    if (!bytes) return false;
    float m[12];
    memcpy(m, bytes, sizeof m);
    for (uint32_t c = 0; c < 3; ++c) {
      // The old coordinates are copied first because the loop below overwrites the corner in
      // place, and each row needs all three.
      const float x = corners[c * 3], y = corners[c * 3 + 1], z = corners[c * 3 + 2];
      for (uint32_t r = 0; r < 3; ++r)
        corners[c * 3 + r] = m[r * 4] * x + m[r * 4 + 1] * y + m[r * 4 + 2] * z + m[r * 4 + 3];
    }
  }
  return true;
}

}  // namespace

// Validates the inputs and works out the sizes without reading GPU memory. The prebuild query
// reports these sizes and writeStructure fills a structure from the same plan, so both count
// alike. After a refusal `out` may be partly filled and is not to be used.
bool planStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in, StructureInputs& out,
                   std::string* why) {
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  // Clears the geometries of an earlier plan, since the loop below appends.
  out = {};
  out.type = in.Type;
  out.flags = in.Flags;
  out.layout = in.DescsLayout;
  if (in.DescsLayout != D3D12_ELEMENTS_LAYOUT_ARRAY && in.DescsLayout != D3D12_ELEMENTS_LAYOUT_ARRAY_OF_POINTERS)
    return refuse("the descriptions' layout is neither an array nor an array of pointers");
  uint64_t count = 0;
  if (in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL) {
    // Kept as a GPU address; the instances themselves are read when writeStructure runs.
    out.instances = in.InstanceDescs;
    out.instanceCount = count = in.NumDescs;
  } else if (in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL) {
    // A null array is accepted when there are no descriptions. Which of the two pointers counts
    // depends on the layout.
    if (in.NumDescs && !(in.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY ? (const void*)in.pGeometryDescs
                                                                       : (const void*)in.ppGeometryDescs))
      return refuse("no geometry descriptions");
    for (UINT i = 0; i < in.NumDescs; ++i) {
      const D3D12_RAYTRACING_GEOMETRY_DESC& g =
          in.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY ? in.pGeometryDescs[i] : *in.ppGeometryDescs[i];
      if (g.Type != D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES)
        return refuse("procedural geometry is not available; only triangles");
      const D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& t = g.Triangles;
      if (t.VertexFormat != DXGI_FORMAT_R32G32B32_FLOAT)
        return refuse("the vertex format is not DXGI_FORMAT_R32G32B32_FLOAT");
      if (t.IndexFormat != DXGI_FORMAT_UNKNOWN && t.IndexFormat != DXGI_FORMAT_R16_UINT &&
          t.IndexFormat != DXGI_FORMAT_R32_UINT)
        return refuse("the index format is neither none, DXGI_FORMAT_R16_UINT nor DXGI_FORMAT_R32_UINT");
      // Vertices or indices that do not fill a triangle are dropped: 10 indices give 3 triangles.
      // writeStructure repeats this formula, and the two must agree or its records would overrun
      // resultBytes.
      count += (t.IndexFormat == DXGI_FORMAT_UNKNOWN ? t.VertexCount : t.IndexCount) / 3;
      // Copied by value, so the caller's description array may go away before the structure is
      // written.
      out.geometries.push_back(g);
    }
  } else {
    return refuse("the type is neither a top nor a bottom level");
  }
  // Tested on the 64-bit sum before narrowing; many geometries together could exceed 32 bits.
  if (count > 0x1000000) return refuse("more than 16777216 triangles or instances");
  out.count = uint32_t(count);
  const uint32_t record = in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL
                              ? ULVO_D3D12_TRIANGLE_RECORD_BYTES
                              : ULVO_D3D12_INSTANCE_RECORD_BYTES;
  out.resultBytes = roundTo256(ULVO_D3D12_STRUCTURE_HEADER_BYTES + count * record);
  out.scratchBytes = roundTo256(ULVO_D3D12_STRUCTURE_HEADER_BYTES + count * 4);
  // Zero tells the application that a structure built without ALLOW_UPDATE needs no update
  // scratch.
  out.updateScratchBytes =
      (in.Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE) ? out.scratchBytes : 0;
  return true;
}

// Writes the records first and the header last. `destination` must have room for the plan's
// resultBytes, and `source` must be a built structure when PERFORM_UPDATE is set; otherwise it is
// not read.
void writeStructure(Device* device, const StructureInputs& in, uint8_t* destination, const uint8_t* source) {
  const bool update = in.flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  // Header words 4 and 3, at bytes 16 and 12, hold the update count and the flags of the full
  // build. A fresh build has count 0, its first update 1, an update of that 2. Both are read
  // before anything is written, so an update in place, with source and destination the same, still
  // finds them.
  const uint32_t updates = update ? get32(source + 16) + 1 : 0;
  const uint32_t fullFlags = update ? get32(source + 12) : uint32_t(in.flags);
  uint8_t* records = destination + ULVO_D3D12_STRUCTURE_HEADER_BYTES;
  if (in.type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL) {
    uint32_t written = 0, inactive = 0;
    for (const D3D12_RAYTRACING_GEOMETRY_DESC& g : in.geometries) {
      const D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& t = g.Triangles;
      const uint32_t triangles = (t.IndexFormat == DXGI_FORMAT_UNKNOWN ? t.VertexCount : t.IndexCount) / 3;
      // `written` runs on across the geometries, so the records form one flat list in the order of
      // the descriptions.
      for (uint32_t i = 0; i < triangles; ++i, ++written) {
        float corners[9];
        if (!readTriangle(t, i, corners)) {
          ++inactive;
          // An inactive triangle keeps its record, so later ones stay at their places; NaN corners
          // are how Direct3D marks a triangle as inactive.
          for (float& f : corners) f = std::numeric_limits<float>::quiet_NaN();
        }
        memcpy(records + size_t(written) * ULVO_D3D12_TRIANGLE_RECORD_BYTES, corners, sizeof corners);
      }
    }
    if (inactive)
      device->message(D3D12_MESSAGE_SEVERITY_WARNING, D3D12_MESSAGE_ID_UNKNOWN,
                      format("BuildRaytracingAccelerationStructure: %u triangle(s) have an index past the vertex count "
                             "or bytes in no live buffer; they are inactive",
                             inactive));
  } else {
    for (uint32_t i = 0; i < in.instanceCount; ++i) {
      // In the array layout the descriptions lie one after another. In the pointer layout the
      // buffer holds 8-byte addresses instead, and one that cannot be read becomes 0, which the
      // lookup below refuses.
      D3D12_GPU_VIRTUAL_ADDRESS at = in.instances + uint64_t(i) * ULVO_D3D12_INSTANCE_RECORD_BYTES;
      if (in.layout == D3D12_ELEMENTS_LAYOUT_ARRAY_OF_POINTERS) {
        const uint8_t* pointer = readable(in.instances + uint64_t(i) * 8, 8);
        at = 0;
        if (pointer) memcpy(&at, pointer, 8);
      }
      uint8_t* record = records + size_t(i) * ULVO_D3D12_INSTANCE_RECORD_BYTES;
      const uint8_t* desc = readable(at, ULVO_D3D12_INSTANCE_RECORD_BYTES);
      if (!desc) {
        // Zeroed so that old bytes of the destination are not taken for an instance; the remaining
        // instances are still written.
        memset(record, 0, ULVO_D3D12_INSTANCE_RECORD_BYTES);
        device->error(format("BuildRaytracingAccelerationStructure: instance %u lies in no live buffer", i));
        continue;
      }
      memcpy(record, desc, ULVO_D3D12_INSTANCE_RECORD_BYTES);
      D3D12_GPU_VIRTUAL_ADDRESS bottom;
      // The bottom level's address follows the 48-byte transform and two 32-bit words in an
      // instance description.
      memcpy(&bottom, desc + 56, 8);
      const uint8_t* header = readable(bottom, ULVO_D3D12_STRUCTURE_HEADER_BYTES);
      // A null address is allowed and means an inactive instance. Anything else must point at a
      // header with the right magic and type; when it does not, the error is reported but the
      // copied record stays.
      if (bottom && (!header || get32(header) != ULVO_D3D12_STRUCTURE_MAGIC ||
                     get32(header + 4) != D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL))
        device->error(format("BuildRaytracingAccelerationStructure: instance %u names no built bottom level", i));
    }
  }
  // The word order is fixed by the reads above: magic at byte 0, type at 4, flags at 12 and
  // updates at 16.
  const uint32_t header[8] = {ULVO_D3D12_STRUCTURE_MAGIC, uint32_t(in.type), in.count, fullFlags, updates, 0, 0, 0};
  memcpy(destination, header, sizeof header);
}

// ---- the device's half ------------------------------------------------------------

void STDMETHODCALLTYPE Device::GetRaytracingAccelerationStructurePrebuildInfo(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* inputs,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) {
  // The sizes are zeroed before any check. The call returns no result code, so zeros and a message
  // are how a refusal shows.
  if (!info) return;
  *info = {};
  StructureInputs plan;
  std::string why;
  if (raytracingTier_ == D3D12_RAYTRACING_TIER_NOT_SUPPORTED) {
    error("GetRaytracingAccelerationStructurePrebuildInfo: ray tracing is not available on this device");
    return;
  }
  if (!inputs || !planStructure(*inputs, plan, &why)) {
    error("GetRaytracingAccelerationStructurePrebuildInfo: " + (inputs ? why : std::string("no inputs")));
    return;
  }
  *info = {plan.resultBytes, plan.scratchBytes, plan.updateScratchBytes};
}

}  // namespace ulvo::d3d12

using namespace ulvo::d3d12;

// Reads a buffer's memory directly, with no Map and whatever its heap type. The offset is compared
// first so that Width - offset cannot wrap; zero bytes at the very end are allowed.
extern "C" HRESULT UlvoD3D12ReadBuffer(ID3D12Resource* buffer, UINT64 offset, void* out, UINT64 size) {
  Resource* r = resourceOf(buffer);
  if (!r || !r->isBuffer() || !out || offset > r->desc().Width || size > r->desc().Width - offset) return E_INVALIDARG;
  memcpy(out, reinterpret_cast<const uint8_t*>(r->core()->data()) + offset, size);
  return S_OK;
}
