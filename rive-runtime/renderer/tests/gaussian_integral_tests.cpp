/*
 * Checks the conversion between float and half float, the Gaussian integral with its inverse and
 * their 512-entry tables, and the taps of the blur kernel built from a deviation. The tables hold
 * half floats as bit patterns, so their tests lean on halfToFloat, which the first test pins down.
 * The integral in turn serves as the reference for both the tables and the kernel.
 */
#include "rive/renderer/gaussian_integral.hpp"
#include <gtest/gtest.h>
#include <cmath>

using namespace rive::gpu;

TEST(GaussianIntegral, HalfFloatConversionRoundsToNearestEven) {
  struct Case {
    float f;
    uint16_t h;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.5f, 0x3800},
      {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},
      {1e9f, 0x7C00},
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
      {5.9604645e-8f, 0x0001},          // smallest subnormal
      {6.1035156e-5f, 0x0400},          // smallest normal
      {1.0f + 1.0f / 2048.0f, 0x3C00},  // a tie rounds to even
      {1.0f + 3.0f / 2048.0f, 0x3C02},
      {0.33333334f, 0x3555},
  };
  // 65504 is the largest finite half and the next step would be 65536, so 65520 is a tie, and
  // rounding to even carries it into infinity.
  for (const Case& c : cases) {
    EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
    if ((c.h & 0x7C00) != 0x7C00) {
      EXPECT_EQ(floatToHalf(halfToFloat(c.h)), c.h);
    }
  }
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
  // Walks the non-negative finite halves, subnormals included; widening to float is exact, so each
  // has to come back bit for bit.
  for (uint32_t h = 0; h < 0x7C00; ++h) ASSERT_EQ(floatToHalf(halfToFloat(uint16_t(h))), h);
}

TEST(GaussianIntegral, ForwardTableIsTheScaledNormalCdfOverThreeSigmas) {
  const uint16_t* t = gaussianIntegralTableF16();
  EXPECT_EQ(t[0], 0x0000);
  EXPECT_EQ(t[511], 0x3C00);
  // With an even count no entry sits at x = 0: 255 and 256 lie about 0.006 to either side, and the
  // expected values are those integrals rounded to a half.
  EXPECT_NEAR(halfToFloat(t[255]), 0.49756f, 1e-5f);
  EXPECT_NEAR(halfToFloat(t[256]), 0.50244f, 1e-5f);
  for (int i = 1; i < 512; ++i) {
    ASSERT_GE(t[i], t[i - 1]) << i;  // monotone (positive halves order as integers)
    const float x = 6.0f * float(i) / 511.0f - 3.0f;
    ASSERT_NEAR(halfToFloat(t[i]), gaussianIntegral(x), 5e-4f) << i;
    // Symmetric about the middle.
    ASSERT_NEAR(halfToFloat(t[i]) + halfToFloat(t[511 - i]), 1.0f, 1e-3f) << i;
  }
  EXPECT_FLOAT_EQ(gaussianIntegral(-3.0f), 0.0f);
  EXPECT_FLOAT_EQ(gaussianIntegral(-100.0f), 0.0f);
  EXPECT_FLOAT_EQ(gaussianIntegral(3.0f), 1.0f);
  EXPECT_NEAR(gaussianIntegral(0.0f), 0.5f, 1e-7f);
  // The plain normal CDF at 1, less the tail below -3, is stretched so that -3 to 3 spans 0 to 1,
  // giving about 0.84226.
  EXPECT_NEAR(gaussianIntegral(1.0f), (0.8413447 - 0.0013499) / (0.9986501 - 0.0013499), 1e-6);
}

TEST(GaussianIntegral, InverseTableUndoesTheForwardOne) {
  const uint16_t* inv = inverseGaussianIntegralTableF16();
  EXPECT_EQ(inv[0], 0x0000);
  EXPECT_EQ(inv[511], 0x3C00);
  EXPECT_NEAR(halfToFloat(inv[255]), 0.49951f, 1e-5f);
  for (int i = 1; i < 512; ++i) {
    ASSERT_GE(inv[i], inv[i - 1]) << i;
    // The table stores x squeezed from -3..3 into 0..1; this undoes it, which also multiplies the
    // half's rounding error by six.
    const float x = 6.0f * halfToFloat(inv[i]) - 3.0f;
    ASSERT_NEAR(gaussianIntegral(x), float(i) / 511.0f, 2e-3f) << i;
  }
  for (float y : {0.0f, 0.01f, 0.3f, 0.5f, 0.77f, 0.999f, 1.0f})
    EXPECT_NEAR(gaussianIntegral(inverseGaussianIntegral(y)), y, 1e-6f) << y;
  EXPECT_FLOAT_EQ(inverseGaussianIntegral(-1.0f), -3.0f);
  EXPECT_FLOAT_EQ(inverseGaussianIntegral(2.0f), 3.0f);
  EXPECT_FALSE(std::isnan(inverseGaussianIntegral(NAN)));
  EXPECT_FALSE(std::isnan(gaussianIntegral(NAN)));
}

TEST(GaussianBlurKernel, TapsReachThreeDeviationsAndSumToOne) {
  struct Case {
    float sigma;
    int radius;
  } cases[] = {{0.0f, 0}, {-1.0f, 0}, {0.1f, 0}, {0.5f, 1}, {1.0f, 3}, {4.0f, 12}, {32.0f / 3.0f, 32}};
  // The radius is three deviations rounded down: 0.5 gives 1.5 and so 1, while 0.1 gives 0 and
  // leaves the centre tap with the whole sum.
  for (const Case& c : cases) {
    GaussianBlurKernel k;
    ASSERT_TRUE(gaussianBlurKernel(c.sigma, &k)) << c.sigma;
    EXPECT_EQ(k.radius, c.radius) << c.sigma;
    double sum = k.weights[0];
    for (int i = 1; i <= k.radius; ++i) {
      sum += 2.0 * k.weights[i];
      EXPECT_GT(k.weights[i], 0.0f) << c.sigma << " tap " << i;
      EXPECT_LT(k.weights[i], k.weights[i - 1]) << c.sigma << " tap " << i;
    }
    for (int i = k.radius + 1; i <= kMaxGaussianBlurRadius; ++i) EXPECT_EQ(k.weights[i], 0.0f);
    EXPECT_NEAR(sum, 1.0, 1e-6) << c.sigma;
  }
}

// A step blurred by the taps is the feathered edge: F at every texel centre,
// so a blurred straight edge meets the feather texture's edge.
TEST(GaussianBlurKernel, ABlurredStepIsTheCumulativeGaussian) {
  for (float sigma : {0.7f, 3.0f, 32.0f / 3.0f}) {
    GaussianBlurKernel k;
    ASSERT_TRUE(gaussianBlurKernel(sigma, &k));
    for (int x = -k.radius - 2; x <= k.radius + 2; ++x) {
      // Texel x covers [x, x + 1]; the step is 1 from 0 on.
      double blurred = 0;
      // Adds the taps that land on the 1 side, those with i <= x: at x = -1 that is the part left
      // of the centre, a little under half.
      for (int i = -k.radius; i <= k.radius; ++i)
        if (x - i >= 0) blurred += k.weights[std::abs(i)];
      EXPECT_NEAR(blurred, gaussianIntegral((x + 0.5f) / sigma), 2e-6) << sigma << " at " << x;
    }
  }
}

TEST(GaussianBlurKernel, RefusesADeviationItCannotReachAndKeepsTheKernel) {
  GaussianBlurKernel k;
  ASSERT_TRUE(gaussianBlurKernel(2.0f, &k));
  const GaussianBlurKernel before = k;
  // Three times 11 is 33, one more than the radius of 32 reached by the largest deviation accepted
  // above.
  for (float sigma : {11.0f, 1e30f, INFINITY, NAN}) {
    EXPECT_FALSE(gaussianBlurKernel(sigma, &k)) << sigma;
    EXPECT_EQ(k.radius, before.radius);
    for (int i = 0; i <= kMaxGaussianBlurRadius; ++i) EXPECT_EQ(k.weights[i], before.weights[i]);
  }
}
