// One 1/60 s step of the default state machine of each sample that has one,
// heaviest first, with the time per object of the artboard, so that a step
// that grows faster than the scene shows as a rising figure.
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
struct NullFactory : rive::Factory {};

std::string samplesDir() {
    const char* env = std::getenv("ULVO_SHARED_DIR");
    return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

struct Scene {
    std::string name;
    rive::rcp<rive::File> file;
    std::unique_ptr<rive::ArtboardInstance> artboard;
    std::unique_ptr<rive::StateMachineInstance> machine;
};

std::vector<Scene>& scenes() {
    static std::vector<Scene> loaded = [] {
        static NullFactory factory;
        std::vector<Scene> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(samplesDir(), error)) {
            if (entry.path().extension() != ".riv") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Scene scene;
            scene.name = entry.path().stem().string();
            scene.file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory);
            if (!scene.file) continue;
            scene.artboard = scene.file->artboardDefault();
            if (!scene.artboard || scene.artboard->stateMachineCount() == 0) continue;
            const int index = scene.artboard->defaultStateMachineIndex();
            scene.machine = std::make_unique<rive::StateMachineInstance>(
                scene.artboard->stateMachine(index >= 0 ? static_cast<size_t>(index) : 0), scene.artboard.get());
            out.push_back(std::move(scene));
        }
        std::sort(out.begin(), out.end(),
                  [](const Scene& a, const Scene& b) { return a.artboard->objectCount() > b.artboard->objectCount(); });
        if (out.size() > 6) out.resize(6);
        return out;
    }();
    return loaded;
}

void stateMachineStep(benchmark::State& state) {
    Scene& scene = scenes()[static_cast<size_t>(state.range(0))];
    state.SetLabel(scene.name);
    for (auto _ : state) benchmark::DoNotOptimize(scene.machine->advance(1.0f / 60.0f));
    const double objects = static_cast<double>(scene.artboard->objectCount());
    state.counters["objects"] = objects;
    state.counters["ns_per_object"] =
        benchmark::Counter(objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll() {
    for (size_t i = 0; i < scenes().size(); i++)
        benchmark::RegisterBenchmark("StateMachineStep", stateMachineStep)->Arg(static_cast<int64_t>(i));
}
} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
