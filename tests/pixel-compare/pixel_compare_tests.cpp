// The tolerance's edges, worked out by hand on a 200 x 100 image (20,000
// pixels: 0.5 % is 100 of them).
#include "pixel_compare/pixel_compare.hpp"
#include <gtest/gtest.h>
#include <vector>

namespace {
using ulvotest::comparePixels;
using ulvotest::PixelView;

constexpr int kW = 200, kH = 100;

struct Case {
  const char* what;
  int pixels;   // how many pixels (in row order) are changed
  int channel;  // which channel, 0 blue .. 3 alpha
  int by;       // by how much
  bool within;
};

TEST(PixelCompare, ToleranceEdges) {
  // The mean is pixels * by / 20,000: 10,000 pixels off by 3 give 1.5, which fails. In the cases
  // with 100 or 101 pixels the mean stays under 1 (101 * 150 / 20,000 is about 0.76), so the share
  // of far pixels alone decides.
  const Case cases[] = {
      {"identical", 0, 0, 0, true},
      {"every pixel off by 1: mean exactly 1", kW * kH, 2, 1, true},
      {"half the pixels off by 2: mean exactly 1", kW * kH / 2, 0, 2, true},
      {"every pixel off by 2: mean 2", kW * kH, 3, 2, false},
      {"half the pixels off by 3: mean 1.5", kW * kH / 2, 1, 3, false},
      {"100 pixels far off (0.5 %)", 100, 1, 150, true},
      {"101 pixels far off", 101, 1, 150, false},
      {"1000 pixels off by 16: not far, mean 0.8", 1000, 0, 16, true},
      {"101 pixels off by 17", 101, 0, 17, false},
      {"100 pixels off by 17", 100, 0, 17, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(kW * kH * 4, 100), b = a;
    // The largest step, 150, gives 250, so the byte does not wrap and the error is exactly c.by.
    for (int i = 0; i < c.pixels; i++) b[i * 4 + c.channel] = static_cast<uint8_t>(100 + c.by);
    const auto d = comparePixels(PixelView::packed(a.data(), kW, kH), PixelView::packed(b.data(), kW, kH));
    EXPECT_EQ(d.withinTolerance(), c.within) << c.what << ": " << d.report();
    EXPECT_EQ(d.maxError, c.by) << c.what;
  }
}

TEST(PixelCompare, FiguresAndTheWorstPixelAreReported) {
  std::vector<uint8_t> a(kW * kH * 4, 0), b = a;
  // A byte's index is (y * width + x) * 4 + channel.
  b[(7 * kW + 5) * 4 + 2] = 40;  // red off by 40 at (5, 7)
  b[(9 * kW + 1) * 4 + 0] = 10;
  const auto d = comparePixels(PixelView::packed(a.data(), kW, kH), PixelView::packed(b.data(), kW, kH));
  // The second pixel is off by 10, under the limit of 16, so it adds to the blue mean but is not
  // far, and coming later it does not displace the 40.
  EXPECT_EQ(d.farPixels, 1u);
  EXPECT_EQ(d.maxX, 5);
  EXPECT_EQ(d.maxY, 7);
  EXPECT_DOUBLE_EQ(d.meanError[2], 40.0 / (kW * kH));
  EXPECT_DOUBLE_EQ(d.meanError[0], 10.0 / (kW * kH));
  const std::string report = d.report();
  EXPECT_NE(report.find("200x100"), std::string::npos) << report;
  EXPECT_NE(report.find("largest error 40 at (5, 7)"), std::string::npos) << report;
}

TEST(PixelCompare, RowsAreReadWithTheirStride) {
  // The same 3 x 2 image, packed and with 4 bytes of padding a row.
  std::vector<uint8_t> packed(3 * 2 * 4), padded(2 * 16, 99);
  // Row 1 starts at byte 12 in the packed image and at 16 in the padded one. The padding keeps its
  // 99s, so a reader that took the rows as adjacent would meet them and report an error.
  for (int y = 0; y < 2; y++)
    for (int i = 0; i < 12; i++) packed[y * 12 + i] = padded[y * 16 + i] = static_cast<uint8_t>(y * 12 + i);
  const auto d = comparePixels(PixelView::packed(packed.data(), 3, 2), PixelView{padded.data(), 3, 2, 16});
  EXPECT_EQ(d.maxError, 0) << d.report();
  EXPECT_TRUE(d.withinTolerance());
}

TEST(PixelCompare, DifferentSizesFail) {
  // Only the heights differ. The comparison returns before it reads a pixel, so the fifth row is
  // never looked up in the smaller image.
  std::vector<uint8_t> a(4 * 4 * 4), b(4 * 5 * 4);
  const auto d = comparePixels(PixelView::packed(a.data(), 4, 4), PixelView::packed(b.data(), 4, 5));
  EXPECT_FALSE(d.withinTolerance());
  EXPECT_EQ(d.report(), "the images differ in size");
}
}  // namespace
