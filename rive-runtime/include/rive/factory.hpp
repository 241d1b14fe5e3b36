// rive::Factory: makes the render objects (paths, paints, shaders, images,
// buffers) that artboards draw with. The defaults make nothing, which a scene
// tolerates: it then draws nothing. Renderers supply real factories.
#pragma once
#include "rive/renderer.hpp"
#include "rive/span.hpp"

namespace rive {
class Factory {
public:
    virtual ~Factory() = default;

    virtual rcp<RenderBuffer> makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t sizeInBytes) {
        (void)type;
        (void)flags;
        (void)sizeInBytes;
        return nullptr;
    }
    // Colours are 0xAARRGGBB, stops positions in 0..1 ascending.
    virtual rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                                 const float stops[], size_t count) {
        (void)sx, (void)sy, (void)ex, (void)ey, (void)colors, (void)stops, (void)count;
        return nullptr;
    }
    virtual rcp<RenderShader> makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[],
                                                 const float stops[], size_t count) {
        (void)cx, (void)cy, (void)radius, (void)colors, (void)stops, (void)count;
        return nullptr;
    }
    // Colours swept around the origin of the gradient's space. A factory
    // without its own gives a linear gradient from (0, 0) to (1, 0) with at
    // most the first stop.
    virtual rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) {
        return makeLinearGradient(0.0f, 0.0f, 1.0f, 0.0f, colors, stops, count < 1 ? count : 1);
    }
    virtual rcp<RenderPath> makeRenderPath(const RawPath& path, FillRule fillRule) {
        (void)path;
        (void)fillRule;
        return nullptr;
    }
    virtual rcp<RenderPath> makeEmptyRenderPath() { return nullptr; }
    virtual rcp<RenderPaint> makeRenderPaint() { return nullptr; }
    // Encoded image bytes (PNG, JPEG, WebP...) to an image; null if undecodable.
    virtual rcp<RenderImage> decodeImage(Span<const uint8_t> encoded) {
        (void)encoded;
        return nullptr;
    }
};
} // namespace rive
