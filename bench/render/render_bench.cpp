// 1920 x 1080 frames of the heaviest samples (rivescenes::kHeavySamples), each
// at the sample times, drawn by the Cairo reference as "cairo/<sample>". Other
// renderers register "<renderer>/<sample>" beside it; after the run every
// renderer's frame time is printed as a ratio to Cairo's for the same sample.
#include "bench_support/time_keeping_reporter.hpp"
#include "cairo_renderer/cairo_sample.hpp"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kWidth = 1920, kHeight = 1080;

std::string samplePath(const char* name) {
    const char* env = std::getenv("ULVO_SHARED_DIR");
    return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples/" + name;
}

void cairoFrames(benchmark::State& state, const char* sample) {
    const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplePath(sample));
    rivecairo::CairoFactory factory;
    // One posed frame per sample time, drawn in turn.
    std::vector<std::unique_ptr<rivescenes::SampleFrame>> frames;
    for (float t : rivescenes::kSampleTimes) {
        frames.push_back(std::make_unique<rivescenes::SampleFrame>(bytes, &factory));
        if (!frames.back()->ok()) {
            state.SkipWithError(frames.back()->error().c_str());
            return;
        }
        frames.back()->pose(t);
    }
    const float scale = rivescenes::fitScale(frames[0]->width(), frames[0]->height(), kWidth, kHeight);
    rivecairo::CairoRenderer renderer(kWidth, kHeight);
    size_t i = 0;
    for (auto _ : state) {
        renderer.clear(0);
        frames[i++ % frames.size()]->draw(renderer, scale);
        benchmark::DoNotOptimize(renderer.row(kHeight / 2)[kWidth * 2]);
    }
    if (!renderer.error().empty()) state.SkipWithError(renderer.error().c_str());
}

void printRatios(const ulvobench::TimeKeepingReporter& reporter) {
    std::printf("\nframe time / Cairo's frame time (below 1: faster than Cairo)\n");
    for (const auto& [name, s] : reporter.seconds()) {
        const size_t slash = name.find('/');
        if (slash == std::string::npos || name.compare(0, slash, "cairo") == 0) continue;
        const double cairo = reporter.secondsOf("cairo/" + name.substr(slash + 1));
        if (cairo <= 0) continue;
        std::printf("  %-60s %8.2f ms  cairo %8.2f ms  ratio %6.2f\n", name.c_str(), s * 1e3, cairo * 1e3, s / cairo);
    }
}
} // namespace

int main(int argc, char** argv) {
    for (const char* sample : rivescenes::kHeavySamples)
        benchmark::RegisterBenchmark((std::string("cairo/") + sample).c_str(), cairoFrames, sample)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    ulvobench::TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
