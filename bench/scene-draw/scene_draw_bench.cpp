// Per-frame cost of the largest samples: advancing the first animation of
// each artboard (with the update pass) and generating the draw commands.
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {
// Each name becomes two benchmarks in main(), and load() looks for it under the shared samples
// folder.
const char* const samples[] = {"nekodoro_databinding_2025.riv", "avatar_image_mesh_2026.riv",
                               "timer_audio_events_2024.riv", "thinking_text_modifiers_2026.riv",
                               "bird_images_2022.riv"};

// The environment variable wins over the path built in at compile time, so another folder can be
// tried without a rebuild. A variable that is set but empty still wins.
std::string sharedDir() {
  if (const char* env = std::getenv("ULVO_SHARED_DIR")) return env;
  return ULVO_SHARED_DIR;
}

// Members are destroyed in reverse order: animations go before the artboards they point to, and
// the factory given to the import goes last. Keep this order when adding fields.
struct Scene {
  rivetest::RecordingFactory factory;
  rive::rcp<rive::File> file;
  std::vector<std::unique_ptr<rive::ArtboardInstance>> artboards;
  std::vector<std::unique_ptr<rive::LinearAnimationInstance>> animations;
};

std::unique_ptr<Scene> load(const char* name) {
  std::ifstream in(sharedDir() + "/rive-format/samples/" + name, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The scene lives on the heap so that the factory's address, which the import receives, stays
  // the same when the pointer is returned.
  auto scene = std::make_unique<Scene>();
  scene->file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &scene->factory);
  if (!scene->file) return nullptr;
  for (size_t i = 0; i < scene->file->artboardCount(); i++) {
    scene->artboards.push_back(scene->file->artboardAt(i));
    rive::ArtboardInstance* artboard = scene->artboards.back().get();
    // An artboard without animations is still kept for advancing and drawing, so the two vectors
    // can differ in length and must not be paired by index.
    if (artboard->animationCount() > 0)
      scene->animations.push_back(std::make_unique<rive::LinearAnimationInstance>(artboard->animation(0), artboard));
  }
  return scene;
}

void advance(benchmark::State& state, const char* name) {
  auto scene = load(name);
  if (!scene) {
    state.SkipWithError("sample did not import");
    return;
  }
  // Loading stays outside the timed loop. Time runs on between iterations, so 60 of them play one
  // second of animation instead of repeating one pose.
  for (auto _ : state) {
    for (auto& animation : scene->animations) animation->advanceAndApply(1.0f / 60.0f);
    for (auto& artboard : scene->artboards) artboard->advance(0.0f);
  }
}

void draw(benchmark::State& state, const char* name) {
  auto scene = load(name);
  if (!scene) {
    state.SkipWithError("sample did not import");
    return;
  }
  size_t commands = 0;
  for (auto _ : state) {
    // A new frame each time, so caches of unchanged paths still count.
    for (auto& animation : scene->animations) animation->advanceAndApply(1.0f / 60.0f);
    // A new recorder for each frame keeps the command list from growing over the run; making and
    // destroying it is part of the measured time.
    rivetest::RecordingRenderer renderer;
    for (auto& artboard : scene->artboards) artboard->draw(&renderer);
    commands = renderer.commands.size();
    benchmark::DoNotOptimize(commands);
  }
  // This is the count of the last frame, not a sum or a mean over the run.
  state.counters["commands"] = static_cast<double>(commands);
}
}  // namespace

int main(int argc, char** argv) {
  for (const char* name : samples) {
    // Registration must come before the run below. The joined string is a temporary, while the
    // pointer passed on as the argument is to a string literal and is still valid when the
    // benchmark runs.
    benchmark::RegisterBenchmark((std::string("advance/") + name).c_str(), advance, name);
    benchmark::RegisterBenchmark((std::string("advance_and_draw/") + name).c_str(), draw, name);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
