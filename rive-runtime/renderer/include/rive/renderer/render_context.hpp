// rive::gpu::RenderContext: the front end of the path renderer. A
// RiveRenderer turns drawing calls into draws and pushes them here; the
// context collects a frame's draws into logical flushes, sizes, maps and
// fills the backend's per-flush resources and hands each logical flush to the
// backend (RenderContextImpl). It is also the Factory of GPU-backed paths,
// paints, gradients, buffers and images, and makes render canvases.
//
// A frame: beginFrame, drawing through a RiveRenderer, flush.
#pragma once
#include "rive/factory.hpp"
#include "rive/renderer/gpu.hpp"
#include <cstdint>
#include <memory>
#include <vector>

namespace rive::ore {
class Context;
}

namespace rive::gpu {

class RenderContextImpl;
class RenderCanvas;
class LogicalFlush;
class Draw;

// Draws live in the frame's arena: deleting one runs its destructor only.
struct DrawDeleter {
    void operator()(Draw* draw) const;
};
using DrawUniquePtr = std::unique_ptr<Draw, DrawDeleter>;

// A pixel rectangle: left, top, right, bottom (right and bottom exclusive).
struct IAABB {
    int32_t left, top, right, bottom;
    bool empty() const { return left >= right || top >= bottom; }
    friend bool operator==(const IAABB&, const IAABB&) = default;
};

class RenderContext : public Factory {
public:
    struct FrameDescriptor {
        uint32_t renderTargetWidth = 0;
        uint32_t renderTargetHeight = 0;
        LoadAction loadAction = LoadAction::clear;
        ColorInt clearColor = 0;
        // 0 lets the context choose the mode; any other value forces msaa.
        int32_t msaaSampleCount = 0;
        bool disableRasterOrdering = false;
        int32_t frameMode = 1;
        float triangulationMinArea = 262144.0f;
        uint64_t triangulationMaxPathSize = 256;
        // Zero, negative or infinite turns the budget's adaptation off.
        float triangulationBudgetMs = 2.0f;
        int32_t frameValues[2] = {0, 0};
        bool wireframe = false;
        bool clockwiseFillOverride = false;
        bool pathFlag = false; // kept only when msaaSampleCount is exactly 1
    };

    struct FlushResources {
        RenderTarget* renderTarget = nullptr;
        void* externalCommandList = nullptr; // Direct3D 12 only
        uint64_t currentFrameNumber = 0;
        uint64_t safeFrameNumber = 0;
    };

    explicit RenderContext(std::unique_ptr<RenderContextImpl> impl);
    ~RenderContext() override;
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    RenderContextImpl* impl() const { return m_impl.get(); }
    template <typename T> T* static_impl_cast() const { return static_cast<T*>(m_impl.get()); }
    const PlatformFeatures& platformFeatures() const;
    uint64_t maxPathID() const { return m_maxPathID; }

    void beginFrame(const FrameDescriptor& frame);
    // One drawing call's draws; false (nothing changed) when they do not fit
    // in the current logical flush, which the caller then closes.
    bool pushDraws(DrawUniquePtr draws[], size_t drawCount);
    void logicalFlush();
    bool isOutsideCurrentFrame(const IAABB& pixelBounds) const;
    void flush(const FlushResources& resources);

    const FrameDescriptor& frameDescriptor() const { return m_frameDescriptor; }
    InterlockMode frameInterlockMode() const { return m_frameInterlockMode; }
    uint32_t frameShaderFeaturesMask() const { return m_frameShaderFeaturesMask; }
    bool frameFlag() const { return m_frameFlag; }
    // RiveRenderer::clipPath can clip in this frame.
    bool frameSupportsClipping() const;
    // RiveRenderer::drawPath and drawImage may use clip rectangles in the shader.
    bool frameSupportsClipRects() const;
    // The renderer's clip bookkeeping; 0 at every logical flush.
    uint32_t& rendererClipWord() { return m_rendererClipWord; }

    // Factory.
    rcp<RenderBuffer> makeRenderBuffer(RenderBufferType, RenderBufferFlags, size_t sizeInBytes) override;
    rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                         const float stops[], size_t count) override;
    rcp<RenderShader> makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[],
                                         const float stops[], size_t count) override;
    rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) override;
    rcp<RenderPath> makeRenderPath(const RawPath& path, FillRule fillRule) override;
    rcp<RenderPath> makeEmptyRenderPath() override;
    rcp<RenderPaint> makeRenderPaint() override;
    rcp<RenderImage> decodeImage(Span<const uint8_t> encoded) override;
    // The backend's ore context, made on first request; null when it has none.
    ore::Context* oreContext();

private:
    friend class LogicalFlush;

    std::unique_ptr<RenderContextImpl> m_impl;
    uint64_t m_maxPathID;
    std::unique_ptr<ore::Context> m_oreContext;
    FrameDescriptor m_frameDescriptor;
    InterlockMode m_frameInterlockMode = InterlockMode::rasterOrdering;
    bool m_frameFlag = true;
    uint32_t m_frameShaderFeaturesMask = ShaderFeatures::all;
    uint32_t m_rendererClipWord = 0;
    std::vector<std::unique_ptr<LogicalFlush>> m_logicalFlushes;
};

} // namespace rive::gpu
