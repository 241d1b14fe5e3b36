// The records behind `VertexBuffer`, `TriangleBuffer` and `MeshInstances`,
// and what a draw asks of them: the renderer's objects, made afresh after a
// change.
#pragma once
#include <cstdint>
#include <vector>

#include "lua_host.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"

namespace rive::lua {
struct ScriptedVertexBuffer {
  struct Vertex {
    float x, y;
  };
  std::vector<Vertex> vertices;
  rcp<RenderBuffer> renderBuffer;  // null until drawn, dropped at every change

  // The render buffer of the vertices; null when the factory makes none.
  RenderBuffer* current(lua_State* L);
};

struct ScriptedTriangleBuffer {
  std::vector<uint16_t> indices;
  rcp<RenderBuffer> renderBuffer;

  RenderBuffer* current(lua_State* L);
};

struct ScriptedMeshInstances {
  std::vector<ImageMeshInstances::Instance> records;
  rcp<ImageMeshInstances> instances;
  bool dirty = false;

  // The renderer's instances, holding the records.
  ImageMeshInstances* current();
};

int openBufferTypes(lua_State* L);
}  // namespace rive::lua
