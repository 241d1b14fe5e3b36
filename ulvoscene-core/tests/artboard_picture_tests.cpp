// Onion skins and artboard views on the test scene (a 16 x 16 red box whose
// shape moves in x from 16 at 0 s to 48 at 1 s, so it covers [8, 24] x [8, 24]
// at first and [40, 56] x [8, 24] at the end): the pictures at given times,
// composites with their weights, the size limits, and views drawn once into
// textures the host keeps across reloads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

struct Picture {
  std::vector<uint8_t> bgra = std::vector<uint8_t>(64 * 64 * 4, 0x55);
  uint32_t width = 0, height = 0;
  const uint8_t* at(int x, int y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

bool isColour(const uint8_t* p, int b, int g, int r, int a, int tolerance = 0) {
  return std::abs(p[0] - b) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - r) <= tolerance &&
         std::abs(p[3] - a) <= tolerance;
}

uint32_t onionAt(Engine& engine, int32_t animation, double time, Picture& p) {
  return UlvoScene_ReadOnionPixels(engine, animation, time, p.bgra.data(), uint32_t(p.bgra.size()), &p.width,
                                   &p.height);
}

TEST(OnionSkins, PicturesAtOtherTimesLeaveTheEnginesArtboardAlone) {
  Engine engine;
  ASSERT_EQ(engine.load(scene()), 0);
  const float before = boxX(engine.operator->());
  uint32_t w = 0, h = 0;
  EXPECT_EQ(UlvoScene_ReadOnionPixels(engine, 0, 0.0, nullptr, 0, &w, &h), 64u * 64 * 4);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
  struct Case {
    int32_t animation;
    double time;
    int boxAt, emptyAt;  // x of a pixel inside the box, and of one where it is not
  } cases[] = {
      {0, 0.0, 16, 48}, {0, 1.0, 48, 16},
      {0, 0.5, 32, 12}, {-1, 1.0, 16, 48},  // no animation: the artboard as it stands
      {7, 1.0, 16, 48},                     // past the animation count: the same
  };
  for (const Case& c : cases) {
    Picture p;
    ASSERT_EQ(onionAt(engine, c.animation, c.time, p), 64u * 64 * 4);
    EXPECT_TRUE(isColour(p.at(c.boxAt, 16), 0, 0, 255, 255)) << c.animation << " at " << c.time;
    EXPECT_TRUE(isColour(p.at(c.emptyAt, 16), 0, 0, 0, 0)) << c.animation << " at " << c.time;
  }
  EXPECT_EQ(boxX(engine.operator->()), before) << "the engine's own artboard did not move";
}

TEST(OnionSkins, CompositesDrawTheLastSampleFirstAtItsWeight) {
  Engine engine;
  ASSERT_EQ(engine.load(scene()), 0);
  const double ends[2] = {0.0, 1.0}, twice[2] = {0.0, 0.0};
  const float halves[2] = {0.5f, 0.5f};
  Picture p;
  ASSERT_EQ(UlvoScene_ReadOnionComposite(engine, 0, ends, nullptr, 2, p.bgra.data(), uint32_t(p.bgra.size()), &p.width,
                                         &p.height),
            64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 0, 0, 255, 255));
  EXPECT_TRUE(isColour(p.at(48, 16), 0, 0, 255, 255));
  EXPECT_TRUE(isColour(p.at(32, 16), 0, 0, 0, 0));
  // Half opacity, premultiplied: 255 x 0.5 is 128 (127 by rounding down); one
  // draw over the other: 1 - 0.5 x 0.5 = 0.75, 191.
  ASSERT_EQ(UlvoScene_ReadOnionComposite(engine, 0, ends, halves, 2, p.bgra.data(), uint32_t(p.bgra.size()), &p.width,
                                         &p.height),
            64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 0, 0, 128, 128, 1));
  EXPECT_TRUE(isColour(p.at(48, 16), 0, 0, 128, 128, 1));
  ASSERT_EQ(UlvoScene_ReadOnionComposite(engine, 0, twice, halves, 2, p.bgra.data(), uint32_t(p.bgra.size()), &p.width,
                                         &p.height),
            64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 0, 0, 191, 191, 2));
  // The artboard's opacity is back to 1 for the next picture.
  ASSERT_EQ(onionAt(engine, 0, 0.0, p), 64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 0, 0, 255, 255));
  EXPECT_EQ(UlvoScene_ReadOnionComposite(engine, 0, ends, nullptr, 0, p.bgra.data(), 16384, nullptr, nullptr), 0u);
  EXPECT_EQ(UlvoScene_ReadOnionComposite(engine, 0, nullptr, nullptr, 2, p.bgra.data(), 16384, nullptr, nullptr), 0u);
}

TEST(OnionSkins, SizesOfZeroOrAbove8192GiveNothing) {
  struct Case {
    float width, height;
    uint32_t result;
  } cases[] = {{8193, 100, 0}, {100, 8193, 0}, {0, 64, 0}, {64, 0.5f, 0}, {8192, 8192, 268435456u}, {10.9f, 3, 120}};
  for (const Case& c : cases) {
    Engine engine;
    ASSERT_EQ(engine.load(scene({.width = c.width, .height = c.height})), 0) << c.width << " x " << c.height;
    uint32_t w = 77, h = 77;
    EXPECT_EQ(UlvoScene_ReadOnionPixels(engine, -1, 0.0, nullptr, 0, &w, &h), c.result) << c.width << " x " << c.height;
    if (c.result == 0) {
      EXPECT_EQ(w, 77u) << "no size written";
    } else {
      EXPECT_EQ(uint64_t(w) * h * 4, c.result);
    }
  }
}

TEST(OnionSkins, AnotherActiveArtboardRebuildsTheOnionArtboard) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.artboards = 2})), 0);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(UlvoScene_ReadOnionPixels(engine, -1, 0.0, nullptr, 0, &w, &h), 64u * 64 * 4);
  UlvoScene_SetActiveArtboard(engine, 1);
  EXPECT_EQ(UlvoScene_ReadOnionPixels(engine, -1, 0.0, nullptr, 0, &w, &h), 32u * 32 * 4);
  EXPECT_EQ(w, 32u);
}

TEST(ArtboardViews, AViewIsDrawnOnceIntoTheHostsTextureAndRedrawnAfterAReload) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.artboards = 2})), 0);
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 32, 32), nullptr);
  UlvoScene_SetActiveArtboard(engine, 1);
  EXPECT_EQ(UlvoScene_ArtboardTexture(engine, 1, 64, 64), nullptr) << "the active artboard";
  EXPECT_EQ(engine->artboardViews.count(1), 0u) << "and no view for it";
  EXPECT_EQ(UlvoScene_ArtboardTexture(engine, 0, 0, 64), nullptr);

  UlvoSceneSharedHandle small = UlvoScene_ArtboardTexture(engine, 0, 16, 16);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(UlvoScene_ArtboardTexture(engine, 0, 16, 16), small);
  UlvoSceneSharedHandle handle = UlvoScene_ArtboardTexture(engine, 0, 64, 64);
  ASSERT_NE(handle, nullptr);
  D3D11_TEXTURE2D_DESC desc{};
  engine->artboardViews[0].texture->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 64u) << "a new size is a new texture";
  EXPECT_EQ(desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED, UINT(D3D11_RESOURCE_MISC_SHARED));

  Picture p;
  EXPECT_EQ(UlvoScene_ReadViewPixels(engine, 0, nullptr, 0, &p.width, &p.height), 64u * 64 * 4);
  UlvoScene_Render(engine);
  ASSERT_EQ(UlvoScene_ReadViewPixels(engine, 0, p.bgra.data(), uint32_t(p.bgra.size()), &p.width, &p.height),
            64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 0, 0, 255, 255)) << "artboard 0's first frame";
  EXPECT_TRUE(isColour(p.at(48, 16), 0, 0, 0, 0));

  // Drawn once: a later render leaves what is in the texture.
  std::vector<uint8_t> marker(64 * 64 * 4, 0x20);
  engine->immediateContext->UpdateSubresource(engine->artboardViews[0].texture.Get(), 0, nullptr, marker.data(), 64 * 4,
                                              0);
  UlvoScene_Render(engine);
  ASSERT_EQ(UlvoScene_ReadViewPixels(engine, 0, p.bgra.data(), uint32_t(p.bgra.size()), nullptr, nullptr),
            64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 0x20, 0x20, 0x20, 0x20)) << "not drawn again";

  // A reload keeps the texture and draws the new file's artboard 0 into it.
  ASSERT_EQ(engine.load(scene({.argb = 0xFF0000FF, .artboards = 2})), 0);
  UlvoScene_SetActiveArtboard(engine, 1);
  EXPECT_EQ(UlvoScene_ArtboardTexture(engine, 0, 64, 64), handle);
  UlvoScene_Render(engine);
  ASSERT_EQ(UlvoScene_ReadViewPixels(engine, 0, p.bgra.data(), uint32_t(p.bgra.size()), nullptr, nullptr),
            64u * 64 * 4);
  EXPECT_TRUE(isColour(p.at(16, 16), 255, 0, 0, 255)) << "blue now";

  UlvoScene_ReleaseArtboardTexture(engine, 0);
  UlvoScene_ReleaseArtboardTexture(engine, 5);  // none: nothing happens
  EXPECT_EQ(UlvoScene_ReadViewPixels(engine, 0, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(UlvoScene_ArtboardTexture(nullptr, 0, 64, 64), nullptr);
}

}  // namespace
}  // namespace ulvo
