// The parts of live video that need no engine: the clip format probe and the
// NV12 and RGB32 conversions on hand-made samples, the look measurement
// against its worked examples, and the monitor's fit.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "clip_source.h"
#include "live_video.h"
#include "look.h"
#include "ulvoscene_core.h"

namespace ulvo::capture {
namespace {

using Microsoft::WRL::ComPtr;

// Sets the frame size and nothing else, so a probe of this type meets missing matrix, range, rate,
// stride and aperture, and has to fall back on its defaults. Tests add the attributes they are
// about.
ComPtr<IMFMediaType> videoType(uint32_t width, uint32_t height) {
  ComPtr<IMFMediaType> type;
  MFCreateMediaType(&type);
  MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
  return type;
}

TEST(ClipFormat, ProbeReadsTheTypesAttributesWithTheirDefaults) {
  struct Case {
    const char* what;
    uint32_t width, height;
    int matrix, range;  // -1: attribute missing
    bool nv12;
    uint32_t downscale, outWidth;
    bool bt709, fullRange;
  } cases[] = {
      {"2160p NV12 halves", 3840, 2160, -1, -1, true, 2, 1920, true, false},
      {"3842 wide: 1921 is too wide, thirds", 3842, 2160, -1, -1, true, 3, 1280, true, false},
      {"RGB32 is never scaled", 3840, 2160, -1, -1, false, 1, 3840, true, false},
      {"720 rows without a matrix: BT.709", 1280, 720, -1, -1, true, 1, 1280, true, false},
      {"719 rows without a matrix: BT.601", 1280, 719, -1, -1, true, 1, 1280, false, false},
      {"576 rows: BT.601", 720, 576, -1, -1, true, 1, 720, false, false},
      {"a BT.601 matrix wins over the height", 1920, 1080, 2, -1, true, 1, 1920, false, false},
      {"a BT.709 matrix wins over the height", 720, 576, 1, 1, true, 1, 720, true, true},
  };
  for (const Case& c : cases) {
    ComPtr<IMFMediaType> type = videoType(c.width, c.height);
    // A value of -1 leaves the attribute unset, which is different from setting it to 0: only a
    // missing matrix lets the height decide.
    if (c.matrix >= 0) type->SetUINT32(MF_MT_YUV_MATRIX, UINT32(c.matrix));
    if (c.range >= 0) type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, UINT32(c.range));
    ClipFormat f;
    ASSERT_TRUE(probeFormat(type.Get(), c.nv12, f)) << c.what;
    // The divisor is the smallest that brings an NV12 width to 1920 or less. 3840 / 2 is 1920 and
    // fits, while 3842 / 2 is 1921 and does not, so 3 is taken, giving 1280 in whole pixels.
    EXPECT_EQ(f.downscale, c.downscale) << c.what;
    EXPECT_EQ(f.visibleWidth / f.downscale, c.outWidth) << c.what;
    EXPECT_EQ(f.bt709, c.bt709) << c.what;
    EXPECT_EQ(f.fullRange, c.fullRange) << c.what;
    // With no stride in the type, rows are taken as tightly packed and top-down: 3840 bytes for
    // NV12 luma at 3840 wide, 15360 for RGB32.
    EXPECT_EQ(f.stride, int32_t(c.nv12 ? c.width : c.width * 4)) << c.what;
    EXPECT_EQ(f.rateNumerator, 25u) << c.what << ": no frame rate plays at 25";
    EXPECT_EQ(f.rateDenominator, 1u) << c.what;
  }
  ClipFormat f;
  // A width of 0 is refused in the same way as a type that has no frame size at all.
  EXPECT_FALSE(probeFormat(videoType(0, 720).Get(), true, f));
  ComPtr<IMFMediaType> none;
  MFCreateMediaType(&none);
  EXPECT_FALSE(probeFormat(none.Get(), true, f)) << "no frame size";
}

TEST(ClipFormat, TheApertureReplacesTheFrameOnlyWhenItFits) {
  struct Case {
    short x, y;
    LONG w, h;
    uint32_t visibleX, visibleY, visibleW, visibleH;
  } cases[] = {
      {0, 0, 1920, 1080, 0, 0, 1920, 1080},   // 1088 rows decoded, 1080 shown
      {-4, 8, 100, 50, 0, 8, 100, 50},        // a negative offset counts as 0
      {0, 0, 1921, 1080, 0, 0, 1920, 1088},   // wider than the frame: ignored
      {0, 40, 1920, 1080, 0, 0, 1920, 1088},  // past the bottom: ignored
      {0, 0, 0, 1080, 0, 0, 1920, 1088},      // an empty area: ignored
  };
  for (const Case& c : cases) {
    ComPtr<IMFMediaType> type = videoType(1920, 1088);
    // An MFOffset holds its fraction first and its whole value second, hence the 0 before each
    // coordinate.
    MFVideoArea area{{0, c.x}, {0, c.y}, {c.w, c.h}};
    type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    ClipFormat f;
    // An aperture that does not fit is dropped as a whole, not clipped: 40 + 1080 = 1120 rows is
    // past 1088, so the full 1920 x 1088 frame is visible. A refused aperture does not fail the
    // probe.
    ASSERT_TRUE(probeFormat(type.Get(), true, f));
    EXPECT_EQ(f.visibleX, c.visibleX);
    EXPECT_EQ(f.visibleY, c.visibleY);
    EXPECT_EQ(f.visibleWidth, c.visibleW);
    EXPECT_EQ(f.visibleHeight, c.visibleH);
  }
}

// An NV12 sample of w x h pixels: every luma byte `y`, every chroma pair (u, v).
ComPtr<IMFSample> nv12Sample(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
  ComPtr<IMFMediaBuffer> buffer;
  // NV12 is a full plane of luma followed by one interleaved chroma pair for each 2 x 2 block, so
  // 4 x 2 pixels take 8 + 4 = 12 bytes. Width and height must be even for this to add up.
  const DWORD bytes = w * h * 3 / 2;
  MFCreateMemoryBuffer(bytes, &buffer);
  BYTE* p = nullptr;
  buffer->Lock(&p, nullptr, nullptr);
  std::memset(p, y, w * h);
  for (DWORD i = w * h; i < bytes; i += 2) p[i] = u, p[i + 1] = v;
  buffer->Unlock();
  // A new media buffer has a current length of 0, whatever its capacity. Without this line the
  // sample would count as holding no data.
  buffer->SetCurrentLength(bytes);
  ComPtr<IMFSample> sample;
  MFCreateSample(&sample);
  sample->AddBuffer(buffer.Get());
  return sample;
}

TEST(ClipConversion, Nv12RangesAndMatricesGiveTheirWhiteAndBlack) {
  struct Case {
    const char* what;
    uint8_t y, u, v;
    bool fullRange, bt709;
    uint8_t bgr[3];
  } cases[] = {
      {"full range white", 255, 128, 128, true, true, {255, 255, 255}},
      {"limited white", 235, 128, 128, false, true, {255, 255, 255}},
      {"limited black", 16, 128, 128, false, false, {0, 0, 0}},
      // Y' = 110 x 298 = 32780, U' = 112 x 291 = 32592: blue (32592 x 475 >> 8) + 128 + 32780 >> 8 = 364 -> 255;
      // green 32780 + (-48 x 32592 >> 8) + 128 = 26797 >> 8 = 104; red 32908 >> 8 = 128.
      {"BT.709 blue-ish", 126, 240, 128, false, true, {255, 104, 128}},
      // BT.601: green 32780 + (-88 x 32592 >> 8) + 128 = 21705 >> 8 = 84.
      {"BT.601 blue-ish", 126, 240, 128, false, false, {255, 84, 128}},
  };
  for (const Case& c : cases) {
    ClipFormat f;
    // The stride equals the width because nv12Sample packs its rows without padding.
    f.width = f.visibleWidth = 4, f.height = f.visibleHeight = 2, f.stride = 4;
    f.fullRange = c.fullRange, f.bt709 = c.bt709;
    std::vector<uint8_t> out;
    ASSERT_TRUE(convertSampleToBgra(nv12Sample(4, 2, c.y, c.u, c.v).Get(), f, out)) << c.what;
    ASSERT_EQ(out.size(), 32u);
    // The output is in BGRA order with an opaque alpha. The sample is uniform, so all eight pixels
    // must be equal, including those that share a chroma pair.
    const uint8_t expected[4] = {c.bgr[0], c.bgr[1], c.bgr[2], 255};
    for (int px = 0; px < 8; ++px) EXPECT_EQ(0, std::memcmp(&out[px * 4], expected, 4)) << c.what << " pixel " << px;
  }
}

TEST(ClipConversion, Nv12DownscaleAveragesTwoByTwoLumaAndTheApertureCrops) {
  // 8 x 4 luma: rows 0-1 columns 0-1 hold 16, 20, 24, 28 (mean (88 + 2) >> 2 = 22); the rest 100.
  ComPtr<IMFSample> sample = nv12Sample(8, 4, 100, 128, 128);
  ComPtr<IMFMediaBuffer> buffer;
  sample->GetBufferByIndex(0, &buffer);
  BYTE* p = nullptr;
  buffer->Lock(&p, nullptr, nullptr);
  // Offset 8 is the start of row 1, as a row is 8 bytes. Together the four bytes form the top-left
  // 2 x 2 block.
  p[0] = 16, p[1] = 20, p[8] = 24, p[9] = 28;
  buffer->Unlock();
  ClipFormat f;
  f.width = f.visibleWidth = 8, f.height = f.visibleHeight = 4, f.stride = 8, f.downscale = 2;
  std::vector<uint8_t> out;
  ASSERT_TRUE(convertSampleToBgra(sample.Get(), f, out));
  // Halving both sides of 8 x 4 gives 4 x 2 pixels of 4 bytes.
  ASSERT_EQ(out.size(), 4u * 2 * 4);
  // Limited range, grey: ((Y - 16) x 298 + 128) >> 8.
  EXPECT_EQ(out[0], (6 * 298 + 128) >> 8);
  // The second output pixel comes from columns 2 and 3, where luma is still 100: (84 x 298 + 128)
  // >> 8 = 98, against 7 for the first pixel.
  EXPECT_EQ(out[4], (84 * 298 + 128) >> 8);
  // A visible area from (3, 1) starts at the even (2, 0).
  f.downscale = 1, f.visibleX = 3, f.visibleY = 1, f.visibleWidth = 2, f.visibleHeight = 2;
  // The start moves down to even coordinates because a chroma pair belongs to a 2 x 2 block, and
  // an odd start would split one. The size of the visible area stays 2 x 2.
  ASSERT_TRUE(convertSampleToBgra(sample.Get(), f, out));
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[0], (84 * 298 + 128) >> 8);
  // A sample shorter than its type says is not read.
  f.height = 400;
  // 8 x 400 pixels of NV12 would need 4800 bytes, and the sample holds 48.
  EXPECT_FALSE(convertSampleToBgra(sample.Get(), f, out));
}

TEST(ClipConversion, Rgb32CopiesTheVisibleRowsOpaqueAndReadsBottomUpStrides) {
  ComPtr<IMFMediaBuffer> buffer;
  MFCreateMemoryBuffer(2 * 2 * 4, &buffer);
  BYTE* p = nullptr;
  buffer->Lock(&p, nullptr, nullptr);
  const uint8_t rows[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};  // row 0, then row 1 in memory
  std::memcpy(p, rows, 16);
  buffer->Unlock();
  buffer->SetCurrentLength(16);
  ComPtr<IMFSample> sample;
  MFCreateSample(&sample);
  sample->AddBuffer(buffer.Get());
  ClipFormat f;
  // This switches the conversion to four bytes a pixel; the NV12 tests above leave the field at
  // its default.
  f.nv12 = false;
  f.width = f.visibleWidth = 2, f.height = f.visibleHeight = 2, f.stride = 8;
  std::vector<uint8_t> out;
  ASSERT_TRUE(convertSampleToBgra(sample.Get(), f, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
  f.stride = -8;  // bottom-up: the picture's first row is the buffer's last
  // With a stride of -8 the first output row is read at offset 8 and the second at offset 0, so
  // the two rows change places while the pixels within a row keep their order.
  ASSERT_TRUE(convertSampleToBgra(sample.Get(), f, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}));
}

// Look measurement.

std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  // The size_t cast makes the product use the wider type before the multiplication by height and
  // 4. Colours are given in the order they are stored: blue, green, red.
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) p[i] = b, p[i + 1] = g, p[i + 2] = r, p[i + 3] = 255;
  return p;
}

TEST(LookAnalysis, CellsAreEveryMaxOfOneAndWidthOver192Pixels) {
  struct Case {
    uint32_t width, height, columns, rows;
  } cases[] = {
      {191, 10, 191, 10}, {383, 20, 383, 20}, {384, 20, 192, 10}, {1920, 1080, 192, 108}, {3840, 2160, 192, 108}};
  for (const Case& c : cases) {
    std::vector<uint8_t> p = flat(c.width, c.height, 10, 20, 30);
    // The step between cells is the width divided by 192 in whole numbers, at least 1. So 383
    // still gives 1 and 383 columns, 384 gives 2 and 192 columns, and 3840 gives 20, with 2160 /
    // 20 = 108 rows.
    LookAnalysis a = LookAnalysis::build(p.data(), c.width, c.height, c.width * 4);
    EXPECT_EQ(a.columns, c.columns) << c.width;
    EXPECT_EQ(a.rows, c.rows) << c.width;
  }
  // Step 10 at 1920 wide: cell (0, 1) samples pixel (15, 5), stored in linear light.
  std::vector<uint8_t> p = flat(1920, 20, 0, 0, 0);
  // A cell is read at one pixel in its middle: column 1 starts at 10, and half a step further is
  // 15. The rest of the picture is black, so reading any other pixel would give 0.
  uint8_t* px = &p[(5 * 1920 + 15) * 4];
  px[0] = 51, px[1] = 102, px[2] = 255;
  LookAnalysis a = LookAnalysis::build(p.data(), 1920, 20, 1920 * 4);
  // Each cell is three floats in red, green, blue order, the reverse of the pixel bytes, and the 3
  // skips cell 0.
  EXPECT_FLOAT_EQ(a.cells[3 + 0], 1.0f);                          // red
  EXPECT_FLOAT_EQ(a.cells[3 + 1], std::pow(102 / 255.0f, 2.2f));  // green
  EXPECT_FLOAT_EQ(a.cells[3 + 2], std::pow(51 / 255.0f, 2.2f));   // blue
  EXPECT_TRUE(LookAnalysis::build(nullptr, 8, 8, 32).empty());
  EXPECT_TRUE(LookAnalysis::build(p.data(), 0, 8, 32).empty());
}

TEST(LookMeasure, MatchesAgainstTheReferenceByChannelMedians) {
  UlvoSceneLookMatch m{};
  // 8 x 8 is 64 one-pixel cells, all inside (0.004, 0.96).
  std::vector<uint8_t> grey = flat(8, 8, 100, 120, 140);
  ASSERT_EQ(UlvoScene_LookMeasure(grey.data(), grey.data(), 8, 8, 32, &m), 1);
  EXPECT_NEAR(m.stops, 0.0f, 1e-6);
  EXPECT_NEAR(m.redGain, 1.0f, 1e-6);
  EXPECT_NEAR(m.greenGain, 1.0f, 1e-6);
  EXPECT_NEAR(m.blueGain, 1.0f, 1e-6);
  EXPECT_EQ(m.reserved, 0.0f);

  // 100 -> 137 in every channel: (137 / 100)^2.2 = 1.9995 in linear light, one stop, unit gains.
  std::vector<uint8_t> dim = flat(8, 8, 100, 100, 100), bright = flat(8, 8, 137, 137, 137);
  // The first picture is the one to correct and the second the reference, so a brighter reference
  // gives positive stops.
  ASSERT_EQ(UlvoScene_LookMeasure(dim.data(), bright.data(), 8, 8, 32, &m), 1);
  EXPECT_NEAR(m.stops, 1.0f, 0.001);
  EXPECT_NEAR(m.redGain, 1.0f, 1e-5);
  EXPECT_NEAR(m.blueGain, 1.0f, 1e-5);

  // Twice the red in linear light only: the luminance ratio is 1 + 0.2126, red gain 2 / 1.2126.
  std::vector<uint8_t> redder = flat(8, 8, 100, 100, 137);
  ASSERT_EQ(UlvoScene_LookMeasure(dim.data(), redder.data(), 8, 8, 32, &m), 1);
  // The stops carry the luminance ratio of 1.2125, about 0.278, and the gains hold what is left of
  // each channel after dividing by it: red 1.649, green 0.825. Exposure and colour are kept apart
  // in this way.
  EXPECT_NEAR(m.stops, std::log2(1.0f + 0.2126f * 0.9995f), 0.001);
  EXPECT_NEAR(m.redGain, 1.9995f / (1.0f + 0.2126f * 0.9995f), 0.001);
  EXPECT_NEAR(m.greenGain, 1.0f / (1.0f + 0.2126f * 0.9995f), 0.001);

  // One black pixel leaves 63 usable cells: not valid, nothing written.
  std::vector<uint8_t> holed = grey;
  // Black is outside the usable range of (0.004, 0.96), and this picture has exactly the 64 cells
  // that a match needs, so losing one is enough to refuse.
  holed[0] = holed[1] = holed[2] = 0;
  // The nines show whether a refused call has touched the output.
  m = {9, 9, 9, 9, 9};
  EXPECT_EQ(UlvoScene_LookMeasure(holed.data(), grey.data(), 8, 8, 32, &m), 0);
  EXPECT_EQ(m.stops, 9.0f);
  std::vector<uint8_t> black = flat(8, 8, 0, 0, 0);
  EXPECT_EQ(UlvoScene_LookMeasure(black.data(), black.data(), 8, 8, 32, &m), 0);
  // Refusals: no output, rows that would overlap, no size.
  EXPECT_EQ(UlvoScene_LookMeasure(grey.data(), grey.data(), 8, 8, 32, nullptr), 0);
  // Eight pixels need 32 bytes a row, so 31 is refused.
  EXPECT_EQ(UlvoScene_LookMeasure(grey.data(), grey.data(), 8, 8, 31, &m), 0);
  EXPECT_EQ(UlvoScene_LookMeasure(grey.data(), grey.data(), 0, 8, 32, &m), 0);
  // Grids of different sizes never match.
  LookAnalysis small = LookAnalysis::build(grey.data(), 8, 8, 32), wide = LookAnalysis::build(grey.data(), 8, 7, 32);
  LookMatch match;
  EXPECT_FALSE(small.matchTo(wide, match));
}

TEST(LookTexture, NoiseAndSoftnessOfKnownPictures) {
  float figures[2];
  std::vector<uint8_t> grey = flat(256, 144, 128, 128, 128);
  // The first figure is noise and the second softness, with -1 for one that could not be measured.
  // A flat grey picture still answers 1, since its noise is known to be 0 even without an edge to
  // measure.
  EXPECT_EQ(UlvoScene_LookTexture(grey.data(), 256, 144, 1024, figures), 1);
  EXPECT_EQ(figures[0], 0.0f) << "flat: no activity";
  EXPECT_EQ(figures[1], -1.0f) << "flat: no edges";

  std::vector<uint8_t> dark = flat(256, 144, 4, 4, 4);  // luma 0.016, below 0.02 everywhere
  // With no part of the picture bright enough, neither figure can be measured, and the answer is
  // 0.
  EXPECT_EQ(UlvoScene_LookTexture(dark.data(), 256, 144, 1024, figures), 0);
  EXPECT_EQ(figures[0], -1.0f);
  EXPECT_EQ(figures[1], -1.0f);

  // An ideal vertical step at x = 128, inside patch columns 7 and 8 (centres
  // 120 and 136) with flat plateaus 9 to 12 pixels either side: areas of
  // 0.125 each side, a median of 0.25, softness 0.
  std::vector<uint8_t> steps = flat(256, 144, 60, 60, 60);
  // Only three bytes of each pixel are set, so the alpha of 255 from flat stays.
  for (uint32_t y = 0; y < 144; ++y)
    for (uint32_t x = 128; x < 256; ++x) std::memset(&steps[(y * 256 + x) * 4], 200, 3);
  EXPECT_EQ(UlvoScene_LookTexture(steps.data(), 256, 144, 1024, figures), 1);
  EXPECT_EQ(figures[1], 0.0f);

  // A refused call still writes -1 to both figures, unlike UlvoScene_LookMeasure, which leaves its
  // output alone. The sevens make that visible.
  figures[0] = figures[1] = 7;
  EXPECT_EQ(UlvoScene_LookTexture(grey.data(), 63, 100, 1024, figures), 0);
  EXPECT_EQ(figures[0], -1.0f);
  EXPECT_EQ(figures[1], -1.0f);
  EXPECT_EQ(UlvoScene_LookTexture(grey.data(), 256, 144, 1023, figures), 0) << "overlapping rows";
  EXPECT_EQ(figures[0], -1.0f);
  EXPECT_EQ(UlvoScene_LookTexture(grey.data(), 256, 144, 1024, nullptr), 0);
}

TEST(LookTexture, RollingMediansKeepTheLastTwelveNonNegativeSamples) {
  std::vector<float> window;
  float median = -1;
  // A negative sample stands for a figure that could not be measured. It is not stored, so it can
  // neither push out an older sample nor pull the median down.
  updateRollingMedian(window, -1, median);
  EXPECT_EQ(median, -1.0f) << "an empty window writes nothing";
  // Thirteen samples go into a window of twelve, so the first one, 1, drops out at the front.
  for (int i = 1; i <= 13; ++i) updateRollingMedian(window, float(i), median);
  ASSERT_EQ(window.size(), 12u);
  EXPECT_EQ(window.front(), 2.0f);
  // An even count takes the upper of the two middle values, not their mean, which would be 7.5
  // here.
  EXPECT_EQ(median, 8.0f);  // element 6 of 2..13
  updateRollingMedian(window, -1, median);
  EXPECT_EQ(window.size(), 12u);
  EXPECT_EQ(median, 8.0f);
}

TEST(Monitor, FitsTheArtboardCentred) {
  // The scale is the smaller of 1920 / 1000 and 1080 / 1000, so the whole artboard fits. It
  // becomes 1080 wide, and half of the 840 left over gives x = 420.
  MonitorFit fit = fitMonitor(1920, 1080, 1000, 1000);
  EXPECT_FLOAT_EQ(fit.scale, 1.08f);
  EXPECT_FLOAT_EQ(fit.x, 420.0f);
  EXPECT_FLOAT_EQ(fit.y, 0.0f);
  // Here the width limits: 100 / 200 = 0.5 makes the artboard 100 x 50, leaving (400 - 50) / 2 =
  // 175 above it.
  fit = fitMonitor(100, 400, 200, 100);
  EXPECT_FLOAT_EQ(fit.scale, 0.5f);
  EXPECT_FLOAT_EQ(fit.x, 0.0f);
  EXPECT_FLOAT_EQ(fit.y, 175.0f);
}

TEST(MonitorSplit, FillKeyAndCopy) {
  const uint8_t source[8] = {10, 20, 30, 128, 1, 2, 3, 4};
  struct Case {
    int32_t kind;
    uint8_t expected[8];
  } cases[] = {
      {1, {10, 20, 30, 255, 1, 2, 3, 255}},
      {2, {128, 128, 128, 255, 4, 4, 4, 255}},
      {7, {10, 20, 30, 128, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    // Kind 1 keeps the colours and makes them opaque, kind 2 spreads the alpha over the three
    // colour bytes as a grey picture, and 7 shows that another kind copies all four bytes
    // unchanged.
    UlvoScene_MonitorSplit(c.kind, source, 2, 1, 8, out);
    EXPECT_EQ(0, std::memcmp(out, c.expected, 8)) << c.kind;
  }
  uint8_t out[8] = {};
  UlvoScene_MonitorSplit(1, source, 2, 1, 7, out);  // rows narrower than the width: refused
  UlvoScene_MonitorSplit(1, nullptr, 2, 1, 8, out);
  UlvoScene_MonitorSplit(1, source, 0, 1, 8, out);
  // The refused calls have no return value to test, so the untouched zeros are the evidence.
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(DeckLink, NothingIsAvailableAndTheListsAreEmpty) {
  EXPECT_EQ(UlvoScene_LiveDeckLinkBuiltIn(), 0);
  EXPECT_EQ(UlvoScene_MonitorSupportsKeying(), 0);
  for (auto list : {UlvoScene_LiveListDeckLink}) {
    char text[4] = "xyz";
    // The answer counts the bytes of the text with its terminator, so an empty list needs 1, and a
    // buffer of one byte is enough to receive it.
    EXPECT_EQ(list(text, 1), 1);
    EXPECT_STREQ(text, "");
    // A null buffer of size 0 asks only for the size needed, which lets a caller allocate before
    // the second call.
    EXPECT_EQ(list(nullptr, 0), 1);
  }
  char modes[4] = "xyz";
  EXPECT_EQ(UlvoScene_MonitorModes(0, modes, 4), 1);
  EXPECT_STREQ(modes, "");
}

}  // namespace
}  // namespace ulvo::capture
