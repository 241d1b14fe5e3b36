// Per-frame cost of a scripted GPU effect at 1920 x 1080: each frame a
// scripted drawable draws a rectangle into a Canvas, blurs the canvas's image
// into a GPUCanvas (a compute pass on Direct3D 12, a render pass on Direct3D
// 11, which has no compute) and draws that image over the artboard. The
// "plain" rows draw the Canvas's image without the blur; the difference is
// the blur's. Each frame is recorded, planned and replayed (the file holds a
// scripted drawable) on the soft GPU of the stand-ins.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../rive-runtime/tests/blur_shader_bundle.hpp"
#include "test_scenes.h"

namespace {

using namespace ulvo::testing_scenes;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// An engine on `backend` with the effect's scene loaded and one frame drawn
// (which compiles the pipelines); null when something failed, or when the
// box's corner is not blurred (a mix of green and blue) as asked.
std::unique_ptr<Engine> loadedEffect(const char* backend, bool blurred) {
  const std::string source = rivetest::blurEffectSource(kWidth, kHeight, blurred);
  const uint32_t size = UlvoScene_CompileScript(source.c_str(), 0, nullptr, 0, nullptr, 0);
  std::string bytecode(size, '\0');
  if (size == 0 || UlvoScene_CompileScript(source.c_str(), 0, bytecode.data(), size, nullptr, 0) != size)
    return nullptr;
  SceneSpec spec;
  spec.width = float(kWidth);
  spec.height = float(kHeight);
  spec.scripts = {{"effect", bytecode}};
  spec.drawableScript = 0;
  spec.shaders = {{"blur", rivetest::blurShaderBundle(kWidth, kHeight)},
                  {"blurCompute", rivetest::computeBlurShaderBundle(kWidth, kHeight)},
                  {"blurredWords", rivetest::blurredWordsShaderBundle(kWidth)}};
  setenv("ULVO_HOST_BACKEND", backend, 1);
  auto engine = std::make_unique<Engine>();
  unsetenv("ULVO_HOST_BACKEND");
  UlvoScene_SetRunUnsignedScripts(*engine, 1);
  if (UlvoScene_GetSharedTextureHandle(*engine, kWidth, kHeight) == nullptr) return nullptr;
  if (engine->load(scene(spec)) != 0) return nullptr;
  UlvoScene_Render(*engine);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  if (UlvoScene_ReadPixels(*engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr) != pixels.size())
    return nullptr;
  const uint8_t green = pixels[(size_t(kHeight / 4) * kWidth + kWidth / 4) * 4 + 1];
  if ((green > 0 && green < 255) != blurred) return nullptr;
  return engine;
}

void effectFrame(benchmark::State& state, const char* backend, bool blurred) {
  std::unique_ptr<Engine> engine = loadedEffect(backend, blurred);
  if (engine == nullptr || (*engine)->droppedDraws != 0) {
    state.SkipWithError("the effect's scene did not load or draw");
    return;
  }
  for (auto _ : state) UlvoScene_Render(*engine);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(effectFrame, d3d11_blur, "d3d11", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(effectFrame, d3d11_plain, "d3d11", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(effectFrame, d3d12_compute_blur, "d3d12", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(effectFrame, d3d12_plain, "d3d12", false)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
