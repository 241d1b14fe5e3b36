// UlvoDeferredSink: the engine's receiver of a replayed frame, built on the
// stack for one frame. Its screen is the engine's render target; canvases
// are drawn as frames of their own on the engine's render context.
#pragma once

#include <memory>

#include "frame_plan.h"
#include "rive/renderer/rive_renderer.hpp"

namespace ulvo {

class SceneEngine;

class UlvoDeferredSink final : public rive::cmd::HostFrameSink {
 public:
  UlvoDeferredSink(SceneEngine* engine, const rive::gpu::RenderContext::FrameDescriptor& frame);
  ~UlvoDeferredSink() override;

  rive::gpu::RenderContext* renderContext() override;
  const FrameTarget* frameTarget() override { return nullptr; }
  void setTargetMatches(bool matches) override { skipClear = matches; }
  rive::Renderer* beginCanvasContent(rive::gpu::RenderCanvas* canvas, rive::ColorInt clearColor) override;
  void endCanvasContent() override;
  void beginOreFrame() override;
  void endOreFrame() override;
  void afterOreFrame() override;
  rive::RenderImage* filterImage(rive::RenderImage* image) override { return image; }
  rive::rcp<rive::RenderImage> decodeImage(rive::Span<const uint8_t> bytes, uint32_t, uint32_t) override;
  rive::Renderer* beginScreen(uint64_t target, bool clear, rive::ColorInt color) override;
  OreFrameInfo oreFrameInfo() override { return {}; }
  rive::gpu::RenderContext::FlushResources flushOptions() override { return {}; }
  CanvasFrameOptions canvasFrameOptions(rive::gpu::RenderCanvas*) override { return m_canvasOptions; }

  // True once the screen's render-context frame was begun.
  bool screenBegun() const { return m_screen != nullptr; }
  // Ends the screen renderer before the engine flushes the frame.
  void endScreen() { m_screen.reset(); }

 private:
  SceneEngine* m_engine;
  rive::gpu::RenderContext::FrameDescriptor m_frame;
  std::unique_ptr<rive::RiveRenderer> m_screen;
  CanvasFrameOptions m_canvasOptions;
  bool m_logOre;
};

}  // namespace ulvo
