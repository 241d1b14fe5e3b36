// The hand-built scenes through the Cairo reference: each draws without error
// and shows what its name says at pixels whose value follows from the scene.
#include "cairo_renderer/cairo_renderer.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_renderer/cpu_rasterizer.hpp"
#include "rive_test_scenes/test_scenes.hpp"
#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace {
using rivecairo::CairoFactory;
using rivecairo::CairoRenderer;
using rivescenes::TestScene;

std::unique_ptr<CairoRenderer> drawScene(const TestScene& scene) {
  CairoFactory factory;
  auto r = std::make_unique<CairoRenderer>(scene.width, scene.height);
  scene.draw(factory, *r);
  return r;
}

int alphaAt(const CairoRenderer& r, int x, int y) { return r.row(y)[x * 4 + 3]; }

class CairoScene : public testing::TestWithParam<std::string> {};

TEST_P(CairoScene, DrawsWithoutErrorAndShowsSomething) {
  const TestScene* scene = rivescenes::findScene(GetParam());
  ASSERT_NE(scene, nullptr);
  auto r = drawScene(*scene);
  EXPECT_EQ(r->error(), "");
  EXPECT_EQ(r->skippedFeathers(), 0);
  int drawn = 0;
  for (int y = 0; y < r->height(); y++)
    for (int x = 0; x < r->width(); x++) drawn += alphaAt(*r, x, y) != 0;
  EXPECT_GT(drawn, scene->width * scene->height / 20) << "too little of the scene is drawn";
}

std::vector<std::string> sceneNames() {
  std::vector<std::string> names;
  for (const TestScene& s : rivescenes::testScenes()) names.push_back(s.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Scenes, CairoScene, testing::ValuesIn(sceneNames()),
                         [](const auto& info) { return info.param; });

TEST(CairoScenes, NamesAreUniqueAndEveryFeatureIsThere) {
  std::set<std::string> names;
  for (const TestScene& s : rivescenes::testScenes()) {
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    EXPECT_GT(s.width, 0);
    EXPECT_GT(s.height, 0);
  }
  for (const char* name : {"fill_nonzero_star", "fill_evenodd_star", "stroke_join_miter", "stroke_join_round",
                           "stroke_join_bevel", "stroke_thin", "stroke_wide_curve", "gradient_linear_stops",
                           "gradient_radial_stops", "clip_nested", "opacity_modulated", "blend_multiply",
                           "blend_luminosity", "image_nearest_clamp", "image_bilinear_mirror", "image_mixed_wraps"})
    EXPECT_TRUE(names.count(name)) << name;
  EXPECT_EQ(rivescenes::findScene("no_such_scene"), nullptr);
}

// Coverage at a pixel that the scene's geometry decides: inside (255) or outside (0).
TEST(CairoScenes, FillRulesAndClipsDecideTheirPixels) {
  struct Case {
    const char* scene;
    int x, y;
    int alpha;
  };
  const Case cases[] = {
      {"fill_nonzero_star", 32, 33, 255},    // wound twice: filled
      {"fill_evenodd_star", 32, 33, 0},      // wound twice: hole
      {"fill_evenodd_star", 32, 10, 255},    // a tip, wound once
      {"fill_evenodd_nested", 32, 32, 255},  // inside three contours
      {"fill_evenodd_nested", 20, 32, 0},    // inside two
      {"fill_evenodd_nested", 10, 10, 255},  // inside one
      {"fill_nonzero_counterwound_hole", 22, 32, 0},
      {"fill_nonzero_counterwound_hole", 32, 32, 255},
      {"fill_clockwise_contours", 32, 32, 255},      // both ovals: the union
      {"fill_clockwise_counterwound", 8, 40, 255},   // the oval alone
      {"fill_clockwise_counterwound", 34, 30, 0},    // oval and the reversed box: winding 0
      {"fill_clockwise_counterwound", 54, 30, 0},    // the reversed box alone: winding -1
      {"fill_clockwise_counterwound", 12, 30, 255},  // oval and the inner box: winding 2
      {"clip_nested", 2, 2, 0},                      // outside the oval clip
      {"clip_nested", 60, 5, 255},                   // drawn after both clips are gone
      {"clip_evenodd", 32, 33, 0},                   // the star's middle is clipped away
  };
  for (const Case& c : cases) {
    auto r = drawScene(*rivescenes::findScene(c.scene));
    EXPECT_EQ(alphaAt(*r, c.x, c.y), c.alpha) << c.scene << " at (" << c.x << ", " << c.y << ")";
  }
}

TEST(CairoScenes, EveryBlendModeOverNothingGivesTheSource) {
  // The blend scenes' rectangle over bare target is its own colour,
  // 0xB0208040 premultiplied; over the opaque rainbow the result is opaque.
  for (const TestScene& s : rivescenes::testScenes()) {
    if (s.name.rfind("blend_", 0) != 0) continue;
    auto r = drawScene(s);
    const uint8_t* p = r->row(55) + 30 * 4;
    EXPECT_NEAR(p[3], 0xB0, 1) << s.name;
    EXPECT_NEAR(p[2], (0x20 * 0xB0 + 127) / 255, 1) << s.name;
    EXPECT_NEAR(p[1], (0x80 * 0xB0 + 127) / 255, 1) << s.name;
    EXPECT_EQ(alphaAt(*r, 30, 38), 255) << s.name;
  }
}
// The exact-area CPU rasterizer of the runtime's tests draws solid fills,
// strokes without miters, and clips: where a scene has only those, it and Cairo
// are two independent renderings that must meet the pixel tests' tolerance.
// Its strokes are quads and discs whose overlaps add up inside a pixel, so
// round joins and thin curved strokes are not compared.
TEST(CairoScenes, AgreeWithTheExactAreaRasterizerWithinTheTolerance) {
  for (const char* name : {"fill_nonzero_star", "fill_evenodd_star", "fill_evenodd_nested",
                           "fill_nonzero_counterwound_hole", "fill_clockwise_contours", "fill_curves_subpixel",
                           "clip_evenodd", "opacity_paint_alpha", "transform_nested", "stroke_join_bevel"}) {
    const TestScene* scene = rivescenes::findScene(name);
    ASSERT_NE(scene, nullptr) << name;
    auto cairo = drawScene(*scene);
    CairoFactory factory;
    rivetest::CpuRenderer exact(scene->width, scene->height);
    scene->draw(factory, exact);
    std::vector<uint8_t> bytes(static_cast<size_t>(scene->width) * scene->height * 4);
    for (int y = 0; y < scene->height; y++) {
      for (int x = 0; x < scene->width; x++) {
        const float* rgba = exact.pixel(x, y);
        uint8_t* bgra = &bytes[(static_cast<size_t>(y) * scene->width + x) * 4];
        for (int c = 0; c < 4; c++) bgra[c] = static_cast<uint8_t>(std::lround(255.0f * rgba[c == 3 ? 3 : 2 - c]));
      }
    }
    const auto d =
        ulvotest::comparePixels(ulvotest::PixelView::packed(cairo->pixels().data(), scene->width, scene->height),
                                ulvotest::PixelView::packed(bytes.data(), scene->width, scene->height));
    EXPECT_TRUE(d.withinTolerance()) << name << ": " << d.report();
  }
}
}  // namespace
