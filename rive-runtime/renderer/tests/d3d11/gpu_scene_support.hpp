// Draws through the whole GPU renderer (RiveRenderer, the render context and
// the Direct3D 11 backend on the soft GPU) into a BGRA8 target and reads the
// premultiplied pixels back, for comparison with the Cairo reference (the
// renderer's pixel tests) and for timing beside it (bench/render).
#pragma once

#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_renderer.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <png.h>
#include <ostream>
#include <string>
#include <vector>

namespace rive::gpu::testing {

// PNG bytes to premultiplied RGBA8 (the engine installs WIC in its place).
inline bool decodePngPremultiplied(Span<const uint8_t> encoded, DecodedBitmap* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out->width = image.width;
  out->height = image.height;
  out->bytesPerPixel = 4;
  out->pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) return false;
  for (size_t i = 0; i < out->pixels.size(); i += 4) {
    const uint32_t a = out->pixels[i + 3];
    for (int c = 0; c < 3; ++c) out->pixels[i + c] = uint8_t((out->pixels[i + c] * a + 127) / 255);
  }
  return true;
}

// Pipelines compiled at their first use, so that every test frame draws all
// it is given.
inline D3DBackendOptions synchronousOptions() {
  D3DBackendOptions options;
  options.shaderCompilationMode = uint32_t(ShaderCompilationMode::synchronous);
  return options;
}

// Empty when two frames of `width`-pixel rows are equal byte for byte, else how
// many bytes differ and the first of them.
inline std::string byteDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t count = 0, first = a.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (first == a.size()) first = i;
      ++count;
    }
  if (count == 0) return "";
  const size_t pixel = first / 4;
  return std::to_string(count) + " bytes differ; first at (" + std::to_string(pixel % width) + ", " +
         std::to_string(pixel / width) + ") channel " + std::to_string(first % 4) + ": " + std::to_string(a[first]) +
         " against " + std::to_string(b[first]);
}

// The descriptor of the test frames: from transparent black unless preserved.
// The interlock modes a Direct3D 11 context chooses, each with the frame
// settings that ask for it.
struct FrameMode {
  const char* name;
  int32_t msaaSampleCount;
  bool disableRasterOrdering;
  InterlockMode expected;
  bool pathFlag;  // kept by the frame only with one sample
};
inline constexpr FrameMode kFrameModes[] = {
    {"raster_ordering", 0, false, InterlockMode::rasterOrdering, false},
    {"atomics", 0, true, InterlockMode::atomics, false},
    {"msaa", 4, false, InterlockMode::msaa, false},
};
// The depth-stencil mode asked for one sample with the path flag: strokes are
// antialiased by their coverage.
inline constexpr FrameMode kCoverageStrokeMode{"msaa_path_flag", 1, false, InterlockMode::msaa, true};
inline void PrintTo(const FrameMode& m, std::ostream* os) { *os << m.name; }

inline RenderContext::FrameDescriptor testFrame(int width, int height, int32_t msaaSampleCount,
                                                bool disableRasterOrdering, LoadAction loadAction,
                                                bool pathFlag = false) {
  RenderContext::FrameDescriptor frame;
  frame.renderTargetWidth = uint32_t(width);
  frame.renderTargetHeight = uint32_t(height);
  frame.loadAction = loadAction;
  frame.clearColor = 0;
  frame.msaaSampleCount = msaaSampleCount;
  frame.disableRasterOrdering = disableRasterOrdering;
  frame.pathFlag = pathFlag;
  return frame;
}

// Feathers, wide enough for the feather atlas and narrow enough to draw
// straight into the target, on one 96 x 96 frame.
inline void drawTestFeathers(Factory& factory, Renderer& r) {
  const struct {
    float feather, thickness;
    AABB box;
  } shapes[] = {{40, 0, {8, 8, 60, 60}}, {10, 6, {40, 30, 90, 88}}};
  for (const auto& s : shapes) {
    RawPath raw;
    raw.addOval(s.box);
    auto path = factory.makeRenderPath(raw, FillRule::nonZero);
    auto paint = factory.makeRenderPaint();
    paint->color(0xFF3080F0);
    if (s.thickness > 0) {
      paint->style(RenderPaintStyle::stroke);
      paint->thickness(s.thickness);
    }
    paint->feather(s.feather);
    r.drawPath(path.get(), paint.get());
  }
}

// The backend with a clock that only a test moves: the render context's timed
// trims then happen where a test asks for them, not when a slow (sanitised,
// loaded) machine takes more than the trim period over a few frames.
class JumpingClockD3DImpl final : public RenderContextD3DImpl {
 public:
  using RenderContextD3DImpl::RenderContextD3DImpl;
  double secondsNow() const override { return jumped; }
  double jumped = 0;
};

class GpuFrameRenderer {
 public:
  // `targetUnorderedAccess` false makes a target that the shaders cannot write
  // directly (its colour then lives offscreen in the modes that need it).
  explicit GpuFrameRenderer(const D3DBackendOptions& options = {}, bool targetUnorderedAccess = true)
      : m_targetUnorderedAccess(targetUnorderedAccess) {
    RenderContext::setImageDecoder(decodePngPremultiplied);
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    if (D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &m_device,
                          nullptr, &m_context) != S_OK)
      return;
    const D3DBackendCapabilities caps = RenderContextD3DImpl::probeCapabilities(m_device.Get(), options);
    m_renderContext =
        std::make_unique<RenderContext>(std::make_unique<JumpingClockD3DImpl>(m_device, m_context, caps, options));
  }

  RenderContext* context() const { return m_renderContext.get(); }
  RenderContextD3DImpl* impl() const { return static_cast<RenderContextD3DImpl*>(m_renderContext->impl()); }
  // Seconds the last frame's read-back took.
  double lastReadBackSeconds() const { return m_readBackSeconds; }
  ID3D11Device* device() const { return m_device.Get(); }
  void jumpClock(double seconds) { static_cast<JumpingClockD3DImpl*>(impl())->jumped += seconds; }

  // One frame of `width` x `height` from transparent black (or over the last
  // frame, with preserveRenderTarget); premultiplied BGRA8 rows.
  std::vector<uint8_t> drawFrame(int width, int height, const std::function<void(Renderer&)>& draw,
                                 int32_t msaaSampleCount = 0, bool disableRasterOrdering = false,
                                 LoadAction loadAction = LoadAction::clear, bool pathFlag = false) {
    ensureTarget(width, height);
    m_renderContext->beginFrame(testFrame(width, height, msaaSampleCount, disableRasterOrdering, loadAction, pathFlag));
    {
      RiveRenderer renderer(m_renderContext.get());
      draw(renderer);
    }
    RenderContext::FlushResources resources;
    resources.renderTarget = m_target.get();
    m_renderContext->flush(resources);
    return readBack(width, height);
  }

 private:
  void ensureTarget(int width, int height) {
    if (m_target && int(m_target->width()) == width && int(m_target->height()) == height) return;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(width);
    desc.Height = UINT(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET |
                     (m_targetUnorderedAccess ? D3D11_BIND_UNORDERED_ACCESS : 0);
    m_texture.Reset();
    m_device->CreateTexture2D(&desc, nullptr, &m_texture);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    m_staging.Reset();
    m_device->CreateTexture2D(&desc, nullptr, &m_staging);
    m_target = make_rcp<RenderTargetD3D>(static_cast<RenderContextD3DImpl*>(m_renderContext->impl()), uint32_t(width),
                                         uint32_t(height));
    m_target->setTargetTexture(m_texture);
  }

  std::vector<uint8_t> readBack(int width, int height) {
    const auto start = std::chrono::steady_clock::now();
    m_context->CopyResource(m_staging.Get(), m_texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    if (m_context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return pixels;
    for (int y = 0; y < height; ++y)
      memcpy(&pixels[size_t(y) * width * 4], static_cast<uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
             size_t(width) * 4);
    m_context->Unmap(m_staging.Get(), 0);
    m_readBackSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pixels;
  }

  Microsoft::WRL::ComPtr<ID3D11Device> m_device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
  std::unique_ptr<RenderContext> m_renderContext;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_texture, m_staging;
  rcp<RenderTargetD3D> m_target;
  double m_readBackSeconds = 0;
  bool m_targetUnorderedAccess;
};

}  // namespace rive::gpu::testing
