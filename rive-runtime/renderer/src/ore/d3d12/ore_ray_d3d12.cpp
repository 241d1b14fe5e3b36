// Ray queries on Direct3D 12: the probe, the switch, and the byte layouts of
// the ray geometry, instance records and instance descriptions.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
#include "rive/renderer/ore/d3d12/ore_dxc.hpp"
#include "rive/renderer/ore/d3d12/ore_ray_d3d12.hpp"

#include <algorithm>
#include <cstring>

namespace rive::ore {

namespace {

void put32(uint8_t* out, uint32_t v) { memcpy(out, &v, 4); }

}  // namespace

bool appendRayGeometry(std::vector<uint8_t>& geometry, const RayMeshSource& mesh, uint32_t* indexOffset,
                       uint32_t* attributeOffset) {
  const uint64_t added =
      uint64_t(mesh.triangleCount) * kRayTriangleBytes + uint64_t(mesh.vertexCount) * kRayVertexBytes;
  if (geometry.size() + added > kRayBufferLimit) return false;
  *indexOffset = uint32_t(geometry.size());
  const size_t start = geometry.size();
  geometry.resize(start + added, 0);
  uint8_t* out = geometry.data() + start;
  const uint32_t last = mesh.vertexCount ? mesh.vertexCount - 1 : 0;
  for (uint32_t i = 0; i < mesh.triangleCount * 3; ++i) {
    uint32_t index = i;
    if (mesh.indices && mesh.indices32) {
      memcpy(&index, mesh.indices + size_t(i) * 4, 4);
    } else if (mesh.indices) {
      uint16_t short16;
      memcpy(&short16, mesh.indices + size_t(i) * 2, 2);
      index = short16;
    }
    put32(out + size_t(i) * 4, std::min(index, last));
  }
  *attributeOffset = uint32_t(start + size_t(mesh.triangleCount) * kRayTriangleBytes);
  uint8_t* attributes = geometry.data() + *attributeOffset;
  if (!mesh.vertices) return true;
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const uint8_t* vertex = mesh.vertices + size_t(v) * mesh.vertexStride;
    if (mesh.normalOffset >= 0) memcpy(attributes + size_t(v) * kRayVertexBytes, vertex + mesh.normalOffset, 12);
    if (mesh.uvOffset >= 0) memcpy(attributes + size_t(v) * kRayVertexBytes + 12, vertex + mesh.uvOffset, 8);
  }
  return true;
}

void writeRayInstanceRecord(uint8_t* out, uint32_t indexOffset, uint32_t attributeOffset, uint32_t instanceId,
                            uint32_t flags, uint32_t posedOffset) {
  memset(out, 0, kRayInstanceRecordBytes);
  put32(out, indexOffset);
  put32(out + 4, attributeOffset);
  put32(out + 8, instanceId);
  put32(out + 12, flags);
  put32(out + 16, posedOffset);
}

void writeRayInstanceDescription(uint8_t* out, const RayInstance& instance, uint32_t position,
                                 uint64_t structureAddress) {
  D3D12_RAYTRACING_INSTANCE_DESC d{};
  static_assert(sizeof d == kRayInstanceDescBytes);
  memcpy(d.Transform, instance.transform, sizeof d.Transform);
  d.InstanceID = position & 0xFFFFFF;
  d.InstanceMask = instance.mask & 0xFF;
  d.InstanceContributionToHitGroupIndex = 0;
  d.Flags = D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE;
  d.AccelerationStructure = structureAddress;
  memcpy(out, &d, sizeof d);
}

void ContextD3D12::probeRayQuerySupport() {
  m_raySupported = false;
  Microsoft::WRL::ComPtr<ID3D12Device5> device5;
  if (FAILED(m_device.As(&device5))) return;
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
  if (FAILED(m_device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options))) return;
  m_raySupported = options.RaytracingTier >= D3D12_RAYTRACING_TIER_1_1 && loadDxcompiler() != nullptr;
}

void ContextD3D12::enableRayQueries(bool on) {
  m_rayEnabled = on && m_raySupported;
  m_features.rayQueries = m_rayEnabled;
}

rcp<RayMesh> ContextD3D12::makeRayMesh(const RayMeshDesc&) {
  // Without the shader compiler and ray tracing tier 1.1 ray queries never turn on.
  if (!m_rayEnabled) setLastError("makeRayMesh: ray queries are not enabled on this context");
  return nullptr;
}

rcp<RayScene> ContextD3D12::makeRayScene(const RaySceneDesc&) {
  if (!m_rayEnabled) setLastError("makeRayScene: ray queries are not enabled on this context");
  return nullptr;
}

}  // namespace rive::ore
