/*
 * Draws small hand-written flushes through the context and checks pixels of the target read back
 * afterwards. A test first adds a path, then contours under the id that returns, and turns the
 * first patch and the patch count into a batch. The fixture writes the flush with its clear
 * colour, submits the batches and returns the frame's pixels. Red over the default white leaves
 * the red channel at 255, so coverage shows in green and blue.
 */
#include "d3d11_test_support.hpp"

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

// The byte order differs from the clear colour's below: read as 0xAARRGGBB, this value would be
// opaque blue.
constexpr uint32_t kRed = 0xFF0000FF;          // straight RGBA8, red lowest
constexpr rive::ColorInt kWhite = 0xFFFFFFFF;  // 0xAARRGGBB

class FlushTest : public D3D11Fixture {
 protected:
  // The batches are linked by pointers into the by-value vector, so it must neither grow after
  // linking nor go away before the flush returns. An empty vector gives a null draw list, and the
  // loop's i + 1 keeps the unsigned size from wrapping.
  std::vector<Rgba> draw(HandFlush& f, std::vector<DrawBatch> batches, rive::ColorInt clear = kWhite) {
    FlushDescriptor d = f.write(impl.get(), target.get(), clear);
    for (size_t i = 0; i + 1 < batches.size(); ++i) batches[i].next = &batches[i + 1];
    d.drawList = batches.empty() ? nullptr : &batches[0];
    impl->flush(d);
    return readBack();
  }
  // Rows lie one after the other, kWidth pixels each; x and y are not range-checked.
  static Rgba at(const std::vector<Rgba>& p, int x, int y) { return p[y * kWidth + x]; }
};

void expectColor(Rgba got, Rgba want, int tolerance, const char* where) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
  EXPECT_NEAR(got.a, want.a, tolerance) << where;
}

const Rgba kRedPixel{255, 0, 0, 255}, kWhitePixel{255, 255, 255, 255};

}  // namespace

TEST_F(FlushTest, AnEmptyFlushClearsTheTarget) {
  HandFlush f;
  auto pixels = draw(f, {}, 0xFF336699);
  expectColor(at(pixels, 0, 0), {0x33, 0x66, 0x99, 0xFF}, 0, "corner");
  expectColor(at(pixels, 63, 63), {0x33, 0x66, 0x99, 0xFF}, 0, "corner");
}

// A square on pixel edges: every pixel is wholly in or out, whichever way the
// contour turns.
TEST_F(FlushTest, FillsASquareOnPixelEdgesExactlyInBothDirections) {
  for (bool clockwise : {true, false}) {
    HandFlush f;
    uint32_t path = f.addPath(kIdentity, 0, kSolidSrcOver, kRed);
    std::vector<std::pair<float, float>> square = {{16, 16}, {48, 16}, {48, 48}, {16, 48}};
    if (!clockwise) std::reverse(square.begin(), square.end());
    uint32_t patches;
    uint32_t first = f.addContour(path, square, true, 0, &patches);
    auto pixels = draw(f, {patchBatch(first, patches)});
    const char* dir = clockwise ? "clockwise" : "counterclockwise";
    for (int y = 0; y < 64; y += 1)
      for (int x = 0; x < 64; x += 1) {
        // Pixel 47 spans 47 to 48 and is the last one inside; pixel 48 is already outside.
        bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        Rgba got = at(pixels, x, y);
        ASSERT_NEAR(got.g, inside ? 0 : 255, 1) << dir << " at " << x << "," << y;
      }
  }
}

// A triangle edge through pixel centres: those pixels are half covered.
TEST_F(FlushTest, AnEdgeThroughPixelCentresGivesHalfCoverage) {
  HandFlush f;
  uint32_t path = f.addPath(kIdentity, 0, kSolidSrcOver, kRed);
  uint32_t patches;
  uint32_t first = f.addContour(path, {{8.5f, 8}, {40.5f, 8}, {40.5f, 40}, {8.5f, 40}}, true, 0, &patches);
  auto pixels = draw(f, {patchBatch(first, patches)});
  // The edge at 8.5 halves pixel 8, so green is 255 * 0.5, about 128, while row 20 stays clear of
  // the top and bottom edges.
  expectColor(at(pixels, 8, 20), {255, 128, 128, 255}, 2, "left edge");
  expectColor(at(pixels, 40, 20), {255, 128, 128, 255}, 2, "right edge");
  expectColor(at(pixels, 20, 20), kRedPixel, 0, "inside");
  expectColor(at(pixels, 4, 20), kWhitePixel, 0, "outside");
}

TEST_F(FlushTest, OverlappingContoursOfOnePathFollowTheFillRule) {
  for (bool evenOdd : {false, true}) {
    HandFlush f;
    uint32_t params = kSolidSrcOver | (evenOdd ? kPaintFlagEvenOdd : kPaintFlagNonZero);
    uint32_t path = f.addPath(kIdentity, 0, params, kRed);
    uint32_t a, b, firstA = f.addContour(path, {{8, 8}, {40, 8}, {40, 40}, {8, 40}}, true, 0, &a);
    f.addContour(path, {{24, 24}, {56, 24}, {56, 56}, {24, 56}}, true, 0, &b);
    // One batch spans both contours, which relies on the second one's patches directly following
    // the first's.
    auto pixels = draw(f, {patchBatch(firstA, a + b)});
    expectColor(at(pixels, 12, 12), kRedPixel, 0, "first square only");
    expectColor(at(pixels, 50, 50), kRedPixel, 0, "second square only");
    // Both squares turn the same way, so pixel 30 has winding 2: nonzero fills it, even-odd leaves
    // it white.
    expectColor(at(pixels, 30, 30), evenOdd ? kWhitePixel : kRedPixel, 0, "overlap");
  }
}

TEST_F(FlushTest, StrokesAPolylineWithItsWidth) {
  HandFlush f;
  uint32_t path = f.addPath(kIdentity, 4, kSolidSrcOver, kRed);  // 8 pixels wide
  uint32_t patches;
  uint32_t first = f.addContour(path, {{8, 32}, {56, 32}}, false, kContourFlagStroke, &patches, 2);
  auto pixels = draw(f, {patchBatch(first, patches)});
  // With 4 pixels on either side of y = 32 the stroke covers 28 to 36, so rows 29 and 32 are red
  // and rows 26 and 38 stay white.
  expectColor(at(pixels, 30, 32), kRedPixel, 0, "on the line");
  expectColor(at(pixels, 30, 29), kRedPixel, 0, "inside the width");
  expectColor(at(pixels, 30, 26), kWhitePixel, 0, "beyond the width");
  expectColor(at(pixels, 30, 38), kWhitePixel, 0, "beyond the width");
}
