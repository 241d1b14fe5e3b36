// The CPU halves of ray meshes and ray scenes on Direct3D 12: the byte
// layouts that traced shaders read (the ray geometry, the instance records)
// and that the device reads (instance descriptions), the scene's capacity and
// its ring of three structure slots. The structures themselves need a device
// with inline ray tracing and the DirectX shader compiler.
#pragma once

#include "rive/renderer/ore/ore_types.hpp"

#include <cstdint>
#include <vector>

namespace rive::ore {

constexpr uint32_t kRayTriangleBytes = 12;      // three u32 vertex indices
constexpr uint32_t kRayVertexBytes = 20;        // normal (three f32), uv (two f32)
constexpr uint32_t kRayInstanceDescBytes = 64;  // D3D12_RAYTRACING_INSTANCE_DESC
constexpr uint32_t kRayInstanceRecordBytes = 32;
constexpr uint64_t kRayBufferLimit = 0xF0000000ull;  // of the geometry and the posed normals
constexpr uint32_t kRaySceneMaxInstances = 1048576;
constexpr uint32_t kRayRingSlots = 3;

// What one mesh's region of the ray geometry is made from: its vertices (null
// when none could be read: zero attributes), their layout, and its indices
// (null: the running number).
struct RayMeshSource {
  const uint8_t* vertices = nullptr;
  uint32_t vertexCount = 0;
  uint32_t vertexStride = 12;
  int32_t normalOffset = -1;  // -1, or where the mesh has no normals: zeros
  int32_t uvOffset = -1;
  const uint8_t* indices = nullptr;
  bool indices32 = false;
  uint32_t triangleCount = 0;
};

// Appends the mesh's triangle indices (clamped to the last vertex) then its
// vertex attributes; false, appending nothing, when the geometry would pass
// kRayBufferLimit.
bool appendRayGeometry(std::vector<uint8_t>& geometry, const RayMeshSource& mesh, uint32_t* indexOffset,
                       uint32_t* attributeOffset);

// The instance record's flag bits.
constexpr uint32_t kRayRecordHasNormals = 1, kRayRecordPosedNormals = 2;
void writeRayInstanceRecord(uint8_t* out, uint32_t indexOffset, uint32_t attributeOffset, uint32_t instanceId,
                            uint32_t flags, uint32_t posedOffset);
// The device's instance description of the instance at `position` of the build.
void writeRayInstanceDescription(uint8_t* out, const RayInstance& instance, uint32_t position,
                                 uint64_t structureAddress);

// Bytes of a posed mesh's slot in the posed-normal buffer.
inline uint64_t rayPosedSlotBytes(uint32_t vertexCount) { return (uint64_t(vertexCount) * 12 + 255) & ~uint64_t(255); }
inline uint32_t raySceneCapacityOf(uint32_t maxInstances) {
  return maxInstances < 1 ? 1 : maxInstances > kRaySceneMaxInstances ? kRaySceneMaxInstances : maxInstances;
}
// The slot a build uses after the one built last; a new scene starts at 2 so that its first build uses 0.
inline uint32_t nextRayRingSlot(uint32_t slot) { return (slot + 1) % kRayRingSlots; }

}  // namespace rive::ore
