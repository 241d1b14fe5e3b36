// Pixels of a small artboard through the CPU reference rasterizer; paints
// (gradients, image sampling); and damaged data that must draw something sane
// or nothing. Whole sample scenes are drawn in sample_draw_tests.
#include "draw_support.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/shapes/image.hpp"
#include "rive/shapes/paint/gradients.hpp"
#include "rive_test_renderer/cpu_rasterizer.hpp"
#include <cmath>

namespace {
using namespace rivetest;

// Two rectangles in one shape: 10 x 10 at (10.5, 10) and 4 x 4 inside it.
std::unique_ptr<Drawn> nested(uint32_t fillRule) {
  // kParent holds an object's index in writing order, with the artboard as 0. Here the shape is 1,
  // the rectangles 2 and 3 and the fill 4, which is why the colour names parent 4. An object
  // inserted in between shifts the indices after it.
  auto w = artboardWriter(20, 20);
  w.object(tShape)
      .uintProp(kParent, 0)
      .doubleProp(kNodeX, 10.5f)
      .doubleProp(kNodeY, 10)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 4)
      .doubleProp(kPathHeight, 4)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .uintProp(kFillRule, fillRule)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 4)
      .colorProp(kColor, 0xFFFF0000)
      .end();
  return importAndDraw(w);
}

TEST(Pixels, CoverageIsTheAreaInsideEachPixel) {
  // Rule 0 is non-zero and rule 1 even-odd.
  for (uint32_t rule : {0u, 1u}) {
    auto drawn = nested(rule);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    CpuRenderer cpu(20, 20);
    drawn->artboard->draw(&cpu);
    // The outer square spans x 5.5..15.5, y 5..15: half pixels at the sides.
    EXPECT_NEAR(cpu.pixel(5, 7)[3], 0.5f, 1e-4f);
    EXPECT_NEAR(cpu.pixel(15, 7)[3], 0.5f, 1e-4f);
    // Pixel row 5 spans y 5 to 6, just inside the top edge; row 4 ends at y = 5 and stays empty.
    EXPECT_NEAR(cpu.pixel(7, 5)[3], 1.0f, 1e-4f);
    EXPECT_NEAR(cpu.pixel(7, 4)[3], 0.0f, 1e-4f);
    // Channel 0 is red and channel 3 alpha.
    EXPECT_NEAR(cpu.pixel(7, 7)[0], 1.0f, 1e-4f);
    // The inner square (x 8.5..12.5, y 8..12): filled under non-zero, a hole
    // under even-odd, half of the edge pixel either way.
    EXPECT_NEAR(cpu.pixel(10, 10)[3], rule == 0 ? 1.0f : 0.0f, 1e-4f) << rule;
    // Pixel 8 spans x 8 to 9 and the inner square starts at 8.5. Even-odd cuts that half out and
    // leaves 0.5; under non-zero the outer square keeps the pixel full.
    EXPECT_NEAR(cpu.pixel(8, 10)[3], rule == 0 ? 1.0f : 0.5f, 1e-4f) << rule;
  }
}

TEST(Pixels, ArtboardClipsToItsFrame) {
  // A 40 x 40 square centred on a 20 x 20 artboard covers it exactly.
  auto w = artboardWriter(20, 20);
  // The square runs from -10 to 30 on both axes, so it reaches past the frame on every side and
  // only the clip can stop it. The colour is left unset: the full alpha expected below relies on
  // an opaque default.
  w.object(tShape)
      .uintProp(kParent, 0)
      .doubleProp(kNodeX, 10)
      .doubleProp(kNodeY, 10)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 40)
      .doubleProp(kPathHeight, 40)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .end();
  auto drawn = importAndDraw(w);
  // The clip has to come before the first path, or that path would not be cut.
  ASSERT_EQ(drawn->renderer.commands.front().kind, DrawCommand::Kind::clip);
  // Four pixels larger than the artboard, so that there are pixels outside the frame to look at.
  CpuRenderer cpu(24, 24);
  drawn->artboard->draw(&cpu);
  // The frame ends at x = 20: pixel 19 is the last one inside, pixel 20 the first one outside.
  EXPECT_NEAR(cpu.pixel(19, 19)[3], 1.0f, 1e-4f);
  EXPECT_NEAR(cpu.pixel(20, 19)[3], 0.0f, 1e-4f);
}

TEST(Paints, GradientStopsAreClampedSortedAndFaded) {
  auto w = artboardWriter(10, 10);
  // The shape is 1, the fill 3, the gradient 4. Its stops are written out of order and out of
  // range: green at 1.5, then red at -0.2. Opacity is halved twice, by the shape and by the
  // gradient's property 46.
  w.object(tShape)
      .uintProp(kParent, 0)
      .doubleProp(kOpacity, 0.5f)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(22)
      .uintProp(kParent, 3)
      .doubleProp(35, 10)
      .doubleProp(46, 0.5f)
      .end()
      .object(19)
      .uintProp(kParent, 4)
      .colorProp(38, 0xFF00FF00)
      .doubleProp(39, 1.5f)
      .end()
      .object(19)
      .uintProp(kParent, 4)
      .colorProp(38, 0xFFFF0000)
      .doubleProp(39, -0.2f)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  auto* shader = static_cast<RecordedShader*>(drawn->renderer.paths()[0]->paint.shader.get());
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->kind, RecordedShader::Kind::linear);
  // The end point's y is the 10 written as property 35.
  EXPECT_EQ(shader->ey, 10.0f);
  // Sorted by position, clamped to 0..1, alpha 255 x 0.5 x 0.5 = 63.75.
  EXPECT_EQ(shader->stops, (std::vector<float>{0.0f, 1.0f}));
  // Red comes first, as -0.2 is clamped to 0 and green's 1.5 to 1. The alpha of 63.75 rounds to
  // 64, which is 0x40.
  EXPECT_EQ(shader->colors, (std::vector<rive::ColorInt>{0x40FF0000, 0x4000FF00}));
}

TEST(Paints, AngularGradientIsPlacedByItsTransform) {
  rive::AngularGradient gradient;
  // An untouched gradient must be placed by the identity.
  EXPECT_EQ(gradient.placement(), rive::Mat2D());
  gradient.gradientRotation(3.14159265f / 2);
  gradient.gradientScaleX(2);
  const rive::Mat2D m = gradient.placement();
  // R(90) x S(2, 1): x maps to (0, 2), y to (-1, 0).
  EXPECT_NEAR(m[0], 0, 1e-6f);
  // The matrix is stored by columns: elements 0 and 1 are where the x axis goes, 2 and 3 where the
  // y axis goes. The tolerance absorbs the rounded value of pi.
  EXPECT_NEAR(m[1], 2, 1e-6f);
  EXPECT_NEAR(m[2], -1, 1e-6f);
  EXPECT_NEAR(m[3], 0, 1e-6f);
}

TEST(Paints, ImageSamplerComesFromTheAssetAndTheOverrides) {
  // An override of 0 leaves the asset's value in force. Overrides count one higher than asset
  // values: filter 1 on the asset is nearest, but as an override it is bilinear.
  struct Case {
    uint32_t assetFilter, assetWrapX, overrideWrapX, overrideFilter;
    rive::ImageSampler expected;
  };
  using W = rive::ImageWrap;
  using F = rive::ImageFilter;
  // Values out of range fall back to the defaults: wrap override 9 gives clamp, although the asset
  // says repeat, and asset filter 5 gives bilinear.
  const Case cases[] = {
      {0, 1, 0, 0, {W::repeat, W::clamp, F::bilinear}}, {0, 1, 3, 0, {W::mirror, W::clamp, F::bilinear}},
      {0, 1, 9, 0, {W::clamp, W::clamp, F::bilinear}},  {5, 0, 0, 0, {W::clamp, W::clamp, F::bilinear}},
      {1, 0, 0, 0, {W::clamp, W::clamp, F::nearest}},   {1, 0, 0, 1, {W::clamp, W::clamp, F::bilinear}},
  };
  for (const Case& c : cases) {
    // Declared before the image, which is given its address, so it outlives the image.
    rive::ImageAsset asset;
    asset.filter(c.assetFilter);
    asset.wrapX(c.assetWrapX);
    rive::Image image;
    image.imageAsset(&asset);
    image.wrapXOverride(c.overrideWrapX);
    image.filterOverride(c.overrideFilter);
    EXPECT_EQ(image.sampler(), c.expected) << c.assetWrapX << " " << c.overrideWrapX;
  }
}

// One damaged property: the key decides which object of the test scene receives the value, and the
// name labels failures.
struct BadCase {
  const char* name;
  uint16_t key;
  float value;
};

TEST(BadData, NonFiniteOrHugeNumbersDrawSaneOrNothing) {
  const float nan = std::nanf("");
  const BadCase cases[] = {
      {"NaN width", kPathWidth, nan},     {"infinite x", kNodeX, INFINITY}, {"huge height", kPathHeight, 1e30f},
      {"NaN rotation", kRotation, nan},   {"NaN radius", kCornerTL, nan},   {"huge radius", kCornerTL, 1e38f},
      {"NaN thickness", kThickness, nan},
  };
  for (const BadCase& c : cases) {
    auto w = artboardWriter(20, 20);
    // Only one number is bad per case. Position and rotation go on the shape, size and corner
    // radius on the rectangle, thickness on the stroke; the rest keep ordinary values such as 10
    // and 2.
    w.object(tShape).uintProp(kParent, 0);
    if (c.key == kNodeX || c.key == kRotation) w.doubleProp(c.key, c.value);
    // The dash length is extreme in each case as well: half of a 40-unit outline holds some 20
    // million lengths of 1e-6, so dashing must not walk them one by one without a limit. Stroke 3
    // owns the trim and dash effects, and dash path 6 owns the dash.
    w.end()
        .object(tRectangle)
        .uintProp(kParent, 1)
        .doubleProp(kPathWidth, c.key == kPathWidth ? c.value : 10)
        .doubleProp(kPathHeight, c.key == kPathHeight ? c.value : 10);
    if (c.key == kCornerTL) w.doubleProp(kCornerTL, c.value);
    w.end()
        .object(tStroke)
        .uintProp(kParent, 1)
        .doubleProp(kThickness, c.key == kThickness ? c.value : 2)
        .end()
        .object(tSolidColor)
        .uintProp(kParent, 3)
        .end()
        .object(tTrimPath)
        .uintProp(kParent, 3)
        .doubleProp(kTrimEnd, 0.5f)
        .end()
        .object(tDashPath)
        .uintProp(kParent, 3)
        .end()
        .object(tDash)
        .uintProp(kParent, 6)
        .doubleProp(kDashLength, 1e-6f)
        .end();
    auto drawn = importAndDraw(w);
    // Bad numbers must not make the import fail; they are dealt with when drawing.
    ASSERT_TRUE(drawn->artboard) << c.name;
    // Passes when no path was drawn, since nothing is an acceptable result.
    for (const DrawCommand* p : drawn->renderer.paths()) {
      EXPECT_TRUE(p->path.isFinite()) << c.name;
      EXPECT_TRUE(std::isfinite(p->paint.thickness)) << c.name;
    }
    // Rasterizing as well shows that no NaN reaches the alpha of a pixel.
    CpuRenderer cpu(20, 20);
    drawn->artboard->draw(&cpu);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) EXPECT_TRUE(std::isfinite(cpu.pixel(x, y)[3])) << c.name;
  }
}

TEST(BadData, DegenerateAndZeroLengthPathsDrawNothingOrAPoint) {
  // The vertices set no position, so they coincide and the corner rounding meets edges of length
  // zero. Two strokes share the shape: stroke 7 is trimmed and stroke 10 dashed, so both effects
  // have to cope with paths without length.
  auto w = artboardWriter(20, 20);
  // Three vertices on one spot with round corners, and a zero-point polygon.
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tPointsPath)
      .uintProp(kParent, 1)
      .boolProp(kIsClosed, true)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .doubleProp(kRadius, 5)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .doubleProp(kRadius, 5)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .doubleProp(kRadius, 5)
      .end()
      .object(51)
      .uintProp(kParent, 1)
      .uintProp(kPoints, 0)
      .doubleProp(kPathWidth, 10)
      .end()
      .object(tStroke)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 7)
      .end()
      .object(tTrimPath)
      .uintProp(kParent, 7)
      .doubleProp(kTrimEnd, 0.5f)
      .end()
      .object(tStroke)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 10)
      .end()
      .object(tDashPath)
      .uintProp(kParent, 10)
      .end()
      .object(tDash)
      .uintProp(kParent, 12)
      .doubleProp(kDashLength, 3)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  for (const DrawCommand* p : drawn->renderer.paths()) EXPECT_TRUE(p->path.isFinite());
  EXPECT_EQ(drawn->renderer.balance(), 0);
}

TEST(BadData, BonesWithoutSkinsAndAnimationsOfMissingObjectsAreHarmless) {
  // The shape hangs from bone 2, so it must follow the bones even without a skin. The animation
  // combines a rate of 0, a duration of 0 and ping-pong looping, and keys object 999, far beyond
  // the seven objects written.
  auto w = artboardWriter(20, 20);
  w.object(41)
      .uintProp(kParent, 0)
      .doubleProp(90, 5)
      .end()  // root bone
      .object(40)
      .uintProp(kParent, 1)
      .doubleProp(89, 10)
      .end()  // bone, no skin uses it
      .object(tShape)
      .uintProp(kParent, 2)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 3)
      .doubleProp(kPathWidth, 4)
      .doubleProp(kPathHeight, 4)
      .end()
      .object(tFill)
      .uintProp(kParent, 3)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 5)
      .end()
      .object(tLinearAnimation)
      .uintProp(kFps, 0)
      .uintProp(kDuration, 0)
      .uintProp(kLoop, 2)
      .end()
      .object(tKeyedObject)
      .uintProp(kObjectId, 999)
      .end()
      .object(tKeyedProperty)
      .uintProp(kPropertyKey, kNodeX)
      .end()
      .object(tKeyFrameDouble)
      .uintProp(kFrame, 0)
      .doubleProp(kDoubleValue, 1)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  // The rectangle still draws once, whatever the bones and the animation lack.
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  // The animation must have survived the import although its target does not exist.
  rive::LinearAnimationInstance instance(drawn->artboard->animation(0), drawn->artboard.get());
  // A zero-length ping-pong neither loops forever nor moves.
  EXPECT_TRUE(instance.advanceAndApply(1e30f));
  // Not even a step of 1e30 seconds moves the time off zero; the NaN step after it must return as
  // well.
  EXPECT_EQ(instance.time(), 0.0f);
  EXPECT_TRUE(instance.advanceAndApply(std::nanf("")));
}
}  // namespace
