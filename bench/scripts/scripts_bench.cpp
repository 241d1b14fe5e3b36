// Per-frame cost of a scripted drawable's draw callback drawing 1,000 paths,
// against drawing the same 1,000 render paths from C++. The renderer counts
// and drops the draws, so the figures are the host's cost, not a
// rasteriser's. A second script builds its 1,000 paths again every frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "rive/interfaces/scripted_object.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/scripting/logging_scripting_context.hpp"
#include "rive/scripting/module_details.hpp"
#include "rive/scripting/scripting_vm.hpp"
#include "rive_test_renderer/recording_renderer.hpp"

namespace {
// Only the C++ loop uses this constant. Both scripts spell out 1,000 in their own loops, so a
// change here must be made there too or the rows stop being comparable.
constexpr int kPaths = 1000;

// Everything but drawPath is empty, so state changes and clips cost no more than the virtual call.
class CountingRenderer : public rive::Renderer {
 public:
  void save() override {}
  void restore() override {}
  void transform(const rive::Mat2D&) override {}
  void drawPath(rive::RenderPath* path, rive::RenderPaint* paint) override {
    // Marking both pointers as used keeps the work of producing them from being optimised away,
    // though nothing is drawn.
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(paint);
    ++draws;
  }
  void clipPath(rive::RenderPath*) override {}
  void drawImage(const rive::RenderImage*, rive::ImageSampler, rive::BlendMode, float) override {}
  void drawImageMesh(const rive::RenderImage*, rive::ImageSampler, rive::rcp<rive::RenderBuffer>,
                     rive::rcp<rive::RenderBuffer>, rive::rcp<rive::RenderBuffer>, uint32_t, uint32_t, rive::BlendMode,
                     float) override {}
  // Grows over the whole run; the benchmarks divide it by the iteration count.
  int64_t draws = 0;
};

// Update requests are ignored, because runScript() calls draw on every iteration whether or not
// one was made.
class BenchObject : public rive::ScriptedObject {
 public:
  void markNeedsUpdate() override {}
};

// The same geometry in both: a 10 x 10 square at each of 1,000 places.
constexpr const char* kPrebuilt = R"(
return function(context)
    local paths = {}
    for i = 0, 999 do
        local p = Path.new()
        local x, y = (i % 40) * 12, (i // 40) * 12
        p:moveTo(Vector.xy(x, y)) p:lineTo(Vector.xy(x + 10, y)) p:lineTo(Vector.xy(x + 10, y + 10))
        p:lineTo(Vector.xy(x, y + 10)) p:close()
        paths[#paths + 1] = p
    end
    local paint = Paint.with({ color = 0xFF3080C0 })
    return { draw = function(self, renderer) for _, p in ipairs(paths) do renderer:drawPath(p, paint) end end }
end)";

// The path objects are made once and reset each frame, so the row measures refilling them and not
// allocating them. The term t % 3 shifts x by 1, 2, 0, 1 and so on, which makes each frame's
// geometry differ from the one before.
constexpr const char* kRebuilt = R"(
return function(context)
    local paths = {}
    for i = 1, 1000 do paths[i] = Path.new() end
    local paint = Paint.with({ color = 0xFF3080C0 })
    local t = 0
    return { draw = function(self, renderer)
        t = t + 1
        for i = 0, 999 do
            local p = paths[i + 1]
            p:reset()
            local x, y = (i % 40) * 12 + t % 3, (i // 40) * 12
            p:moveTo(Vector.xy(x, y)) p:lineTo(Vector.xy(x + 10, y)) p:lineTo(Vector.xy(x + 10, y + 10))
            p:lineTo(Vector.xy(x, y + 10)) p:close()
            renderer:drawPath(p, paint)
        end
    end }
end)";

// The factory is declared first because the VM's context is built on its address; reverse
// destruction then lets it outlive the VM, the module and the object.
struct ScriptScene {
  explicit ScriptScene(const char* source) {
    // The callback drops log messages, so a script's output adds no printing to the timings.
    auto context = rive::makeLoggingContextFactory([](rive::ScriptingLogLevel, const char*, size_t) {})(&factory);
    vm = rive::rcp<rive::ScriptingVM>(new rive::ScriptingVM(std::move(context)));
    module = std::make_unique<rive::BytecodeModule>(rive::BytecodeModule::fromSource("bench", source, true));
    // The VM gets a bare pointer, and the module stays owned by this scene. The order matters:
    // register, load, then ask for the generator, which is read from the module only after
    // loading.
    vm->registerScript(module.get());
    vm->loadScriptModules();
    uint32_t contextHandle = 0;
    rive::ScriptedContext* scripted = nullptr;
    // The handle is kept for the draw calls, and runScript() takes 0 as failure. The two context
    // outputs are only needed to make the call.
    instance = vm->instantiate(vm->generatorRef(module->generatorRef()), &object, &contextHandle, &scripted);
  }
  rivetest::RecordingFactory factory;
  rive::rcp<rive::ScriptingVM> vm;
  std::unique_ptr<rive::BytecodeModule> module;
  BenchObject object;
  uint32_t instance = 0;
};

// Compiling and instantiating happen before the loop, so for the prebuilt script the path building
// is not timed either.
void runScript(benchmark::State& state, const char* source) {
  ScriptScene scene(source);
  if (scene.instance == 0) {
    state.SkipWithError("the script did not instantiate");
    return;
  }
  CountingRenderer renderer;
  for (auto _ : state) scene.vm->draw(&scene.object, scene.instance, &renderer);
  // Serves as a check on the script: with all paths drawn, 5,000 iterations give 5,000,000 draws
  // and the counter reads 1,000.
  state.counters["paths/frame"] = double(renderer.draws) / double(state.iterations());
}

void BM_ScriptDrawsPrebuiltPaths(benchmark::State& state) { runScript(state, kPrebuilt); }
void BM_ScriptRebuildsAndDrawsPaths(benchmark::State& state) { runScript(state, kRebuilt); }

// The baseline: the paths are built before the loop, as in the prebuilt script, so the difference
// between those two rows is the cost of going through the script.
void BM_CppDrawsTheSamePaths(benchmark::State& state) {
  rivetest::RecordingFactory factory;
  std::vector<rive::rcp<rive::RenderPath>> paths;
  for (int i = 0; i < kPaths; ++i) {
    // The division is done on integers before the conversion, giving 25 rows of 40. Path 85 is in
    // column 5 of row 2, so x is 60 and y is 24.
    const float x = float(i % 40) * 12, y = float(i / 40) * 12;
    rive::RawPath raw;
    raw.moveTo(x, y);
    raw.lineTo(x + 10, y);
    raw.lineTo(x + 10, y + 10);
    raw.lineTo(x, y + 10);
    raw.close();
    paths.push_back(factory.makeRenderPath(raw, rive::FillRule::nonZero));
  }
  rive::rcp<rive::RenderPaint> paint = factory.makeRenderPaint();
  paint->color(0xFF3080C0);
  CountingRenderer counting;
  // Through the interface, as a scene's drawables draw.
  rive::Renderer* renderer = &counting;
  // Hides the concrete type from the optimiser, so the calls below stay virtual instead of being
  // inlined into a bare counter.
  benchmark::DoNotOptimize(renderer);
  for (auto _ : state) {
    renderer->save();
    for (const auto& path : paths) renderer->drawPath(path.get(), paint.get());
    renderer->restore();
  }
  state.counters["paths/frame"] = double(counting.draws) / double(state.iterations());
}
}  // namespace

BENCHMARK(BM_ScriptDrawsPrebuiltPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptRebuildsAndDrawsPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppDrawsTheSamePaths)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
