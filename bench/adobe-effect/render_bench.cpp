// The render command through the test host over the fake renderer: a frame
// served from the frame cache, and one that steps the graphic (a new frame each
// iteration). Printed, never asserted.
#include "test_host.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

using namespace ulvo::adobe::testing;
namespace fs = std::filesystem;

namespace {

struct Setup {
  LoadedPlugin plugin{"abi3"};
  EffectHost host{plugin.main};
  Image input = solid(1920, 1080, 255, 10, 20, 30);
  Image output = solid(1920, 1080, 0, 0, 0, 0);
  Setup() {
    fs::path dir = plugin.folder;
    std::ofstream(dir / "g.ulvoplay") << "scene";
    std::ofstream(dir / "g.bindings.json") << R"({"format":"ulvoscene-bindings/1"})";
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    host.layerWidth = 1920;
    host.layerHeight = 1080;
    host.clipFrames = 1000000;
    host.globalSetup();
    host.paramsSetup();
    host.setArbText(1, "{\"format\":\"ulvo-adobe-template/1\",\"path\":\"" + (dir / "g.ulvoplay").string() + "\"}");
  }
};

void CachedFrame(benchmark::State& state) {
  static Setup s;
  s.host.render(0, s.output, &s.input);
  for (auto _ : state) s.host.render(0, s.output, &s.input);
}
BENCHMARK(CachedFrame)->Unit(benchmark::kMillisecond);

void UncachedFrame(benchmark::State& state) {
  static Setup s;
  int64_t frame = 1;
  for (auto _ : state) s.host.render(frame++, s.output, &s.input);
}
BENCHMARK(UncachedFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
