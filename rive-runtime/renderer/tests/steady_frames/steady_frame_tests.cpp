// A steady frame allocates nothing: every sample scene, drawn again and again
// at one pose through RiveRenderer into the recording backend (which keeps
// nothing), makes no heap allocation once its first frames have sized the
// render context's buffers, arenas and lists and the scene's own. A program of
// its own, since it replaces the global operator new to count.
#include "heap_count/heap_count.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include "rive_test_scenes/sample_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace rive::gpu;

std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

class SteadyFrame : public ::testing::TestWithParam<std::string> {};

// At the artboard's size and fitted to 1920 x 1080 (where large shapes are
// triangulated), in the raster-ordering, atomics and depth-stencil modes.
TEST_P(SteadyFrame, AllocatesNothing) {
  rivetest::RecordingContext rc(rivetest::d3d11Features());
  rc.backend->keepRecords = false;
  rivescenes::SampleFrame sample(rivescenes::readFileBytes(samplesDir() + "/" + GetParam()), rc.context.get());
  ASSERT_TRUE(sample.ok()) << sample.error();
  sample.pose(0.5f);
  const int w = std::clamp(static_cast<int>(std::ceil(sample.width())), 1, 4096);
  const int h = std::clamp(static_cast<int>(std::ceil(sample.height())), 1, 4096);
  const struct {
    const char* name;
    int32_t msaaSampleCount;
    bool disableRasterOrdering;
  } modes[] = {{"raster ordering", 0, false}, {"atomics", 0, true}, {"depth-stencil", 4, false}};
  for (const auto& mode : modes) {
    for (auto [tw, th] : {std::pair{w, h}, std::pair{1920, 1080}}) {
      const float scale = rivescenes::fitScale(sample.width(), sample.height(), tw, th);
      auto frame = [&] {
        RenderContext::FrameDescriptor desc;
        desc.clearColor = 0xFFFFFFFF;
        desc.msaaSampleCount = mode.msaaSampleCount;
        desc.disableRasterOrdering = mode.disableRasterOrdering;
        rc.begin(uint32_t(tw), uint32_t(th), desc);
        rive::RiveRenderer renderer(rc.context.get());
        sample.draw(renderer, scale);
        rc.flush();
      };
      for (int i = 0; i < 3; ++i) frame();
      const uint64_t before = ulvotest::heapAllocations();
      frame();
      frame();
      EXPECT_EQ(ulvotest::heapAllocations() - before, 0u) << mode.name << ", " << tw << " x " << th;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SteadyFrame, ::testing::ValuesIn(rivescenes::sampleFiles(samplesDir())),
                         [](const auto& info) { return rivescenes::sampleTestName(info.param); });

}  // namespace
