// The stateless codec exports: BC7 sizes, refusals and thread-independent
// bytes, the UYVY and bob conversions against hand-computed pixels, and the
// answers of the features that are not built.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bc7enc.h"
#include "block_formats.h"
#include "ulvoscene_core.h"

namespace {

// Calls the stateless codec exports on plain byte buffers and checks their return values and the
// bytes they leave. The BC7 tests start from noisePicture, whose seeded generator gives the same
// picture on each run, and hold the results against the source, bc7enc called directly and the
// soft GPU's texel decoder. The UYVY and bob tests use literal tables that can be worked out by
// hand. Several buffers are prefilled with a marker byte, so a stray write shows.
std::vector<uint8_t> noisePicture(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
      // Red ramps with noise and wraps at 256, and blue is all noise. Alpha falls from 255 in
      // column 0, so a picture wider than one pixel is not opaque. The commas fix the order of the
      // two random draws.
      p[0] = uint8_t(x * 7 + (random() & 15)), p[1] = uint8_t(y * 5), p[2] = uint8_t(random()), p[3] = uint8_t(255 - x);
    }
  return rgba;
}

TEST(EncodeBC7, FiveByThreeIsTwoBlocksAndDecodesFifteenPixels) {
  std::vector<uint8_t> rgba = noisePicture(5, 3, 1);
  // Five by three pixels need 2 x 1 blocks of 16 bytes, 32 in all; the 33rd byte is a guard.
  uint8_t blocks[33];
  std::memset(blocks, 0xEE, sizeof blocks);
  EXPECT_EQ(UlvoScene_EncodeBC7(rgba.data(), 5, 3, 0, blocks, 32), 32u);
  EXPECT_EQ(blocks[32], 0xEE);
  uint8_t decoded[61];
  std::memset(decoded, 0xEE, sizeof decoded);
  EXPECT_EQ(UlvoScene_DecodeBC7(blocks, 5, 3, decoded, 60), 60u);
  EXPECT_EQ(decoded[60], 0xEE);
  for (int i = 0; i < 60; ++i) EXPECT_LE(std::abs(int(decoded[i]) - int(rgba[i])), 48) << i;
}

TEST(EncodeBC7, RefusesWhatItCannotWriteWithoutTouchingTheOutput) {
  std::vector<uint8_t> rgba = noisePicture(8, 8, 2);
  std::vector<uint8_t> out(64 * 4, 0xEE);
  // The last two rows claim far more capacity than the real buffer has, so the refusal must come
  // from the size sum. 65536 x 65540 is 16384 x 16385 blocks x 16 = 2^32 + 262144 bytes, which cut
  // to 32 bits would seem to fit.
  struct Case {
    const char* what;
    const uint8_t* pixels;
    uint32_t width, height, capacity;
  } cases[] = {
      {"one byte short", rgba.data(), 8, 8, 63},
      {"no pixels", nullptr, 8, 8, 64},
      {"zero width", rgba.data(), 0, 8, 64},
      {"zero height", rgba.data(), 8, 0, 64},
      // 2^30 x 2^30 blocks of 16 bytes do not fit a 32-bit size.
      {"size overflows", rgba.data(), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"size overflows 32 bits by a block", rgba.data(), 65536, 65540, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UlvoScene_EncodeBC7(c.pixels, c.width, c.height, 0, out.data(), c.capacity), 0u) << c.what;
    // The capacity is one byte under four times the encoder's: 64 x 4 - 1 = 255 where 8 x 8 pixels
    // need 256. For 0xFFFFFFFF it wraps to 0xFFFFFFFB, still a huge claim.
    EXPECT_EQ(UlvoScene_DecodeBC7(out.data(), c.width, c.height, c.pixels ? out.data() : nullptr, c.capacity * 4 - 1),
              0u)
        << c.what;
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE) << c.what;
  }
  // w x h x 4 past 32 bits, though the block bytes would fit.
  EXPECT_EQ(UlvoScene_DecodeBC7(out.data(), 40000, 30000, out.data(), 0xFFFFFFFFu), 0u);
}

// The export spreads block rows over the machine's threads; encoding every
// block alone in order must give the same bytes, whatever that count is.
TEST(EncodeBC7, BytesDoNotDependOnTheThreadCount) {
  const uint32_t width = 70, height = 37;  // partial blocks on both edges
  std::vector<uint8_t> rgba = noisePicture(width, height, 3);
  // Bit 0 asks for linear weights and bits 8 to 11 for the quality level, so the levels are 0, 0,
  // 2 and 15, the last cut to 4 below.
  for (int32_t flags : {0, 1, 0x0200, 0x0F01}) {
    std::vector<uint8_t> threaded(18 * 10 * 16), alone(threaded.size());
    ASSERT_EQ(UlvoScene_EncodeBC7(rgba.data(), width, height, flags, threaded.data(), uint32_t(threaded.size())),
              threaded.size());
    bc7enc_compress_block_params params;
    bc7enc_compress_block_params_init(&params);
    const bool linear = flags & 1;
    if (linear) std::fill(params.m_weights, params.m_weights + 4, 1u);
    params.m_perceptual = !linear;
    params.m_uber_level = std::min(4, (flags >> 8) & 15);
    for (uint32_t by = 0; by < 10; ++by)
      for (uint32_t bx = 0; bx < 18; ++bx) {
        uint8_t pixels[64];
        for (uint32_t i = 0; i < 16; ++i) {
          // Pixels past the edge repeat the last column and row: in block column 17 x runs 68, 69,
          // 69, 69, and in block row 9 y stays 36.
          uint32_t x = std::min(bx * 4 + i % 4, width - 1), y = std::min(by * 4 + i / 4, height - 1);
          std::memcpy(pixels + i * 4, &rgba[(y * width + x) * 4], 4);
        }
        bc7enc_compress_block(&alone[(by * 18 + bx) * 16], pixels, &params);
      }
    EXPECT_EQ(threaded, alone) << "flags " << flags;
  }
}

// Peak signal-to-noise ratio in decibels over all bytes, alpha included. If every byte is off by
// one, the result is 10 x log10(65025), about 48.1. Equal pictures would divide by zero, so sum is
// held at 1e-9 or more.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(sum, 1e-9));
}

TEST(EncodeBC7, TheTopQualityLevelIsNoWorseThanLevelZero) {
  std::vector<uint8_t> rgba = noisePicture(32, 32, 4);
  std::vector<uint8_t> blocks(64 * 16), decoded(rgba.size());
  double quality[2];
  for (int level = 0; level < 2; ++level) {
    // Both runs set bit 0, so the channels weigh the same, as they do in psnr, and only the level
    // differs.
    ASSERT_EQ(UlvoScene_EncodeBC7(rgba.data(), 32, 32, level ? 0x0F01 : 1, blocks.data(), 1024), 1024u);
    ASSERT_EQ(UlvoScene_DecodeBC7(blocks.data(), 32, 32, decoded.data(), 4096), 4096u);
    quality[level] = psnr(rgba, decoded);
  }
  EXPECT_GT(quality[0], 25.0);
  EXPECT_GE(quality[1], quality[0]);
}

struct UyvyCase {
  // The bytes stand in source order. Two pixels share one U and one V, so a case has two expected
  // BGRA pixels.
  uint8_t u, y0, v, y1;
  uint8_t first[4], second[4];
};

TEST(UyvyToBgra, ConvertsBt709LimitedRange) {
  // White is (235 - 16) x 298 + 128 = 65390, which shifted right by 8 is 255.
  const UyvyCase cases[] = {
      {128, 235, 128, 16, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {128, 16, 128, 235, {0, 0, 0, 255}, {255, 255, 255, 255}},
      // Y 126: y = 110 x 298 + 128 = 32908, 128.5 -> 128 grey.
      {128, 126, 128, 126, {128, 128, 128, 255}, {128, 128, 128, 255}},
      // U 240, V 128, Y 126: cb = (112 x 138225) >> 8 = 60473, blue (32908 + 60473) >> 8 = 364 -> 255;
      // cg = (208 x 13968 - 128 x 34920) >> 8 = -6111, green (32908 - 6111) >> 8 = 104.
      {240, 126, 128, 126, {255, 104, 128, 255}, {255, 104, 128, 255}},
      // V 16: cr = (-112 x 117273) >> 8 = -51307, red (32908 - 51307) >> 8 < 0 -> 0;
      // cg = (320 x 13968 - 16 x 34920) >> 8 = 15277, green (32908 + 15277) >> 8 = 188.
      {128, 126, 16, 126, {128, 188, 0, 255}, {128, 188, 0, 255}},
  };
  for (const UyvyCase& c : cases) {
    const uint8_t source[4] = {c.u, c.y0, c.v, c.y1};
    uint8_t out[8] = {};
    UlvoScene_UyvyToBgra(source, 4, out, 2, 1);
    EXPECT_EQ(0, std::memcmp(out, c.first, 4)) << int(c.u) << " " << int(c.y0) << " " << int(c.v);
    EXPECT_EQ(0, std::memcmp(out + 4, c.second, 4)) << int(c.u) << " " << int(c.y1) << " " << int(c.v);
  }
}

TEST(UyvyToBgra, StridesRowsLeavesAnOddLastPixelAndIgnoresMissingBuffers) {
  // Two rows 8 bytes apart; the second row's pair is white then black.
  const uint8_t source[16] = {128, 16, 128, 16, 9, 9, 9, 9, 128, 235, 128, 16, 9, 9, 9, 9};
  // Output rows are packed at width x 4 = 12 bytes, while the source stride of 8 steps over the
  // four padding bytes of 9.
  uint8_t out[24];
  std::memset(out, 0x77, sizeof out);
  UlvoScene_UyvyToBgra(source, 8, out, 3, 2);  // width 3: the third pixel of each row is not written
  const uint8_t expected[24] = {0,   0,   0,   255, 0, 0, 0, 255, 0x77, 0x77, 0x77, 0x77,
                                255, 255, 255, 255, 0, 0, 0, 255, 0x77, 0x77, 0x77, 0x77};
  EXPECT_EQ(0, std::memcmp(out, expected, 24));
  std::memset(out, 0x77, sizeof out);
  UlvoScene_UyvyToBgra(source, 8, out, 1, 2);  // a width of 1 converts nothing
  UlvoScene_UyvyToBgra(nullptr, 8, out, 2, 2);
  UlvoScene_UyvyToBgra(source, 8, nullptr, 2, 2);
  for (uint8_t b : out) EXPECT_EQ(b, 0x77);
}

struct BobCase {
  const char* what;
  uint32_t width;
  std::vector<uint8_t> rowValues;  // every byte of row i holds rowValues[i]
  uint32_t field;
  std::vector<uint8_t> expected;
};

// Rows of the chosen field stay; a row between two of them becomes their average rounded up, and
// one at the top or bottom edge copies its only neighbour. In the five-row case row 2 is (10 + 13
// + 1) >> 1 = 12.
TEST(BobField, RebuildsTheOtherFieldsRows) {
  const BobCase cases[] = {
      {"2 rows, field 0 copies row 0 down", 1, {10, 50}, 0, {10, 10}},
      {"2 rows, field 1 copies row 1 up", 1, {10, 50}, 1, {50, 50}},
      {"4 rows, field 0", 1, {10, 99, 21, 99}, 0, {10, 16, 21, 21}},  // (10 + 21 + 1) >> 1 = 16
      {"4 rows, field 1", 1, {99, 10, 99, 21}, 1, {10, 10, 16, 21}},
      {"odd height, field 3 counts as 1", 1, {0, 10, 0, 13, 0}, 3, {10, 10, 12, 13, 13}},
      // 13 pixels a row: 48 bytes averaged 16 at a time, the last 4 one by one.
      {"wide rows round up", 13, {10, 0, 13}, 0, {10, 12, 13}},
  };
  for (const BobCase& c : cases) {
    const size_t rowBytes = c.width * 4;
    std::vector<uint8_t> frame;
    for (uint8_t v : c.rowValues) frame.insert(frame.end(), rowBytes, v);
    UlvoScene_BobField(frame.data(), c.width, uint32_t(c.rowValues.size()), c.field);
    for (size_t row = 0; row < c.expected.size(); ++row)
      for (size_t i = 0; i < rowBytes; ++i)
        ASSERT_EQ(frame[row * rowBytes + i], c.expected[row]) << c.what << " row " << row;
  }
  std::vector<uint8_t> one(8, 5);
  UlvoScene_BobField(one.data(), 2, 1, 0);  // below 2 rows: unchanged
  UlvoScene_BobField(one.data(), 0, 4, 0);
  UlvoScene_BobField(nullptr, 2, 4, 0);
  for (uint8_t b : one) EXPECT_EQ(b, 5);
}

TEST(UnbuiltFeatures, ModelImportAnswersItsSentenceAndMeshoptZero) {
  char text[16];
  // Prefilled so that the terminator has to come from the call: 16 bytes hold 15 characters and
  // the zero.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(UlvoScene_ConvertModelToGlb(nullptr, 0, nullptr, text, 16), 0u);
  EXPECT_STREQ(text, "This host was b");
  char full[128];
  UlvoScene_ConvertModelToGlb(nullptr, 0, nullptr, full, sizeof full);
  EXPECT_STREQ(full, "This host was built without model import (ULVO_WITH_MODEL_IMPORT=OFF).");
  EXPECT_EQ(UlvoScene_ConvertModelToGlb(nullptr, 0, nullptr, nullptr, 16), 0u);
  EXPECT_EQ(UlvoScene_MeshoptEncode(), 0);
  EXPECT_EQ(UlvoScene_MeshoptDecode(), 0);
}

}  // namespace

namespace {

// The soft GPU samples BC7 textures with a decoder of its own, written apart
// from bc7enc's: both must read every block the encoder writes alike.
TEST(DecodeBC7, AgreesWithTheSoftGpusTexelDecoder) {
  const uint32_t width = 64, height = 64;
  for (uint32_t seed : {5u, 6u}) {
    std::vector<uint8_t> rgba = noisePicture(width, height, seed);
    if (seed == 6)
      for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;  // opaque: the colour-only modes
    for (int32_t flags : {0, 1, 0x0401}) {
      std::vector<uint8_t> blocks(16 * 16 * 16), decoded(rgba.size());
      ASSERT_EQ(UlvoScene_EncodeBC7(rgba.data(), width, height, flags, blocks.data(), uint32_t(blocks.size())),
                blocks.size());
      ASSERT_EQ(UlvoScene_DecodeBC7(blocks.data(), width, height, decoded.data(), uint32_t(decoded.size())),
                decoded.size());
      int modesSeen = 0;
      for (uint32_t b = 0; b < 256; ++b) {
        const uint8_t* block = &blocks[b * 16];
        // A BC7 block's mode is the position of the lowest set bit of its first byte, so the
        // search stops there; the bits above it are data. A first byte of 0x50 is mode 4.
        for (int m = 0; m < 8; ++m)
          if (block[0] & (1 << m)) {
            modesSeen |= 1 << m;
            break;
          }
        for (uint32_t t = 0; t < 16; ++t) {
          uint8_t texel[4];
          softgpu::decodeBc7Texel(block, t, texel);
          // Blocks lie in rows of 16: block 17, texel 6 is x = 4 + 2 = 6, y = 4 + 1 = 5.
          const uint32_t x = (b % 16) * 4 + t % 4, y = (b / 16) * 4 + t / 4;
          ASSERT_EQ(0, std::memcmp(texel, &decoded[(y * width + x) * 4], 4)) << "block " << b << " texel " << t;
        }
      }
      EXPECT_NE(modesSeen, 0);
    }
  }
}

}  // namespace
