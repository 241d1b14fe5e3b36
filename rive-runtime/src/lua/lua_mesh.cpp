// `VertexBuffer`, `TriangleBuffer` and `MeshInstances`: meshes scripts build
// on the CPU for the renderer's image-mesh draws. Each keeps its data here and
// makes the renderer's object from it at the first draw after a change.
#include <algorithm>
#include <cstring>

#include "atoms.hpp"
#include "lua_math.hpp"
#include "lua_mesh.hpp"
#include "rive/factory.hpp"

namespace rive::lua {
namespace {
// Outside the VM's own memory bound, so bounded here: 32 MiB of positions,
// 32 MiB of indices, 48 MiB of instance records.
constexpr size_t kMaxVertices = size_t(1) << 22;
constexpr size_t kMaxIndices = size_t(1) << 24;
constexpr size_t kMaxInstances = size_t(1) << 20;

// Null when the state has no scripting context, which callers must handle.
Factory* factoryOf(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  return context != nullptr ? context->factory() : nullptr;
}

// A render buffer of `kind` holding `bytes`, or null when the factory makes none.
rcp<RenderBuffer> upload(lua_State* L, RenderBufferType kind, const void* bytes, size_t size) {
  Factory* factory = factoryOf(L);
  // Empty data makes no buffer, so an empty mesh reports null to its caller.
  if (factory == nullptr || size == 0) return nullptr;
  // The flag allows a single mapping, at the start. That is why a change to the data discards the
  // buffer and uploads a new one instead of writing into the old.
  rcp<RenderBuffer> buffer = factory->makeRenderBuffer(kind, RenderBufferFlags::mappedOnceAtInitialization, size);
  if (buffer == nullptr) return nullptr;
  void* mapped = buffer->map();
  if (mapped == nullptr) return nullptr;
  std::memcpy(mapped, bytes, size);
  buffer->unmap();
  return buffer;
}

// Dispatches `add` and `reset`. Both drop the render buffer along with changing the vertices, and
// ScriptedVertexBuffer::current takes the missing buffer as the sign to upload again.
int vertexNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedVertexBuffer>(L, 1, kVertexBuffer, "VertexBuffer");
  switch (which) {
    case atom("add"): {
      // Dropped first: values before a failing argument stay appended.
      self->renderBuffer = nullptr;
      const int count = lua_gettop(L);
      // Takes as many vectors as the call passes, starting at 2 because argument 1 is the buffer
      // itself; the z of a vector is dropped.
      for (int i = 2; i <= count; ++i) {
        const float* v = luaL_checkvector(L, i);
        // Checked before each append, so the size can reach kMaxVertices but not pass it.
        if (self->vertices.size() >= kMaxVertices)
          luaL_error(L, "%s holds at most %d entries", "VertexBuffer", int(kMaxVertices));
        self->vertices.push_back({v[0], v[1]});
      }
      return 0;
    }
    case atom("reset"):
      self->vertices.clear();
      self->renderBuffer = nullptr;
      return 0;
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "VertexBuffer");
}

int triangleNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedTriangleBuffer>(L, 1, kTriangleBuffer, "TriangleBuffer");
  switch (which) {
    case atom("add"):
      // Dropped ahead of the loop here too, so that an error midway cannot leave an old upload
      // beside changed indices.
      self->renderBuffer = nullptr;
      for (int i = 2; i <= 4; ++i) {
        const int index = luaL_checkinteger(L, i);
        // Indices are stored in 16 bits; without this check 65536 would wrap to 0.
        if (index < 0 || index > 65535) luaL_error(L, "index %i exceeds %i", index, 65535);
        if (self->indices.size() >= kMaxIndices)
          luaL_error(L, "%s holds at most %d entries", "TriangleBuffer", int(kMaxIndices));
        self->indices.push_back(uint16_t(index));
      }
      return 0;
    case atom("reset"):
      self->indices.clear();
      self->renderBuffer = nullptr;
      return 0;
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "TriangleBuffer");
}

size_t checkInstanceCount(lua_State* L, int index) {
  // A missing count means 0.
  const double count = luaL_optnumber(L, index, 0);
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // as well. A fraction is cut off afterwards: 2.7 gives 2.
  if (!(count >= 0) || count > double(kMaxInstances))
    luaL_error(L, "%s holds at most %d entries", "MeshInstances", int(kMaxInstances));
  return size_t(count);
}

int instancesNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedMeshInstances>(L, 1, kMeshInstances, "MeshInstances");
  switch (which) {
    case atom("resize"): {
      const size_t count = checkInstanceCount(L, 2);
      // An unchanged count skips marking the records dirty and so spares a copy at the next draw.
      if (count == self->records.size()) return 0;
      self->records.resize(count);
      self->dirty = true;
      return 0;
    }
    case atom("set"): {
      // Indices count from 0, unlike Lua arrays. A fraction passes if it is below the size and is
      // truncated when the record is stored, so 1.5 addresses record 1.
      const double index = luaL_checknumber(L, 2);
      if (!(index >= 0) || index >= double(self->records.size()))
        luaL_error(L, "index %d is past the end of %s", int(std::min(index, 2147483647.0)), "MeshInstances");
      const auto* m = checkRecord<Mat2DRecord>(L, 3, kMat2D, "Mat2D");
      // Filled as a local and stored only after the last argument has been checked, so a failing
      // argument leaves the old record whole.
      ImageMeshInstances::Instance record;
      std::copy(m->v, m->v + 6, record.matrix);
      // Opacity defaults to 1 and the second factor to 0 when the script leaves them out.
      record.opacity = float(luaL_optnumber(L, 4, 1));
      record.secondFactor = float(luaL_optnumber(L, 5, 0));
      const int count = lua_gettop(L);
      // The extra pairs are optional by argument count, not by value: a nil passed in position 6
      // is still checked and raises an error. From each vector only x and y are taken.
      if (count >= 6) {
        const float* first = luaL_checkvector(L, 6);
        record.extra0[0] = first[0];
        record.extra0[1] = first[1];
      }
      if (count >= 7) {
        const float* second = luaL_checkvector(L, 7);
        record.extra1[0] = second[0];
        record.extra1[1] = second[1];
      }
      self->records[size_t(index)] = record;
      self->dirty = true;
      return 0;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "MeshInstances");
}

// The constructors of buffers ignore their arguments.
int newVertexBuffer(lua_State* L) {
  newRecord<ScriptedVertexBuffer>(L, kVertexBuffer);
  return 1;
}

int newTriangleBuffer(lua_State* L) {
  newRecord<ScriptedTriangleBuffer>(L, kTriangleBuffer);
  return 1;
}

// Called as MeshInstances(count): argument 1 is the table itself.
int newMeshInstances(lua_State* L) {
  // Checked before anything is created, so a bad count raises its error without a half-made value.
  const size_t count = checkInstanceCount(L, 2);
  Factory* factory = factoryOf(L);
  auto* made = newRecord<ScriptedMeshInstances>(L, kMeshInstances);
  made->records.resize(count);
  // Without a factory the plain ImageMeshInstances stands in, so scripts can still build and fill
  // the value.
  made->instances = factory != nullptr ? factory->makeImageMeshInstances(count) : make_rcp<ImageMeshInstances>(count);
  // Makes the first call of current() copy the records over, even if the script sets none.
  made->dirty = true;
  return 1;
}

// Calling the global table `name` makes a value (the table is argument 1).
void registerConstructor(lua_State* L, const char* name, lua_CFunction make) {
  lua_newtable(L);
  lua_newtable(L);
  lua_pushcfunction(L, make, name);
  lua_setfield(L, -2, "__call");
  lua_setreadonly(L, -1, true);
  lua_setmetatable(L, -2);
  lua_setreadonly(L, -1, true);
  lua_setglobal(L, name);
}
}  // namespace

// Uploads on demand and keeps the result until `add` or `reset` drops it. The record owns the
// buffer, so the returned pointer is borrowed. When nothing could be made it is null, and the next
// call tries again.
RenderBuffer* ScriptedVertexBuffer::current(lua_State* L) {
  if (renderBuffer == nullptr)
    renderBuffer = upload(L, RenderBufferType::vertex, vertices.data(), vertices.size() * sizeof(Vertex));
  return renderBuffer.get();
}

// Works as the vertex version does, with two bytes for each index.
RenderBuffer* ScriptedTriangleBuffer::current(lua_State* L) {
  if (renderBuffer == nullptr)
    renderBuffer = upload(L, RenderBufferType::index, indices.data(), indices.size() * sizeof(uint16_t));
  return renderBuffer.get();
}

ImageMeshInstances* ScriptedMeshInstances::current() {
  if (instances == nullptr) return nullptr;
  if (dirty) {
    // Resized first, because the copy below writes records.size() entries into the object's own
    // storage.
    instances->resize(records.size());
    std::copy(records.begin(), records.end(), instances->data());
    instances->touched();
    // Cleared last; further draws reuse the object without copying until `resize` or `set` marks
    // it again.
    dirty = false;
  }
  return instances.get();
}

int openBufferTypes(lua_State* L) {
  // These types pass a destructor, unlike the matrices, because their records own containers and
  // renderer objects that must be released with the value.
  registerType(L, "VertexBuffer", kVertexBuffer, destroyRecord<ScriptedVertexBuffer>, {{"__namecall", vertexNamecall}});
  registerType(L, "TriangleBuffer", kTriangleBuffer, destroyRecord<ScriptedTriangleBuffer>,
               {{"__namecall", triangleNamecall}});
  registerType(L, "MeshInstances", kMeshInstances, destroyRecord<ScriptedMeshInstances>,
               {{"__namecall", instancesNamecall}});
  registerConstructor(L, "VertexBuffer", newVertexBuffer);
  registerConstructor(L, "TriangleBuffer", newTriangleBuffer);
  registerConstructor(L, "MeshInstances", newMeshInstances);
  return 0;
}
}  // namespace rive::lua
