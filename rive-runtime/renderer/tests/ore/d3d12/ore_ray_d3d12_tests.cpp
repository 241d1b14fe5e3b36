// Ray meshes and scenes: geometry regions, instance records and descriptions
// byte by byte, capacities and the structure ring; the context's answer on a
// device without ray queries; and, on a stand-in device raised to ray tracing
// tier 1.1 (with the shader compiler's half of the probe assumed), the
// refusals, the structures the builds, refits and scene builds write, the
// posed-normal copy on the soft GPU, and what a traced draw binds.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
#include "rive/renderer/ore/d3d12/ore_ray_d3d12.hpp"

#include "../ore_mirrored_gradient.hpp"
#include "ore_d3d12_frames.hpp"
#include "rive/renderer/d3d12/d3d12_utils.hpp"

#include <d3d12_standin_calls.h>
#include <gtest/gtest.h>

#include <cmath>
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

TEST(OreRayContext, WithoutTheShaderCompilerRayQueriesAreUnavailable) {
  // The stand-in as it is (no ray tracing tier), and raised to tier 1.1: either
  // way there is no dxcompiler.dll here, so the answer is "unavailable".
  for (D3D12_RAYTRACING_TIER tier : {D3D12_RAYTRACING_TIER_NOT_SUPPORTED, D3D12_RAYTRACING_TIER_1_1}) {
    Microsoft::WRL::ComPtr<ID3D12Device> device;
    const UlvoD3D12DeviceOptions options{tier};
    ASSERT_EQ(UlvoD3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, &options, IID_PPV_ARGS(&device)), S_OK);
    std::string error;
    auto ore = ContextD3D12::makeOnDevice(make_rcp<gpu::D3D12ResourceManager>(device), device.Get(), &error);
    ASSERT_NE(ore, nullptr) << error;
    EXPECT_FALSE(ore->rayQueriesSupported()) << "tier " << tier;
    ore->enableRayQueries(true);
    EXPECT_FALSE(ore->rayQueriesEnabled());
    EXPECT_FALSE(ore->features().rayQueries);
    EXPECT_EQ(ore->makeRayMesh({}), nullptr);
    EXPECT_EQ(ore->lastError(), "makeRayMesh: ray queries are not enabled on this context");
    EXPECT_EQ(ore->makeRayScene({}), nullptr);
    EXPECT_EQ(ore->lastError(), "makeRayScene: ray queries are not enabled on this context");
  }
}

// ---------------------------------------------------------------------------
// On a device with ray tracing.

// A stand-in device at tier 1.1, a context with ray queries on, and a frame
// bracket of its own; every object of the interface is gone at the end.
using Microsoft::WRL::ComPtr;

class OreRay : public ::testing::Test, public testing::OreD3D12FrameList {
 protected:
  void SetUp() override {
    live = Resource::liveCount();
    rayProbeAssumesShaderCompiler(true);
    ComPtr<ID3D12Debug> debug;
    ASSERT_EQ(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)), S_OK);
    debug->EnableDebugLayer();
    const UlvoD3D12DeviceOptions options{D3D12_RAYTRACING_TIER_1_1};
    ASSERT_EQ(UlvoD3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, &options, IID_PPV_ARGS(&device)), S_OK);
    ASSERT_EQ(device.As(&info), S_OK);
    info->SetMuteDebugOutput(TRUE);
    ore = makeContext();
    ASSERT_NE(ore, nullptr);
    ASSERT_TRUE(ore->rayQueriesSupported());
    ore->enableRayQueries(true);
    ASSERT_TRUE(ore->features().rayQueries);
    makeList(device.Get());
  }
  void TearDown() override {
    ore.reset();
    rayProbeAssumesShaderCompiler(false);
    EXPECT_EQ(Resource::liveCount(), live) << "every mesh, scene, buffer and pass is released";
    // No state, address or build that the debug layer objects to.
    EXPECT_EQ(gpu::takeDebugMessages(info.Get()), std::vector<std::string>{});
  }
  std::unique_ptr<ContextD3D12> makeContext() {
    std::string error;
    auto c = ContextD3D12::makeOnDevice(make_rcp<gpu::D3D12ResourceManager>(device), device.Get(), &error);
    EXPECT_NE(c, nullptr) << error;
    return c;
  }

  void begin() { beginFrameOn(ore.get()); }
  // A pass begins: the pending ray work is recorded.
  void pass() { ore->beginComputePass(nullptr)->finish(); }
  void end() {
    ore->endFrame();
    submit();
  }
  void frame() {
    begin();
    pass();
    end();
  }

  rcp<Buffer> buffer(BufferUsage usage, const void* data, uint32_t size) {
    BufferDesc d;
    d.usage = usage;
    d.size = size;
    d.data = data;
    return ore->makeBuffer(d);
  }
  template <class T>
  std::vector<T> read(ID3D12Resource* resource, uint64_t offset, size_t count) {
    std::vector<T> out(count);
    EXPECT_EQ(UlvoD3D12ReadBuffer(resource, offset, out.data(), count * sizeof(T)), S_OK);
    return out;
  }
  // The stand-in's structure header: magic, type, count, flags, updates.
  std::vector<uint32_t> header(ID3D12Resource* structure) { return read<uint32_t>(structure, 0, 5); }

  int64_t live = 0;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12InfoQueue> info;
  std::unique_ptr<ContextD3D12> ore;
};

// A triangle's vertices: position, normal, uv.
const Vertex kTriangle[3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 1, 0}, {1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 1}}};

TEST_F(OreRay, RefusalsSayWhyAndLeaveTheContextUsable) {
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  const uint16_t indices[4] = {0, 1, 2, 0};
  auto index = buffer(BufferUsage::index, indices, sizeof indices);
  auto storage = buffer(BufferUsage::storage, kTriangle, sizeof kTriangle);
  auto storageIndex = buffer(BufferUsage::storage, indices, sizeof indices);
  auto shortRest = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle - 4);
  const RayMeshDesc good{vertices.get(), sizeof(Vertex), 3, 0, 12, 24};
  struct Case {
    const char* name;
    RayMeshDesc desc;
    const char* error;
  };
  const char* range = "makeRayMesh: the vertex or index range does not fit its buffer";
  auto with = [&](auto change) {
    RayMeshDesc d = good;
    change(d);
    return d;
  };
  const Case cases[] = {
      {"no vertex buffer", with([](RayMeshDesc& d) { d.vertexBuffer = nullptr; }), range},
      {"no vertices", with([](RayMeshDesc& d) { d.vertexCount = 0; }), range},
      {"a stride below 12", with([](RayMeshDesc& d) { d.vertexStride = 11; }), range},
      {"fewer than 3 vertices", with([](RayMeshDesc& d) { d.vertexCount = 2; }), range},
      {"a position past the end", with([](RayMeshDesc& d) { d.positionOffset = 24; }), range},
      {"one vertex too many", with([](RayMeshDesc& d) { d.vertexCount = 4; }), range},
      {"16-bit indices past the end",
       with([&](RayMeshDesc& d) { d.indexBuffer = index.get(), d.indexFormat = 1, d.indexCount = 5; }), range},
      {"32-bit indices past the end",
       with([&](RayMeshDesc& d) { d.indexBuffer = index.get(), d.indexFormat = 2, d.indexCount = 3; }), range},
      {"indices in a storage buffer",
       with([&](RayMeshDesc& d) { d.indexBuffer = storageIndex.get(), d.indexFormat = 1, d.indexCount = 3; }),
       "makeRayMesh: the indices must be in a CPU-written buffer"},
      {"a storage rest buffer",
       with([&](RayMeshDesc& d) { d.vertexBuffer = storage.get(), d.restBuffer = storage.get(); }),
       "makeRayMesh: the rest buffer must be a CPU-written buffer at least as large as the vertex buffer"},
      {"a short rest buffer",
       with([&](RayMeshDesc& d) { d.vertexBuffer = storage.get(), d.restBuffer = shortRest.get(); }),
       "makeRayMesh: the rest buffer must be a CPU-written buffer at least as large as the vertex buffer"},
  };
  for (const Case& c : cases) {
    ore->clearLastError();
    EXPECT_EQ(ore->makeRayMesh(c.desc), nullptr) << c.name;
    EXPECT_EQ(ore->lastError(), c.error) << c.name;
  }
  EXPECT_TRUE(ore->rayGeometry().empty()) << "no refusal appends geometry";

  // A context that has not turned ray queries on refuses on this device too.
  auto off = makeContext();
  EXPECT_TRUE(off->rayQueriesSupported());
  EXPECT_EQ(off->makeRayMesh(good), nullptr);
  EXPECT_EQ(off->lastError(), "makeRayMesh: ray queries are not enabled on this context");
  EXPECT_EQ(off->makeRayScene({4}), nullptr);
  EXPECT_EQ(off->lastError(), "makeRayScene: ray queries are not enabled on this context");
  ore->enableRayQueries(false);
  EXPECT_EQ(ore->makeRayMesh(good), nullptr);
  EXPECT_FALSE(ore->features().rayQueries);
  ore->enableRayQueries(true);

  // Still usable: the good mesh builds.
  ore->clearLastError();
  auto mesh = ore->makeRayMesh(good);
  ASSERT_NE(mesh, nullptr) << ore->lastError();
  EXPECT_EQ(mesh->triangleCount(), 1u);
  frame();
  EXPECT_TRUE(static_cast<RayMeshD3D12*>(mesh.get())->built);
}

TEST_F(OreRay, AnIndexedMeshKeepsWholeTrianglesAndReadsTheLastVertexForIndicesPastIt) {
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  // Seven 32-bit indices: two triangles and one left over; 9 and 3 are past the last vertex.
  const uint32_t indices[7] = {0, 1, 2, 9, 1, 3, 0};
  auto index = buffer(BufferUsage::index, indices, sizeof indices);
  RayMeshDesc d{vertices.get(), sizeof(Vertex), 3, 0, 12, 24, index.get(), 2, 7};
  auto made = ore->makeRayMesh(d);
  ASSERT_NE(made, nullptr) << ore->lastError();
  auto* mesh = static_cast<RayMeshD3D12*>(made.get());
  EXPECT_EQ(mesh->triangleCount(), 2u);
  EXPECT_EQ(mesh->indexOffset, 0u);
  EXPECT_EQ(mesh->attributeOffset, 24u);
  const std::vector<uint8_t>& g = ore->rayGeometry();
  ASSERT_EQ(g.size(), 24u + 3 * 20);
  const uint32_t want[6] = {0, 1, 2, 2, 1, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(word(g, 4 * i), want[i]) << i;
  EXPECT_EQ(real(g, 24 + 20 + 4), 1.0f) << "vertex 1's normal (0, 1, 0)";
  EXPECT_EQ(real(g, 24 + 40 + 16), 1.0f) << "vertex 2's uv (0, 1)";

  frame();
  // The built structure holds the triangles the region names: (2, 1, 0)... the
  // second is (v2, v1, v2), the last vertex read for both indices past it.
  const std::vector<uint32_t> h = header(mesh->structure.Get());
  EXPECT_EQ(h, (std::vector<uint32_t>{ULVO_D3D12_STRUCTURE_MAGIC, 1, 2,
                                      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE, 0}));
  EXPECT_EQ(read<float>(mesh->structure.Get(), 32, 18),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(ore->rayGeometryBuffer()->GetDesc().Width, 1u << 20) << "at least 1 MiB";
  EXPECT_EQ(read<uint8_t>(ore->rayGeometryBuffer(), 0, g.size()), g) << "uploaded whole";
  EXPECT_EQ(made->structureSize(), 256u);
}

// Instances of three meshes, over capacity, with an unbuilt mesh of another
// context and a mesh of another backend among them.
class ForeignRayMesh final : public RayMesh {
 public:
  ForeignRayMesh() : RayMesh(nullptr) {}
  bool refit() override { return false; }
};

TEST_F(OreRay, ASceneBuildsTheFirstUsableInstancesUpToItsCapacity) {
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  const RayMeshDesc plain{vertices.get(), sizeof(Vertex), 3, 0, -1, -1};
  auto a = ore->makeRayMesh({vertices.get(), sizeof(Vertex), 3, 0, 12, 24});
  auto b = ore->makeRayMesh(plain);
  auto other = makeContext();
  other->enableRayQueries(true);
  auto unbuilt = other->makeRayMesh(plain);
  auto foreign = make_rcp<ForeignRayMesh>();
  ASSERT_TRUE(a && b && unbuilt);
  auto scene = ore->makeRayScene({3});
  ASSERT_NE(scene, nullptr) << ore->lastError();
  RayInstance instances[7];
  RayMesh* meshes[7] = {foreign.get(), a.get(), nullptr, unbuilt.get(), b.get(), a.get(), b.get()};
  for (uint32_t i = 0; i < 7; ++i) {
    instances[i].mesh = meshes[i];
    instances[i].instanceId = 100 + i;
    instances[i].mask = 0x300 + i;
    instances[i].transform[0][3] = float(i);
  }
  EXPECT_TRUE(scene->build(instances, 7));
  frame();
  auto* s = static_cast<RaySceneD3D12*>(scene.get());
  EXPECT_EQ(s->instances.size(), 6u) << "the element without a mesh is not kept";
  EXPECT_EQ(scene->instanceCount(), 3u);
  EXPECT_EQ(s->ring, 0u);
  const RaySceneD3D12::Slot& slot = s->current();
  // Positions 0, 1, 2 are the instances 1 (a), 4 (b) and 5 (a).
  const uint32_t taken[3] = {1, 4, 5};
  auto* ma = static_cast<RayMeshD3D12*>(a.get());
  auto* mb = static_cast<RayMeshD3D12*>(b.get());
  RayMeshD3D12* takenMesh[3] = {ma, mb, ma};
  std::vector<uint8_t> descs = read<uint8_t>(slot.descriptions.Get(), 0, 3 * 64);
  std::vector<uint8_t> records = read<uint8_t>(slot.records.Get(), 0, 3 * 32);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(real(descs, 64 * i + 12), float(taken[i])) << "the transform of instance " << taken[i];
    EXPECT_EQ(word(descs, 64 * i + 48), ((0x00 + taken[i]) << 24) | i) << "id = position, mask = low byte";
    uint64_t address;
    memcpy(&address, descs.data() + 64 * i + 56, 8);
    EXPECT_EQ(address, takenMesh[i]->structureAddress());
    EXPECT_EQ(word(records, 32 * i), takenMesh[i]->indexOffset);
    EXPECT_EQ(word(records, 32 * i + 4), takenMesh[i]->attributeOffset);
    EXPECT_EQ(word(records, 32 * i + 8), 100 + taken[i]);
    EXPECT_EQ(word(records, 32 * i + 12), takenMesh[i] == ma ? kRayRecordHasNormals : 0u);
  }
  // The top level the stand-in built read those three descriptions.
  EXPECT_EQ(header(slot.structure.Get()), (std::vector<uint32_t>{ULVO_D3D12_STRUCTURE_MAGIC, 0, 3, 8, 0}));
  EXPECT_EQ(read<uint8_t>(slot.structure.Get(), 32, 3 * 64), descs);
}

TEST_F(OreRay, RefitsUpdateDeformingMeshesOnlyAndAFirstBuildAbsorbsOne) {
  Vertex moving[3];
  memcpy(moving, kTriangle, sizeof moving);
  auto vertices = buffer(BufferUsage::vertex, moving, sizeof moving);
  auto still = ore->makeRayMesh({vertices.get(), sizeof(Vertex), 3, 0, 12, 24});
  RayMeshDesc d{vertices.get(), sizeof(Vertex), 3, 0, 12, 24};
  d.deforming = true;
  auto deforming = ore->makeRayMesh(d);
  ASSERT_TRUE(still && deforming);
  auto scene = ore->makeRayScene({2});
  RayInstance instance;
  instance.mesh = deforming.get();
  scene->build(&instance, 1);
  EXPECT_FALSE(still->refit()) << "not deforming";
  EXPECT_TRUE(deforming->refit()) << "before its first build";
  frame();
  auto* md = static_cast<RayMeshD3D12*>(deforming.get());
  auto* ms = static_cast<RayMeshD3D12*>(still.get());
  EXPECT_EQ(header(md->structure.Get())[3], 9u) << "allow update, prefer fast build";
  EXPECT_EQ(header(md->structure.Get())[4], 0u) << "the first build absorbed the refit";
  EXPECT_FALSE(md->refitPending);
  EXPECT_EQ(ms->vertexBuffer, nullptr) << "a built static mesh lets its buffers go";
  EXPECT_NE(md->vertexBuffer, nullptr);
  auto* s = static_cast<RaySceneD3D12*>(scene.get());
  EXPECT_EQ(s->ring, 0u);

  // The vertex moves (the buffer changes backing: the GPU may still read the
  // old one); the refit reads the new place, updates in place and rebuilds the scene.
  moving[2].position[1] = 4;
  moving[2].normal[0] = 0, moving[2].normal[2] = -1;
  vertices->update(moving, sizeof moving, 0);
  EXPECT_FALSE(still->refit());
  EXPECT_TRUE(deforming->refit());
  frame();
  EXPECT_EQ(header(md->structure.Get())[4], 1u) << "one update build";
  EXPECT_EQ(read<float>(md->structure.Get(), 32 + 24, 3), (std::vector<float>{0, 4, 0}));
  EXPECT_EQ(header(ms->structure.Get())[4], 0u);
  EXPECT_EQ(s->ring, 1u) << "the scene was rebuilt into the next slot";
  // The rest normals of a mesh that is not posed are read again, on the CPU and in the upload buffer.
  const size_t normal2 = md->attributeOffset + 2 * 20 + 8;
  EXPECT_EQ(real(ore->rayGeometry(), normal2), -1.0f);
  EXPECT_EQ(read<float>(ore->rayGeometryBuffer(), normal2, 1)[0], -1.0f);
  EXPECT_EQ(real(ore->rayGeometry(), ms->attributeOffset + 2 * 20 + 8), 0.0f) << "the static mesh's stay";
  frame();
  EXPECT_EQ(header(md->structure.Get())[4], 1u) << "nothing pending, nothing recorded";
}

TEST_F(OreRay, PosedNormalsAreCopiedOnTheGpuToTheirSlots) {
  // A storage vertex buffer the GPU writes, its CPU-written rest copy, and 22
  // vertices (264 bytes of normals: a 512-byte slot) for the first of two meshes.
  std::vector<Vertex> many(22);
  for (uint32_t v = 0; v < 22; ++v) {
    many[v].position[0] = float(v % 2), many[v].position[1] = float(v / 2);
    many[v].normal[0] = float(v), many[v].normal[1] = -float(v), many[v].normal[2] = 0.5f;
  }
  const uint32_t bytes = uint32_t(many.size() * sizeof(Vertex));
  auto posedVertices = buffer(BufferUsage::storage, many.data(), bytes);
  auto rest = buffer(BufferUsage::vertex, many.data(), bytes);
  RayMeshDesc d{posedVertices.get(), sizeof(Vertex), 22, 0, 12, 24};
  d.restBuffer = rest.get();
  d.deforming = true;
  auto first = ore->makeRayMesh(d);
  auto triangle = buffer(BufferUsage::storage, kTriangle, sizeof kTriangle);
  auto second = ore->makeRayMesh({triangle.get(), sizeof(Vertex), 3, 0, 12, 24});
  ASSERT_TRUE(first && second) << ore->lastError();
  auto* m1 = static_cast<RayMeshD3D12*>(first.get());
  auto* m2 = static_cast<RayMeshD3D12*>(second.get());
  EXPECT_TRUE(m1->posed && m2->posed);
  EXPECT_EQ(m1->posedOffset, 0u);
  EXPECT_EQ(m2->posedOffset, 512u);
  EXPECT_EQ(ore->posedBytesAllocated(), 512u + 256);
  EXPECT_EQ(real(ore->rayGeometry(), m1->attributeOffset + 5 * 20), 5.0f) << "the rest normals, from the rest buffer";
  auto scene = ore->makeRayScene({2});
  RayInstance instances[2];
  instances[0].mesh = first.get();
  instances[1].mesh = second.get();
  scene->build(instances, 2);
  frame();
  ID3D12Resource* posed = ore->posedNormalBuffer();
  ASSERT_NE(posed, nullptr) << ore->lastError();
  EXPECT_EQ(posed->GetDesc().Width, 1u << 20);
  const std::vector<float> n1 = read<float>(posed, 0, 22 * 3);
  for (uint32_t v = 0; v < 22; ++v) {
    EXPECT_EQ(n1[v * 3], float(v)) << v;
    EXPECT_EQ(n1[v * 3 + 1], -float(v)) << v;
    EXPECT_EQ(n1[v * 3 + 2], 0.5f) << v;
  }
  EXPECT_EQ(read<float>(posed, 512, 9), (std::vector<float>{0, 0, 1, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(read<float>(posed, 22 * 12, 1)[0], 0.0f) << "nothing past a slot's normals";
  // The scene built after the copy: both records say "posed normals valid".
  const RaySceneD3D12::Slot& slot = static_cast<RaySceneD3D12*>(scene.get())->current();
  const std::vector<uint8_t> records = read<uint8_t>(slot.records.Get(), 0, 64);
  EXPECT_EQ(word(records, 12), kRayRecordHasNormals | kRayRecordPosedNormals);
  EXPECT_EQ(word(records, 16), 0u);
  EXPECT_EQ(word(records, 32 + 16), 512u);

  // The GPU writes new vertices (a copy stands in for a compute pass); a
  // refit copies their normals again.
  for (Vertex& v : many) v.normal[2] = -2.0f;
  auto staging = buffer(BufferUsage::vertex, many.data(), bytes);
  auto* target = static_cast<BufferD3D12*>(posedVertices.get());
  begin();
  D3D12_RESOURCE_BARRIER b{};
  b.Transition.pResource = target->native();
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = target->state();
  b.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_DEST;
  list->ResourceBarrier(1, &b);
  list->CopyBufferRegion(target->native(), 0, static_cast<BufferD3D12*>(staging.get())->native(), 0, bytes);
  std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
  list->ResourceBarrier(1, &b);
  EXPECT_TRUE(first->refit());
  pass();
  end();
  EXPECT_EQ(read<float>(posed, 21 * 12 + 8, 1)[0], -2.0f);
  EXPECT_EQ(header(m1->structure.Get())[4], 1u) << "one update build";
  EXPECT_TRUE(ore->lastError().empty()) << ore->lastError();
}

TEST_F(OreRay, AGrownPosedBufferKeepsTheNormalsCopiedBefore) {
  // Positions then normals, 24 bytes a vertex, in storage buffers the GPU writes.
  auto posedMesh = [&](uint32_t count, float base) {
    std::vector<float> v(size_t(count) * 6);
    for (uint32_t i = 0; i < count; ++i) v[i * 6 + 3] = base + float(i);
    return buffer(BufferUsage::storage, v.data(), uint32_t(v.size() * 4));
  };
  auto small = posedMesh(3, 10);
  auto first = ore->makeRayMesh({small.get(), 24, 3, 0, 12, -1});
  ASSERT_NE(first, nullptr) << ore->lastError();
  frame();
  ID3D12Resource* before = ore->posedNormalBuffer();
  ASSERT_NE(before, nullptr);
  const size_t retired = ore->retiredCount();
  // 90000 normals (1080000 bytes) outgrow the 1 MiB buffer.
  auto large = posedMesh(90000, 1000);
  auto second = ore->makeRayMesh({large.get(), 24, 90000, 0, 12, -1});
  ASSERT_NE(second, nullptr) << ore->lastError();
  begin();
  pass();
  EXPECT_GT(ore->retiredCount(), retired) << "the old buffer waits for this frame";
  end();
  ID3D12Resource* grown = ore->posedNormalBuffer();
  ASSERT_NE(grown, before);
  EXPECT_EQ(grown->GetDesc().Width, 2 * ore->posedBytesAllocated());
  EXPECT_EQ(read<float>(grown, 0, 9), (std::vector<float>{10, 0, 0, 11, 0, 0, 12, 0, 0})) << "copied over";
  const uint32_t at = static_cast<RayMeshD3D12*>(second.get())->posedOffset;
  EXPECT_EQ(at, 256u);
  EXPECT_EQ(read<float>(grown, at + 89999 * 12, 1)[0], 1000.0f + 89999) << "the new mesh's last normal";
  EXPECT_TRUE(ore->lastError().empty()) << ore->lastError();
}

TEST_F(OreRay, CapacitiesAndTheRingHeldWhileFramesReadIt) {
  auto one = ore->makeRayScene({0});
  ASSERT_NE(one, nullptr);
  auto* s1 = static_cast<RaySceneD3D12*>(one.get());
  EXPECT_EQ(s1->capacity, 1u);
  EXPECT_EQ(s1->slots[0].records->GetDesc().Width, 64u) << "64 bytes below two instances";
  EXPECT_EQ(one->structureSize(), 256u) << "the stand-in's 32 + 64 bytes, rounded up";
  auto big = ore->makeRayScene({0xFFFFFFFFu});
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(static_cast<RaySceneD3D12*>(big.get())->capacity, 1048576u);
  EXPECT_EQ(static_cast<RaySceneD3D12*>(big.get())->slots[2].descriptions->GetDesc().Width, 1048576u * 64);
  big = nullptr;

  // Builds in frames the GPU has finished take the slots in turn.
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  auto mesh = ore->makeRayMesh({vertices.get(), sizeof(Vertex), 3, 0, -1, -1});
  RayInstance instance;
  instance.mesh = mesh.get();
  EXPECT_EQ(s1->ring, 2u) << "a new scene, so that its first build uses slot 0";
  for (uint32_t want : {0u, 1u, 2u, 0u}) {
    one->build(&instance, 1);
    frame();
    EXPECT_EQ(s1->ring, want);
    EXPECT_TRUE(s1->built);
  }
  // Within one frame no slot that frame's work will read is rewritten: the
  // fourth build waits for the next frame.
  begin();
  for (uint32_t want : {1u, 2u, 0u, 0u}) {
    one->build(&instance, 1);
    pass();
    EXPECT_EQ(s1->ring, want);
  }
  EXPECT_TRUE(s1->dirty) << "waiting";
  end();
  frame();
  EXPECT_EQ(s1->ring, 1u);
  EXPECT_FALSE(s1->dirty);
}

TEST_F(OreRay, ReplacedBuffersAreRetiredUntilTheirFrameCompletes) {
  // The first mesh's pass makes the 1 MiB geometry upload; a mesh of 60000
  // vertices (1.2 MB of attributes) outgrows it, and the old one is retired.
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  auto small = ore->makeRayMesh({vertices.get(), sizeof(Vertex), 3, 0, 12, 24});
  frame();
  ID3D12Resource* first = ore->rayGeometryBuffer();
  const size_t retiredAfterOne = ore->retiredCount();
  std::vector<float> positions(60000 * 3, 0.0f);
  auto large = buffer(BufferUsage::vertex, positions.data(), uint32_t(positions.size() * 4));
  auto big = ore->makeRayMesh({large.get(), 12, 60000, 0, -1, -1});
  ASSERT_NE(big, nullptr) << ore->lastError();
  begin();
  pass();
  EXPECT_NE(ore->rayGeometryBuffer(), first);
  EXPECT_EQ(ore->rayGeometryBuffer()->GetDesc().Width, 2 * ore->rayGeometry().size());
  EXPECT_GT(ore->retiredCount(), retiredAfterOne) << "the old upload waits for this frame";
  end();
  small = big = nullptr;
  frame();
  frame();
  EXPECT_EQ(ore->retiredCount(), 0u) << "released once their frames completed";
}

TEST_F(OreRay, AMeshKeptPastItsSceneOrItsContextAsksForNothing) {
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  RayMeshDesc d{vertices.get(), sizeof(Vertex), 3, 0, 12, 24};
  d.deforming = true;
  auto mesh = ore->makeRayMesh(d);
  auto kept = ore->makeRayScene({1});
  auto dropped = ore->makeRayScene({1});
  ASSERT_TRUE(mesh && kept && dropped);
  RayInstance instance;
  instance.mesh = mesh.get();
  kept->build(&instance, 1);
  dropped->build(&instance, 1);
  frame();
  auto* m = static_cast<RayMeshD3D12*>(mesh.get());
  ASSERT_EQ(m->scenes.size(), 2u);

  // With a frame in flight the dropped scene's release waits, still on the
  // mesh's list; a refit then must not take it back.
  gpu::GPUResourceManager* manager = ore->resourceManager();
  manager->advanceFrameNumber(2, 1);
  dropped = nullptr;
  EXPECT_EQ(m->scenes.size(), 2u);
  EXPECT_TRUE(mesh->refit());
  frame();
  EXPECT_EQ(static_cast<RaySceneD3D12*>(kept.get())->ring, 1u) << "the kept scene was rebuilt";
  manager->advanceFrameNumber(2, 2);
  EXPECT_EQ(m->scenes.size(), 1u) << "its release took it off the list, once";

  // The context goes first: the mesh and the scene ask it for no more work.
  ore.reset();
  EXPECT_FALSE(mesh->refit());
  EXPECT_TRUE(kept->build(&instance, 1));
  EXPECT_FALSE(static_cast<RaySceneD3D12*>(kept.get())->dirty);
}

TEST_F(OreRay, TheEmptyRayBufferIsMadeOnceOnTheUploadHeap) {
  ID3D12Resource* empty = ore->emptyRayBuffer();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetDesc().Width, 256u);
  D3D12_HEAP_PROPERTIES heap{};
  ASSERT_EQ(empty->GetHeapProperties(&heap, nullptr), S_OK);
  EXPECT_EQ(heap.Type, D3D12_HEAP_TYPE_UPLOAD);
  EXPECT_EQ(ore->emptyRayBuffer(), empty);
}

// Without the shader compiler every traced form falls back: the module is the
// plain one, and the last error says why.
TEST_F(OreRay, ShadersThatNameTheIntrinsicsKeepTheirFallbackHere) {
  const char* hit =
      "struct Hit { float t; uint instance; float3 normal; float2 uv; };\n"
      "Hit ulvoRayHit(float3 origin, float3 dir, float tmin, float tmax, uint mask)\n"
      "{ Hit h; h.t = -1.0; h.instance = 0; h.normal = float3(0, 0, 0); h.uv = float2(0, 0); return h; }\n"
      "float4 main(float4 p : SV_Position) : SV_Target { return ulvoRayHit(p.xyz, p.xyz, 0, 1, 255).t; }\n";
  const char* callOnly =
      "struct Hit { float t; uint instance; float3 normal; float2 uv; };\n"
      "Hit ulvoRayHit(float3 origin, float3 dir, float tmin, float tmax, uint mask);\n"
      "float4 main(float4 p : SV_Position) : SV_Target { return 0; }\n";
  const char* fourParameters =
      "float ulvoRayOccluded(float3 origin, float3 dir, float tmin, float tmax) { return 0.0; }\n"
      "float4 main(float4 p : SV_Position) : SV_Target { return ulvoRayOccluded(p.xyz, p.xyz, 0, 1); }\n";
  const char* vertex =
      "float ulvoRayOccluded(float3 origin, float3 dir, float tmin, float tmax, uint mask) { return 0.0; }\n"
      "float4 main(float3 p : POSITION) : SV_Position { return float4(p, ulvoRayOccluded(p, p, 0, 1, 255) + 1); }\n";
  const std::string fallback = "Ore D3D12: the traced form of a shader failed, its fallback is used: ";
  struct Case {
    const char* name;
    ShaderStage stage;
    const char* source;
    std::string error;
  } cases[] = {
      {"a definition", ShaderStage::fragment, hit, fallback + "dxcompiler.dll was not found"},
      {"a declaration only", ShaderStage::fragment, callOnly,
       fallback + "the source names an intrinsic but defines neither"},
      {"four parameters", ShaderStage::fragment, fourParameters,
       fallback + "ulvoRayOccluded must take (origin, dir, tmin, tmax, mask)"},
      {"a vertex stage", ShaderStage::vertex, vertex, ""},
  };
  for (const Case& c : cases) {
    ore->clearLastError();
    ShaderModuleDesc d;
    d.stage = c.stage;
    d.source = c.source;
    auto made = ore->makeShaderModule(d);
    ASSERT_NE(made, nullptr) << c.name << ": " << ore->lastError();
    auto* module = static_cast<ShaderModuleD3D12*>(made.get());
    EXPECT_FALSE(module->traced) << c.name;
    EXPECT_FALSE(module->code.empty()) << c.name;
    EXPECT_EQ(ore->lastError(), c.error) << c.name;
    EXPECT_EQ(module->keptSource.empty(), c.stage != ShaderStage::vertex) << c.name;
  }
  // With ray queries off nothing is tried.
  ore->enableRayQueries(false);
  ore->clearLastError();
  ShaderModuleDesc d;
  d.stage = ShaderStage::fragment;
  d.source = hit;
  auto plain = ore->makeShaderModule(d);
  ASSERT_NE(plain, nullptr) << ore->lastError();
  EXPECT_FALSE(static_cast<ShaderModuleD3D12*>(plain.get())->traced);
  EXPECT_EQ(ore->lastError(), "");
}

// A traced pipeline's root signature: the tables of its groups, then the four
// ray views, whose first index the builder hands back.
TEST_F(OreRay, ARootSignatureTakesTheFourRayViewsAfterTheGroupTables) {
  rcp<BindGroupLayout> layouts[kMaxBindGroups];
  BindGroupLayout* raw[kMaxBindGroups];
  for (uint32_t g = 0; g < kMaxBindGroups; ++g) {
    BindGroupLayoutEntry e[2];
    e[0].kind = BindingKind::uniformBuffer;
    e[1].binding = 1;
    e[1].kind = BindingKind::sampler;
    for (BindGroupLayoutEntry& entry : e) entry.visibility = kStageFragment, entry.fragmentSlot = int32_t(g);
    layouts[g] = ore->makeBindGroupLayout(g, e, 2, nullptr);
    ASSERT_NE(layouts[g], nullptr) << ore->lastError();
    raw[g] = layouts[g].get();
  }
  const D3D12_GPU_VIRTUAL_ADDRESS address = ore->emptyRayBuffer()->GetGPUVirtualAddress();
  struct Case {
    uint32_t groups;
    bool ray;
    uint32_t parameters;
  } cases[] = {{4, true, 12}, {4, false, 8}, {0, true, 4}, {1, true, 6}};
  for (const Case& c : cases) {
    GroupBindingMapD3D12 map[kMaxBindGroups];
    uint32_t rayIndex = UINT32_MAX;
    HRESULT hr = S_OK;
    std::string failure;
    ComPtr<ID3D12RootSignature> signature;
    signature.Attach(buildRootSignature(device.Get(), raw, c.groups, map, &hr, &failure, c.ray ? &rayIndex : nullptr,
                                        kRayRegisterSpace, false));
    ASSERT_NE(signature, nullptr) << failure;
    EXPECT_EQ(rayIndex, c.ray ? c.parameters - 4 : UINT32_MAX) << c.parameters;
    // The last parameter takes a view; one more lies beyond the signature.
    for (uint32_t index : {c.parameters - 1, c.parameters}) {
      allocator->Reset();
      list->Reset(allocator.Get(), nullptr);
      list->SetGraphicsRootSignature(signature.Get());
      list->SetGraphicsRootShaderResourceView(index, address);
      ++fenceValue;
      submit();
      const std::vector<std::string> messages = gpu::takeDebugMessages(info.Get());
      EXPECT_EQ(messages.size(), index == c.parameters ? 1u : 0u) << c.parameters << " parameters, index " << index;
    }
  }
}

// What a traced pipeline's draws bind. The stand-in runs no DXIL, and its
// compiler keeps no register spaces: the test marks a plain fragment module
// traced and gives the vertex module's plain code as its shader-model-6 form,
// so that the pipeline gets the ray views; the stand-in refuses any view set
// at an index its root signature lacks.
TEST_F(OreRay, ATracedDrawBindsTheBuiltSceneOrTheEmptyBuffer) {
  ShaderModuleDesc vd;
  vd.stage = ShaderStage::vertex;
  vd.source = testing::kFullScreenVS;
  auto vs = ore->makeShaderModule(vd);
  ShaderModuleDesc fd;
  fd.stage = ShaderStage::fragment;
  fd.source = "float4 main(float4 pos : SV_Position) : SV_Target { return float4(0.5, 0.25, 1, 1); }";
  auto fs = ore->makeShaderModule(fd);
  ASSERT_TRUE(vs && fs) << ore->lastError();
  static_cast<ShaderModuleD3D12*>(fs.get())->traced = true;
  auto* vm = static_cast<ShaderModuleD3D12*>(vs.get());
  vm->vertexDxil = vm->code;
  PipelineDesc pd;
  pd.vertexModule = vs.get();
  pd.fragmentModule = fs.get();
  pd.colorTargets[0].format = TextureFormat::rgba8unorm;
  std::string error;
  rcp<Pipeline> made[3];
  for (rcp<Pipeline>& p : made) {
    p = ore->makePipeline(pd, &error);
    ASSERT_NE(p, nullptr) << error;
  }
  EXPECT_EQ(static_cast<PipelineD3D12*>(made[0].get())->rayParameter, 0u) << "no groups: the ray views come first";

  TextureDesc td;
  td.width = td.height = 2;
  td.renderable = true;
  rcp<Texture> target = ore->makeTexture(td);
  TextureViewDesc tvd;
  tvd.texture = target.get();
  rcp<TextureView> view = ore->makeTextureView(tvd);
  auto draw = [&](Pipeline* pipeline, RayScene* scene) {
    begin();
    RenderPassDesc pass;
    pass.colorAttachments[0].view = view.get();
    pass.colorAttachmentCount = 1;
    rcp<RenderPass> rp = ore->beginRenderPass(pass);
    EXPECT_NE(rp, nullptr) << ore->lastError();
    rp->setPipeline(pipeline);
    rp->setRayScene(scene);
    rp->draw(3, 1, 0, 0);
    rp->finish();
    rp = nullptr;
    ore->endFrame();
    const std::vector<uint8_t> texels = submitReading(device.Get(), target.get());
    return std::vector<uint8_t>(texels.begin(), texels.begin() + 4) == std::vector<uint8_t>{128, 64, 255, 255};
  };
  auto missText = [](const std::string& why) {
    return "ray: a traced pipeline drew with " + why +
           ": every ray misses (a pass whose shader defines the intrinsics must setRayScene, or bind one that is "
           "built)";
  };

  // No scene, then a scene never built: the empty buffers, and the text once per pipeline.
  auto scene = ore->makeRayScene({1});
  ore->clearLastError();
  EXPECT_TRUE(draw(made[0].get(), nullptr));
  EXPECT_EQ(ore->lastError(), missText("no ray scene bound"));
  ore->clearLastError();
  EXPECT_TRUE(draw(made[0].get(), scene.get()));
  EXPECT_EQ(ore->lastError(), "") << "told once for this pipeline";
  EXPECT_TRUE(draw(made[1].get(), scene.get()));
  EXPECT_EQ(ore->lastError(), missText("a ray scene not built yet"));

  // A built scene: its structure, records and the ray geometry, and the empty
  // buffer at t3; a pipeline not told before stays quiet.
  auto vertices = buffer(BufferUsage::vertex, kTriangle, sizeof kTriangle);
  auto mesh = ore->makeRayMesh({vertices.get(), sizeof(Vertex), 3, 0, 12, 24});
  RayInstance instance;
  instance.mesh = mesh.get();
  instance.instanceId = 200;
  scene->build(&instance, 1);
  ore->clearLastError();
  EXPECT_TRUE(draw(made[2].get(), scene.get()));
  EXPECT_EQ(ore->lastError(), "");
  EXPECT_TRUE(static_cast<RaySceneD3D12*>(scene.get())->built);
}

}  // namespace
}  // namespace rive::ore
