// Image meshes: buffers from the vertices and the index bytes.
#include "rive/shapes/mesh.hpp"
#include "rive/bones/skin.hpp"
#include "rive/core/binary_reader.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace rive {
StatusCode Mesh::onAddedClean(CoreContext* context) {
  const StatusCode code = MeshBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  for (Component* child : children())
    if (child->is<MeshVertex>()) m_vertices.push_back(static_cast<MeshVertex*>(child));
  return StatusCode::Ok;
}

// The index bytes are LEB128 varuints, three to a triangle (one byte each
// below 128). A triangle that names a missing vertex is left out; a damaged
// varuint ends the list, and indices that make no whole triangle are dropped.
std::vector<uint16_t> Mesh::validIndices() const {
  const std::vector<uint8_t>& bytes = triangleIndexBytes();
  BinaryReader reader(Span<const uint8_t>(bytes.data(), bytes.size()));
  // Indices go to a 16-bit index buffer.
  const size_t vertices = std::min<size_t>(m_vertices.size(), 65536);
  std::vector<uint16_t> out;
  while (!reader.reachedEnd()) {
    uint32_t tri[3];
    bool ok = true;
    for (int k = 0; k < 3; k++) {
      tri[k] = reader.readVarUint32();
      ok &= tri[k] < vertices;
    }
    if (reader.didOverflow()) break;
    if (ok)
      for (uint32_t index : tri) out.push_back(static_cast<uint16_t>(index));
  }
  return out;
}

void Mesh::draw(Renderer* renderer, Factory* factory, const RenderImage* image, ImageSampler sampler,
                BlendMode blendMode, float opacity) {
  if (factory == nullptr || m_vertices.empty()) return;
  const uint32_t count = static_cast<uint32_t>(m_vertices.size());
  if (!m_indexBuffer) {
    const std::vector<uint16_t> indices = validIndices();
    m_indexCount = static_cast<uint32_t>(indices.size());
    if (m_indexCount == 0) return;
    m_indexBuffer =
        factory->makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::none, indices.size() * sizeof(uint16_t));
    if (!m_indexBuffer) return;
    std::memcpy(m_indexBuffer->map(), indices.data(), indices.size() * sizeof(uint16_t));
    m_indexBuffer->unmap();
  }
  if (m_indexCount == 0) return;
  if (!m_uvBuffer) {
    m_uvBuffer = factory->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, count * 8);
    if (!m_uvBuffer) return;
    auto* uv = static_cast<float*>(m_uvBuffer->map());
    for (uint32_t i = 0; i < count; i++) {
      uv[i * 2] = m_vertices[i]->u();
      uv[i * 2 + 1] = m_vertices[i]->v();
    }
    m_uvBuffer->unmap();
  }
  // Skinned vertices move every frame; others only when edited.
  if (!m_vertexBuffer || isDeformed()) {
    m_vertexBuffer = factory->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, count * 8);
    if (!m_vertexBuffer) return;
    auto* xy = static_cast<float*>(m_vertexBuffer->map());
    for (uint32_t i = 0; i < count; i++) {
      const Vec2D p = m_vertices[i]->renderPoint();
      // A vertex that is not a number collapses to the origin.
      xy[i * 2] = std::isfinite(p.x) ? p.x : 0.0f;
      xy[i * 2 + 1] = std::isfinite(p.y) ? p.y : 0.0f;
    }
    m_vertexBuffer->unmap();
  }
  renderer->drawImageMesh(image, sampler, m_vertexBuffer, m_uvBuffer, m_indexBuffer, count, m_indexCount, blendMode,
                          opacity);
}
}  // namespace rive
