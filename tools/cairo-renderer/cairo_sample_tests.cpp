// Every sample scene file draws through the scene runtime into the Cairo
// reference, at each of the sample times, at its artboard size and at
// 1920 x 1080, without a Cairo error.
#include "cairo_renderer/cairo_sample.hpp"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {
// The environment variable wins over the build-time macro of the same name. A variable set to an
// empty string is not null, so it still wins and gives "/rive-format/samples".
std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

class CairoSample : public testing::TestWithParam<std::string> {};

TEST_P(CairoSample, DrawsAtEveryTimeAtItsSizeAndAt1080p) {
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/" + GetParam());
  ASSERT_FALSE(bytes.empty());
  rivecairo::CairoFactory factory;
  rivescenes::SampleFrame frame(bytes, &factory);
  ASSERT_TRUE(frame.ok()) << frame.error();
  // Rounding up keeps a partly covered last pixel, so a width of 500.2 gives 501. The clamp keeps
  // the canvas at least one pixel and at most 4096 on each side.
  const int w = std::clamp(static_cast<int>(std::ceil(frame.width())), 1, 4096);
  const int h = std::clamp(static_cast<int>(std::ceil(frame.height())), 1, 4096);
  // Summed over all times and both sizes, so a scene may be blank at some of them and still pass.
  size_t drawn = 0;
  for (float t : rivescenes::kSampleTimes) {
    frame.pose(t);
    for (auto [tw, th] : {std::pair{w, h}, std::pair{1920, 1080}}) {
      rivecairo::CairoRenderer r(tw, th);
      frame.draw(r, rivescenes::fitScale(frame.width(), frame.height(), tw, th));
      EXPECT_EQ(r.error(), "") << "at " << t << " s, " << tw << "x" << th;
      // Samples every seventh pixel both ways, 275 by 155 points at 1920 x 1080, and counts those
      // whose fourth byte, the alpha, is not zero.
      for (int y = 0; y < th; y += 7)
        for (int x = 0; x < tw; x += 7) drawn += r.row(y)[x * 4 + 3] != 0;
    }
  }
  EXPECT_GT(drawn, 0u) << "nothing was drawn at any time";
  // Without its feathers the frame has nothing that Cairo leaves undrawn.
  frame.pose(rivescenes::kSampleTimes[1]);
  frame.removeFeathers();
  // A new renderer, so the skipped count covers this draw alone.
  rivecairo::CairoRenderer r(w, h);
  frame.draw(r);
  EXPECT_EQ(r.skippedFeathers(), 0);
}

// The same frame is drawn before and after the removal. The first draw must skip some feathers, or
// the zero at the end would prove nothing.
TEST(CairoSampleFrame, RemovesTheFeathersThatCairoWouldLeaveUndrawn) {
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/lines_feather_2025.riv");
  if (bytes.empty()) GTEST_SKIP() << "lines_feather_2025.riv is not among the samples";
  rivecairo::CairoFactory factory;
  rivescenes::SampleFrame frame(bytes, &factory);
  ASSERT_TRUE(frame.ok()) << frame.error();
  rivecairo::CairoRenderer feathered(64, 64);
  frame.draw(feathered, 0.05f);
  EXPECT_GT(feathered.skippedFeathers(), 0);
  EXPECT_GT(frame.removeFeathers(), 0);
  rivecairo::CairoRenderer hard(64, 64);
  frame.draw(hard, 0.05f);
  EXPECT_EQ(hard.skippedFeathers(), 0);
}

TEST(CairoSampleFrame, RendersAFileAndRefusesBytesThatAreNot) {
  const std::vector<std::string> files = rivescenes::sampleFiles(samplesDir());
  ASSERT_FALSE(files.empty());
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/" + files[0]);
  auto frame = rivecairo::renderSampleCairo(bytes, 0.5f, 320, 200);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 320);
  EXPECT_EQ(frame->error(), "");
  std::string error;
  // Three bytes cannot form a scene, so this takes the early return that fills the error string.
  EXPECT_FALSE(rivecairo::renderSampleCairo({1, 2, 3}, 0.0f, 64, 64, std::nullopt, &error));
  EXPECT_NE(error.find("did not import"), std::string::npos) << error;
}

// The folder is listed when the tests are registered, so the variable must be set before the
// program starts. An empty folder yields no cases here, which the assertion on the file list above
// catches.
INSTANTIATE_TEST_SUITE_P(Samples, CairoSample, testing::ValuesIn(rivescenes::sampleFiles(samplesDir())),
                         [](const auto& info) { return rivescenes::sampleTestName(info.param); });
}  // namespace
