// Ray queries on Direct3D 12: the probe and the switch; ray meshes and ray
// scenes, made on the CPU and built, refit and uploaded by the pending ray
// work as the next pass begins; the posed-normal copy; and the byte layouts of
// the ray geometry, instance records and instance descriptions.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
#include "rive/renderer/ore/d3d12/ore_dxc.hpp"
#include "rive/renderer/ore/d3d12/ore_ray_d3d12.hpp"

#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"

#include <d3dcompiler.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rive::ore {

namespace {

// Copies through memcpy, so the destination needs no 4-byte alignment.
void put32(uint8_t* out, uint32_t v) { memcpy(out, &v, 4); }

}  // namespace

// Appends one block per mesh: three 32-bit indices per triangle, then one attribute entry per
// vertex, with the normal at byte 0 and the UV at byte 12. The two offsets are byte positions from
// the start of the whole vector, so they stay true when it grows. False means nothing was
// appended.
bool appendRayGeometry(std::vector<uint8_t>& geometry, const RayMeshSource& mesh, uint32_t* indexOffset,
                       uint32_t* attributeOffset) {
  // Widened before multiplying, so large counts cannot wrap around 32 bits and slip under the
  // limit.
  const uint64_t added =
      uint64_t(mesh.triangleCount) * kRayTriangleBytes + uint64_t(mesh.vertexCount) * kRayVertexBytes;
  // Tested before anything is written, so a refused mesh leaves both the vector and the offsets as
  // they were.
  if (geometry.size() + added > kRayBufferLimit) return false;
  *indexOffset = uint32_t(geometry.size());
  const size_t start = geometry.size();
  // The zero fill is what a shader reads for a normal or UV that the mesh does not have.
  geometry.resize(start + added, 0);
  // Taken after the resize, which may move the storage.
  uint8_t* out = geometry.data() + start;
  // An empty vertex range clamps to 0 instead of wrapping to the largest 32-bit value.
  const uint32_t last = mesh.vertexCount ? mesh.vertexCount - 1 : 0;
  for (uint32_t i = 0; i < mesh.triangleCount * 3; ++i) {
    // Without indices the corners simply count up: triangle 2 uses vertices 6, 7 and 8.
    uint32_t index = i;
    if (mesh.indices && mesh.indices32) {
      memcpy(&index, mesh.indices + size_t(i) * 4, 4);
    } else if (mesh.indices) {
      uint16_t short16;
      memcpy(&short16, mesh.indices + size_t(i) * 2, 2);
      index = short16;
    }
    // Clamping keeps a bad index inside this mesh's own attributes: in a mesh of 4 vertices, index
    // 9 is stored as 3.
    put32(out + size_t(i) * 4, std::min(index, last));
  }
  *attributeOffset = uint32_t(start + size_t(mesh.triangleCount) * kRayTriangleBytes);
  uint8_t* attributes = geometry.data() + *attributeOffset;
  // With no CPU-readable vertices the block is still reserved at full size, with zero attributes,
  // so the offsets remain usable.
  if (!mesh.vertices) return true;
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const uint8_t* vertex = mesh.vertices + size_t(v) * mesh.vertexStride;
    if (mesh.normalOffset >= 0) memcpy(attributes + size_t(v) * kRayVertexBytes, vertex + mesh.normalOffset, 12);
    if (mesh.uvOffset >= 0) memcpy(attributes + size_t(v) * kRayVertexBytes + 12, vertex + mesh.uvOffset, 8);
  }
  return true;
}

// The record's layout is fixed by these byte offsets, 0 to 16 in steps of 4; whatever reads the
// records must use the same ones. Clearing first gives the bytes after the last field a known
// value.
void writeRayInstanceRecord(uint8_t* out, uint32_t indexOffset, uint32_t attributeOffset, uint32_t instanceId,
                            uint32_t flags, uint32_t posedOffset) {
  memset(out, 0, kRayInstanceRecordBytes);
  put32(out, indexOffset);
  put32(out + 4, attributeOffset);
  put32(out + 8, instanceId);
  put32(out + 12, flags);
  put32(out + 16, posedOffset);
}

// The instance ID given to the hardware is the position in the scene's list, not the caller's
// instanceId. recordSceneBuilds writes the record at that same position, so a hit's ID leads to
// the record, and the caller's ID is kept there.
void writeRayInstanceDescription(uint8_t* out, const RayInstance& instance, uint32_t position,
                                 uint64_t structureAddress) {
  // Filled in a local and copied out whole: setting bit-fields reads memory back, which is slow on
  // the mapped upload memory that recordSceneBuilds passes in.
  D3D12_RAYTRACING_INSTANCE_DESC d{};
  static_assert(sizeof d == kRayInstanceDescBytes);
  memcpy(d.Transform, instance.transform, sizeof d.Transform);
  // The field holds 24 bits.
  d.InstanceID = position & 0xFFFFFF;
  // Only the low 8 bits count: 0x1FF becomes 0xFF, and 0x100 becomes 0, which no ray can hit.
  d.InstanceMask = instance.mask & 0xFF;
  // Ray queries run inside the calling shader and use no hit groups.
  d.InstanceContributionToHitGroupIndex = 0;
  // Triangles are hit from both sides, whatever their winding.
  d.Flags = D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE;
  d.AccelerationStructure = structureAddress;
  memcpy(out, &d, sizeof d);
}

namespace {

using Microsoft::WRL::ComPtr;

// Shared by the whole process rather than held per context; when set, the probe does not try to
// load the compiler.
std::atomic<bool> gAssumeShaderCompiler{false};

// Both states together let the pixel stage and the other stages read the posed normals without a
// further barrier.
constexpr D3D12_RESOURCE_STATES kAllShaderResource =
    D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
// The smallest size, 1 MiB, of the shared geometry upload and of the posed buffer, so the first
// few small meshes do not each force a reallocation.
constexpr uint64_t kMinRayBuffer = 1 << 20;

// The posed-normal copy: three u32 of each vertex's normal, 64 vertices a group.
constexpr char kPosedCopySource[] =
    "cbuffer P : register(b0) { uint count; uint srcOffset; uint srcStride; uint dstOffset; };\n"
    "ByteAddressBuffer src : register(t0);\n"
    "RWByteAddressBuffer dst : register(u0);\n"
    "[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {\n"
    "  if (id.x >= count) return;\n"
    "  dst.Store3(dstOffset + id.x * 12u, src.Load3(srcOffset + id.x * srcStride));\n"
    "}\n";
// The length without the terminating zero. An edit that changes the shader text's length stops the
// build here until the number is updated.
static_assert(sizeof kPosedCopySource - 1 == 345);

// Acceleration structures stay in one resource state for life, so a write is ordered before a
// later read by this barrier and not by a transition.
D3D12_RESOURCE_BARRIER uavBarrier(ID3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.UAV.pResource = resource;
  return b;
}

// The state variable must be the one that follows this resource, and calls must come in the order
// the list is recorded, since it supplies the barrier's "before" state. Equal states return early
// because D3D12 does not accept a transition from a state to itself.
void transitionTracked(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES* state,
                       D3D12_RESOURCE_STATES to) {
  if (*state == to) return;
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, *state, to};
  list->ResourceBarrier(1, &b);
  *state = to;
}

// A bottom level of the mesh's one geometry.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottomInputs(
    const RayMeshD3D12& mesh, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags) {
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
  in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  in.Flags = flags;
  in.NumDescs = 1;
  in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  // Points into the mesh, so the mesh must outlive the use of the returned inputs.
  in.pGeometryDescs = &mesh.geometry;
  return in;
}

// Used both to size a scene, with its full capacity and address 0, and to build it, with the real
// count. Type and flags must be the same in both uses, or the sizes would not cover the build.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS topInputs(uint32_t count, D3D12_GPU_VIRTUAL_ADDRESS descriptions) {
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
  in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  // Scenes are rebuilt from nothing each time and never updated, so build speed is preferred and
  // updates are not allowed for.
  in.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
  in.NumDescs = count;
  in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  in.InstanceDescs = descriptions;
  return in;
}

}  // namespace

// Affects only probes that run afterwards; a context already probed keeps its result.
void rayProbeAssumesShaderCompiler(bool assume) { gAssumeShaderCompiler = assume; }

// Support needs three things: the ID3D12Device5 interface, which later sizes the structures,
// raytracing tier 1.1, and a loadable shader compiler. The result is cleared first, so each early
// return means unsupported. Nothing is switched on here; enableRayQueries does that.
void ContextD3D12::probeRayQuerySupport() {
  m_raySupported = false;
  if (FAILED(m_device.As(&m_device5))) return;
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
  if (FAILED(m_device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options))) return;
  // Tier 1.1 is the first with inline ray queries. They need shader model 6.5, which the older
  // D3DCompile cannot produce, hence the test for the newer compiler.
  m_raySupported = options.RaytracingTier >= D3D12_RAYTRACING_TIER_1_1 &&
                   (gAssumeShaderCompiler.load() || loadDxcompiler() != nullptr);
}

// Asking for ray queries on a device without support leaves them off without an error; callers see
// the outcome in the feature flag.
void ContextD3D12::enableRayQueries(bool on) {
  m_rayEnabled = on && m_raySupported;
  m_features.rayQueries = m_rayEnabled;
}

// ---------------------------------------------------------------------------
// Ray meshes.

RayMeshD3D12::RayMeshD3D12(RayOwner owner, rcp<gpu::GPUResourceManager> manager)
    : RayMesh(std::move(manager)), m_owner(std::move(owner)) {
  setKindTag(kind::rayMeshD3D12);
}

RayMeshD3D12::~RayMeshD3D12() = default;  // every scene that lists it holds it, so none does now

// The sizing query, the first build and every refit take their flags from here and must agree: a
// structure can be updated only if it was first built with updates allowed. A mesh that never
// deforms is traced many times after one build, so it favours trace speed.
D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS RayMeshD3D12::buildFlags() const {
  return deforming ? D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
                         D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE |
                         D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD)
                   : D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
}

// Called again before each build or refit, since the buffer's address can change between them. It
// does nothing once the first build has let go of the vertex buffer.
void RayMeshD3D12::refreshAddresses() {
  if (vertexBuffer) {
    geometry.Triangles.VertexBuffer.StartAddress = vertexBuffer->address() + positionOffset;
    vertexBuffer->markUsed();
  }
}

// Only queues the work; true does not mean the structure has changed yet. The scenes that contain
// the mesh are marked as well, because a top level holds bounds taken from the old shape and must
// be rebuilt after the refit.
bool RayMeshD3D12::refit() {
  ContextD3D12* owner = context();
  if (!deforming || !owner) return false;
  owner->queueRefit(this);
  // A scene whose last reference went leaves this list only when its deferred release runs.
  for (RaySceneD3D12* scene : scenes)
    if (!scene->released()) owner->markRaySceneDirty(scene);
  return true;
}

// Several refits before one pass collapse into one, which reads the vertices as they are then. The
// queue's reference keeps the mesh alive until that pass.
void ContextD3D12::queueRefit(RayMeshD3D12* mesh) {
  if (mesh->refitPending) return;
  mesh->refitPending = true;
  m_pendingRefits.push_back(ref_rcp(mesh));
}

// Checks the ranges, copies indices and attributes into the shared geometry, then sizes and
// allocates the structure. No GPU work is recorded here: the mesh is queued, and recordFirstBuilds
// builds it at the next pass.
rcp<RayMesh> ContextD3D12::makeRayMesh(const RayMeshDesc& desc) {
  auto refuse = [&](const char* reason) {
    setLastError("makeRayMesh: %s", reason);
    return nullptr;
  };
  if (!m_rayEnabled) return refuse("ray queries are not enabled on this context");
  auto* vertices = ownResource<BufferD3D12>(desc.vertexBuffer, kind::bufferD3D12);
  auto* indices = ownResource<BufferD3D12>(desc.indexBuffer, kind::bufferD3D12);
  const bool indexed = indices && desc.indexFormat != 0;
  // Format 1 means 16-bit indices; any other nonzero format is read as 32-bit.
  const bool indices16 = desc.indexFormat == 1;
  const uint32_t count = indexed ? desc.indexCount : desc.vertexCount;
  // The start of the last vertex, so that vertex needs no padding after its data. With stride 32
  // and 100 vertices it is 3168; with positions at offset 0 a buffer of 3180 bytes is enough, not
  // 3200.
  const uint64_t lastVertex = uint64_t(desc.vertexStride) * (desc.vertexCount ? desc.vertexCount - 1 : 0);
  if (!vertices || desc.vertexCount == 0 || desc.vertexStride < 12 || count < 3 ||
      vertices->size() < lastVertex + desc.positionOffset + 12 ||
      (indexed && indices->size() < uint64_t(count) * (indices16 ? 2 : 4)))
    return refuse("the vertex or index range does not fit its buffer");
  // A storage vertex buffer is written by the GPU, so the CPU cannot take normals and UVs from it;
  // the rest buffer supplies them. A posed mesh without a rest buffer is accepted and gets zero
  // attributes.
  const bool posed = vertices->isStorage();
  auto* rest = ownResource<BufferD3D12>(desc.restBuffer, kind::bufferD3D12);
  if (posed && rest && (rest->isStorage() || !rest->m_mapped || rest->size() < vertices->size()))
    return refuse("the rest buffer must be a CPU-written buffer at least as large as the vertex buffer");
  // The indices are widened and clamped on the CPU, so they must be readable there.
  if (indexed && indices->isStorage()) return refuse("the indices must be in a CPU-written buffer");
  // Any negative offset means none: only -1 is documented, and others would read before the vertex.
  auto fits = [&](int32_t offset, uint32_t bytes) {
    return offset >= 0 && vertices->size() >= lastVertex + uint64_t(offset) + bytes;
  };
  // A normal or UV range that does not fit is dropped, and the mesh is still made without it.
  const bool hasNormals = fits(desc.normalOffset, 12), hasUvs = fits(desc.uvOffset, 8);

  auto mesh = make_rcp<RayMeshD3D12>(m_rayOwner, ref_rcp(resourceManager()));
  // Left-over corners are ignored: 7 indices give 2 triangles.
  const uint32_t triangles = count / 3;
  mesh->setCounts(triangles, 0);
  mesh->vertexBuffer = ref_rcp(vertices);
  mesh->deforming = desc.deforming;
  mesh->posed = posed;
  mesh->vertexCount = desc.vertexCount;
  mesh->vertexStride = desc.vertexStride;
  mesh->positionOffset = desc.positionOffset;
  mesh->normalOffset = hasNormals ? uint32_t(desc.normalOffset) : 0;
  mesh->hasNormals = hasNormals;

  // What the CPU reads: never past the end of the buffer the bytes come from.
  BufferD3D12* source = posed ? rest : vertices;
  std::vector<uint8_t> vertexBytes;
  if (source && source->m_mapped) {
    // Sized by whole strides, which can exceed the buffer when the last vertex has no padding. In
    // the example above, 3180 bytes are copied and the last 20 stay zero.
    vertexBytes.assign(size_t(desc.vertexCount) * desc.vertexStride, 0);
    memcpy(vertexBytes.data(), source->m_mapped, std::min<size_t>(vertexBytes.size(), source->size()));
  }
  std::vector<uint8_t> indexBytes;
  if (indexed && indices->m_mapped)
    indexBytes.assign(indices->m_mapped, indices->m_mapped + size_t(count) * (indices16 ? 2 : 4));
  RayMeshSource region;
  region.vertices = vertexBytes.empty() ? nullptr : vertexBytes.data();
  region.vertexCount = desc.vertexCount;
  region.vertexStride = desc.vertexStride;
  // An offset that did not fit becomes -1 here, so appendRayGeometry never reads it.
  region.normalOffset = hasNormals ? desc.normalOffset : -1;
  region.uvOffset = hasUvs ? desc.uvOffset : -1;
  region.indices = indexBytes.empty() ? nullptr : indexBytes.data();
  region.indices32 = !indices16;
  region.triangleCount = triangles;
  if (!appendRayGeometry(m_rayGeometry, region, &mesh->indexOffset, &mesh->attributeOffset))
    return refuse("the geometry buffer is full");
  m_rayGeometryDirty = true;
  uint8_t* indexCopy = nullptr;
  // The structure build reads its indices from this separate buffer, already 32-bit and clamped,
  // and not from the shared geometry. If the allocation fails, the check after the structure's
  // creation refuses the mesh.
  if (indexed && makeUploadBuffer(uint64_t(triangles) * kRayTriangleBytes, &mesh->indexCopy, &indexCopy))
    memcpy(indexCopy, m_rayGeometry.data() + mesh->indexOffset, size_t(triangles) * kRayTriangleBytes);

  if (posed && hasNormals) {
    // Reserves only a range; growPosedBuffer provides the memory at the next pass. The test covers
    // the 12 bytes per vertex that the copy shader writes.
    if (m_posedAllocated + uint64_t(desc.vertexCount) * 12 > kRayBufferLimit) return refuse("the posed buffer is full");
    mesh->posedOffset = uint32_t(m_posedAllocated);
    m_posedAllocated += rayPosedSlotBytes(desc.vertexCount);
  }

  D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& t = mesh->geometry.Triangles;
  mesh->geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
  // Opaque triangles are accepted as hits without the shader having to confirm each candidate.
  mesh->geometry.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
  t.Transform3x4 = 0;
  // Always 32-bit, even for 16-bit source indices, because the index copy has been widened.
  t.IndexFormat = indexed ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_UNKNOWN;
  t.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
  t.IndexCount = indexed ? triangles * 3 : 0;
  t.IndexBuffer = mesh->indexCopy ? mesh->indexCopy->GetGPUVirtualAddress() : 0;
  t.VertexCount = desc.vertexCount;
  t.VertexBuffer.StrideInBytes = desc.vertexStride;
  mesh->refreshAddresses();

  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO sizes{};
  const auto inputs = bottomInputs(*mesh, mesh->buildFlags());
  // Only returns sizes worked out from the counts, formats and flags; nothing is built. A result
  // size of zero means the description was not accepted.
  m_device5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &sizes);
  if (sizes.ResultDataMaxSizeInBytes == 0) return refuse("the device refused the mesh");
  // A structure must be created in this state and can never be moved out of it.
  mesh->structure = createCommittedBuffer(m_device.Get(), sizes.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                                          D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                          D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
  if (!mesh->structure || (indexed && !mesh->indexCopy)) return refuse("out of memory for the structure");
  mesh->setCounts(triangles, sizes.ResultDataMaxSizeInBytes);
  // Kept so that recordFirstBuilds can make a temporary scratch buffer of the right size.
  mesh->buildScratchSize = sizes.ScratchDataSizeInBytes;
  // A deforming mesh may refit at every pass, so its update scratch is kept for its lifetime,
  // unlike the first build's.
  if (desc.deforming) {
    mesh->refitScratch =
        createCommittedBuffer(m_device.Get(), sizes.UpdateScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                              D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON);
    if (!mesh->refitScratch) return refuse("out of memory for the refit scratch");
  }
  // This reference keeps the mesh alive until its build is recorded, even if the caller drops it
  // at once.
  m_pendingMeshBuilds.push_back(mesh);
  return mesh;
}

// ---------------------------------------------------------------------------
// Ray scenes.

RaySceneD3D12::RaySceneD3D12(RayOwner owner, rcp<gpu::GPUResourceManager> manager, uint32_t slots)
    : RayScene(std::move(manager)), capacity(slots), m_owner(std::move(owner)) {
  setKindTag(kind::raySceneD3D12);
}

RaySceneD3D12::~RaySceneD3D12() { dropInstances(); }

// Meshes list their scenes by plain pointer, so the scene must take itself off those lists before
// it goes or changes its contents. This has to come before the clear, which may release the last
// reference to a mesh.
void RaySceneD3D12::dropInstances() {
  for (Instance& i : instances)
    if (auto* mesh = ownResource<RayMeshD3D12>(i.mesh.get(), kind::rayMeshD3D12)) std::erase(mesh->scenes, this);
  instances.clear();
}

// Replaces the whole list. Entries without a mesh are skipped, and a null or empty array gives an
// empty scene that is still queued, so its old contents disappear. The structure itself is built
// later by recordSceneBuilds.
bool RaySceneD3D12::build(const RayInstance* given, uint32_t count) {
  dropInstances();
  for (uint32_t i = 0; given && i < count; ++i) {
    if (!given[i].mesh) continue;
    // Both the instance and a reference to its mesh are stored, so the caller's array need not
    // outlive this call.
    instances.push_back({given[i], ref_rcp(given[i].mesh)});
    auto* mesh = ownResource<RayMeshD3D12>(given[i].mesh, kind::rayMeshD3D12);
    // Only deforming meshes need to find their scenes, for refit. A mesh placed several times in
    // one scene is listed once.
    if (mesh && mesh->deforming && std::find(mesh->scenes.begin(), mesh->scenes.end(), this) == mesh->scenes.end())
      mesh->scenes.push_back(this);
  }
  if (ContextD3D12* owner = context()) owner->markRaySceneDirty(this);
  return true;
}

// The dirty flag stays set while the scene is queued, so it cannot enter the queue twice.
void ContextD3D12::markRaySceneDirty(RaySceneD3D12* scene) {
  if (scene->dirty) return;
  scene->dirty = true;
  m_pendingSceneBuilds.push_back(ref_rcp(scene));
}

// Allocates every ring slot at full capacity up front, so later builds allocate nothing. The scene
// starts with no instances and is unusable until build has been called and a pass has recorded it.
rcp<RayScene> ContextD3D12::makeRayScene(const RaySceneDesc& desc) {
  if (!m_rayEnabled) {
    setLastError("makeRayScene: ray queries are not enabled on this context");
    return nullptr;
  }
  const uint32_t capacity = raySceneCapacityOf(desc.maxInstances);
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO sizes{};
  const auto inputs = topInputs(capacity, 0);
  m_device5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &sizes);
  auto scene = make_rcp<RaySceneD3D12>(m_rayOwner, ref_rcp(resourceManager()), capacity);
  // Each slot has its own structure, scratch and mapped buffers, so the CPU can write the next
  // version while the GPU still reads an earlier one.
  for (RaySceneD3D12::Slot& slot : scene->slots) {
    slot.structure = createCommittedBuffer(m_device.Get(), sizes.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                                           D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                           D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
    slot.scratch = createCommittedBuffer(m_device.Get(), sizes.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                                         D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON);
    if (!slot.structure || !slot.scratch ||
        !makeUploadBuffer(uint64_t(capacity) * kRayInstanceDescBytes, &slot.descriptions, &slot.mappedDescriptions) ||
        !makeUploadBuffer(capacity < 2 ? 64 : uint64_t(capacity) * kRayInstanceRecordBytes, &slot.records,
                          &slot.mappedRecords)) {
      setLastError("makeRayScene: out of memory");
      return nullptr;
    }
  }
  scene->setCounts(0, sizes.ResultDataMaxSizeInBytes);
  return scene;
}

// ---------------------------------------------------------------------------
// The pending ray work.

void ContextD3D12::recordPendingRayWork() {
  // The order below matters. Geometry is uploaded before refits overwrite normals in it, the posed
  // buffer is grown before copies write to it, and meshes are built or refit before the scenes
  // that refer to them.
  if (!m_list ||
      (m_pendingMeshBuilds.empty() && m_pendingRefits.empty() && m_pendingSceneBuilds.empty() && !m_rayGeometryDirty))
    return;
  ComPtr<ID3D12GraphicsCommandList4> list;
  // On failure the queues are untouched, and the work is still there at the next pass.
  if (FAILED(m_list->QueryInterface(IID_PPV_ARGS(&list)))) return;
  // Releases retired buffers whose fence has passed, before this call retires more.
  std::erase_if(m_retired, [&](const Retired& r) { return finished(r.fenceValue); });
  m_posedCopyRan = false;
  uploadRayGeometry();
  growPosedBuffer();
  recordFirstBuilds(list.Get());
  recordRefits(list.Get());
  if (m_posedBuffer) {
    // One barrier after all the copies is enough, since each mesh writes only its own range of the
    // posed buffer.
    if (m_posedCopyRan) {
      const D3D12_RESOURCE_BARRIER b = uavBarrier(m_posedBuffer.Get());
      list->ResourceBarrier(1, &b);
    }
    transitionTracked(list.Get(), m_posedBuffer.Get(), &m_posedState, kAllShaderResource);
  }
  // Must come last: it takes in only meshes that recordFirstBuilds has marked as built.
  recordSceneBuilds(list.Get());
}

// Usually copies only the new tail: with 1000 bytes uploaded and 1600 held, it writes 600 bytes at
// offset 1000. Bytes that earlier frames may be reading are left alone.
void ContextD3D12::uploadRayGeometry() {
  if (!m_rayGeometryDirty) return;
  const uint64_t size = m_rayGeometry.size();
  if (!m_rayGeometryUpload || m_rayGeometryCapacity < size) {
    ComPtr<ID3D12Resource> upload;
    uint8_t* mapped = nullptr;
    // Twice the need, so appends rarely reallocate: 3 MiB of geometry gets 6 MiB, and 100 KiB gets
    // the 1 MiB minimum.
    const uint64_t capacity = std::max(2 * size, kMinRayBuffer);
    if (!makeUploadBuffer(capacity, &upload, &mapped)) return;  // stays dirty: tried again at the next pass
    // Frames already submitted may still read the old buffer, so it is retired and not released at
    // once.
    if (m_rayGeometryUpload) retire(std::move(m_rayGeometryUpload));
    m_rayGeometryUpload = std::move(upload);
    m_rayGeometryMapped = mapped;
    m_rayGeometryCapacity = capacity;
    // The new buffer is empty, so the copy below starts from the beginning.
    m_rayGeometryUploaded = 0;
  }
  memcpy(m_rayGeometryMapped + m_rayGeometryUploaded, m_rayGeometry.data() + m_rayGeometryUploaded,
         size - m_rayGeometryUploaded);
  m_rayGeometryUploaded = size;
  m_rayGeometryDirty = false;
}

void ContextD3D12::growPosedBuffer() {
  // Nothing to do while no mesh has reserved a posed range, or while the buffer still holds them
  // all.
  if (m_posedAllocated == 0 || (m_posedBuffer && m_posedCapacity >= m_posedAllocated)) return;
  const uint64_t capacity = std::max(2 * m_posedAllocated, kMinRayBuffer);
  ComPtr<ID3D12Resource> grown =
      createCommittedBuffer(m_device.Get(), capacity, D3D12_HEAP_TYPE_DEFAULT,
                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON);
  if (!grown) {
    // The old buffer is too small for the newer meshes: no posed buffer, no copies.
    if (m_posedBuffer) retire(std::move(m_posedBuffer));
    // With no buffer, copyPosedNormals does nothing and the next call here tries to allocate
    // again.
    m_posedCapacity = 0;
    setLastError("ray: out of memory for the posed buffer");
    return;
  }
  D3D12_RESOURCE_STATES grownState = D3D12_RESOURCE_STATE_COMMON;
  if (m_posedBuffer) {
    // The old contents are carried over because only meshes built or refit in this pass write
    // their normals again; the others rely on what is already there.
    transitionTracked(m_list, m_posedBuffer.Get(), &m_posedState, D3D12_RESOURCE_STATE_COPY_SOURCE);
    // The copy promotes the new buffer out of the common state.
    m_list->CopyBufferRegion(grown.Get(), 0, m_posedBuffer.Get(), 0, m_posedCapacity);
    // Recorded by hand because the promotion happens without a barrier; the next transition must
    // name this as its "before" state.
    grownState = D3D12_RESOURCE_STATE_COPY_DEST;
    // The copy has only been recorded, so the old buffer must last until the GPU has run it.
    retire(std::move(m_posedBuffer));
  }
  m_posedBuffer = std::move(grown);
  m_posedCapacity = capacity;
  m_posedState = grownState;
}

void ContextD3D12::recordFirstBuilds(ID3D12GraphicsCommandList4* list) {
  for (const rcp<RayMeshD3D12>& mesh : m_pendingMeshBuilds) {
    BufferD3D12* vertices = mesh->vertexBuffer.get();
    if (vertices && vertices->isStorage()) {
      // Both the copy shader and the structure build read the vertices in this state.
      vertices->transition(list, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
      copyPosedNormals(mesh.get(), vertices);
    }
    // Each build gets its own scratch, so builds need no barriers between them for it. The buffer
    // is created in the common state and promoted on first use.
    ComPtr<ID3D12Resource> scratch =
        createCommittedBuffer(m_device.Get(), mesh->buildScratchSize, D3D12_HEAP_TYPE_DEFAULT,
                              D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON);
    if (!scratch) continue;  // unbuilt for good: scenes skip it
    // The vertex buffer may have changed backing since the mesh was made.
    mesh->refreshAddresses();
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    build.DestAccelerationStructureData = mesh->structureAddress();
    build.Inputs = bottomInputs(*mesh, mesh->buildFlags());
    build.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
    // Makes a scene build or refit recorded later in this list wait for the finished structure.
    const D3D12_RESOURCE_BARRIER b = uavBarrier(mesh->structure.Get());
    list->ResourceBarrier(1, &b);
    // Means recorded, not yet run by the GPU. That is enough for recordSceneBuilds, whose commands
    // follow in the same list.
    mesh->built = true;
    retire(std::move(scratch));
    mesh->refitPending = false;  // the build has read the vertices as they are
    // A fixed mesh with CPU-written vertices is never built again, so its inputs can go. Deforming
    // and posed meshes keep theirs.
    if (!mesh->deforming && !mesh->posed) {
      // The build reads them when the GPU runs it: they stay until then.
      if (vertices) retire(ComPtr<ID3D12Resource>(vertices->native()));
      if (mesh->indexCopy) retire(std::move(mesh->indexCopy));
      mesh->vertexBuffer = nullptr;
    }
  }
  m_pendingMeshBuilds.clear();
}

void ContextD3D12::recordRefits(ID3D12GraphicsCommandList4* list) {
  for (const rcp<RayMeshD3D12>& mesh : m_pendingRefits) {
    BufferD3D12* vertices = ownResource<BufferD3D12>(mesh->vertexBuffer.get(), kind::bufferD3D12);
    // Skips meshes whose first build in this same pass already read the current vertices, and
    // meshes that were never built, since an update needs an existing structure.
    if (!mesh->refitPending || !mesh->built || !vertices) {
      mesh->refitPending = false;
      continue;
    }
    mesh->refitPending = false;
    // Posed normals are copied on the GPU; otherwise they are rewritten from the mapped vertices.
    // The size test keeps those writes within the part of the upload buffer that has been filled.
    if (mesh->posed) {
      vertices->transition(list, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
      copyPosedNormals(mesh.get(), vertices);
    } else if (mesh->hasNormals && vertices->m_mapped &&
               uint64_t(mesh->attributeOffset) + uint64_t(mesh->vertexCount) * kRayVertexBytes <=
                   m_rayGeometryUploaded) {
      // In place: a frame still in flight may shade with these newer normals.
      for (uint32_t v = 0; v < mesh->vertexCount; ++v) {
        const size_t at = mesh->attributeOffset + size_t(v) * kRayVertexBytes;
        const uint8_t* normal = vertices->m_mapped + size_t(v) * mesh->vertexStride + mesh->normalOffset;
        // Both copies are updated, since a later, larger upload buffer is filled from the CPU
        // copy. Only the 12 bytes of the normal change; the UV after it stays.
        memcpy(m_rayGeometry.data() + at, normal, 12);
        memcpy(m_rayGeometryMapped + at, normal, 12);
      }
    }
    mesh->refreshAddresses();
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    // Source and destination are the same, so the structure is updated in place and its address,
    // which scenes have stored, stays valid.
    build.DestAccelerationStructureData = build.SourceAccelerationStructureData = mesh->structureAddress();
    build.Inputs = bottomInputs(
        *mesh, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
                   mesh->buildFlags() | D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE));
    build.ScratchAccelerationStructureData = mesh->refitScratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
    // The scene builds that follow read this structure.
    const D3D12_RESOURCE_BARRIER b = uavBarrier(mesh->structure.Get());
    list->ResourceBarrier(1, &b);
  }
  m_pendingRefits.clear();
}

// A scene builds into the oldest ring slot that no unfinished frame reads; when
// every other slot is still read, the build waits for a later pass.
void ContextD3D12::recordSceneBuilds(ID3D12GraphicsCommandList4* list) {
  std::vector<rcp<RaySceneD3D12>> waiting;
  for (rcp<RaySceneD3D12>& scene : m_pendingSceneBuilds) {
    if (!scene->dirty) continue;
    // One past the last slot stands for "none found".
    uint32_t next = kRayRingSlots;
    // Starts just after the newest slot and comes back to it last. With three slots and ring at 1,
    // the candidates are 2, 0 and then 1.
    for (uint32_t step = 1; step <= kRayRingSlots && next == kRayRingSlots; ++step) {
      const uint32_t candidate = (scene->ring + step) % kRayRingSlots;
      const RaySceneD3D12::Slot& s = scene->slots[candidate];
      if (!s.used || finished(s.fenceValue)) next = candidate;
    }
    if (next == kRayRingSlots) {
      // The scene stays dirty while it waits, so it is not queued again, and its eventual build
      // uses the newest instance list.
      waiting.push_back(std::move(scene));
      continue;
    }
    scene->ring = next;
    RaySceneD3D12::Slot& slot = scene->slots[next];
    uint32_t taken = 0;
    for (const RaySceneD3D12::Instance& instance : scene->instances) {
      // Instances beyond the capacity are left out, in list order.
      if (taken == scene->capacity) break;
      auto* mesh = ownResource<RayMeshD3D12>(instance.mesh.get(), kind::rayMeshD3D12);
      // A skipped mesh takes no position, so positions have no gaps: if the second of three meshes
      // is unbuilt, the third is written at position 1.
      if (!mesh || !mesh->built) continue;
      writeRayInstanceDescription(slot.mappedDescriptions + size_t(taken) * kRayInstanceDescBytes, instance.instance,
                                  taken, mesh->structureAddress());
      writeRayInstanceRecord(slot.mappedRecords + size_t(taken) * kRayInstanceRecordBytes, mesh->indexOffset,
                             mesh->attributeOffset, instance.instance.instanceId, mesh->recordFlags(),
                             mesh->posedOffset);
      ++taken;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    build.DestAccelerationStructureData = slot.structure->GetGPUVirtualAddress();
    // Only the entries written above are built. A count of zero is allowed and gives a scene that
    // nothing can hit.
    build.Inputs = topInputs(taken, slot.descriptions->GetGPUVirtualAddress());
    build.ScratchAccelerationStructureData = slot.scratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
    // Ray queries in the pass that follows must see the finished top level.
    const D3D12_RESOURCE_BARRIER b = uavBarrier(slot.structure.Get());
    list->ResourceBarrier(1, &b);
    slot.used = true;
    // The slot counts as busy until this frame's fence is finished, so a second build in the same
    // frame takes a different slot.
    slot.fenceValue = m_frameFence;
    scene->setCounts(taken, scene->structureSize());
    scene->built = true;
    scene->dirty = false;
  }
  m_pendingSceneBuilds = std::move(waiting);
}

// ---------------------------------------------------------------------------
// The posed-normal copy.

void ContextD3D12::copyPosedNormals(RayMeshD3D12* mesh, BufferD3D12* vertices) {
  // Returns without an error when any part is missing. The pipeline is tested last because that
  // test creates it on first use. A successful copy replaces the list's compute root signature and
  // pipeline, so compute work recorded afterwards must bind its own.
  if (!mesh->posed || !mesh->hasNormals || !m_posedBuffer || !ensurePosedCopyPipeline()) return;
  transitionTracked(m_list, m_posedBuffer.Get(), &m_posedState, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  vertices->transition(m_list, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  // Comes before the root arguments, since changing the root signature discards those already set.
  m_list->SetComputeRootSignature(m_posedCopyRoot.Get());
  m_list->SetPipelineState(m_posedCopyPipeline.Get());
  // The order must match the shader's constant buffer: count, source offset, source stride,
  // destination offset.
  const uint32_t constants[4] = {mesh->vertexCount, mesh->normalOffset, mesh->vertexStride, mesh->posedOffset};
  m_list->SetComputeRoot32BitConstants(0, 4, constants, 0);
  m_list->SetComputeRootShaderResourceView(1, vertices->address());
  m_list->SetComputeRootUnorderedAccessView(2, m_posedBuffer->GetGPUVirtualAddress());
  // Rounds up to whole groups: 100 vertices give 2 groups, or 128 threads, and the shader's count
  // test ends the last 28.
  m_list->Dispatch((mesh->vertexCount + 63) / 64, 1, 1);
  mesh->posedNormalsValid = true;
  // Tells recordPendingRayWork that the posed buffer needs a barrier before it is read.
  m_posedCopyRan = true;
}

// Creates the pipeline on first use and tries only once: after a failure it returns false from
// then on, so a broken setup does not compile again at every pass.
bool ContextD3D12::ensurePosedCopyPipeline() {
  if (m_posedCopyPipeline) return true;
  if (m_posedCopyAttempted) return false;
  m_posedCopyAttempted = true;
  D3D12_ROOT_PARAMETER params[3]{};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register b0, space 0, four 32-bit values. The parameters' positions in this array, 0 to 2, are
  // the indices that copyPosedNormals binds to.
  params[0].Constants = {0, 0, 4};
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  params[1].Descriptor = {0, 0};
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  params[2].Descriptor = {0, 0};
  for (D3D12_ROOT_PARAMETER& p : params) p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  const D3D12_ROOT_SIGNATURE_DESC desc{3, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, errors;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors)) ||
      FAILED(m_device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                           IID_PPV_ARGS(&m_posedCopyRoot)))) {
    setLastError("ray: the posed-normal copy's root signature failed");
    return false;
  }
  tagRootSignature(m_posedCopyRoot.Get(), blob->GetBufferPointer(), blob->GetBufferSize());
  ComPtr<ID3DBlob> code, log;
  // The length leaves out the terminating zero. Shader model 5.0 is enough here because the copy
  // itself makes no ray queries.
  if (FAILED(D3DCompile(kPosedCopySource, sizeof kPosedCopySource - 1, "ulvo_rt_posed_copy", nullptr, nullptr, "main",
                        "cs_5_0", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &log))) {
    // The log's size may include its terminating zero, so the text is cut at the first one.
    const std::string message =
        log && log->GetBufferSize()
            ? std::string(static_cast<const char*>(log->GetBufferPointer()),
                          strnlen(static_cast<const char*>(log->GetBufferPointer()), log->GetBufferSize()))
            : "?";
    setLastError("ray: the posed-normal copy did not compile: %s", message.c_str());
    return false;
  }
  D3D12_COMPUTE_PIPELINE_STATE_DESC ps{};
  ps.pRootSignature = m_posedCopyRoot.Get();
  ps.CS = {code->GetBufferPointer(), code->GetBufferSize()};
  if (FAILED(pipelineLibrary()->compute(ps, IID_PPV_ARGS(&m_posedCopyPipeline))) || !m_posedCopyPipeline) {
    // Left null, so the first test in this function cannot take a failed pipeline for a usable
    // one.
    m_posedCopyPipeline.Reset();
    setLastError("ray: the posed-normal copy's pipeline failed");
    return false;
  }
  return true;
}

// Created on first use and then shared. It returns null if the allocation fails, and the next call
// tries again.
ID3D12Resource* ContextD3D12::emptyRayBuffer() {
  if (!m_emptyRayBuffer)
    m_emptyRayBuffer = createCommittedBuffer(m_device.Get(), 256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_FLAG_NONE,
                                             D3D12_RESOURCE_STATE_GENERIC_READ);
  return m_emptyRayBuffer.Get();
}

// True only the first time a pipeline is passed in, so a caller can act once per pipeline. The
// pointers are compared and never followed.
bool ContextD3D12::firstRaylessDraw(const PipelineD3D12* pipeline) {
  if (std::find(m_raylessPipelines.begin(), m_raylessPipelines.end(), pipeline) != m_raylessPipelines.end())
    return false;
  m_raylessPipelines.push_back(pipeline);
  return true;
}

}  // namespace rive::ore
