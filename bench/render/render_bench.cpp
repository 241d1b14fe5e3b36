// 1920 x 1080 frames of the heaviest samples (rivescenes::kHeavySamples), each
// at the sample times, drawn by the Cairo reference as "cairo/<sample>" and by
// the GPU renderer on the soft GPU as "gpu/<sample>" (all cores) and, in a
// child run of this program with ULVO_SOFTGPU_THREADS=1, "gpu_1thread/<sample>".
// After the run every renderer's frame time is printed as a ratio to Cairo's
// for the same sample, with the CPU share of the GPU renderer's frames.
#include "bench_support/time_keeping_reporter.hpp"
#include "cairo_renderer/cairo_sample.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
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

// The GPU renderer's frames: RiveRenderer, the render context and the
// Direct3D 11 backend on the soft GPU, read back every frame so that each
// timed frame is finished. The CPU share of a frame is the time outside the
// backend's flush (drawing calls, flush building) and outside the read-back.
struct GpuFrames {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    std::unique_ptr<rive::gpu::RenderContext> renderContext;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture, staging;
    rive::rcp<rive::gpu::RenderTargetD3D> target;

    bool make() {
        D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
        if (D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                              nullptr, &context) != S_OK)
            return false;
        renderContext = rive::gpu::RenderContextD3DImpl::MakeContext(device, context);
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
        if (device->CreateTexture2D(&desc, nullptr, &texture) != S_OK) return false;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return false;
        target = rive::make_rcp<rive::gpu::RenderTargetD3D>(impl(), kWidth, kHeight);
        target->setTargetTexture(texture);
        return true;
    }
    rive::gpu::RenderContextD3DImpl* impl() const {
        return static_cast<rive::gpu::RenderContextD3DImpl*>(renderContext->impl());
    }
    // One frame; returns the seconds spent in the backend's flush and the read-back.
    double frame(const rivescenes::SampleFrame& sample, float scale) {
        rive::gpu::RenderContext::FrameDescriptor fd;
        fd.renderTargetWidth = kWidth;
        fd.renderTargetHeight = kHeight;
        renderContext->beginFrame(fd);
        {
            rive::RiveRenderer renderer(renderContext.get());
            sample.draw(renderer, scale);
        }
        rive::gpu::RenderContext::FlushResources resources;
        resources.renderTarget = target.get();
        const double backendBefore = impl()->flushSeconds();
        renderContext->flush(resources);
        const auto readStart = std::chrono::steady_clock::now();
        context->CopyResource(staging.Get(), texture.Get());
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
            benchmark::DoNotOptimize(static_cast<const uint8_t*>(mapped.pData)[mapped.RowPitch * (kHeight / 2)]);
            context->Unmap(staging.Get(), 0);
        }
        const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
        return impl()->flushSeconds() - backendBefore + read;
    }
};

void gpuFrames(benchmark::State& state, const char* sample) {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 0);
    const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplePath(sample));
    GpuFrames gpu;
    if (!gpu.make()) {
        state.SkipWithError("no Direct3D 11 device");
        return;
    }
    std::vector<std::unique_ptr<rivescenes::SampleFrame>> frames;
    for (float t : rivescenes::kSampleTimes) {
        frames.push_back(std::make_unique<rivescenes::SampleFrame>(bytes, gpu.renderContext.get()));
        if (!frames.back()->ok()) {
            state.SkipWithError(frames.back()->error().c_str());
            return;
        }
        frames.back()->pose(t);
    }
    const float scale = rivescenes::fitScale(frames[0]->width(), frames[0]->height(), kWidth, kHeight);
    // Pipelines compile on first use; the timed frames are steady ones.
    for (auto& f : frames) gpu.frame(*f, scale);
    size_t i = 0;
    double outsideCpu = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) outsideCpu += gpu.frame(*frames[i++ % frames.size()], scale);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (total > 0) state.counters["cpu_share"] = (total - outsideCpu) / total;
}

// The soft GPU's thread count is fixed per process: the one-thread figures come
// from this program run again with one thread and only the GPU frames.
std::map<std::string, double> oneThreadSeconds(const char* self) {
    std::map<std::string, double> out;
    const std::string command = std::string("ULVO_SOFTGPU_THREADS=1 RENDER_BENCH_CHILD=1 '") + self +
                                "' --benchmark_filter='^gpu/' 2>/dev/null";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return out;
    char line[512], name[256];
    double seconds;
    while (std::fgets(line, sizeof(line), child))
        if (std::sscanf(line, "CHILD gpu/%255s %lf", name, &seconds) == 2) out["gpu_1thread/" + std::string(name)] = seconds;
    pclose(child);
    return out;
}

void printRatios(const ulvobench::TimeKeepingReporter& reporter, const std::map<std::string, double>& oneThread) {
    std::printf("\nframe time / Cairo's frame time (below 1: faster than Cairo)\n");
    for (const auto& [name, s] : reporter.seconds()) {
        const size_t slash = name.find('/');
        if (slash == std::string::npos || name.compare(0, slash, "cairo") == 0) continue;
        const double cairo = reporter.secondsOf("cairo/" + name.substr(slash + 1));
        if (cairo <= 0) continue;
        std::printf("  %-60s %8.2f ms  cairo %8.2f ms  ratio %6.2f\n", name.c_str(), s * 1e3, cairo * 1e3, s / cairo);
    }
    for (const auto& [name, s] : oneThread) {
        const double cairo = reporter.secondsOf("cairo/" + name.substr(name.find('/') + 1));
        if (cairo > 0)
            std::printf("  %-60s %8.2f ms  cairo %8.2f ms  ratio %6.2f\n", name.c_str(), s * 1e3, cairo * 1e3, s / cairo);
    }
}
} // namespace

int main(int argc, char** argv) {
    const bool child = std::getenv("RENDER_BENCH_CHILD") != nullptr;
    for (const char* sample : rivescenes::kHeavySamples) {
        benchmark::RegisterBenchmark((std::string("cairo/") + sample).c_str(), cairoFrames, sample)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("gpu/") + sample).c_str(), gpuFrames, sample)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    ulvobench::TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (child) {
        for (const auto& [name, s] : reporter.seconds()) std::printf("CHILD %s %.9f\n", name.c_str(), s);
        benchmark::Shutdown();
        return 0;
    }
    printRatios(reporter, oneThreadSeconds(argv[0]));
    benchmark::Shutdown();
    return 0;
}
