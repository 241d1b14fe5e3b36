// The engine's main road, measured:
//  - load: UlvoScene_LoadRiv of scenes of 1 to 64 shapes × 256, as ms per MB
//    (flat when loading is linear in the file);
//  - cold frame N: ulvove_render_frame of frame N from step 0 over the real
//    engine (linear in N);
//  - 1080p frame: UlvoScene_Render and UlvoScene_ReadPixels of a 1920 × 1080
//    frame of the repository's scene.
//  - the same frame of the engine on a host device of feature level 11_1
//    (whose rasterizer-ordered views the backend draws with), beside the bare
//    render-context frame: the artboard drawn straight through the render
//    context and the Direct3D 11 backend into an RGBA target, and read back.
// The engine's own device (feature level 11_0) has no rasterizer-ordered
// views: the backend draws its frames in the atomics mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <vector>

#include "rive/file.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "ulvoscene_core.h"
#include "ulvove_graphics.h"

namespace {

// A scene of `shapes` filled rectangles, keyed by one animation.
std::vector<uint8_t> sceneOf(uint32_t shapes) {
  rivwriter::Writer w;
  w.object(23).end().object(1).stringProp(4, "main").doubleProp(7, 1920).doubleProp(8, 1080).end();
  for (uint32_t i = 0; i < shapes; ++i) {
    const uint32_t shape = 1 + 4 * i;
    w.object(3)
        .uintProp(5, 0)
        .doubleProp(13, float(i % 1920))
        .doubleProp(14, float(i % 1080))
        .end()
        .object(7)
        .uintProp(5, shape)
        .doubleProp(20, 40)
        .doubleProp(21, 30)
        .end()
        .object(20)
        .uintProp(5, shape)
        .end()
        .object(18)
        .uintProp(5, shape + 2)
        .colorProp(37, 0xFF000000u | (i * 2654435761u >> 8))
        .end();
  }
  w.object(31).stringProp(55, "move").uintProp(56, 60).uintProp(57, 60).uintProp(59, 1).end();
  for (uint32_t i = 0; i < shapes; ++i)
    w.object(25)
        .uintProp(51, 1 + 4 * i)
        .end()
        .object(26)
        .uintProp(53, 13)
        .end()
        .object(30)
        .uintProp(67, 0)
        .uintProp(68, 1)
        .doubleProp(70, 0)
        .end()
        .object(30)
        .uintProp(67, 60)
        .doubleProp(70, 100)
        .end();
  return w.bytes();
}

std::vector<uint8_t> helloScene() {
  std::ifstream in(HELLO_SCENE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void load(benchmark::State& state) {
  const std::vector<uint8_t> bytes = sceneOf(uint32_t(state.range(0)));
  UlvoSceneEngine* engine = UlvoScene_CreateEngine();
  for (auto _ : state) {
    if (UlvoScene_LoadRiv(engine, bytes.data(), uint32_t(bytes.size())) != 0) {
      state.SkipWithError("the scene did not load");
      break;
    }
  }
  UlvoScene_DestroyEngine(engine);
  const double mb = double(bytes.size()) / (1024.0 * 1024.0);
  state.counters["MB"] = mb;
  // Seconds per MB loaded, shown in the time unit Google Benchmark picks.
  state.counters["per MB"] =
      benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(load)->ArgName("shapes")->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond);

// Frame N from step 0: each iteration renders frame N again, which goes back
// to step 0 and steps to N.
void coldFrame(benchmark::State& state) {
  const std::vector<uint8_t> bytes = helloScene();
  UlvoveFormat f{};
  f.size = sizeof f, f.rate_num = 25, f.rate_den = 1, f.fields = 1, f.width = 640, f.height = 360;
  f.design_width = 1920, f.design_height = 1080, f.fit = ULVOVE_FIT_CONTAIN;
  UlvoveGraphic* g = nullptr;
  char err[256] = "";
  if (ulvove_open(bytes.data(), uint32_t(bytes.size()), 0, -1, 0, &f, nullptr, 0, nullptr, 0, &g, err, sizeof err) !=
      ULVOVE_OK) {
    state.SkipWithError(err);
    return;
  }
  ulvove_set_step_budget(g, 360000);
  std::vector<uint8_t> frame(size_t(f.width) * f.height * 4);
  const int64_t n = state.range(0);
  for (auto _ : state) {
    UlvoveFrameInfo info{};
    info.size = sizeof info;
    if (ulvove_render_frame(g, n, frame.data(), uint32_t(frame.size()), &info, err, sizeof err) != ULVOVE_OK) {
      state.SkipWithError(err);
      break;
    }
  }
  ulvove_close(g);
  state.counters["frame"] = double(n);
}
BENCHMARK(coldFrame)->ArgName("frame")->Arg(0)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

using Microsoft::WRL::ComPtr;

ComPtr<ID3D11Device> deviceOfLevel11_1() {
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
  ComPtr<ID3D11Device> device;
  D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, &level, 1,
                    D3D11_SDK_VERSION, &device, nullptr, nullptr);
  return device;
}

// One 1080p frame: render and read back, on the engine's own device
// (range 0) or on a host device of feature level 11_1 (range 1).
void frame1080p(benchmark::State& state) {
  const std::vector<uint8_t> bytes = helloScene();
  ComPtr<ID3D11Device> host = state.range(0) ? deviceOfLevel11_1() : nullptr;
  UlvoSceneEngine* engine = host ? UlvoScene_CreateEngineOnDevice(host.Get(), nullptr, 0) : UlvoScene_CreateEngine();
  UlvoScene_GetSharedTextureHandle(engine, 1920, 1080);
  UlvoScene_SetPlaybackMode(engine, 1);
  if (UlvoScene_LoadRiv(engine, bytes.data(), uint32_t(bytes.size())) != 0) state.SkipWithError("no load");
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  double t = 0;
  for (auto _ : state) {
    UlvoScene_AdvanceHeld(engine, t, 0.0);
    t += 0.04;
    UlvoScene_Render(engine);
    if (UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr) != pixels.size()) {
      state.SkipWithError("read-back failed");
      break;
    }
  }
  UlvoScene_DestroyEngine(engine);
}
// The soft GPU draws on its own threads: wall time is the figure.
BENCHMARK(frame1080p)->ArgName("hostDevice11_1")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bare render-context frame: the same artboard drawn through the render
// context into an RGBA target of the backend, and read back.
void bareRenderContext1080p(benchmark::State& state) {
  ComPtr<ID3D11Device> device = deviceOfLevel11_1();
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  std::unique_ptr<rive::gpu::RenderContext> renderContext =
      rive::gpu::RenderContextD3DImpl::makeContextOnDevice(device, context);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 1920, desc.Height = 1080, desc.MipLevels = 1, desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM, desc.SampleDesc = {1, 0}, desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  ComPtr<ID3D11Texture2D> texture, staging;
  device->CreateTexture2D(&desc, nullptr, &texture);
  desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  device->CreateTexture2D(&desc, nullptr, &staging);
  auto target = rive::make_rcp<rive::gpu::RenderTargetD3D>(
      renderContext->static_impl_cast<rive::gpu::RenderContextD3DImpl>(), 1920, 1080);
  target->setTargetTexture(texture);
  const std::vector<uint8_t> bytes = helloScene();
  rive::rcp<rive::File> file =
      rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), renderContext.get());
  std::unique_ptr<rive::ArtboardInstance> artboard = file ? file->artboardDefault() : nullptr;
  if (!artboard) {
    state.SkipWithError("the scene did not load");
    return;
  }
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  for (auto _ : state) {
    artboard->advance(0.04f);
    rive::gpu::RenderContext::FrameDescriptor frame;
    frame.renderTargetWidth = 1920, frame.renderTargetHeight = 1080;
    renderContext->beginFrame(frame);
    {
      rive::RiveRenderer renderer(renderContext.get());
      artboard->draw(&renderer);
    }
    rive::gpu::RenderContext::FlushResources resources;
    resources.renderTarget = target.get();
    renderContext->flush(resources);
    context->CopyResource(staging.Get(), texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
      for (uint32_t y = 0; y < 1080; ++y)
        std::memcpy(pixels.data() + size_t(y) * 1920 * 4,
                    static_cast<uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch, 1920 * 4);
      context->Unmap(staging.Get(), 0);
    }
  }
}
BENCHMARK(bareRenderContext1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "goal: frame1080p/hostDevice11_1 at most 25 %% over bareRenderContext1080p; frame1080p/"
      "hostDevice11_1:0 (the engine's own device) draws in the backend's atomics mode\n");
  benchmark::Shutdown();
  return 0;
}
