// Asset frames and host images on the image assets of a loaded scene: which
// assets and arguments are taken, textures reused while the size stays, the
// allocation counts, and the least recently used eviction of host images.
#include <gtest/gtest.h>

#include <vector>

#include "rive/assets/image_asset.hpp"
#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

// The cast is unchecked, so the index must name an image asset of a loaded file. The scenes here
// put their image assets first and the font after them. The result is a borrowed pointer, null
// until a frame, pixels or a bind reaches that asset.
rive::RenderImage* shownOn(SceneEngine* engine, uint32_t asset) {
  return static_cast<rive::ImageAsset*>(engine->file->assets()[asset])->renderImage();
}

TEST(AssetFrames, FramesOfOneSizeReuseTheirTextureAndImage) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.imageAssets = 2, .fontAsset = true})), 0);
  std::vector<uint8_t> pixels(1920 * 1080 * 4, 0x7F);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(UlvoScene_SetAssetFrame(engine, 1, 42, pixels.data(), 1920, 1080, 1920 * 4), 1);
  // Ten updates count as one allocation: the number follows changes of size, while the updates
  // field counts each call.
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 42), 1u);
  rive::RenderImage* shown = shownOn(engine.operator->(), 1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width(), 1920);
  EXPECT_EQ(shownOn(engine.operator->(), 0), nullptr) << "only the asset asked for";
  EXPECT_EQ(engine->assetFrames[42].updates, 10u);

  // Each row is 2624 bytes apart for 2560 bytes of pixels. The 1920 x 1080 buffer is large enough
  // for this smaller frame as well.
  ASSERT_EQ(UlvoScene_SetAssetFrame(engine, 1, 42, pixels.data(), 640, 360, 640 * 4 + 64), 1) << "padded rows";
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 42), 2u);
  // The raw pointer keeps nothing alive, so the earlier image is only compared here, not read.
  EXPECT_NE(shownOn(engine.operator->(), 1), shown) << "a new size: a new image";

  UlvoScene_ReleaseAssetFrame(engine, 42);
  // A released key answers 0, just as a key that was never used and a null engine do below.
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 42), 0u);
  ASSERT_EQ(UlvoScene_SetAssetFrame(engine, 1, 42, pixels.data(), 640, 360, 640 * 4), 1);
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 42), 1u) << "counted from 1 again";
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 7), 0u);
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(nullptr, 42), 0u);
}

TEST(AssetFrames, RefusedArgumentsChangeNothing) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.imageAssets = 1, .fontAsset = true})), 0);
  std::vector<uint8_t> pixels(64 * 64 * 4, 1);
  struct Case {
    const char* name;
    int32_t asset;
    uint64_t key;
    const uint8_t* pixels;
    uint32_t width, height, stride;
    int32_t pixelsAnswer = 0;  // UlvoScene_SetAssetPixels (no key or stride to refuse)
  } cases[] = {
      {"the font asset", 1, 5, pixels.data(), 8, 8, 32},
      {"past the assets", 2, 5, pixels.data(), 8, 8, 32},
      {"a negative index", -1, 5, pixels.data(), 8, 8, 32},
      {"key 0", 0, 0, pixels.data(), 8, 8, 32, 1},
      {"no pixels", 0, 5, nullptr, 8, 8, 32},
      {"width 0", 0, 5, pixels.data(), 0, 8, 32},
      {"height 0", 0, 5, pixels.data(), 8, 0, 32},
      {"a stride one byte short", 0, 5, pixels.data(), 8, 8, 31, 1},
      {"wider than a texture", 0, 5, pixels.data(), 16385, 1, 16385 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer holds 16384 bytes, far less than the 65540 a row of 16385 pixels needs, so that
    // case must be refused before its pixels are read.
    EXPECT_EQ(UlvoScene_SetAssetFrame(engine, c.asset, c.key, c.pixels, c.width, c.height, c.stride), 0);
    // The key is always 9 here, so the two cases that answer 1 leave an image remembered under it.
    EXPECT_EQ(UlvoScene_SetAssetPixels(engine, c.asset, 9, c.pixels, c.width, c.height), c.pixelsAnswer);
  }
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 5), 0u);
  // Key 9 is known by now, so the refusal comes from the asset and not from a missing image.
  EXPECT_EQ(UlvoScene_BindAssetImage(engine, 1, 9), 0) << "the font asset";

  Engine empty;
  EXPECT_EQ(UlvoScene_SetAssetFrame(empty, 0, 5, pixels.data(), 8, 8, 32), 0) << "no file";
}

TEST(HostImages, KeyZeroShowsWithoutRemembering) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.imageAssets = 1})), 0);
  std::vector<uint8_t> rgba(4 * 4 * 4, 0xFF);
  ASSERT_EQ(UlvoScene_SetAssetPixels(engine, 0, 0, rgba.data(), 4, 4), 1);
  EXPECT_NE(shownOn(engine.operator->(), 0), nullptr);
  // Neither the map nor the byte total takes note of key 0, which is why there is nothing to bind
  // under it afterwards.
  EXPECT_TRUE(engine->hostImages.empty());
  EXPECT_EQ(engine->hostImageBytes, 0u);
  EXPECT_EQ(UlvoScene_BindAssetImage(engine, 0, 0), 0);
}

// The eviction of three 256 MiB images, with the limit scaled down to the
// test's small pictures: the same order of stamps, a thousandth of the bytes.
TEST(HostImages, TheLeastRecentlyUsedGoFirst) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.imageAssets = 2})), 0);
  std::vector<uint8_t> rgba(64 * 64 * 4, 0x80);  // 16 KiB an image
  const uint64_t limit = 2 * 16384 - 1;          // two images are over it, as 512 MiB is for two of 256 MiB
  // Pixels go to asset 0 and binds to asset 1, so adding an image never replaces the one a bind
  // has shown. A failed ASSERT leaves only this lambda, not the test.
  auto add = [&](uint64_t key) {
    ASSERT_EQ(UlvoScene_SetAssetPixels(engine, 0, key, rgba.data(), 64, 64), 1);
    engine->evictAssetFrames(limit);
  };
  // One image is 16384 bytes and stays under the limit of 32767. The second makes 32768, so key 1
  // goes, and the third drives out key 2 in the same way.
  add(1);
  add(2);
  EXPECT_EQ(engine->hostImages.count(1), 0u) << "the oldest went";
  add(3);
  EXPECT_EQ(UlvoScene_BindAssetImage(engine, 1, 1), 0);
  EXPECT_EQ(engine->hostImages.size(), 1u);
  EXPECT_EQ(engine->hostImages.count(3), 1u);

  // Binding refreshes the stamp: bound 3, then 4 added, 3 is older and goes.
  EXPECT_EQ(UlvoScene_BindAssetImage(engine, 1, 3), 1);
  // The bind made 3 the newest, but 4 is stamped after it. Being shown on an asset does not
  // protect 3 from leaving the map.
  add(4);
  EXPECT_EQ(engine->hostImages.count(4), 1u);
  EXPECT_NE(shownOn(engine.operator->(), 1), nullptr) << "an evicted image lives on where it is shown";
  EXPECT_EQ(engine->hostImageBytes, 16384u);

  // A single image over the limit stays.
  engine->evictAssetFrames(0);
  // Even a limit of 0 leaves the newest image in place, so the picture just added can still be
  // bound by its key.
  EXPECT_EQ(engine->hostImages.size(), 1u);
}

TEST(HostImages, TheLimitIs512MiBOfPixels) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.imageAssets = 1})), 0);
  // The entries carry no image, only a size of 8192 x 8192 x 4 = 256 MiB and a stamp, so the real
  // limit is tested without the memory. Writing to the map directly means hostImageBytes has to be
  // kept in step by hand.
  engine->hostImages[1] = {nullptr, 8192, 8192, 256ull << 20, 1};
  engine->hostImages[2] = {nullptr, 8192, 8192, 256ull << 20, 2};
  engine->hostImageBytes = 512ull << 20;
  engine->evictAssetFrames();
  EXPECT_EQ(engine->hostImages.size(), 2u) << "512 MiB is not over the limit";
  engine->hostImages[3] = {nullptr, 8192, 8192, 256ull << 20, 3};
  engine->hostImageBytes += 256ull << 20;
  // The total is now 768 MiB. Dropping the oldest brings it back to 512 MiB, which is not over the
  // limit, so eviction stops after one.
  engine->evictAssetFrames();
  EXPECT_EQ(engine->hostImages.count(1), 0u);
  EXPECT_EQ(engine->hostImages.size(), 2u);
}

TEST(AssetFrames, ALoadKeepsThemAndTheDirect3D11LostEngineRefuses) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.imageAssets = 1})), 0);
  std::vector<uint8_t> pixels(8 * 8 * 4, 3);
  ASSERT_EQ(UlvoScene_SetAssetFrame(engine, 0, 11, pixels.data(), 8, 8, 32), 1);
  ASSERT_EQ(engine.load(scene({.imageAssets = 1})), 0);
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 11), 1u) << "the keys are the host's, not the file's";
  engine->markD3D11Lost(0x887A0005u);
  // The arguments are the ones taken before the loss, so only the lost mark can cause the refusal.
  // The count stays readable afterwards.
  EXPECT_EQ(UlvoScene_SetAssetFrame(engine, 0, 11, pixels.data(), 8, 8, 32), 0);
  EXPECT_EQ(UlvoScene_SetAssetPixels(engine, 0, 11, pixels.data(), 8, 8), 0);
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(engine, 11), 1u);
}

}  // namespace
}  // namespace ulvo
