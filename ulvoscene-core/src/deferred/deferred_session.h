// rive::cmd::DeferredSession: the factory that the engine hands to the import
// of a scripted scene in place of its live render context. What the scene
// makes and draws through it is recorded into the session's 2D command
// stream; its canvas host opens canvas content, and its router turns the
// renderers' target changes into segments of the stream. Once per frame the
// engine takes the frame out (planFrameReplay) and calls resetFrame.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "command_stream.h"
#include "recorder.h"
#include "rive/renderer/ore/cmd/deferred_ore_context.hpp"
#include "rive/canvas_host.hpp"
#include "rive/factory.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/scripting/pass_bind_state.hpp"

namespace rive::cmd {

struct DeferredSegment {
  uint8_t kind = 0;  // 0 canvas, 1 screen
  uint64_t target = 0;
  uint32_t begin = 0, end = 0;  // byte offsets in the 2D stream, end exclusive
  uint8_t beginsContent = 0;
  friend bool operator==(const DeferredSegment&, const DeferredSegment&) = default;
};

// Canvas backings given up by dying canvases, released by the session between
// frames (a canvas may die on any thread); once closed, a dying canvas
// releases its backing itself.
class CanvasReleaseOwner {
 public:
  void give(rcp<gpu::RenderTarget> target, rcp<gpu::Texture> texture);
  // Moves the queued backings out (they are released when the caller drops them).
  std::vector<std::pair<rcp<gpu::RenderTarget>, rcp<gpu::Texture>>> take();
  void close();

 private:
  std::mutex m_mutex;
  bool m_closed = false;
  std::vector<std::pair<rcp<gpu::RenderTarget>, rcp<gpu::Texture>>> m_queued;
};
using CanvasBackings = std::vector<std::pair<rcp<gpu::RenderTarget>, rcp<gpu::Texture>>>;

class DeferredRenderCanvasImage final : public gpu::RenderCanvasImage {
 public:
  DeferredRenderCanvasImage(uint32_t width, uint32_t height, std::shared_ptr<CanvasReleaseOwner> owner)
      : RenderCanvasImage(width, height), m_owner(std::move(owner)) {}
  ~DeferredRenderCanvasImage() override;

 private:
  std::shared_ptr<CanvasReleaseOwner> m_owner;
};

// A canvas made without a backing; the frame replay backs it.
class DeferredRenderCanvas final : public gpu::RenderCanvas {
 public:
  DeferredRenderCanvas(uint32_t width, uint32_t height, std::shared_ptr<CanvasReleaseOwner> owner);
  ~DeferredRenderCanvas() override;

 private:
  std::shared_ptr<CanvasReleaseOwner> m_owner;
};

class DeferredFactory : public Factory {
 public:
  DeferredFactory();
  ~DeferredFactory() override;

  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t sizeInBytes) override;
  rcp<ImageMeshInstances> makeImageMeshInstances(uint64_t count) override;
  rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                       const float stops[], size_t count) override;
  rcp<RenderShader> makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[], const float stops[],
                                       size_t count) override;
  rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) override;
  rcp<RenderPath> makeRenderPath(const RawPath& path, FillRule fillRule) override;
  rcp<RenderPath> makeEmptyRenderPath() override;
  rcp<RenderPaint> makeRenderPaint() override;
  rcp<RenderImage> decodeImage(Span<const uint8_t> encoded) override;

  DeferredCommandBuffer& stream() { return *m_stream; }
  const std::shared_ptr<DeferredCommandBuffer>& sharedStream() const { return m_stream; }

 protected:
  std::shared_ptr<DeferredCommandBuffer> m_stream;

 private:
  struct Gradient {
    rcp<DeferredRenderShader> shader;
    uint64_t colorsAt, stopsAt;
  };
  // A new shader with its colours and stops in the blobs, its opcode and id
  // written; the caller writes the rest of the payload.
  Gradient beginGradient(Op op, const ColorInt colors[], const float stops[], size_t count);
};

// The width and height in an encoded image's header (PNG, GIF, WebP, JPEG);
// false when no header answers.
bool readImageHeaderSize(Span<const uint8_t> bytes, uint32_t* width, uint32_t* height);

class DeferredSession final : public DeferredFactory, public CanvasHost, public DeferredRouteHost {
 public:
  explicit DeferredSession(const ore::cmd::ReplayCaps& caps = {});
  ~DeferredSession() override;

  // Factory.
  ore::Context* oreContext() override { return &m_ore; }
  gpu::RenderContext* renderContext() override { return m_renderContext; }
  using Factory::canvasHost;  // the const form, which answers the same
  CanvasHost* canvasHost() override { return this; }
  bool currentFrameFlag(uint32_t a, uint32_t b, uint32_t c) override;
  DeferredFrameLayer* deferredFrameLayer() override { return &m_frameLayer; }

  // CanvasHost.
  rcp<gpu::RenderCanvas> makeRenderCanvas(uint32_t width, uint32_t height) override;
  bool supportsCapability(uint32_t capability) override;
  rcp<RenderImage> canvasImage(gpu::RenderCanvas* canvas) override;
  Renderer* beginCanvasContent(gpu::RenderCanvas* canvas, ColorInt clearColor) override;
  void endCanvasContent(gpu::RenderCanvas* canvas) override;

  // DeferredRouteHost.
  void route(uint64_t targetId) override;

  void attachRenderContext(gpu::RenderContext* context) { m_renderContext = context; }
  // A renderer that records for the screen of that id.
  std::unique_ptr<DeferredRenderer> makeScreenRenderer(uint64_t screenId = 0);
  // The id of a canvas in this frame: the external index of its image.
  uint32_t canvasId(gpu::RenderCanvas* canvas);

  void closeOpenSegment();
  // Ends the recorded frame: the stream, the canvas state and the segments
  // start afresh; the posted releases head the next frame's stream.
  void resetFrame();

  const std::vector<DeferredSegment>& segments() const { return m_segments; }
  const std::map<uint32_t, rcp<gpu::RenderCanvas>>& canvases() const { return m_canvases; }
  CanvasBackings takeCanvasBackings() { return m_releaseOwner->take(); }
  ore::cmd::DeferredOreContext& recordingOreContext() { return m_ore; }

 private:
  struct OpenSegment {
    bool open = false;
    uint64_t target = 0;
    uint32_t begin = 0;
    uint8_t beginsContent = 0;
  };

  gpu::RenderContext* m_renderContext = nullptr;
  std::map<uint32_t, rcp<gpu::RenderCanvas>> m_canvases;
  std::unordered_map<uint32_t, std::unique_ptr<DeferredRenderer>> m_canvasRenderers;
  std::unordered_map<uint32_t, ColorInt> m_clearColors;
  std::vector<uint32_t> m_openCanvases;
  std::vector<DeferredSegment> m_segments;
  OpenSegment m_open;
  bool m_screenRouted = false;
  uint64_t m_screenId = 0;
  std::shared_ptr<CanvasReleaseOwner> m_releaseOwner = std::make_shared<CanvasReleaseOwner>();
  DeferredFrameLayer m_frameLayer;
  // Last: the scripts' GPU work; destroyed first, before the 2D stream.
  ore::cmd::DeferredOreContext m_ore;
};

}  // namespace rive::cmd
