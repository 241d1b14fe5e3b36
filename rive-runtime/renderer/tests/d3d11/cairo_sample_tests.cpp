// Every sample scene file through the GPU renderer and through Cairo, at each
// sample time, at its artboard size and at 1920 x 1080, compared with the pixel
// tests' tolerance. Feathers are taken out first: Cairo has none.
#include "cairo_renderer/cairo_renderer.hpp"
#include "gpu_scene_support.hpp"
#include "level_zero_images.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_scenes/sample_frame.hpp"
#include "rive_test_scenes/test_scenes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

using namespace rive::gpu::testing;

namespace {

std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

// Samples whose images are drawn shrunk. Each image has its mip chain, and
// the Direct3D 11 samplers blend the two nearest levels of it, where Cairo
// samples the image itself bilinearly: with the chains, bird_images differs
// from Cairo in 1.5 to 1.8 % of the pixels at its artboard size by more than
// 16 (largest 205, the bird's outline, which Cairo aliases) and qr_image in
// 2.3 to 3.5 % (largest 105, the alpha of the QR modules' edges, which fall
// between texels of the level). These samples are therefore drawn from their
// images' first levels (the comparison of everything else); the chains are
// compared between the two backends (D3D12Sample).
const std::set<std::string> kMinifiedImages = {"bird_images_2022.riv", "qr_image_viewmodel_2026.riv"};

// Samples with frames not yet within the tolerance, with what differs; they
// are still drawn and compared, and the figures reported.
const std::map<std::string, const char*> kKnownMismatches = {};

// Samples whose frames at the artboard size are held to a larger mean error
// per channel, as both renderers' edges differ from the exact area there.
// navbutton at 48 x 50 (1.29 of red and 1.30 of alpha at 2 s): its four
// rounded squares' straight horizontal edges are exact in ours (193 and 24
// where their areas give 193.0 and 24.1) and 6 and 7 below in Cairo, whose
// scan converter puts the horizontal edges of paths on 15 sub-rows a pixel;
// the squares' corners, of 0.58-pixel radius, are 0.1 above their area in
// ours (165 for 136 at (13, 26)): a fill's one-pixel ribbon ramps with the
// distance from the outline, which covers a corner narrower than a pixel as
// a straight edge (a right angle at its tip gives 0.5 for 0.25); and the thin
// rings put two edges in one pixel. Far pixels stay within the
// tolerance (7, 0.29 %).
const std::map<std::string, double> kArtboardSizeMeanErrors = {{"navbutton_2024.riv", 1.5}};

// The same in the depth-stencil mode: four samples put an edge pixel up to
// 75/255 off its exact area, so frames whose edge pixels are many are outside
// the tolerance though their samples are right; MatchesCairosFourSamples...
// holds these samples to Cairo's four samples.
const std::map<std::string, const char*> kKnownMsaaMismatches = {
    {"assistant_state_machine_2023.riv", "four samples at the edges"},
    {"bird_images_2022.riv", "four samples at the edges"},
    {"dash_bones_2022_notoc.riv", "four samples at the edges"},
    {"dialog_success_2022_notoc.riv", "four samples at the edges"},
    {"logo_listener_events_2026.riv", "four samples at the edges"},
    {"navbutton_2024.riv", "four samples at the edges"},
    {"puzzle_toolbar_2022.riv", "four samples at the edges"},
    {"reduced_motion_joystick_2024.riv", "four samples at the edges"},
    {"search_loop_viewmodel_2026.riv", "four samples at the edges"},
    {"thinking_text_modifiers_2026.riv", "four samples at the edges"},
    {"timer_audio_events_2024.riv", "four samples at the edges"},
    {"timer_nested_2024.riv", "four samples at the edges"},
    {"wled_loading_2021_notoc.riv", "four samples at the edges"},
    {"zpuzzle_earth_2022_notoc.riv", "four samples at the edges"},
};

// Samples of the depth-stencil mode not within the tolerance of Cairo drawing
// the four samples as aliased pixels, with what differs.
const std::map<std::string, const char*> kKnownMsaaSampledMismatches = {};

class GpuSample : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

// The frames of one sample that are not within the tolerance, drawn in the
// mode the device chooses, with a sample count in the depth-stencil mode, or
// without raster ordering in the atomics mode (the mode of a feature level
// 11_0 device, which the engine's own device is).
// With fourSamples, the reference is Cairo drawing the four sample positions
// as aliased pixels (rivecairo::drawAtFourSamples).
std::string sampleFailures(const std::string& file, int32_t msaaSampleCount, bool atomics = false,
                           bool fourSamples = false) {
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/" + file);
  if (bytes.empty()) return "cannot read " + file;
  GpuFrameRenderer gpu;
  if (!gpu.context()) return "no render context";
  rivecairo::CairoFactory cairoFactory;
  rivescenes::SampleFrame cairoFrame(bytes, &cairoFactory);
  LevelZeroImageFactory levelZero(gpu.context());
  rivescenes::SampleFrame gpuFrame(
      bytes, kMinifiedImages.count(file) ? static_cast<rive::Factory*>(&levelZero) : gpu.context());
  if (!cairoFrame.ok() || !gpuFrame.ok()) return cairoFrame.error() + gpuFrame.error();
  const int w = std::clamp(static_cast<int>(std::ceil(cairoFrame.width())), 1, 4096);
  const int h = std::clamp(static_cast<int>(std::ceil(cairoFrame.height())), 1, 4096);
  std::string failures;
  for (float t : rivescenes::kSampleTimes) {
    cairoFrame.pose(t), gpuFrame.pose(t);
    cairoFrame.removeFeathers(), gpuFrame.removeFeathers();
    // The four samples at the artboard size only, where edges are the most
    // pixels; at 1920 x 1080 the exact reference already holds them.
    for (auto [tw, th] : {std::pair{w, h}, std::pair{1920, 1080}}) {
      if (fourSamples && tw == 1920) continue;
      const float scale = rivescenes::fitScale(cairoFrame.width(), cairoFrame.height(), tw, th);
      std::vector<uint8_t> reference;
      if (fourSamples) {
        std::string error;
        reference = rivecairo::drawAtFourSamples(
            tw, th, [&](rivecairo::CairoRenderer& cairo) { cairoFrame.draw(cairo, scale); }, &error);
        if (!error.empty()) return error;
      } else {
        rivecairo::CairoRenderer cairo(tw, th);
        cairoFrame.draw(cairo, scale);
        reference = cairo.pixels();
      }
      std::vector<uint8_t> pixels = gpu.drawFrame(
          tw, th, [&](rive::Renderer& r) { gpuFrame.draw(r, scale); }, msaaSampleCount, atomics);
      ulvotest::PixelDifference diff = ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), tw, th),
                                                               ulvotest::PixelView::packed(reference.data(), tw, th));
      const auto allowance = kArtboardSizeMeanErrors.find(file);
      const bool artboardSize = tw == w && th == h;
      if (diff.withinTolerance(allowance != kArtboardSizeMeanErrors.end() && artboardSize && msaaSampleCount == 0
                                   ? allowance->second
                                   : ulvotest::PixelDifference::kMaxMeanError))
        continue;
      const std::string frame = std::to_string(t) + " s, " + std::to_string(tw) + "x" + std::to_string(th);
      failures += "\n  at " + frame + ": " + diff.report();
      // ULVO_PIXEL_DUMP=folder keeps both pictures of a failing frame for a look.
      if (const char* dump = getenv("ULVO_PIXEL_DUMP")) {
        for (auto [suffix, image] : {std::pair{"gpu", &pixels}, std::pair{"cairo", &reference}}) {
          std::vector<uint8_t> png = rivescenes::encodePng(tw, th, image->data());
          std::ofstream(std::string(dump) + "/" + file + " at " + frame + " " + suffix + ".png", std::ios::binary)
              .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
      }
    }
  }
  return failures;
}

}  // namespace

TEST_P(GpuSample, MatchesCairoAtEveryTimeAtItsSizeAndAt1080p) {
  const std::string failures = sampleFailures(GetParam(), 0);
  if (auto known = kKnownMismatches.find(GetParam()); known != kKnownMismatches.end() && !failures.empty())
    GTEST_SKIP() << "not yet within tolerance (" << known->second << "):" << failures;
  EXPECT_TRUE(failures.empty()) << failures;
}

TEST_P(GpuSample, MatchesCairoInTheDepthStencilModeToo) {
  const std::string failures = sampleFailures(GetParam(), 4);
  auto known = kKnownMsaaMismatches.find(GetParam());
  if (known == kKnownMsaaMismatches.end()) {
    EXPECT_TRUE(failures.empty()) << failures;
  } else if (failures.empty()) {
    ADD_FAILURE() << "listed (" << known->second << ") but within the tolerance now: take it off the list";
  } else {
    GTEST_SKIP() << "not yet within tolerance (" << known->second << "):" << failures;
  }
}

TEST_P(GpuSample, MatchesCairosFourSamplesInTheDepthStencilMode) {
  const std::string failures = sampleFailures(GetParam(), 4, false, true);
  auto known = kKnownMsaaSampledMismatches.find(GetParam());
  if (known == kKnownMsaaSampledMismatches.end()) {
    EXPECT_TRUE(failures.empty()) << failures;
  } else if (failures.empty()) {
    ADD_FAILURE() << "listed (" << known->second << ") but within the tolerance now: take it off the list";
  } else {
    GTEST_SKIP() << "not yet within tolerance (" << known->second << "):" << failures;
  }
}

TEST_P(GpuSample, MatchesCairoInTheAtomicsModeToo) {
  const std::string failures = sampleFailures(GetParam(), 0, true);
  EXPECT_TRUE(failures.empty()) << failures;
}

INSTANTIATE_TEST_SUITE_P(Samples, GpuSample, ::testing::ValuesIn(rivescenes::sampleFiles(samplesDir())),
                         [](const auto& info) { return rivescenes::sampleTestName(info.param); });
