// `GPURayMesh` and `GPURayScene`: the acceleration structures that shaders
// tracing rays read. Only devices with ray queries make them; the others
// refuse, and the message sends the script to the `rayQueries` feature.
#include <cstring>

#include "lua_gpu.hpp"

namespace rive::lua {
namespace {
// This is the fallback reason: raiseRayRefusal uses it when the device refuses without leaving an
// error text of its own.
constexpr const char* kUnavailable = "ray queries are not available (ask context:features().rayQueries first)";
// Bytes from one instance record to the next in the buffer given to build. The reader below takes
// the transform from the start of a record and three 32-bit words at 48, 52 and 56; the last four
// bytes go unread.
constexpr uint32_t kRecordSize = 64;

// The record behind a `GPURayMesh` value. It owns a reference to the mesh, and scenes built from
// it take a further one, so a scene can outlast the script's mesh value.
struct ScriptedRayMesh {
  rcp<ore::RayMesh> mesh;
  // Held next to the mesh so that the charge lasts as long as the record does.
  GpuCharge charge;
};

// The optional `GPUBuffer` field `key`, or null when it is absent.
ore::Buffer* optionalBuffer(lua_State* L, const char* key) {
  lua_getfield(L, 1, key);
  ore::Buffer* buffer = nullptr;
  if (!lua_isnil(L, -1))
    buffer = checkRecord<ScriptedGPUBuffer>(L, lua_gettop(L), kGPUBuffer, "GPUBuffer")->buffer.get();
  lua_pop(L, 1);
  return buffer;  // the table keeps the value alive
}

// Reads a signed field through the unsigned reader by a round trip of the bits: a fallback of -1
// goes in as 4294967295 and comes back as -1 when the field is absent.
int32_t i32Field(lua_State* L, int index, const char* key, int32_t fallback) {
  return int32_t(u32Field(L, index, key, uint32_t(fallback)));
}

// Raises the device's own error text if it left one, otherwise the hint about the feature. The
// callers clear the last error just before asking the device, so the text read here belongs to the
// refused request.
[[noreturn]] void raiseRayRefusal(lua_State* L, ore::Context* gpu, const char* operation) {
  const std::string reason = gpu->lastError().empty() ? kUnavailable : gpu->lastError();
  luaL_error(L, "%s: %s", operation, reason.c_str());
}

// Reads the whole description from the table at index 1, then asks the device, and makes the Lua
// value last. A refusal therefore raises before there is a half-filled record for the script to
// see.
int rayMeshNew(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  ore::RayMeshDesc desc;
  lua_getfield(L, 1, "vertexBuffer");
  desc.vertexBuffer = checkRecord<ScriptedGPUBuffer>(L, lua_gettop(L), kGPUBuffer, "GPUBuffer")->buffer.get();
  lua_pop(L, 1);
  desc.vertexStride = u32Field(L, 1, "vertexStride", 0);
  desc.vertexCount = u32Field(L, 1, "vertexCount", 0);
  desc.positionOffset = u32Field(L, 1, "positionOffset", 0);
  // An offset of 0 is a real position in the vertex, so an absent normal or uv is marked by -1
  // instead.
  desc.normalOffset = i32Field(L, 1, "normalOffset", -1);
  desc.uvOffset = i32Field(L, 1, "uvOffset", -1);
  desc.indexBuffer = optionalBuffer(L, "indexBuffer");
  // The index format is read only if there is an index buffer. The exact word "uint32" gives 2,
  // and another word or no word gives 1.
  if (desc.indexBuffer != nullptr) {
    const char* format = stringField(L, 1, "indexFormat");
    desc.indexFormat = format != nullptr && std::strcmp(format, "uint32") == 0 ? 2 : 1;
  }
  desc.indexCount = u32Field(L, 1, "indexCount", 0);
  desc.deforming = trueField(L, 1, "deforming");
  desc.restBuffer = optionalBuffer(L, "restBuffer");
  ore::Context* gpu = checkGpuContext(L);
  GpuCharge charge = chargeGpu(L, "GPURayMesh.new", 0);
  // Without this, the message of an earlier failure could be reported as the reason for this one.
  gpu->clearLastError();
  rcp<ore::RayMesh> mesh = gpu->makeRayMesh(desc);
  if (mesh == nullptr) raiseRayRefusal(L, gpu, "GPURayMesh.new");
  auto* record = newRecord<ScriptedRayMesh>(L, kGPURayMesh);
  record->mesh = std::move(mesh);
  record->charge = std::move(charge);
  return 1;
}

// Handles `mesh:refit()`, the one method of the type. The method name may come back null, so it is
// tested before the comparison and printed as "?" in the message.
int rayMeshNamecall(lua_State* L) {
  const char* method = nullptr;
  namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedRayMesh>(L, 1, kGPURayMesh, "GPURayMesh");
  if (method == nullptr || std::strcmp(method, "refit") != 0)
    luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPURayMesh");
  self->mesh->refit();
  return 0;
}

// Serves the two readable fields, asking the mesh on each read rather than keeping a copy. Methods
// do not pass through here: reading `mesh.refit` without calling it raises as an unknown field.
int rayMeshIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedRayMesh>(L, 1, kGPURayMesh, "GPURayMesh");
  const char* key = luaL_checkstring(L, 2);
  if (std::strcmp(key, "triangles") == 0) {
    lua_pushnumber(L, double(self->mesh->triangleCount()));
  } else if (std::strcmp(key, "bytes") == 0) {
    lua_pushnumber(L, double(self->mesh->structureSize()));
  } else {
    luaL_error(L, "%s is not a valid field of %s", key, "GPURayMesh");
  }
  return 1;
}

// Makes an empty scene with its list of usable meshes. The list is fixed here, and the records
// given to build name meshes by their place in it, counting from 1.
int raySceneNew(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  ore::RaySceneDesc desc;
  desc.maxInstances = u32Field(L, 1, "maxInstances", 1024);
  // These references go into the record below. The instances handed to the device carry bare mesh
  // pointers, so the record has to keep the meshes alive even if the script drops its own values.
  std::vector<rcp<ore::RayMesh>> meshes;
  lua_getfield(L, 1, "meshes");
  const int list = lua_gettop(L);
  // Without a table here the list stays empty, and build then skips whatever records it is given.
  if (lua_istable(L, list)) {
    const int n = lua_objlen(L, list);
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, list, i);
      // A hole or a value of another type raises here, so positions in the vector match the
      // script's array: element 1 lands at index 0.
      meshes.push_back(checkRecord<ScriptedRayMesh>(L, lua_gettop(L), kGPURayMesh, "GPURayMesh")->mesh);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  ore::Context* gpu = checkGpuContext(L);
  GpuCharge charge = chargeGpu(L, "GPURayScene.new", 0);
  gpu->clearLastError();
  rcp<ore::RayScene> scene = gpu->makeRayScene(desc);
  if (scene == nullptr) raiseRayRefusal(L, gpu, "GPURayScene.new");
  auto* record = newRecord<ScriptedRayScene>(L, kGPURayScene);
  record->scene = std::move(scene);
  record->meshes = std::move(meshes);
  record->charge = std::move(charge);
  return 1;
}

// Puts the word together byte by byte, lowest first, so it needs no alignment and does not depend
// on the host's byte order. The bytes 01 02 00 00 give 513.
uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Turns packed records into device instances. Argument 2 is the buffer and argument 3 the number
// of records, which may be fewer than the buffer holds.
int raySceneBuild(lua_State* L, ScriptedRayScene* self) {
  size_t length = 0;
  const auto* bytes = static_cast<const uint8_t*>(luaL_checkbuffer(L, 2, &length));
  const uint32_t count = uint32_t(luaL_checkunsigned(L, 3));
  // The product is taken in 64 bits. In 32 bits, 67108864 records of 64 bytes would wrap to 0 and
  // pass the check.
  if (uint64_t(count) * kRecordSize > length) {
    luaL_error(L, "GPURayScene:build: %u instances need %u bytes, the buffer has %u", count,
               uint32_t(uint64_t(count) * kRecordSize), uint32_t(length));
  }
  std::vector<ore::RayInstance> instances;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = bytes + size_t(i) * kRecordSize;
    const uint32_t mesh = readU32(record + 48);
    // Mesh number 0 or one past the list leaves the record out, and later ones close the gap. With
    // two meshes, records naming 1, 0 and 2 build two instances, so an instance's place can differ
    // from its record's; the id at byte 52 is what stays with it.
    if (mesh == 0 || mesh > self->meshes.size()) continue;
    ore::RayInstance instance;
    std::memcpy(instance.transform, record, sizeof(instance.transform));  // little-endian floats as written
    // The script counts from 1 and the vector from 0. The pointer is borrowed from the scene
    // record's own list.
    instance.mesh = self->meshes[mesh - 1].get();
    instance.instanceId = readU32(record + 52);
    instance.mask = readU32(record + 56);
    instances.push_back(instance);
  }
  self->scene->build(instances.data(), uint32_t(instances.size()));
  return 0;
}

// Handles `scene:build(buffer, count)`, the one method of the type. The type check on argument 1
// comes first, so raySceneBuild can rely on a scene record.
int raySceneNamecall(lua_State* L) {
  const char* method = nullptr;
  namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedRayScene>(L, 1, kGPURayScene, "GPURayScene");
  if (method != nullptr && std::strcmp(method, "build") == 0) return raySceneBuild(L, self);
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPURayScene");
}

// Both fields are read from the scene at the time of asking, so `instances` follows the scene's
// own count and not the record count passed to build.
int raySceneIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedRayScene>(L, 1, kGPURayScene, "GPURayScene");
  const char* key = luaL_checkstring(L, 2);
  if (std::strcmp(key, "instances") == 0) {
    lua_pushnumber(L, double(self->scene->instanceCount()));
  } else if (std::strcmp(key, "bytes") == 0) {
    lua_pushnumber(L, double(self->scene->structureSize()));
  } else {
    luaL_error(L, "%s is not a valid field of %s", key, "GPURayScene");
  }
  return 1;
}
}  // namespace

// Gives each type a global table with `new`, and a registered type whose tag must match the one
// checkRecord is given in the handlers above.
int openGpuRayTypes(lua_State* L) {
  registerGlobal(L, "GPURayMesh", rayMeshNew);
  registerType(L, "GPURayMesh", kGPURayMesh, destroyRecord<ScriptedRayMesh>,
               {{"__namecall", rayMeshNamecall}, {"__index", rayMeshIndex}});
  registerGlobal(L, "GPURayScene", raySceneNew);
  registerType(L, "GPURayScene", kGPURayScene, destroyRecord<ScriptedRayScene>,
               {{"__namecall", raySceneNamecall}, {"__index", raySceneIndex}});
  return 0;
}
}  // namespace rive::lua
