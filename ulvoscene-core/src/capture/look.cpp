/*
 * Measures the look of BGRA pictures: exposure and colour balance between two of them, and the
 * noise and edge softness of one. LookAnalysis::build samples a picture into a coarse grid of
 * linear RGB, and matchTo compares two grids of equal size cell by cell. measureLookTexture works
 * on 9 x 16 patches instead, taking noise first because the softness measurement sets its
 * tolerances from it. Measurements that find too little to go on return -1, which
 * updateRollingMedian leaves out of its window.
 */
#include "look.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace ulvo::capture {

namespace {

const std::array<float, 256>& gammaTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = std::pow(float(i) / 255.0f, 2.2f);
    return t;
  }();
  return table;
}

// Element n / 2 of the values in sorted order.
float medianOf(std::vector<float>& values) {
  // Needs at least one value, and leaves the caller's vector reordered.
  auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

struct Luma {
  const LookPicture& p;
  float operator()(int64_t x, int64_t y) const {
    // Coordinates outside the picture repeat the edge pixel, so patches and edge profiles near the
    // border need no checks of their own.
    x = std::clamp<int64_t>(x, 0, int64_t(p.width) - 1);
    y = std::clamp<int64_t>(y, 0, int64_t(p.height) - 1);
    const uint8_t* px = p.bgra + size_t(y) * p.stride + size_t(x) * 4;
    return (0.2126f * px[2] + 0.7152f * px[1] + 0.0722f * px[0]) / 255.0f;
  }
};

// Centre of patch (r, c) in the 9 x 16 grid.
int64_t patchX(const LookPicture& p, int c) { return int64_t(std::floor(double(p.width) * (c + 0.5) / 16.0)); }
int64_t patchY(const LookPicture& p, int r) { return int64_t(std::floor(double(p.height) * (r + 0.5) / 9.0)); }

float softnessFromMedian(float m) {
  static constexpr float kPoints[][2] = {{0.25f, 0.0f}, {0.41f, 0.5f}, {0.63f, 0.75f}, {0.83f, 1.0f}, {1.22f, 1.5f},
                                         {1.61f, 2.0f}, {2.40f, 3.0f}, {3.10f, 4.0f},  {3.63f, 5.0f}, {4.01f, 6.0f}};
  if (m <= 0.25f) return 0.0f;
  for (size_t i = 1; i < std::size(kPoints); ++i)
    if (m <= kPoints[i][0]) {
      // Interpolates between neighbouring points: 0.52 lies halfway between 0.41 and 0.63 and
      // gives 0.625. Above the table the last segment's slope goes on, so 4.39 gives 7.
      const float t = (m - kPoints[i - 1][0]) / (kPoints[i][0] - kPoints[i - 1][0]);
      return kPoints[i - 1][1] + t * (kPoints[i][1] - kPoints[i - 1][1]);
    }
  return 6.0f + (m - 4.01f) / 0.38f;
}

}  // namespace

LookAnalysis LookAnalysis::build(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride) {
  LookAnalysis a;
  if (!bgra || width == 0 || height == 0) return a;
  // A width of 1920 gives step 10 and 192 columns; below 384 every pixel is sampled. Each cell is
  // a single pixel near the middle of its block, not an average.
  const uint32_t step = width / 192 >= 2 ? width / 192 : 1;
  a.columns = width / step, a.rows = height / step;
  a.cells.resize(size_t(a.columns) * a.rows * 3);
  const auto& gamma = gammaTable();
  float* cell = a.cells.data();
  for (uint32_t i = 0; i < a.rows; ++i)
    for (uint32_t j = 0; j < a.columns; ++j, cell += 3) {
      const uint8_t* px = bgra + size_t((step >> 1) + step * i) * stride + size_t((step >> 1) + step * j) * 4;
      cell[0] = gamma[px[2]], cell[1] = gamma[px[1]], cell[2] = gamma[px[0]];
    }
  return a;
}

bool LookAnalysis::matchTo(const LookAnalysis& other, LookMatch& match) const {
  if (empty() || other.empty() || columns != other.columns || rows != other.rows) return false;
  std::vector<float> ratios[3];
  const size_t count = size_t(columns) * rows;
  for (size_t c = 0; c < count; ++c) {
    const float* ref = &cells[c * 3];
    const float* oth = &other.cells[c * 3];
    bool usable = true;
    // Cells near black or near clipping in either picture are left out, as their ratios say little
    // about the gain.
    for (int k = 0; k < 3; ++k)
      usable = usable && ref[k] > 0.004f && ref[k] < 0.96f && oth[k] > 0.004f && oth[k] < 0.96f;
    if (!usable) continue;
    for (int k = 0; k < 3; ++k) ratios[k].push_back(oth[k] / ref[k]);
  }
  if (ratios[0].size() < 64) return false;
  const float r = medianOf(ratios[0]), g = medianOf(ratios[1]), b = medianOf(ratios[2]);
  const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  if (!(lum > 0.0f)) return false;
  // The ratios are other over this, in linear light. If all three medians are 2, the exposure is
  // log2(2) = 1 stop and the balance is 1, 1, 1; dividing by lum keeps brightness out of the
  // balance.
  match = LookMatch{std::log2(lum), r / lum, g / lum, b / lum, 0.0f};
  return true;
}

float measureNoise(const LookPicture& p, uint32_t parity) {
  const Luma luma{p};
  std::vector<float> values;
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 16; ++c) {
      const int64_t cx = patchX(p, c), cy = patchY(p, r);
      float sum = 0, activity = 0;
      int n = 0, m = 0;
      bool rejected = false;
      for (int64_t y = cy - 12; y <= cy + 11 && !rejected; ++y) {
        // Only every second row is read, so the two fields of an interlaced picture are measured
        // apart. The cast keeps the parity of negative rows.
        if ((uint64_t(y) & 1) != parity) continue;
        for (int64_t x = cx - 12; x <= cx + 11; ++x) {
          const float l = luma(x, y);
          if (l < 0.02f || l > 0.98f) {
            rejected = true;
            break;
          }
          sum += l, ++n;
          // The second difference is zero on flat areas and even gradients, so what remains is
          // noise and fine detail. The end pixels are skipped to keep it within the patch.
          if (x != cx - 12 && x != cx + 11) activity += std::fabs(luma(x - 1, y) - 2 * l + luma(x + 1, y)), ++m;
        }
      }
      if (rejected || m == 0) continue;
      const float mean = sum / float(n);
      if (mean < 0.05f || mean > 0.95f) continue;
      values.push_back((activity / float(m)) / 1.9544f);
    }
  if (values.empty()) return -1.0f;
  std::sort(values.begin(), values.end());
  // Averages the quietest quarter, where picture detail adds least: 144 patches give 36, and fewer
  // than 4 still give 1.
  const size_t k = std::max<size_t>(1, values.size() / 4);
  double total = 0;
  for (size_t i = 0; i < k; ++i) total += values[i];
  return float(total / double(k));
}

float measureSoftness(const LookPicture& p, uint32_t parity, float noise) {
  const Luma luma{p};
  std::vector<float> values;
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 16; ++c) {
      const int64_t cx = patchX(p, c), cy = patchY(p, r);
      for (int64_t y = cy - 12; y <= cy + 11; ++y) {
        if ((uint64_t(y) & 1) != parity) continue;
        // The strongest step of the row; a later one wins only when larger.
        int64_t x0 = 0;
        float d0 = 0, best = 0;
        bool found = false;
        for (int64_t x = cx - 12; x <= cx + 11; ++x) {
          const float d = luma(x + 1, y) - luma(x - 1, y);
          if (std::fabs(d) > best) best = std::fabs(d), d0 = d, x0 = x, found = true;
        }
        if (!found) continue;
        float left = 0, right = 0, leftMin = 2, leftMax = -1, rightMin = 2, rightMax = -1;
        // The levels on both sides are taken 9 to 12 pixels away, clear of the edge's own blur.
        for (int k = 9; k <= 12; ++k) {
          const float a = luma(x0 - k, y), b = luma(x0 + k, y);
          left += a, right += b;
          leftMin = std::min(leftMin, a), leftMax = std::max(leftMax, a);
          rightMin = std::min(rightMin, b), rightMax = std::max(rightMax, b);
        }
        left /= 4, right /= 4;
        const float contrast = std::fabs(right - left);
        const float spreadLimit = 0.08f * contrast + 4 * noise + 0.006f;
        // Keeps edges that stand out from the noise, have flat sides and run nearly upright. The
        // rows compared are 2 apart, which stays within the same parity.
        if (contrast < std::max(0.06f, 10 * noise) || leftMax - leftMin > spreadLimit ||
            rightMax - rightMin > spreadLimit || !(std::fabs(luma(x0, y - 2) - luma(x0, y + 2)) < 0.3f * std::fabs(d0)))
          continue;
        // A parabola through the three gradients around x0 places the edge between pixels.
        // Gradients 0.1, 0.3 and 0.2 give a curvature of -0.3 and a shift of about +0.17, towards
        // the larger neighbour.
        const float gMinus = luma(x0, y) - luma(x0 - 2, y), gPlus = luma(x0 + 2, y) - luma(x0, y);
        const float curvature = gMinus - 2 * d0 + gPlus;
        const float edge = std::fabs(curvature) > 0.000001f
                               ? float(x0) + std::clamp(0.5f * (gMinus - gPlus) / curvature, -0.5f, 0.5f)
                               : float(x0);
        const float rn = noise / contrast;
        float profile[19];
        bool inRange = true;
        for (int k = -9; k <= 9; ++k) {
          // Scales the profile to run from 0 to 1 for rising and falling edges alike; the contrast
          // test above rules out a zero divisor.
          const float v = (luma(x0 + k, y) - left) / (right - left);
          profile[k + 9] = v;
          inRange = inRange && v >= -0.3f - 4 * rn && v <= 1.3f + 4 * rn;
        }
        if (!inRange) continue;
        double leftArea = 0, rightArea = 0;
        // Sums the area between the profile and an ideal step in eighths of a pixel. A sharp edge
        // gives nearly 0, a linear ramp 8 pixels wide about 1 on each side, so 2 in total.
        for (int u = 0; u < 18; ++u)
          for (int s = 0; s < 8; ++s) {
            const double t = (2 * s + 1) / 16.0;
            const double v = profile[u] + (profile[u + 1] - profile[u]) * t;
            const double x = double(x0) - 9 + u + t;
            if (edge <= x)
              rightArea += (1 - v) * 0.125;
            else
              leftArea += v * 0.125;
          }
        if (leftArea < -0.1 - 9 * rn || rightArea < -0.1 - 9 * rn ||
            std::fabs(leftArea - rightArea) > 0.5 * std::max(leftArea, rightArea) + 0.25 + 13 * rn)
          continue;
        values.push_back(float(leftArea + rightArea));
      }
    }
  if (values.size() < 8) return -1.0f;
  return softnessFromMedian(medianOf(values));
}

std::pair<float, float> measureLookTexture(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride) {
  if (!bgra || width < 64 || height < 64) return {-1.0f, -1.0f};
  const LookPicture picture{bgra, width, height, stride};
  const float even = measureNoise(picture, 0), odd = measureNoise(picture, 1);
  // The noisier parity is used for both results; a parity that failed with -1 loses to one that
  // was measured, and a tie takes the even rows.
  const uint32_t parity = odd > even ? 1 : 0;
  const float noise = parity ? odd : even;
  // A failed noise measurement counts as 0 in the softness limits, while the returned pair still
  // carries the -1.
  return {noise, measureSoftness(picture, parity, std::max(0.0f, noise))};
}

void updateRollingMedian(std::vector<float>& window, float sample, float& median) {
  if (sample >= 0) {
    window.push_back(sample);
    if (window.size() > 12) window.erase(window.begin());
  }
  if (window.empty()) return;
  // Sorts a copy, because the window's order is its age and the oldest of more than 12 samples is
  // dropped from the front.
  std::vector<float> sorted = window;
  std::sort(sorted.begin(), sorted.end());
  median = sorted[sorted.size() / 2];
}

}  // namespace ulvo::capture
