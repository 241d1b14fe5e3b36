/*
 * Times three CPU-side helpers of the renderer on synthetic input: triangulating a path, grouping
 * overlapping rectangles and packing rectangles into an area. Inputs are built before the timed
 * loop from fixed formulas or fixed seeds, so runs of the same build measure the same work. Each
 * loop also keeps a result, reported as a counter, which shows when a change altered the outcome
 * and not just the speed.
 */
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include "rive/renderer/intersection_board.hpp"
#include "rive/renderer/skyline_packer.hpp"
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

using namespace rive;

namespace {
// Shapes of n path elements: a star polygon that crosses itself everywhere,
// a wavy blob of curves (what large scene paths look like), and a random
// scribble.
RawPath makePath(int shape, int n) {
  RawPath path;
  std::mt19937 rng{uint32_t(n)};
  if (shape == 0) {
    // Just under half a turn per step. For n = 16 the step is 7, which shares no factor with 16,
    // so the line visits all 16 points before closing; the other registered sizes are powers of
    // two and behave alike.
    const int step = n / 2 - 1 + (n % 2 == 0 ? 0 : 1);
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * ((i * step) % n) / n;
      const Vec2D p{960 + 500 * float(std::cos(a)), 540 + 500 * float(std::sin(a))};
      if (i == 0)
        path.moveTo(p);
      else
        path.lineTo(p);
    }
  } else if (shape == 1) {
    Vec2D prev;
    // Runs to n inclusive: one moveTo, then n curves, the last ending where the first began, up to
    // rounding.
    for (int i = 0; i <= n; ++i) {
      const double a = 2 * M_PI * i / n;
      // Seven waves around the circle, with the radius between 340 and 460.
      const float r = 400 + 60 * float(std::sin(7 * a));
      const Vec2D p{960 + r * float(std::cos(a)), 540 + r * float(std::sin(a))};
      if (i == 0)
        path.moveTo(p);
      else
        path.cubicTo(prev + Vec2D(5, 7), p - Vec2D(7, 5), p);
      prev = p;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const Vec2D p{float(rng() % 1920), float(rng() % 1080)};
      if (i == 0)
        path.moveTo(p);
      else
        path.lineTo(p);
    }
  }
  path.close();
  return path;
}

void BM_Triangulate(benchmark::State& state) {
  const int shape = int(state.range(0)), n = int(state.range(1));
  // Built once, outside the timing; the triangulator is constructed inside the loop, so every
  // iteration does the full work.
  const RawPath path = makePath(shape, n);
  size_t vertices = 0, crossings = 0;
  for (auto _ : state) {
    GrInnerFanTriangulator tri(path, Mat2D(), FillRule::nonZero);
    vertices = tri.vertexCount();
    crossings = tri.crossingCount();
    benchmark::DoNotOptimize(vertices);
  }
  state.counters["vertices"] = double(vertices);
  state.counters["crossings"] = double(crossings);
  state.counters["elements/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
// The ArgsProduct calls add up instead of multiplying: 3 + 4 + 2 = 9 runs.
BENCHMARK(BM_Triangulate)
    ->ArgNames({"shape", "n"})
    ->ArgsProduct({{0}, {16, 64, 256}})
    ->ArgsProduct({{1}, {64, 256, 1024, 4096}})
    ->ArgsProduct({{2}, {64, 256}})
    ->Unit(benchmark::kMicrosecond);

// 1,000 draws per iteration on a 1920 x 1080 target. Mix 0: mostly small
// rectangles, some large, a few over the whole target. Mix 1: stacked layers
// that each cover nearly the whole target (backgrounds, full-screen effects).
void BM_IntersectionBoard(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<gpu::IntRect> rects(1000);
  for (gpu::IntRect& r : rects) {
    if (state.range(0) == 1) {
      // An inset of 0 to 8 keeps every layer at least 1904 x 1064, so all of them overlap.
      const int32_t inset = int32_t(rng() % 9);
      r = {inset, inset, 1920 - inset, 1080 - inset};
      continue;
    }
    const int kind = int(rng() % 100);
    // Of 100 kinds, 2 give sides up to 1920, 18 up to 400 and 80 up to 40.
    const int32_t size = kind < 2 ? 1920 : kind < 20 ? 400 : 40;
    // Rectangles may stick out of the target: with size 40, left runs from -20 to 1899. The sides
    // are at least 1, so none is empty.
    r.left = int32_t(rng() % 1920) - size / 2;
    r.top = int32_t(rng() % 1080) - size / 2;
    r.right = r.left + 1 + int32_t(rng() % size);
    r.bottom = r.top + 1 + int32_t(rng() % size);
  }
  gpu::IntersectionBoard board;
  uint32_t maxGroup = 0;
  for (auto _ : state) {
    // Part of the timed work; without it, rectangles of earlier iterations would remain and push
    // the groups up.
    board.resizeAndReset(1920, 1080);
    for (const gpu::IntRect& r : rects) maxGroup = std::max(maxGroup, board.addRectangle(r));
    benchmark::DoNotOptimize(maxGroup);
  }
  state.counters["groups"] = double(maxGroup + 1);
  state.counters["draws/s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IntersectionBoard)->ArgName("mix")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SkylinePacker(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::pair<uint32_t, uint32_t>> sizes(1000);
  // Sides run from 8 to 127, so 1,000 rectangles cover at most 16,129,000 of the 16,777,216 units.
  for (auto& s : sizes) s = {8 + rng() % 120, 8 + rng() % 120};
  gpu::SkylinePacker packer(4096, 4096);
  size_t placed = 0;
  for (auto _ : state) {
    packer.reset();
    // Restarted with the packer, so the counter describes one pass and not the sum of all
    // iterations.
    placed = 0;
    for (auto [w, h] : sizes) {
      uint32_t x, y;
      placed += packer.addRect(w, h, &x, &y);
    }
    benchmark::DoNotOptimize(placed);
  }
  state.counters["placed"] = double(placed);
}
BENCHMARK(BM_SkylinePacker)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
