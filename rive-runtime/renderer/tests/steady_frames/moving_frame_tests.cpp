// A playing scene allocates nothing once its frames have sized what they
// use: its shapes recompose into the storage of the frame before, and shape
// paints, clipping shapes and layout clips refill their render paths. Scenes
// played a frame on and back between draws, so that outlines change while
// their sizes stay bounded; the draw and the flush are counted, not the
// advance.
#include "heap_count/heap_count.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive/shapes/shape.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include "test_support.hpp"
#include <algorithm>
#include <filesystem>
#include <ostream>

namespace {
using namespace rive;
using namespace rive::gpu;

// The count is real: an allocation made between two readings is seen.
TEST(HeapCount, SeesAnAllocation) {
  const uint64_t before = ulvotest::heapAllocations();
  auto* kept = new std::vector<int>(3);
  EXPECT_EQ(ulvotest::heapAllocations() - before, 2u);
  delete kept;
}

class MovingFrame : public testing::TestWithParam<std::string> {};

TEST_P(MovingFrame, DrawsAndFlushesWithoutAllocating) {
  const std::string path = rivetest::samplesDir() + "/" + GetParam();
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no samples here";
  rivetest::RecordingContext rc(rivetest::d3d11Features());
  rc.backend->keepRecords = false;
  const auto outcome = rivetest::importBytes(rivetest::readFile(path), rc.context.get());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardAt(0);
  ASSERT_TRUE(artboard);
  std::unique_ptr<LinearAnimationInstance> animation;
  if (artboard->animationCount() > 0)
    animation = std::make_unique<LinearAnimationInstance>(artboard->animation(0), artboard.get());
  const uint32_t width = static_cast<uint32_t>(std::clamp(artboard->width(), 1.0f, 4096.0f));
  const uint32_t height = static_cast<uint32_t>(std::clamp(artboard->height(), 1.0f, 4096.0f));
  int frames = 0;
  // The allocations of the frame's draw and flush.
  auto frame = [&]() {
    const float step = frames++ % 2 ? -1.0f / 60 : 1.0f / 60;
    if (animation)
      animation->advanceAndApply(step);
    else
      artboard->advance(step);
    const uint64_t before = ulvotest::heapAllocations();
    rc.begin(width, height, {.clearColor = 0xFFFFFFFF});
    RiveRenderer renderer(rc.context.get());
    artboard->draw(&renderer);
    rc.flush();
    return ulvotest::heapAllocations() - before;
  };
  if (animation) animation->advanceAndApply(0.5f);
  for (int i = 0; i < 4; i++) frame();
  uint64_t allocations = 0;
  for (int i = 0; i < 4; i++) allocations += frame();
  EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Samples, MovingFrame,
                         testing::Values("nekodoro_databinding_2025.riv", "thinking_text_modifiers_2026.riv",
                                         // clipping shapes and layout clips whose outlines move
                                         "emoji_nested_2025.riv", "assistant_state_machine_2023.riv",
                                         "hero_layouts_nested_2026.riv"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.substr(0, info.param.find('.'));
                         });

// The shapes' recomposition alone, on a sample whose strokes are trimmed
// (trims still allocate in the draw): nothing once both outlines have grown.
TEST(MovingShapes, RecomposeWithoutAllocating) {
  const std::string path = rivetest::samplesDir() + "/avatar_image_mesh_2026.riv";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no samples here";
  const auto outcome = rivetest::importBytes(rivetest::readFile(path));
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardAt(0);
  ASSERT_TRUE(artboard && artboard->animationCount() > 0);
  std::vector<Shape*> shapes;
  for (Core* object : artboard->objects())
    if (object != nullptr && object->is<Shape>()) shapes.push_back(object->as<Shape>());
  ASSERT_FALSE(shapes.empty());
  LinearAnimationInstance animation(artboard->animation(0), artboard.get());
  animation.advanceAndApply(0.5f);
  // The allocations of the shapes' recomposition after a step.
  auto frame = [&](float step) {
    animation.advanceAndApply(step);
    const uint64_t before = ulvotest::heapAllocations();
    for (Shape* shape : shapes) {
      shape->worldPath();
      shape->localPath();
    }
    return ulvotest::heapAllocations() - before;
  };
  auto versions = [&]() {
    uint64_t sum = 0;
    for (Shape* shape : shapes) sum += shape->worldPathVersion();
    return sum;
  };
  for (int i = 0; i < 4; i++) frame(i % 2 ? -1.0f / 60 : 1.0f / 60);
  const uint64_t warm = versions();
  uint64_t allocations = 0;
  for (int i = 0; i < 4; i++) allocations += frame(i % 2 ? -1.0f / 60 : 1.0f / 60);
  EXPECT_GT(versions(), warm) << "the outlines did not move";
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
