// Image meshes: buffers from the vertices and the index bytes.
#include "rive/shapes/mesh.hpp"
#include "rive/bones/skin.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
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

std::vector<uint16_t> Mesh::validIndices() const {
    const std::vector<uint8_t>& bytes = triangleIndexBytes();
    std::vector<uint16_t> out;
    const size_t triangles = bytes.size() / 6;
    out.reserve(triangles * 3);
    for (size_t t = 0; t < triangles; t++) {
        uint16_t tri[3];
        bool ok = true;
        for (int k = 0; k < 3; k++) {
            tri[k] = static_cast<uint16_t>(bytes[t * 6 + k * 2] | (bytes[t * 6 + k * 2 + 1] << 8));
            ok &= tri[k] < m_vertices.size();
        }
        if (ok) out.insert(out.end(), tri, tri + 3);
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
        m_indexBuffer = factory->makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::none,
                                                  indices.size() * sizeof(uint16_t));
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
    renderer->drawImageMesh(image, sampler, m_vertexBuffer, m_uvBuffer, m_indexBuffer, count, m_indexCount,
                            blendMode, opacity);
}
} // namespace rive
