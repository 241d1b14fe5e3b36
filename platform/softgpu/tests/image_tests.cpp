// Texel formats: conversions both ways and block-compressed decoding, against
// values worked out from the format definitions.
#include "support.h"

#include <limits>

namespace softgpu::test {
namespace {

float f(uint32_t u) { return std::bit_cast<float>(u); }

TEST(Formats, RoundTripsAndDirect3DConversionRules) {
  struct Case {
    DXGI_FORMAT format;
    float in[4];
    float out[4];
  } cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, {0.5f, -1, 2, 1}, {128 / 255.0f, 0, 1, 1}},  // clamp, round to nearest
      {DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0, 0, 0.25f}, {1, 0, 0, 64 / 255.0f}},
      {DXGI_FORMAT_R8G8B8A8_SNORM, {-1, -2, 0.5f, 1}, {-1, -1, 64 / 127.0f, 1}},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, {1.5f, -2, 65504, 0.0001f}, {1.5f, -2, 65504, 0.000100016594f}},
      {DXGI_FORMAT_R16_FLOAT, {3.0f, 9, 9, 9}, {3.0f, 0, 0, 1}},
      {DXGI_FORMAT_R16G16B16A16_UNORM, {1, 0.5f, 0, 1}, {1, 32768 / 65535.0f, 0, 1}},
      {DXGI_FORMAT_R10G10B10A2_UNORM, {1, 0, 0.5f, 0.4f}, {1, 0, 512 / 1023.0f, 1 / 3.0f}},
      {DXGI_FORMAT_R11G11B10_FLOAT, {1.0f, 2.0f, 0.5f, 1}, {1.0f, 2.0f, 0.5f, 1}},
      {DXGI_FORMAT_R32G32_FLOAT, {1.25f, -7, 9, 9}, {1.25f, -7, 0, 1}},
  };
  for (const Case& c : cases) {
    uint8_t texel[16] = {};
    uint32_t in[4], out[4];
    for (int i = 0; i < 4; ++i) in[i] = std::bit_cast<uint32_t>(c.in[i]);
    writeTexel(c.format, texel, in);
    readTexel(c.format, texel, out);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f(out[i]), c.out[i], 1e-6f) << "format " << c.format << " channel " << i;
  }
}

// Every half as a float (its value worked out from the format, NaNs keeping
// their payload), and floats to halves: every half back to itself, the
// midpoints between neighbouring halves to the even one and a float either side
// of them to the nearer, past the largest half to infinity, tiny values to
// zero, and NaNs to the quiet NaN, all with their sign.
TEST(Formats, HalfConversionsRoundToNearestEven) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint32_t e = (h >> 10) & 31, m = h & 0x3FF;
    const float magnitude = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(1.0f + float(m) / 1024.0f, int(e) - 15);
    const float value = h & 0x8000 ? -magnitude : magnitude;
    if (e == 31) {
      ASSERT_EQ(std::bit_cast<uint32_t>(halfToFloat(uint16_t(h))), (h & 0x8000u) << 16 | 0x7F800000u | m << 13) << h;
      ASSERT_EQ(floatToHalf(halfToFloat(uint16_t(h))), m ? (h & 0x8000u) | 0x7E00u : h) << h;
      continue;
    }
    ASSERT_EQ(std::bit_cast<uint32_t>(halfToFloat(uint16_t(h))), std::bit_cast<uint32_t>(value)) << h;
    ASSERT_EQ(floatToHalf(value), h) << h;
    if (e == 30 && m == 0x3FF) continue;  // the largest half: its neighbour is infinity
    const float next = halfToFloat(uint16_t(h + 1)), mid = (value + next) / 2;  // exact: halves have 11 bits
    const uint32_t even = h & 1 ? h + 1 : h;
    ASSERT_EQ(floatToHalf(mid), even) << h;
    ASSERT_EQ(floatToHalf(std::nextafter(mid, value)), h) << h;
    ASSERT_EQ(floatToHalf(std::nextafter(mid, next)), h + 1) << h;
  }
  EXPECT_EQ(floatToHalf(65519.996f), 0x7BFFu);
  EXPECT_EQ(floatToHalf(65520.0f), 0x7C00u);
  EXPECT_EQ(floatToHalf(-1e30f), 0xFC00u);
  EXPECT_EQ(floatToHalf(std::numeric_limits<float>::infinity()), 0x7C00u);
  EXPECT_EQ(floatToHalf(std::ldexp(1.0f, -25)), 0x0000u);  // half of the smallest: to even
  EXPECT_EQ(floatToHalf(std::nextafter(std::ldexp(1.0f, -25), 1.0f)), 0x0001u);
  EXPECT_EQ(floatToHalf(-std::numeric_limits<float>::denorm_min()), 0x8000u);
  EXPECT_EQ(floatToHalf(f(0x7F800001u)), 0x7E00u);
  EXPECT_EQ(floatToHalf(f(0xFFC12345u)), 0xFE00u);
}

// Each UNORM format's first written channel at 0, 1, the floats next to them and
// beyond them: clamped, NaN to 0, and 1.0 (or just below it) never past 2^n - 1.
TEST(Formats, UnormWritesClampAtZeroAndOne) {
  struct Format {
    DXGI_FORMAT format;
    uint32_t bits;
    uint32_t (*channel)(const uint8_t* texel);  // the raw bits the channel holds
  } formats[] = {
      {DXGI_FORMAT_R8_UNORM, 8, [](const uint8_t* t) { return uint32_t(t[0]); }},
      {DXGI_FORMAT_R8G8_UNORM, 8, [](const uint8_t* t) { return uint32_t(t[0]); }},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 8, [](const uint8_t* t) { return uint32_t(t[0]); }},
      {DXGI_FORMAT_B8G8R8A8_UNORM, 8, [](const uint8_t* t) { return uint32_t(t[2]); }},
      {DXGI_FORMAT_B8G8R8X8_UNORM, 8, [](const uint8_t* t) { return uint32_t(t[2]); }},
      {DXGI_FORMAT_A8_UNORM, 8, [](const uint8_t* t) { return uint32_t(t[0]); }},
      {DXGI_FORMAT_R16_UNORM, 16, [](const uint8_t* t) { return uint32_t(t[0] | t[1] << 8); }},
      {DXGI_FORMAT_R16G16_UNORM, 16, [](const uint8_t* t) { return uint32_t(t[0] | t[1] << 8); }},
      {DXGI_FORMAT_R16G16B16A16_UNORM, 16, [](const uint8_t* t) { return uint32_t(t[0] | t[1] << 8); }},
      {DXGI_FORMAT_D16_UNORM, 16, [](const uint8_t* t) { return uint32_t(t[0] | t[1] << 8); }},
      {DXGI_FORMAT_R10G10B10A2_UNORM, 10, [](const uint8_t* t) { return uint32_t(t[0] | t[1] << 8) & 1023; }},
      {DXGI_FORMAT_R10G10B10A2_UNORM, 2, [](const uint8_t* t) { return uint32_t(t[3] >> 6); }},
      {DXGI_FORMAT_B5G6R5_UNORM, 5, [](const uint8_t* t) { return uint32_t(t[0] | t[1] << 8) >> 11; }},
      {DXGI_FORMAT_B5G6R5_UNORM, 6, [](const uint8_t* t) { return (uint32_t(t[0] | t[1] << 8) >> 5) & 63; }},
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (const Format& f : formats) {
    const uint32_t largest = (1u << f.bits) - 1;
    struct Value {
      float in;
      uint32_t out;
    } values[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {std::nextafter(0.0f, 1.0f), 0},
        {-1.0f, 0},
        {-inf, 0},
        {nan, 0},
        {0.5f, 1u << (f.bits - 1)},
        {std::nextafter(1.0f, 0.0f), largest},
        {1.0f, largest},
        {std::nextafter(1.0f, 2.0f), largest},
        {2.0f, largest},
        {inf, largest},
    };
    for (const Value& v : values) {
      uint8_t texel[16] = {};
      const uint32_t word = std::bit_cast<uint32_t>(v.in);
      const uint32_t in[4] = {word, word, word, word};
      writeTexel(f.format, texel, in);
      EXPECT_EQ(f.channel(texel), v.out) << "format " << f.format << " (" << f.bits << " bits), value " << v.in;
    }
  }
  EXPECT_EQ(floatToUnorm(std::nextafter(1.0f, 0.0f), 24), 0xFFFFFEu);
  EXPECT_EQ(floatToUnorm(1.0f, 24), 0xFFFFFFu);
  EXPECT_EQ(floatToUnorm(0.5f, 24), 0x800000u);
}

TEST(Formats, BlockCompressedTexelsDecode) {
  // BC1: c0 pure red (0xF800) > c1 pure blue (0x001F): four-colour mode.
  // Indices of texels 0..3: 0, 1, 2, 3.
  uint8_t bc1[8] = {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0};
  Subresource s{bc1, 4, 4, 1, 8, 8};
  uint32_t t[4];
  const float want[4][3] = {{1, 0, 0}, {0, 0, 1}, {2 / 3.0f, 0, 1 / 3.0f}, {1 / 3.0f, 0, 2 / 3.0f}};
  for (uint32_t x = 0; x < 4; ++x) {
    loadTexel(DXGI_FORMAT_BC1_UNORM, s, x, 0, 0, t);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(f(t[c]), want[x][c], 1e-6f) << x;
    EXPECT_EQ(f(t[3]), 1.0f);
  }
  // Swapped endpoints: three colours and transparent black at index 3.
  uint8_t bc1b[8] = {0x1F, 0x00, 0x00, 0xF8, 0b11000000, 0, 0, 0};
  Subresource sb{bc1b, 4, 4, 1, 8, 8};
  loadTexel(DXGI_FORMAT_BC1_UNORM, sb, 3, 0, 0, t);
  EXPECT_EQ(f(t[3]), 0.0f);
  // BC3 alpha: a0 = 255 > a1 = 0, eight alphas; texel 1 has index 2: 6/7.
  uint8_t bc3[16] = {255, 0, 0b00010000, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  Subresource s3{bc3, 4, 4, 1, 16, 16};
  loadTexel(DXGI_FORMAT_BC3_UNORM, s3, 1, 0, 0, t);
  EXPECT_NEAR(f(t[3]), 6 / 7.0f, 1e-6f);
  EXPECT_EQ(f(t[0]), 1.0f);
}

}  // namespace
}  // namespace softgpu::test
