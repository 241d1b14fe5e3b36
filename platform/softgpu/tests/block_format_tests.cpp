// BC6H and BC7 decoding against blocks assembled here field by field, whose
// texels follow from the published block layouts by hand.
#include "block_formats.h"
#include "support.h"

#include <array>

namespace softgpu::test {
namespace {

// Appends fields to a 128-bit block, lowest bit first.
struct BlockWriter {
  uint8_t bytes[16] = {};
  uint32_t at = 0;
  BlockWriter& put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i, ++at)
      if ((value >> i) & 1) bytes[at / 8] |= uint8_t(1u << (at % 8));
    return *this;
  }
};

// The RGBA of texel (x, y) of a one-block texture, as the shader sees it.
std::array<float, 4> texel(DXGI_FORMAT format, const uint8_t* block, uint32_t x, uint32_t y) {
  Subresource s{const_cast<uint8_t*>(block), 4, 4, 1, 16, 16};
  uint32_t t[4];
  loadTexel(format, s, x, y, 0, t);
  return {std::bit_cast<float>(t[0]), std::bit_cast<float>(t[1]), std::bit_cast<float>(t[2]),
          std::bit_cast<float>(t[3])};
}

void expectTexel(const std::array<float, 4>& got, const std::array<float, 4>& want, const char* what) {
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(got[c], want[c]) << what << " channel " << c;
}

TEST(SoftGpuBc7, Mode6SolidBlock) {
  // Mode 6: 7-bit endpoints plus a p-bit per endpoint. Endpoint 0 is 7-bit
  // (100, 50, 25, 127) with p-bit 1, i.e. (201, 101, 51, 255); every index is 0.
  BlockWriter w;
  w.put(1u << 6, 7);
  for (uint32_t v : {100u, 0u, 50u, 0u, 25u, 0u, 127u, 0u}) w.put(v, 7);
  w.put(1, 1).put(0, 1);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      expectTexel(texel(DXGI_FORMAT_BC7_UNORM, w.bytes, x, y), {201 / 255.0f, 101 / 255.0f, 51 / 255.0f, 1.0f},
                  "solid");
}

TEST(SoftGpuBc7, Mode6GradientFollowsTheFourBitWeights) {
  // Endpoints 0 (p-bit 0) and 255 (127 with p-bit 1) in all channels; texel i
  // has index i. Value = (w * 255 + 32) >> 6 with the 4-bit weight w of i:
  // i = 1: w 4 -> 16; i = 8: w 34 -> 135; i = 11: w 47 -> 187; i = 15: w 64 -> 255.
  BlockWriter w;
  w.put(1u << 6, 7);
  for (int c = 0; c < 4; ++c) w.put(0, 7).put(127, 7);
  w.put(0, 1).put(1, 1);
  w.put(0, 3);  // texel 0 is the anchor: its index has three bits
  for (uint32_t i = 1; i < 16; ++i) w.put(i, 4);
  const struct { uint32_t texelIndex, value; } cases[] = {{0, 0}, {1, 16}, {8, 135}, {11, 187}, {15, 255}};
  for (const auto& c : cases) {
    float v = c.value / 255.0f;
    expectTexel(texel(DXGI_FORMAT_BC7_UNORM, w.bytes, c.texelIndex % 4, c.texelIndex / 4), {v, v, v, v}, "gradient");
  }
}

TEST(SoftGpuBc7, Mode5RotationSwapsAlphaWithAColourChannel) {
  // Mode 5: 7-bit colour, 8-bit alpha, no p-bits. Colour (127, 0, 0) widens to
  // (255, 0, 0); alpha 64. Rotation 1 swaps red and alpha, 2 green, 3 blue.
  const struct {
    uint32_t rotation;
    std::array<float, 4> want;
  } cases[] = {{0, {1, 0, 0, 64 / 255.0f}},
               {1, {64 / 255.0f, 0, 0, 1}},
               {2, {1, 64 / 255.0f, 0, 0}},
               {3, {1, 0, 64 / 255.0f, 0}}};
  for (const auto& c : cases) {
    BlockWriter w;
    w.put(1u << 5, 6).put(c.rotation, 2);
    w.put(127, 7).put(127, 7).put(0, 7).put(0, 7).put(0, 7).put(0, 7);
    w.put(64, 8).put(64, 8);
    expectTexel(texel(DXGI_FORMAT_BC7_UNORM, w.bytes, 2, 1), c.want, "rotation");
  }
}

TEST(SoftGpuBc7, Mode4IndexSelectorPicksWhichIndicesColourUses) {
  // Mode 4: colour endpoints 0 and 31 (5 bits -> 0 and 255) in red only, alpha
  // endpoints 0 and 63 (6 bits -> 0 and 255). Texel 1 has 2-bit index 1 (weight
  // 21) and 3-bit index 2 (weight 18). With the selector clear colour uses the
  // 2-bit index: red (21 * 255 + 32) >> 6 = 84, alpha (18 * 255 + 32) >> 6 = 72;
  // with it set the two swap.
  for (uint32_t selector : {0u, 1u}) {
    BlockWriter w;
    w.put(1u << 4, 5).put(0, 2).put(selector, 1);
    w.put(0, 5).put(31, 5).put(0, 5).put(0, 5).put(0, 5).put(0, 5);
    w.put(0, 6).put(63, 6);
    w.put(0, 1).put(1, 2);
    for (int i = 2; i < 16; ++i) w.put(0, 2);
    w.put(0, 2).put(2, 3);
    float a = 84 / 255.0f, b = 72 / 255.0f;
    expectTexel(texel(DXGI_FORMAT_BC7_UNORM, w.bytes, 1, 0),
                selector ? std::array<float, 4>{b, 0, 0, a} : std::array<float, 4>{a, 0, 0, b}, "selector");
  }
}

TEST(SoftGpuBc7, Mode1PartitionsWithSharedPBits) {
  // Mode 1, partition 13: the top two rows are subset 0, the bottom two subset 1.
  // Subset 0: red 63 with shared p-bit 1 -> 7-bit 127 -> 255; the p-bit also
  // lifts its green and blue 0 to 7-bit 1 -> 2. Subset 1: blue 63 with p-bit 0
  // -> 126 -> (126 << 1) | (126 >> 6) = 253. Every index is 0.
  BlockWriter w;
  w.put(1u << 1, 2).put(13, 6);
  w.put(63, 6).put(63, 6).put(0, 6).put(0, 6);  // red of s0e0, s0e1, s1e0, s1e1
  w.put(0, 24);                                 // green
  w.put(0, 6).put(0, 6).put(63, 6).put(63, 6);  // blue
  w.put(1, 1).put(0, 1);
  expectTexel(texel(DXGI_FORMAT_BC7_UNORM, w.bytes, 3, 1), {1, 2 / 255.0f, 2 / 255.0f, 1}, "subset 0");
  expectTexel(texel(DXGI_FORMAT_BC7_UNORM, w.bytes, 0, 2), {0, 0, 253 / 255.0f, 1}, "subset 1");
}

TEST(SoftGpuBc7, SrgbDecodesToLinear) {
  BlockWriter w;
  w.put(1u << 6, 7);
  for (int c = 0; c < 4; ++c) w.put(127, 7).put(127, 7);
  w.put(1, 1).put(1, 1);
  expectTexel(texel(DXGI_FORMAT_BC7_UNORM_SRGB, w.bytes, 0, 0), {1, 1, 1, 1}, "white");
  BlockWriter g;
  g.put(1u << 6, 7);
  for (int c = 0; c < 3; ++c) g.put(0, 7).put(0, 7);
  g.put(127, 7).put(127, 7).put(0, 1).put(1, 1);
  // Endpoint 0 colour (0, 0, 0) alpha 254: sRGB 0 is linear 0, alpha stays linear.
  expectTexel(texel(DXGI_FORMAT_BC7_UNORM_SRGB, g.bytes, 0, 0), {0, 0, 0, 254 / 255.0f}, "black");
}

TEST(SoftGpuBc7, ReservedModeDecodesToZero) {
  uint8_t block[16];
  memset(block, 0xFF, sizeof block);
  block[0] = 0;  // no mode bit in the first byte: the reserved mode 8
  expectTexel(texel(DXGI_FORMAT_BC7_UNORM, block, 1, 1), {0, 0, 0, 0}, "mode 8");
}

TEST(SoftGpuBlockPartitions, AnchorsLieInTheirSubsets) {
  for (uint32_t subsets = 2; subsets <= 3; ++subsets)
    for (uint32_t p = 0; p < 64; ++p) {
      EXPECT_EQ(blockSubset(subsets, p, 0), 0u);
      uint32_t anchors[3] = {0, 0, 0}, texels[3] = {0, 0, 0};
      for (uint32_t t = 0; t < 16; ++t) {
        uint32_t s = blockSubset(subsets, p, t);
        ASSERT_LT(s, subsets);
        ++texels[s];
        if (blockAnchor(subsets, p, t)) ++anchors[s];
      }
      for (uint32_t s = 0; s < subsets; ++s) {
        EXPECT_EQ(anchors[s], 1u) << subsets << " subsets, partition " << p << ", subset " << s;
        EXPECT_GT(texels[s], 0u);
      }
    }
}

std::array<float, 4> bc6(const BlockWriter& w, bool isSigned, uint32_t t) {
  return texel(isSigned ? DXGI_FORMAT_BC6H_SF16 : DXGI_FORMAT_BC6H_UF16, w.bytes, t % 4, t / 4);
}

TEST(SoftGpuBc6h, Mode11UnsignedEndpointsAndInterpolation) {
  // Mode 11 (bits 00011): one subset, two untransformed 10-bit endpoints.
  // Unquantized c -> (c * 65536 + 32768) >> 10 = 64c + 32, 0 -> 0, 1023 -> 65535;
  // the half is (u * 31) >> 6. So 495 -> 31712 -> 15360 = half 1.0, and 1023 ->
  // 31743 = half 65504.
  BlockWriter w;
  w.put(0x03, 5);
  w.put(495, 10).put(0, 10).put(1023, 10);  // endpoint 0
  w.put(0, 10).put(495, 10).put(0, 10);     // endpoint 1
  w.put(0, 3).put(15, 4).put(8, 4);         // texels 0, 1, 2
  expectTexel(bc6(w, false, 0), {1.0f, 0, 65504.0f, 1}, "endpoint 0");
  expectTexel(bc6(w, false, 1), {0, 1.0f, 0, 1}, "endpoint 1");
  // Index 8, weight 34: red (30 * 31712 + 32) >> 6 = 14865 -> (14865 * 31) >> 6 =
  // 7200 = half 0x1C20 = 2^-8 * (1 + 32/1024); green (34 * 31712 + 32) >> 6 =
  // 16847 -> 8160 = 0x1FE0 = 2^-8 * (1 + 992/1024); blue (30 * 65535 + 32) >> 6 =
  // 30720 -> 14880 = 0x3A20 = 2^-1 * (1 + 544/1024).
  expectTexel(bc6(w, false, 2),
              {std::ldexp(1 + 32 / 1024.0f, -8), std::ldexp(1 + 992 / 1024.0f, -8), 0.5f * (1 + 544 / 1024.0f), 1},
              "index 8");
}

TEST(SoftGpuBc6h, Mode11SignedEndpoints) {
  // Signed: 10-bit two's complement endpoints; |c| -> (|c| * 32768 + 16384) >> 9
  // = 64|c| + 32, 511 -> 32767; the half magnitude is (u * 31) >> 5. So -256 ->
  // -16416 -> -15903 = -(1 + 543/1024), 511 -> 31743 = 65504.
  BlockWriter w;
  w.put(0x03, 5);
  w.put(1024 - 256, 10).put(511, 10).put(0, 10);
  w.put(0, 30);
  expectTexel(bc6(w, true, 5), {-(1 + 543 / 1024.0f), 65504.0f, 0, 1}, "endpoint 0");
}

TEST(SoftGpuBc6h, Mode12TransformedEndpointsCarryDeltas) {
  // Mode 12 (bits 00111): 11-bit base with bit 10 stored after the red delta,
  // 9-bit signed deltas. Red base 1024 and delta -1 give endpoint 1 red 1023.
  // 11-bit unquantization c -> (c * 65536 + 32768) >> 11 = 32c + 16:
  // 1024 -> 32784 -> half (32784 * 31) >> 6 = 15879 = 0x3E07 = 1 + 519/1024;
  // 1023 -> 32752 -> half 15864 = 0x3DF8 = 1 + 504/1024.
  BlockWriter w;
  w.put(0x07, 5);
  w.put(0, 10).put(0, 10).put(0, 10);  // low ten bits of the base
  w.put(0x1FF, 9).put(1, 1);           // red delta -1, red base bit 10
  w.put(0, 9).put(0, 1);
  w.put(0, 9).put(0, 1);
  w.put(0, 3).put(15, 4);
  expectTexel(bc6(w, false, 0), {1 + 519 / 1024.0f, 0, 0, 1}, "base");
  expectTexel(bc6(w, false, 1), {1 + 504 / 1024.0f, 0, 0, 1}, "base plus delta");
}

TEST(SoftGpuBc6h, Mode13StoresTheBaseHighBitsReversed) {
  // Mode 13 (bits 01011): 12-bit base; its bits 10 and 11 follow each 8-bit delta
  // in reverse order, bit 11 first. Red base 2048 (bit 11 only), deltas 0:
  // (2048 * 65536 + 32768) >> 12 = 32776 -> half (32776 * 31) >> 6 = 15875 =
  // 0x3E03 = 1 + 515/1024.
  BlockWriter w;
  w.put(0x0B, 5);
  w.put(0, 30);
  w.put(0, 8).put(1, 1).put(0, 1);  // red delta, red base bit 11, bit 10
  w.put(0, 10).put(0, 10);
  expectTexel(bc6(w, false, 3), {1 + 515 / 1024.0f, 0, 0, 1}, "bit 11");
}

TEST(SoftGpuBc6h, Mode1TwoSubsetsWithScatteredDeltaBits) {
  // Mode 1 (bits 00): 10-bit base, 5-bit signed deltas whose bits are spread
  // over the block; partition 13 puts the top two rows in subset 0 and the
  // bottom two in subset 1. Every index is 0, so subset 0 shows the base and
  // subset 1 its first endpoint: base plus the second delta set.
  // Base (495, 0, 0); deltas red -15, green -16 (bit 4 stored apart), blue +1:
  // endpoint (480, -16 & 1023 = 1008, 1). With c -> 64c + 32 and half =
  // (u * 31) >> 6: 495 -> 1.0; 480 -> 14895 = 0x3A2F = 0.5 * (1 + 559/1024);
  // 1008 -> 31263 = 0x7A1F = 32768 * (1 + 543/1024) = 50144; 1 -> 46, a
  // subnormal half, 46 * 2^-24.
  BlockWriter w;
  w.put(0, 2);
  w.put(1, 1).put(0, 1).put(0, 1);            // G2[4], B2[4], B3[4]
  w.put(495, 10).put(0, 10).put(0, 10);       // base
  w.put(0, 5).put(0, 1).put(0, 4).put(0, 5);  // R1, G3[4], G2[3:0], G1
  w.put(0, 1).put(0, 4).put(0, 5).put(0, 1);  // B3[0], G3[3:0], B1, B3[1]
  w.put(1, 4).put(32 - 15, 5).put(0, 1);      // B2[3:0], R2, B3[2]
  w.put(0, 5).put(0, 1);                      // R3, B3[3]
  w.put(13, 5);                               // partition
  expectTexel(bc6(w, false, 2), {1.0f, 0, 0, 1}, "subset 0");
  expectTexel(bc6(w, false, 13), {0.5f * (1 + 559 / 1024.0f), 50144.0f, std::ldexp(46.0f, -24), 1}, "subset 1");
}

TEST(SoftGpuBc6h, ReservedModesDecodeToZero) {
  for (uint32_t code : {0x13u, 0x17u, 0x1Bu, 0x1Fu}) {
    BlockWriter w;
    w.put(code, 5).put(0x3FF, 10).put(0x3FF, 10);
    expectTexel(bc6(w, false, 0), {0, 0, 0, 1}, "reserved");
  }
}

}  // namespace
}  // namespace softgpu::test
