// The decoder against blocks written field by field with hand-computed pixels,
// the fixed tables against the format's own invariants, and the encoder's
// error on pictures whose best coding is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bc7_tables.h"
#include "bc7enc.h"

namespace {

using bc7decomp::color_rgba;

struct Bits {
  uint8_t bytes[16] = {};
  int pos = 0;
  Bits& put(int value, int count) {
    for (int i = 0; i < count; ++i, ++pos) bytes[pos >> 3] |= uint8_t(((value >> i) & 1) << (pos & 7));
    return *this;
  }
};

TEST(Bc7Tables, AnchorsLieInTheirSubsetsAndEveryPartitionUsesAllSubsets) {
  for (int subsets : {2, 3})
    for (int p = 0; p < 64; ++p) {
      const uint8_t* map = bc7::partitionOf(subsets, p);
      EXPECT_EQ(map[0], 0) << p;
      for (int s = 0; s < subsets; ++s) {
        EXPECT_EQ(map[bc7::anchorOf(subsets, p, s)], s) << subsets << " subsets, partition " << p;
        int count = 0;
        for (int i = 0; i < 16; ++i) count += map[i] == s;
        EXPECT_GT(count, 0);
      }
    }
}

// Values of an index set spanning 0 to 255: ((64 - w) * 0 + w * 255 + 32) >> 6.
constexpr int kRamp2[4] = {0, 84, 171, 255};
constexpr int kRamp3[8] = {0, 36, 72, 108, 147, 183, 219, 255};
constexpr int kRamp4[16] = {0, 16, 36, 52, 68, 84, 104, 120, 135, 151, 171, 187, 203, 219, 239, 255};

void expectPixels(const Bits& block, const std::vector<color_rgba>& expected) {
  color_rgba out[16];
  ASSERT_TRUE(bc7decomp::unpack_bc7(block.bytes, out));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(out[i].r, expected[i].r) << "pixel " << i;
    EXPECT_EQ(out[i].g, expected[i].g) << "pixel " << i;
    EXPECT_EQ(out[i].b, expected[i].b) << "pixel " << i;
    EXPECT_EQ(out[i].a, expected[i].a) << "pixel " << i;
  }
}

TEST(Bc7Decode, Mode6InterpolatesSixteenLevelsWithEndpointPbits) {
  Bits b;
  b.put(1 << 6, 7);
  for (int c = 0; c < 4; ++c) b.put(0, 7).put(127, 7);  // R, G, B, A: e0 = 0, e1 = 127
  b.put(0, 1).put(1, 1);                                // p-bits: 0 -> 0, 255
  b.put(0, 3);                                          // anchor index
  for (int i = 1; i < 16; ++i) b.put(i, 4);
  std::vector<color_rgba> expected;
  for (int i = 0; i < 16; ++i)
    expected.push_back({uint8_t(kRamp4[i]), uint8_t(kRamp4[i]), uint8_t(kRamp4[i]), uint8_t(kRamp4[i])});
  expectPixels(b, expected);
}

TEST(Bc7Decode, Mode5RotationOneSwapsAlphaAndRed) {
  Bits b;
  b.put(1 << 5, 6).put(1, 2);
  for (int c = 0; c < 3; ++c) b.put(0, 7).put(127, 7);
  b.put(0, 8).put(255, 8);
  b.put(0, 1);
  for (int i = 1; i < 16; ++i) b.put(i & 3, 2);  // colour indices
  b.put(0, 1);
  for (int i = 1; i < 16; ++i) b.put(i >> 2, 2);  // alpha indices
  std::vector<color_rgba> expected;
  for (int i = 0; i < 16; ++i) {
    uint8_t color = uint8_t(kRamp2[i & 3]), alpha = uint8_t(kRamp2[i >> 2]);
    expected.push_back({alpha, color, color, color});
  }
  expectPixels(b, expected);
}

TEST(Bc7Decode, Mode4SelectorGivesTheThreeBitSetToColour) {
  Bits b;
  b.put(1 << 4, 5).put(0, 2).put(1, 1);
  for (int c = 0; c < 3; ++c) b.put(0, 5).put(31, 5);
  b.put(0, 6).put(63, 6);
  b.put(0, 1);
  for (int i = 1; i < 16; ++i) b.put(i >> 2, 2);  // 2-bit set: alpha
  b.put(0, 2);
  for (int i = 1; i < 16; ++i) b.put(i & 7, 3);  // 3-bit set: colour
  std::vector<color_rgba> expected;
  for (int i = 0; i < 16; ++i) {
    uint8_t color = uint8_t(kRamp3[i & 7]);
    expected.push_back({color, color, color, uint8_t(kRamp2[i >> 2])});
  }
  expectPixels(b, expected);
}

TEST(Bc7Decode, Mode1SharesAPbitPerSubsetAndShortensTheSecondAnchor) {
  // Partition 13: rows 0 and 1 subset 0, rows 2 and 3 subset 1 (anchor pixel 15).
  Bits b;
  b.put(1 << 1, 2).put(13, 6);
  for (int c = 0; c < 3; ++c) b.put(0, 6).put(0, 6).put(0, 6).put(63, 6);
  b.put(0, 1).put(1, 1);  // subset 1: e0 = 1 -> 2, e1 = 127 -> 255
  b.put(0, 2);
  for (int i = 1; i < 8; ++i) b.put(0, 3);
  for (int i = 8; i < 15; ++i) b.put(i - 8, 3);
  b.put(3, 2);
  // ((64 - w) * 2 + w * 255 + 32) >> 6 for w = 0, 9, 18, 27, 37, 46, 55.
  const int subset1[8] = {2, 38, 73, 109, 148, 184, 219, 109};
  std::vector<color_rgba> expected;
  for (int i = 0; i < 16; ++i) {
    uint8_t v = i < 8 ? 0 : uint8_t(subset1[i - 8]);
    expected.push_back({v, v, v, 255});
  }
  expectPixels(b, expected);
}

struct SubsetCase {
  int mode;
  int colorBits;
  int stored[3];  // per subset, every channel and both endpoints
  int pbit[3];
  uint8_t level[3];  // the widened level the subset decodes to
};

// Partition 0 of each mode, all indices 0: each pixel shows its subset's level.
TEST(Bc7Decode, PartitionedModesMapEachPixelToItsSubset) {
  const SubsetCase cases[] = {
      {0, 4, {0, 15, 8}, {0, 1, 0}, {0, 255, 132}},  // 16 of 5 bits: 128 | 4
      {2, 5, {0, 31, 16}, {0, 0, 0}, {0, 255, 132}},
      {3, 7, {0, 127, 0}, {0, 1, 0}, {0, 255, 0}},
      {7, 5, {0, 31, 0}, {0, 1, 0}, {0, 255, 0}},
  };
  for (const SubsetCase& c : cases) {
    const bc7::ModeInfo& m = bc7::kModes[c.mode];
    Bits b;
    b.put(1 << c.mode, c.mode + 1).put(0, m.partitionBits);
    const int channels = m.alphaBits ? 4 : 3;
    for (int ch = 0; ch < channels; ++ch)
      for (int s = 0; s < m.subsets; ++s) b.put(c.stored[s], c.colorBits).put(c.stored[s], c.colorBits);
    if (m.endpointPbits)
      for (int s = 0; s < m.subsets; ++s) b.put(c.pbit[s], 1).put(c.pbit[s], 1);
    // Indices are all 0, which the zeroed remainder of the block already holds.
    const uint8_t* map = bc7::partitionOf(m.subsets, 0);
    std::vector<color_rgba> expected;
    for (int i = 0; i < 16; ++i) {
      uint8_t v = c.level[map[i]];
      expected.push_back({v, v, v, m.alphaBits ? v : uint8_t(255)});
    }
    SCOPED_TRACE(c.mode);
    expectPixels(b, expected);
  }
}

TEST(Bc7Decode, ABlockWithoutAModeBitDecodesToZeros) {
  uint8_t block[16] = {};
  block[5] = 0xFF;
  color_rgba out[16];
  std::memset(out, 0x55, sizeof out);
  EXPECT_FALSE(bc7decomp::unpack_bc7(block, out));
  for (const color_rgba& p : out) EXPECT_EQ(p.r | p.g | p.b | p.a, 0);
}

// Encoder: encode, decode, and compare with what the block allows.
struct Roundtrip {
  int maxError = 0;
  double psnr = 0;
};

Roundtrip roundtrip(const uint8_t (&pixels)[64], bool perceptual, uint32_t uber) {
  bc7enc_compress_block_init();
  bc7enc_compress_block_params params;
  bc7enc_compress_block_params_init(&params);
  params.m_uber_level = uber;
  if (!perceptual) {
    params.m_perceptual = false;
    for (uint32_t& w : params.m_weights) w = 1;
  }
  uint8_t block[16];
  bc7enc_compress_block(block, pixels, &params);
  color_rgba out[16];
  EXPECT_TRUE(bc7decomp::unpack_bc7(block, out));
  Roundtrip r;
  double sum = 0;
  for (int i = 0; i < 64; ++i) {
    int d = int(pixels[i]) - int((&out[0].r)[i]);
    r.maxError = std::max(r.maxError, std::abs(d));
    sum += d * d;
  }
  r.psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / 64));
  return r;
}

// Linear error finds mode 6's exact 8-bit levels for colour with a one-level
// miss at most; the perceptual weights may prefer mode 5's exact alpha, whose
// 7-bit colour widens to levels up to 3 apart (126, 129).
TEST(Bc7Encode, SolidBlocksComeBackWithinTheirModesPrecision) {
  std::mt19937 random(7);
  for (int n = 0; n < 200; ++n) {
    uint8_t pixels[64];
    uint8_t rgba[4] = {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(n % 2 ? 255 : random())};
    for (int i = 0; i < 64; ++i) pixels[i] = rgba[i & 3];
    for (bool perceptual : {false, true}) {
      SCOPED_TRACE(n);
      EXPECT_LE(roundtrip(pixels, perceptual, 0).maxError, perceptual ? 2 : 1);
    }
  }
}

TEST(Bc7Encode, TwoColourEdgesAndRampsKeepTheirShape) {
  uint8_t edge[64], ramp[64], alphaRamp[64];
  for (int i = 0; i < 16; ++i) {
    const bool right = (i & 3) >= 2;
    const uint8_t a[4] = {200, 30, 60, 255}, b[4] = {10, 220, 90, 255};
    for (int c = 0; c < 4; ++c) edge[i * 4 + c] = right ? b[c] : a[c];
    const uint8_t t = uint8_t(i * 17);
    ramp[i * 4 + 0] = t, ramp[i * 4 + 1] = uint8_t(255 - t), ramp[i * 4 + 2] = uint8_t(t / 2), ramp[i * 4 + 3] = 255;
    alphaRamp[i * 4 + 0] = 90, alphaRamp[i * 4 + 1] = 160, alphaRamp[i * 4 + 2] = 30, alphaRamp[i * 4 + 3] = t;
  }
  // A two-colour edge fits partition 0 of a two-subset mode exactly up to the
  // endpoint precision; a straight ramp lies on one line with 16 index levels.
  for (uint32_t uber : {0u, 4u}) {
    EXPECT_LE(roundtrip(edge, false, uber).maxError, 2);
    EXPECT_LE(roundtrip(ramp, false, uber).maxError, 4);
    EXPECT_LE(roundtrip(alphaRamp, false, uber).maxError, 4);
  }
}

TEST(Bc7Encode, NoiseGetsBetterWithTheUberLevel) {
  std::mt19937 random(3);
  double psnr0 = 0, psnr4 = 0;
  for (int n = 0; n < 50; ++n) {
    uint8_t pixels[64];
    for (int i = 0; i < 64; ++i) pixels[i] = (i & 3) == 3 ? 255 : uint8_t(random());
    psnr0 += roundtrip(pixels, false, 0).psnr;
    psnr4 += roundtrip(pixels, false, 4).psnr;
  }
  EXPECT_GT(psnr0 / 50, 15.0);
  EXPECT_GE(psnr4, psnr0);
}

}  // namespace
