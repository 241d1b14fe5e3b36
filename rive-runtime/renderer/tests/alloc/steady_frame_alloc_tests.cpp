// A frame that repeats an earlier one (same scene, same time, same size)
// allocates nothing: the render context's arenas, rings and the scene's
// draw lists are kept across frames. Counted by a replaced operator new, so
// these tests have a binary of their own.
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive/shapes/shape.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include "test_support.hpp"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <execinfo.h>
#include <filesystem>
#include <new>
#include <ostream>
#include <unistd.h>

namespace {
// Off except around the code under test, so loading, warm-up frames and the test framework's own
// allocations stay out of the tally.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
// Set while this thread prints a trace. An operator new reached from the tracing calls would
// otherwise start a trace of its own and could recurse without end.
thread_local bool t_tracing = false;

// Runs inside operator new, so it must not allocate through new itself: the frames go into a fixed
// array, and backtrace_symbols_fd writes straight to the descriptor where backtrace_symbols would
// return a heap block. The count is raised before the trace test, so an allocation made during
// tracing is still counted.
void noteAllocation() {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_tracing || !std::getenv("ULVO_ALLOC_TRACE")) return;
  t_tracing = true;
  void* frames[32];
  const int n = backtrace(frames, 32);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  write(STDERR_FILENO, "----\n", 5);
  t_tracing = false;
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  noteAllocation();
  // malloc(0) may return null, which would be mistaken for exhaustion here; one byte gives a
  // zero-sized new the non-null pointer it must return.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards without noting anything, so an array allocation is counted once.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, std::align_val_t align) {
  noteAllocation();
  const size_t a = static_cast<size_t>(align);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 70 bytes at
  // alignment 64 become (70 + 63) / 64 * 64 = 128.
  if (void* p = std::aligned_alloc(a, (std::max<size_t>(size, 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
// All the forms of new above draw on malloc or aligned_alloc, and free releases both, so each
// delete can ignore the size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {
using namespace rive;
using namespace rive::gpu;

struct Case {
  const char* sample;
  bool fullHD;  // scaled to fit 1920 x 1080, where large shapes are triangulated
  // Moving: the scene plays a frame on and back between draws (outside the
  // count), so its outlines change while their sizes stay bounded.
  bool moving = false;
};

// gtest finds this overload by argument-dependent lookup and uses it to describe a parameter,
// where it would otherwise dump the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.sample << (c.fullHD ? " at 1920 x 1080" : "") << (c.moving ? ", moving" : "");
}

class SteadyFrame : public testing::TestWithParam<Case> {};

// The count is real: an allocation made while counting is seen.
TEST(AllocationCount, SeesAnAllocation) {
  g_allocations = 0;
  g_counting = true;
  auto* kept = new std::vector<int>(3);
  g_counting = false;
  // Two allocations: the vector object, then its buffer for three ints. Counting has stopped by
  // now, so whatever the expectation allocates is left out.
  EXPECT_EQ(g_allocations.load(), 2u);
  delete kept;
}

TEST_P(SteadyFrame, AllocatesNothing) {
  const std::string path = rivetest::samplesDir() + "/" + GetParam().sample;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no samples here";
  rivetest::RecordingContext rc(PlatformFeatures{
      .supportsRasterOrdering = true, .supportsAtomics = true, .maxTextureSize = 16384, .scissorAwareBatching = true});
  rc.backend->keepRecords = false;
  const auto outcome = rivetest::importBytes(rivetest::readFile(path), rc.context.get());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardAt(0);
  ASSERT_TRUE(artboard);
  std::unique_ptr<LinearAnimationInstance> animation;
  if (artboard->animationCount() > 0) {
    animation = std::make_unique<LinearAnimationInstance>(artboard->animation(0), artboard.get());
    animation->advanceAndApply(0.5f);
  } else {
    artboard->advance(0.5f);
  }
  // The lower bound keeps the divisions below away from zero and the target at least one pixel
  // wide and high.
  const float w = std::clamp(artboard->width(), 1.0f, 4096.0f), h = std::clamp(artboard->height(), 1.0f, 4096.0f);
  // The smaller ratio makes the whole artboard fit: 500 x 500 gives min(3.84, 2.16) = 2.16, which
  // fills the height and leaves width over.
  const float scale = GetParam().fullHD ? std::min(1920.0f / w, 1080.0f / h) : 1.0f;
  const uint32_t width = GetParam().fullHD ? 1920 : static_cast<uint32_t>(w);
  const uint32_t height = GetParam().fullHD ? 1080 : static_cast<uint32_t>(h);
  int frames = 0;
  auto frame = [&]() {
    if (GetParam().moving) {
      // The same lambda serves warm-up and counted frames, so exchange remembers whether counting
      // was on and the end of the block puts that state back.
      const bool counting = g_counting.exchange(false);
      // Even calls step forward and odd ones back. From 0.5 s the warm-up draws at 0.517, 0.5 and
      // 0.517, and the counted frames at 0.5, 0.517 and 0.5, so the count covers only times drawn
      // before.
      const float step = frames++ % 2 ? -1.0f / 60 : 1.0f / 60;
      if (animation)
        animation->advanceAndApply(step);
      else
        artboard->advance(step);
      g_counting = counting;
    }
    rc.begin(width, height, {.clearColor = 0xFFFFFFFF});
    // Built anew for each frame and within the count, so an allocation in its constructor fails
    // the test too.
    RiveRenderer renderer(rc.context.get());
    renderer.save();
    renderer.scale(scale, scale);
    artboard->draw(&renderer);
    renderer.restore();
    rc.flush();
  };
  // Warm-up: these frames may allocate while buffers grow to the size the scene needs. The moving
  // cases need at least two, one for each of their two poses.
  for (int i = 0; i < 3; i++) frame();
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 3; i++) frame();
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0u) << "heap allocations in three frames (ULVO_ALLOC_TRACE=1 prints "
                                         "where each was made)";
}

// A playing scene's shapes recompose their outlines every frame; the
// composition reuses the storage of the one before.
TEST(MovingFrame, ShapesRecomposeWithoutAllocating) {
  const std::string path = rivetest::samplesDir() + "/avatar_image_mesh_2026.riv";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no samples here";
  const auto outcome = rivetest::importBytes(rivetest::readFile(path));
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardAt(0);
  ASSERT_TRUE(artboard && artboard->animationCount() > 0);
  // Borrowed pointers; the artboard has to outlive them.
  std::vector<Shape*> shapes;
  for (Core* object : artboard->objects())
    if (object != nullptr && object->is<Shape>()) shapes.push_back(object->as<Shape>());
  ASSERT_FALSE(shapes.empty());
  LinearAnimationInstance animation(artboard->animation(0), artboard.get());
  animation.advanceAndApply(0.5f);
  // Only the path queries are counted; what the animation allocates while advancing is outside
  // this test.
  auto frame = [&](float step, bool count) {
    animation.advanceAndApply(step);
    g_counting = count;
    for (Shape* shape : shapes) {
      shape->worldPath();
      shape->localPath();
    }
    g_counting = false;
  };
  // The sum grows when a shape's world path is recomposed. Without that check, a scene that stood
  // still would pass with no allocations and prove nothing.
  auto versions = [&]() {
    uint64_t sum = 0;
    for (Shape* shape : shapes) sum += shape->worldPathVersion();
    return sum;
  };
  // Four alternating steps end where they began, so the counted run below goes through the same
  // two poses with storage that has already held both.
  for (int i = 0; i < 4; i++) frame(i % 2 ? -1.0f / 60 : 1.0f / 60, false);
  const uint64_t warm = versions();
  g_allocations = 0;
  for (int i = 0; i < 4; i++) frame(i % 2 ? -1.0f / 60 : 1.0f / 60, true);
  EXPECT_GT(versions(), warm) << "the outlines did not move";
  EXPECT_EQ(g_allocations.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SteadyFrame,
    testing::Values(Case{"nekodoro_databinding_2025.riv", false}, Case{"nekodoro_databinding_2025.riv", true},
                    Case{"avatar_image_mesh_2026.riv", false}, Case{"avatar_image_mesh_2026.riv", true},
                    Case{"timer_audio_events_2024.riv", false}, Case{"timer_audio_events_2024.riv", true},
                    Case{"thinking_text_modifiers_2026.riv", false}, Case{"nekodoro_databinding_2025.riv", false, true},
                    Case{"thinking_text_modifiers_2026.riv", false, true},
                    // Clipping shapes whose outlines move.
                    Case{"emoji_nested_2025.riv", false, true}, Case{"assistant_state_machine_2023.riv", false, true},
                    Case{"hero_layouts_nested_2026.riv", false, true}),
    [](const testing::TestParamInfo<Case>& info) {
      // A gtest parameter name may hold only letters, digits and underscores, so the name is cut
      // at the first dot. The suffixes keep cases of one sample apart, since names must be unique
      // within the suite.
      std::string name = info.param.sample;
      name = name.substr(0, name.find('.'));
      return name + (info.param.fullHD ? "_1080p" : "") + (info.param.moving ? "_moving" : "");
    });
}  // namespace
