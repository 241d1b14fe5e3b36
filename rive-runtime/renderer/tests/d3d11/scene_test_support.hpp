// The hand-built scenes as test parameters, for the suites that draw each one
// through the GPU renderer and compare it with Cairo.
#pragma once

#include "cairo_renderer/cairo_renderer.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_scenes/test_scenes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace rive::gpu::testing {

// Each suite compiles its shaders afresh, not from a cache a run before left.
class SceneTest : public ::testing::TestWithParam<const rivescenes::TestScene*> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

// Scenes whose pixels are not yet within Cairo's tolerance in either interlock
// mode, with what differs; they are still drawn and compared, and the figures
// reported.
inline const std::map<std::string, const char*> kKnownCairoMismatches = {};

// The same for the depth-stencil mode. Four samples put an edge pixel up to
// 75/255 off the exact area (in steps of a quarter), so a scene whose edge
// pixels are more than about 1 % of its pixels is outside the tolerance
// though every sample is right: these scenes are within it against Cairo's
// four samples (kKnownMsaaSampledMismatches, below, lists the others).
inline const std::map<std::string, const char*> kKnownMsaaCairoMismatches = {
    {"fill_nonzero_star", "four samples at the edges"},
    {"fill_evenodd_star", "four samples at the edges"},
    {"fill_evenodd_nested", "four samples at the edges"},
    {"fill_clockwise_contours", "four samples at the edges"},
    {"fill_clockwise_counterwound", "four samples at the edges"},
    {"fill_curves_subpixel", "four samples at the edges"},
    {"stroke_join_miter", "four samples at the edges"},
    {"stroke_join_round", "four samples at the edges"},
    {"stroke_join_bevel", "four samples at the edges"},
    {"stroke_caps_flat", "four samples at the edges"},
    {"stroke_closed_contours", "four samples at the edges"},
    {"stroke_thin", "four samples at the edges"},
    {"stroke_wide_curve", "four samples at the edges"},
    {"stroke_transformed", "four samples at the edges"},
    {"stroke_gradient", "four samples at the edges"},
    {"gradient_transformed", "four samples at the edges"},
    {"gradient_angular", "four samples at the edges"},
    {"clip_nested", "four samples at the edges"},
    {"clip_rotated_rect", "four samples at the edges (the clip rectangle's too)"},
    {"clip_evenodd", "four samples at the edges"},
    {"opacity_modulated", "four samples at the edges"},
    {"opacity_paint_alpha", "four samples at the edges"},
    {"blend_src_over", "four samples at the edges"},
    {"blend_darken", "four samples at the edges"},
    {"blend_multiply", "four samples at the edges"},
    {"blend_hue", "four samples at the edges"},
    {"blend_color", "four samples at the edges"},
    {"image_nearest_clamp", "four samples at the edges"},
    {"image_nearest_repeat", "four samples at the edges"},
    {"image_nearest_mirror", "four samples at the edges"},
    {"image_bilinear_clamp", "four samples at the edges"},
    {"image_bilinear_repeat", "four samples at the edges"},
    {"image_bilinear_mirror", "four samples at the edges"},
    {"image_mesh_warped", "four samples at the edges"},
    {"transform_nested", "four samples at the edges"},
};

// Scenes of the depth-stencil mode not within the tolerance of Cairo drawing
// the four samples as aliased pixels, with what differs.
inline const std::map<std::string, const char*> kKnownMsaaSampledMismatches = {};

inline std::vector<const rivescenes::TestScene*> allScenes() {
  std::vector<const rivescenes::TestScene*> scenes;
  for (const auto& s : rivescenes::testScenes()) scenes.push_back(&s);
  return scenes;
}

// Two packed BGRA pictures of one size, with the pixel tests' measures.
inline ulvotest::PixelDifference comparePacked(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w,
                                               int h) {
  return ulvotest::comparePixels(ulvotest::PixelView::packed(a.data(), w, h),
                                 ulvotest::PixelView::packed(b.data(), w, h));
}

// The scene drawn by Cairo; `error` tells what the Cairo renderer refused.
inline std::vector<uint8_t> cairoScenePixels(const rivescenes::TestScene& scene, std::string* error) {
  rivecairo::CairoFactory factory;
  rivecairo::CairoRenderer cairo(scene.width, scene.height);
  scene.draw(factory, cairo);
  *error = cairo.error();
  return cairo.pixels();
}

// ULVO_PIXEL_DUMP=folder keeps the pictures of a failing scene for a look, as
// <scene>_<suffix>.png.
inline void dumpScenePictures(const rivescenes::TestScene& scene,
                              std::initializer_list<std::pair<const char*, const std::vector<uint8_t>*>> pictures) {
  const char* dump = getenv("ULVO_PIXEL_DUMP");
  if (!dump) return;
  for (auto [suffix, image] : pictures) {
    std::vector<uint8_t> png = rivescenes::encodePng(scene.width, scene.height, image->data());
    std::ofstream(std::string(dump) + "/" + scene.name + "_" + suffix + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
}

// The scene's name as the test's.
inline std::string sceneTestName(const ::testing::TestParamInfo<const rivescenes::TestScene*>& info) {
  return info.param->name;
}

}  // namespace rive::gpu::testing
