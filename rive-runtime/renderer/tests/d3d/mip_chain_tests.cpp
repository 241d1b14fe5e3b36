/*
 * Holds the mip chain builder to a plain box filter that works byte by byte on four-byte pixels.
 * Small images set by hand pin the level sizes, the rounding and the clamping; random images of
 * awkward shapes and one large image are then compared with the reference. The random pixels come
 * from fixed seeds, so a failure repeats.
 */
#include "rive/renderer/d3d/mip_chain.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace rive::gpu;

namespace {

// The filter written out: every destination byte from its (clamped) 2x2 block.
std::vector<uint8_t> referenceLevel(const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c) {
        // Clamping matters only for a source one pixel wide, where both columns become 0 and count
        // twice. A width of 5 halves to 2, so columns 0 to 3 are read and column 4 is not.
        uint32_t xa = std::min(2 * x, sw - 1), xb = std::min(2 * x + 1, sw - 1);
        uint32_t ya = std::min(2 * y, sh - 1), yb = std::min(2 * y + 1, sh - 1);
        uint32_t sum = src[(ya * sw + xa) * 4 + c] + src[(ya * sw + xb) * 4 + c] + src[(yb * sw + xa) * 4 + c] +
                       src[(yb * sw + xb) * 4 + c];
        // Adding 2 before the shift rounds to the nearest value: a sum of 5 gives 1 and a sum of 6
        // gives 2. The largest sum, 4 * 255 = 1020, gives 255, so the cast loses nothing.
        out[(size_t(y) * dw + x) * 4 + c] = uint8_t((sum + 2) >> 2);
      }
  return out;
}

std::vector<uint8_t> randomPixels(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

}  // namespace

TEST(MipChain, LevelSizesHalveDownToOneByOneAndStayThere) {
  std::vector<uint8_t> base(5 * 3 * 4, 9);
  MipChain chain = buildMipChain(base.data(), 5, 3, 5);
  // The requested count of five includes the base, which is not among the returned levels. That is
  // also why a count of one gives an empty chain below.
  ASSERT_EQ(chain.levels.size(), 4u);
  const uint32_t sizes[][2] = {{2, 1}, {1, 1}, {1, 1}, {1, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chain.levels[i].width, sizes[i][0]);
    EXPECT_EQ(chain.levels[i].height, sizes[i][1]);
  }
  EXPECT_TRUE(buildMipChain(base.data(), 5, 3, 1).levels.empty());
}

TEST(MipChain, RoundsHalvesUpAndLeavesAnOddLastColumnUnread) {
  // 3x3 with a 2x2 block of 0, 1, 1, 0: (2 + 2) >> 2 = 1; the last column and row are not read.
  std::vector<uint8_t> base(3 * 3 * 4, 200);
  auto set = [&](int x, int y, uint8_t v) {
    for (int c = 0; c < 4; ++c) base[(y * 3 + x) * 4 + c] = v;
  };
  set(0, 0, 0), set(1, 0, 1), set(0, 1, 1), set(1, 1, 0);
  MipChain chain = buildMipChain(base.data(), 3, 3, 3);
  ASSERT_EQ(chain.levels.size(), 2u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(chain.levels[0].pixels[c], 1);
    EXPECT_EQ(chain.levels[1].pixels[c], 1);  // the clamped filter reads the one pixel four times
  }
}

TEST(MipChain, EveryLevelMatchesTheFilterAtAllShapes) {
  // Widths that leave 0 to 3 pixels after the four-pixel steps, and one-pixel-wide sources.
  const uint32_t shapes[][2] = {{10, 6}, {11, 7}, {17, 9}, {1, 8}, {8, 1}, {64, 64}};
  for (auto [w, h] : shapes) {
    std::vector<uint8_t> base = randomPixels(w, h, w * 31 + h);
    MipChain chain = buildMipChain(base.data(), w, h, 8);
    const uint8_t* src = base.data();
    uint32_t sw = w, sh = h;
    for (const MipLevel& level : chain.levels) {
      auto expected = referenceLevel(src, sw, sh, level.width, level.height);
      // An assertion and not an expectation, because this level is the source for the next one:
      // the loop stops at the first wrong level.
      ASSERT_EQ(std::vector<uint8_t>(level.pixels, level.pixels + expected.size()), expected)
          << w << "x" << h << " level " << level.width << "x" << level.height;
      src = level.pixels, sw = level.width, sh = level.height;
    }
  }
}

TEST(MipChain, ALevelSplitOverThreadsEqualsTheFilter) {
  // Level 1 of 4096x1024 is 2048x512 (2^20 pixels), split when there are spare threads.
  std::vector<uint8_t> base = randomPixels(4096, 1024, 5);
  MipChain chain = buildMipChain(base.data(), 4096, 1024, 3);
  auto expected = referenceLevel(base.data(), 4096, 1024, 2048, 512);
  EXPECT_EQ(std::vector<uint8_t>(chain.levels[0].pixels, chain.levels[0].pixels + expected.size()), expected);
}

TEST(MipChain, ImageFormatsMapToTheirDxgiFormats) {
  EXPECT_EQ(dxgiFormatForImageFormat(1), 71u);
  EXPECT_EQ(dxgiFormatForImageFormat(2), 74u);
  EXPECT_EQ(dxgiFormatForImageFormat(3), 77u);
  EXPECT_EQ(dxgiFormatForImageFormat(4), 98u);
  // Values on either side of the range 1 to 4 fall back to the same format.
  EXPECT_EQ(dxgiFormatForImageFormat(0), 28u);
  EXPECT_EQ(dxgiFormatForImageFormat(5), 28u);
}
