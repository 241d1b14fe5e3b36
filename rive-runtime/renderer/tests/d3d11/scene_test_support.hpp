// The hand-built scenes as test parameters, for the suites that draw each one
// through the GPU renderer and compare it with Cairo.
#pragma once

#include "rive_test_scenes/test_scenes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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
inline const std::map<std::string, const char*> kKnownCairoMismatches = {
    {"stroke_join_miter", "the bevel at the 20 degree spike past the miter limit"},
    {"stroke_join_bevel", "the bevel at the 20 degree spike"},
    {"stroke_transformed", "the antialiasing of a stroke under a non-uniform scale"},
    {"stroke_gradient", "the edges of the round-joined blob's stroke"},
    {"gradient_angular", "the sweep's centre and its seam"},
    {"clip_nested", "the edges of nested clips"},
    {"transform_nested", "edge coverage, just past the budget of far pixels"},
    {"image_nearest_clamp", "nearest sampling on texel boundaries"},
    {"image_nearest_repeat", "nearest sampling on texel boundaries"},
    {"image_nearest_mirror", "nearest sampling on texel boundaries"},
    {"image_mixed_wraps", "nearest sampling on texel boundaries"},
};

inline std::vector<const rivescenes::TestScene*> allScenes() {
  std::vector<const rivescenes::TestScene*> scenes;
  for (const auto& s : rivescenes::testScenes()) scenes.push_back(&s);
  return scenes;
}

// The scene's name as the test's.
inline std::string sceneTestName(const ::testing::TestParamInfo<const rivescenes::TestScene*>& info) {
  return info.param->name;
}

}  // namespace rive::gpu::testing
