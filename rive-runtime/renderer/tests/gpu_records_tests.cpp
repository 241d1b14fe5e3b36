// The fixed data of the backend interface: colour conversions and the
// image-rect geometry.
#include "rive/renderer/gpu.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include <gtest/gtest.h>
#include <set>

using namespace rive::gpu;

TEST(GpuRecords, PremultipliedColoursRoundAsTheBackendsClearWithThem) {
  // (c * a + 127) / 255 with red in the lowest byte.
  EXPECT_EQ(premultipliedRGBA8(0xFFFF8000), 0xFF0080FFu);
  // Red is (255 x 128 + 127) / 255 = 128 in integer division, so 0x80 lands in the lowest byte,
  // with the alpha of 0x80 in the highest.
  EXPECT_EQ(premultipliedRGBA8(0x80FF0000), 0x80000080u);
  EXPECT_EQ(premultipliedRGBA8(0x00FFFFFF), 0x00000000u);
  float f[4];
  unpackColorToRGBA32FPremul(0x80FF0000, f);
  EXPECT_FLOAT_EQ(f[0], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(f[1], 0.0f);
  EXPECT_FLOAT_EQ(f[3], 128.0f / 255.0f);
  // No multiplication by alpha here, only red and blue change places.
  EXPECT_EQ(straightRGBA8(0x11223344), 0x11443322u);
}

TEST(GpuRecords, ImageRectGeometryCoversTheSquareOnceWithARibbonAround) {
  // The inner quad's two triangles cover the unit square exactly once.
  double innerArea = 0;
  std::set<int> used;
  for (int t = 0; t < 14; t++) {
    const ImageRectVertex& a = kImageRectVertices[kImageRectIndices[t * 3]];
    const ImageRectVertex& b = kImageRectVertices[kImageRectIndices[t * 3 + 1]];
    const ImageRectVertex& c = kImageRectVertices[kImageRectIndices[t * 3 + 2]];
    for (int k = 0; k < 3; k++) used.insert(kImageRectIndices[t * 3 + k]);
    // A triangle belongs to the inner quad only when none of its corners carries an aaX or aaY
    // offset; one offset corner puts it in the ribbon.
    const bool inner = a.aaX == 0 && a.aaY == 0 && b.aaX == 0 && b.aaY == 0 && c.aaX == 0 && c.aaY == 0;
    if (inner) innerArea += std::abs((b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v)) / 2;
  }
  EXPECT_DOUBLE_EQ(innerArea, 1.0);
  // Fourteen triangles draw on just 12 distinct vertices, and their 14 x 3 = 42 indices are what
  // the patch constants must announce.
  EXPECT_EQ(used.size(), 12u);
  EXPECT_EQ(kDrawTypePatchConstants[static_cast<int>(DrawType::imageRect)].patchIndexCount, 42u);
}

TEST(GpuRecords, PlatformFeatureDefaults) {
  PlatformFeatures f;
  EXPECT_EQ(f.pathIDGranularity, 1);
  EXPECT_EQ(f.maxTextureSize, 2048u);
  EXPECT_EQ(f.maxCoverageBufferLength, 0x2000000u);
  EXPECT_FALSE(f.supportsRasterOrdering || f.supportsAtomics || f.scissorAwareBatching);
}
