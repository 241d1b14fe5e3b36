// Ray meshes and ray scenes on Direct3D 12: bottom- and top-level acceleration
// structures over ore buffers, built and refit by the context's pending ray
// work as the next pass begins; and the byte layouts that traced shaders read
// (the ray geometry, the instance records) and that the device reads
// (instance descriptions), the scene's capacity and its ring of three slots.
// They need a device with ray tracing tier 1.1 and the DirectX shader compiler.
#pragma once

#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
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

class RaySceneD3D12;

class RayMeshD3D12 final : public RayMesh {
 public:
  RayMeshD3D12(RayOwner owner, rcp<gpu::GPUResourceManager> manager);
  ~RayMeshD3D12() override;
  // A deforming mesh's structure is updated at the next pass; false for others.
  bool refit() override;
  D3D12_GPU_VIRTUAL_ADDRESS structureAddress() const { return structure->GetGPUVirtualAddress(); }
  // The flags of its instance records.
  uint32_t recordFlags() const {
    return (hasNormals ? kRayRecordHasNormals : 0) | (posed && posedNormalsValid ? kRayRecordPosedNormals : 0);
  }
  // The build flags: deforming meshes build fast and allow updates, others trace fast.
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS buildFlags() const;
  // The geometry's vertex address at the vertex buffer's current backing.
  void refreshAddresses();

  ContextD3D12* context() const { return *m_owner; }

  Microsoft::WRL::ComPtr<ID3D12Resource> structure;
  Microsoft::WRL::ComPtr<ID3D12Resource> refitScratch;
  bool deforming = false, refitPending = false;
  uint32_t vertexCount = 0, vertexStride = 0, positionOffset = 0, normalOffset = 0;
  std::vector<RaySceneD3D12*> scenes;  // the scenes whose instances use this deforming mesh
  rcp<BufferD3D12> vertexBuffer;
  // An indexed mesh builds from its own copy of its indices as its region of
  // the ray geometry holds them (32-bit, clamped to the last vertex), so the
  // device never reads past the vertices and hits agree with that region.
  Microsoft::WRL::ComPtr<ID3D12Resource> indexCopy;
  D3D12_RAYTRACING_GEOMETRY_DESC geometry{};
  uint64_t buildScratchSize = 0;
  bool built = false;
  uint32_t indexOffset = 0, attributeOffset = 0;
  bool hasNormals = false, posed = false;
  uint32_t posedOffset = 0;
  bool posedNormalsValid = false;

 private:
  friend class ContextD3D12;
  RayOwner m_owner;
  void setCounts(uint32_t triangles, uint64_t structureBytes) {
    m_triangleCount = triangles;
    m_structureSize = structureBytes;
  }
};

class RaySceneD3D12 final : public RayScene {
 public:
  RaySceneD3D12(RayOwner owner, rcp<gpu::GPUResourceManager> manager, uint32_t capacity);
  ~RaySceneD3D12() override;
  // Replaces the instances; the structure is built at the next pass.
  bool build(const RayInstance* instances, uint32_t count) override;

  struct Slot {
    Microsoft::WRL::ComPtr<ID3D12Resource> structure, scratch, descriptions, records;
    uint8_t *mappedDescriptions = nullptr, *mappedRecords = nullptr;
    uint64_t fenceValue = 0;  // of the frame that built into it last
    bool used = false;
  };
  struct Instance {
    RayInstance instance;
    rcp<RayMesh> mesh;
  };
  const Slot& current() const { return slots[ring]; }
  ContextD3D12* context() const { return *m_owner; }

  uint32_t capacity;
  std::vector<Instance> instances;
  bool dirty = false;
  Slot slots[kRayRingSlots];
  uint32_t ring = 2;
  bool built = false;

 private:
  friend class ContextD3D12;
  RayOwner m_owner;
  void dropInstances();
  void setCounts(uint32_t count, uint64_t structureBytes) {
    m_instanceCount = count;
    m_structureSize = structureBytes;
  }
};

// Tests only: the probe takes the DirectX shader compiler as present, so that
// ray meshes and scenes run on a device without one. Traced shaders still
// need the real compiler.
void rayProbeAssumesShaderCompiler(bool assume);

}  // namespace rive::ore
