// One 1/60 s step of the default state machine of each sample that has one,
// heaviest first (bound to its default view-model instance when it has one),
// with the time per object of the artboard, so that a step that grows faster
// than the scene shows as a rising figure. Then one step of a built artboard
// of N bound nodes whose source changes every step, per bind.
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// Adds nothing to the base factory; it is there because the importer takes a factory's address.
struct NullFactory : rive::Factory {};

// A set variable wins over the build-time path even when it is empty.
std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

// Members are destroyed in reverse order, so the machine goes before the artboard whose raw
// pointer it was given. Moving a Scene leaves that pointer valid, since only the owning pointer
// moves.
struct Scene {
  std::string name;
  rive::rcp<rive::File> file;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::unique_ptr<rive::StateMachineInstance> machine;
  rive::rcp<rive::ViewModelInstance> viewModel;
};

// The first call loads every sample; later calls return the same vector, so an index keeps its
// meaning and a machine carries its state from one run into the next.
std::vector<Scene>& scenes() {
  static std::vector<Scene> loaded = [] {
    static NullFactory factory;
    std::vector<Scene> out;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty range instead of an
    // exception, and no sample case is registered.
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
      // A negative index means no default is named; machine 0 then stands in, and the count check
      // above ensures it exists.
      const int index = scene.artboard->defaultStateMachineIndex();
      scene.machine = std::make_unique<rive::StateMachineInstance>(
          scene.artboard->stateMachine(index >= 0 ? static_cast<size_t>(index) : 0), scene.artboard.get());
      scene.viewModel = scene.file->createDefaultViewModelInstanceForArtboard(scene.artboard.get());
      if (scene.viewModel) scene.machine->bindViewModelInstance(scene.viewModel);
      out.push_back(std::move(scene));
    }
    // Sorting has to come before the cut below, which keeps the six scenes with the most objects.
    std::sort(out.begin(), out.end(),
              [](const Scene& a, const Scene& b) { return a.artboard->objectCount() > b.artboard->objectCount(); });
    if (out.size() > 6) out.resize(6);
    return out;
  }();
  return loaded;
}

void stateMachineStep(benchmark::State& state) {
  // The argument is an index into the sorted list, 0 being the heaviest; the label tells which
  // sample it is.
  Scene& scene = scenes()[static_cast<size_t>(state.range(0))];
  state.SetLabel(scene.name);
  for (auto _ : state) benchmark::DoNotOptimize(scene.machine->advance(1.0f / 60.0f));
  const double objects = static_cast<double>(scene.artboard->objectCount());
  state.counters["objects"] = objects;
  // Inverting the rate gives seconds per object: a 50 us step over 1000 objects yields 5e-8, which
  // the console shows as 50n.
  state.counters["ns_per_object"] =
      benchmark::Counter(objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// N nodes, each with its x and y bound to the view model's one number (y
// through a range mapper), under a machine without layers.
void dataBindStep(benchmark::State& state) {
  static NullFactory factory;
  const auto count = static_cast<uint32_t>(state.range(0));
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(519)
      .doubleProp(716, 0)
      .doubleProp(717, 1)
      .doubleProp(718, 0)
      .doubleProp(719, 100)
      .uintProp(713, 1)
      .end()
      .object(435)
      .stringProp(557, "main")
      .end()
      .object(431)
      .stringProp(557, "n")
      .end()
      .object(1)
      .stringProp(4, "board")
      .doubleProp(7, 100)
      .doubleProp(8, 100)
      .end();
  // Each pass writes one node and its two binds, so 1000 nodes make 2000 binds. Building and
  // importing happen before the timed loop.
  for (uint32_t i = 0; i < count; i++) {
    w.object(2)
        .uintProp(5, 0)
        .end()
        .object(447)
        .uintProp(586, 13)
        .bytesProp(588, {0, 0})
        .end()
        .object(447)
        .uintProp(586, 14)
        .bytesProp(588, {0, 0})
        .uintProp(660, 0)
        .end();
  }
  w.object(53).stringProp(55, "machine").end();
  const auto& bytes = w.bytes();
  auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory);
  if (!file) {
    state.SkipWithError("the built file did not import");
    return;
  }
  auto artboard = file->artboardDefault();
  rive::StateMachineInstance machine(artboard->stateMachine(0), artboard.get());
  auto viewModel = file->createViewModelInstance(file->viewModelAt(0));
  machine.bindViewModelInstance(viewModel);
  // The cast is unchecked: it relies on the name "n" and the number type written into the file
  // above. The view model must outlive this borrowed pointer.
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(viewModel->propertyValue("n"));
  float value = 0.0f;
  for (auto _ : state) {
    // Incrementing first makes even the first step differ from the starting 0, so the binds have a
    // new value to carry.
    n->propertyValue(value += 0.001f);
    benchmark::DoNotOptimize(machine.advance(1.0f / 60.0f));
  }
  state.counters["binds"] = 2.0 * count;
  state.counters["ns_per_bind"] =
      benchmark::Counter(2.0 * count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll() {
  // Asking for the size loads the samples here, outside any timing, even if a filter later skips
  // these cases.
  for (size_t i = 0; i < scenes().size(); i++)
    benchmark::RegisterBenchmark("StateMachineStep", stateMachineStep)->Arg(static_cast<int64_t>(i));
  // Tenfold sizes show scaling: ns_per_bind stays about level if the step's cost is linear in the
  // binds.
  benchmark::RegisterBenchmark("DataBindStep", dataBindStep)->Arg(100)->Arg(1000)->Arg(10000);
}
}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
