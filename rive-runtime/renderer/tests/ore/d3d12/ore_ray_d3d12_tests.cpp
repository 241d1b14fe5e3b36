// The CPU halves of ray meshes and scenes: geometry regions, instance records
// and descriptions byte by byte, capacities and the structure ring; and the
// context's answer on a device without ray queries.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
#include "rive/renderer/ore/d3d12/ore_ray_d3d12.hpp"

#include "rive/renderer/d3d12/d3d12_utils.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace rive::ore {
namespace {

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
float real(const std::vector<uint8_t>& b, size_t at) {
  float v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Vertices of 32 bytes: position at 0, normal at 12, uv at 24.
struct Vertex {
  float position[3], normal[3], uv[2];
};

TEST(OreRayGeometry, RegionsHoldClampedIndicesThenTwentyByteAttributes) {
  const Vertex vertices[3] = {
      {{0, 0, 0}, {0, 0, 1}, {0.5f, 0.25f}}, {{1, 0, 0}, {0, 1, 0}, {1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 1}}};
  // Seven indices: two triangles (the seventh is dropped), one index past the last vertex.
  const uint16_t indices[7] = {0, 1, 2, 2, 1, 9, 0};
  std::vector<uint8_t> geometry(8, 0xAA);  // an earlier mesh's 8 bytes
  RayMeshSource mesh;
  mesh.vertices = reinterpret_cast<const uint8_t*>(vertices);
  mesh.vertexCount = 3;
  mesh.vertexStride = sizeof(Vertex);
  mesh.normalOffset = 12;
  mesh.uvOffset = 24;
  mesh.indices = reinterpret_cast<const uint8_t*>(indices);
  mesh.triangleCount = 7 / 3;
  uint32_t indexOffset = 0, attributeOffset = 0;
  ASSERT_TRUE(appendRayGeometry(geometry, mesh, &indexOffset, &attributeOffset));
  EXPECT_EQ(indexOffset, 8u);
  EXPECT_EQ(attributeOffset, 8u + 2 * 12) << "12 bytes a triangle";
  ASSERT_EQ(geometry.size(), 8u + 24 + 3 * 20) << "20 bytes a vertex";
  const uint32_t want[6] = {0, 1, 2, 2, 1, 2};  // 9 reads the last vertex
  for (int i = 0; i < 6; ++i) EXPECT_EQ(word(geometry, 8 + 4 * i), want[i]) << i;
  // Vertex 0's record: normal (0, 0, 1) then uv (0.5, 0.25); vertex 2's normal (1, 0, 0).
  EXPECT_EQ(real(geometry, 32 + 8), 1.0f);
  EXPECT_EQ(real(geometry, 32 + 12), 0.5f);
  EXPECT_EQ(real(geometry, 32 + 16), 0.25f);
  EXPECT_EQ(real(geometry, 32 + 40), 1.0f);

  // Without indices the running number; without normals or vertex data, zero attributes.
  RayMeshSource plain;
  plain.vertexCount = 3;
  plain.triangleCount = 1;
  ASSERT_TRUE(appendRayGeometry(geometry, plain, &indexOffset, &attributeOffset));
  EXPECT_EQ(indexOffset, 92u);
  EXPECT_EQ(word(geometry, 92 + 8), 2u);
  for (size_t at = attributeOffset; at < geometry.size(); ++at) EXPECT_EQ(geometry[at], 0) << at;
}

TEST(OreRayGeometry, AFullGeometryRefusesAndAppendsNothing) {
  std::vector<uint8_t> geometry;
  RayMeshSource huge;
  huge.vertexCount = 0x10000000;  // 20 bytes each: past the 0xF0000000-byte limit
  huge.triangleCount = 1;
  uint32_t indexOffset = 7, attributeOffset = 7;
  EXPECT_FALSE(appendRayGeometry(geometry, huge, &indexOffset, &attributeOffset));
  EXPECT_TRUE(geometry.empty());
  EXPECT_EQ(indexOffset, 7u);
}

TEST(OreRayInstances, RecordsAndDescriptionsByTheByte) {
  std::vector<uint8_t> record(32, 0xEE);
  writeRayInstanceRecord(record.data(), 0x100, 0x118, 42, kRayRecordHasNormals | kRayRecordPosedNormals, 0x200);
  const uint32_t want[8] = {0x100, 0x118, 42, 3, 0x200, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(word(record, 4 * i), want[i]) << i;

  RayInstance instance;
  instance.transform[0][3] = 5.0f;  // a move of 5 along x
  instance.mask = 0x1F3;            // only the low byte counts
  instance.instanceId = 99;         // for shaders; the device's id is the position
  std::vector<uint8_t> desc(64, 0xEE);
  writeRayInstanceDescription(desc.data(), instance, 0x123456 + 0x1000000, 0x0000000A00000040ull);
  // Bytes 0-47 the 3 x 4 transform, row by row.
  EXPECT_EQ(real(desc, 0), 1.0f);
  EXPECT_EQ(real(desc, 12), 5.0f);
  EXPECT_EQ(real(desc, 20), 1.0f);
  EXPECT_EQ(real(desc, 40), 1.0f);
  // Bytes 48-51: the id in the low 24 bits, the mask in the high 8.
  EXPECT_EQ(word(desc, 48), 0xF3123456u);
  // Bytes 52-55: no hit-group contribution, flags 1 (triangle cull disable) in the high 8 bits.
  EXPECT_EQ(word(desc, 52), 0x01000000u);
  // Bytes 56-63: the structure's address.
  EXPECT_EQ(word(desc, 56), 0x40u);
  EXPECT_EQ(word(desc, 60), 0x0Au);
}

TEST(OreRayScenes, CapacitiesPosedSlotsAndTheRing) {
  EXPECT_EQ(raySceneCapacityOf(0), 1u);
  EXPECT_EQ(raySceneCapacityOf(300), 300u);
  EXPECT_EQ(raySceneCapacityOf(2000000), 1048576u);
  EXPECT_EQ(rayPosedSlotBytes(1), 256u);
  EXPECT_EQ(rayPosedSlotBytes(22), 512u);  // 264 bytes
  uint32_t slot = 2;                       // a new scene
  slot = nextRayRingSlot(slot);
  EXPECT_EQ(slot, 0u) << "the first build uses slot 0";
  EXPECT_EQ(nextRayRingSlot(nextRayRingSlot(slot)), 2u);
}

TEST(OreRayContext, TheStandInOffersNoRayQueries) {
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
  std::string error;
  auto ore = ContextD3D12::makeOnDevice(make_rcp<gpu::D3D12ResourceManager>(device), device.Get(), &error);
  ASSERT_NE(ore, nullptr) << error;
  EXPECT_FALSE(ore->rayQueriesSupported()) << "no dxcompiler.dll here";
  ore->enableRayQueries(true);
  EXPECT_FALSE(ore->rayQueriesEnabled());
  EXPECT_FALSE(ore->features().rayQueries);
  EXPECT_EQ(ore->makeRayMesh({}), nullptr);
  EXPECT_EQ(ore->lastError(), "makeRayMesh: ray queries are not enabled on this context");
  EXPECT_EQ(ore->makeRayScene({}), nullptr);
  EXPECT_EQ(ore->lastError(), "makeRayScene: ray queries are not enabled on this context");
}

}  // namespace
}  // namespace rive::ore
