// rive::Mesh: triangles over an image: its child vertices carry positions
// and texture coordinates, its index bytes (16-bit, little-endian) make the
// triangles. A skin may deform the vertices into world space.
#pragma once
#include "rive/generated/mesh_base.hpp"
#include "rive/renderer.hpp"
#include <vector>

namespace rive {
class Factory;
class MeshVertex;
class Skin;

class Mesh : public MeshBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  const std::vector<MeshVertex*>& vertices() const { return m_vertices; }
  void skin(Skin* value) { m_skin = value; }
  bool isDeformed() const { return m_skin != nullptr; }
  void markDirty() { m_vertexBuffer = nullptr; }
  // Draws `image` through the mesh in the renderer's current space.
  void draw(Renderer* renderer, Factory* factory, const RenderImage* image, ImageSampler sampler, BlendMode blendMode,
            float opacity);
  // The triangle indices that name existing vertices, whole triangles only.
  std::vector<uint16_t> validIndices() const;

 protected:
  void triangleIndexBytesChanged() override { m_indexBuffer = nullptr; }

 private:
  std::vector<MeshVertex*> m_vertices;
  Skin* m_skin = nullptr;
  rcp<RenderBuffer> m_vertexBuffer, m_uvBuffer, m_indexBuffer;
  uint32_t m_indexCount = 0;
};
}  // namespace rive
