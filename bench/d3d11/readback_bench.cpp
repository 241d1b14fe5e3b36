// Cost of the stand-in's resource path that every frame read-back takes:
// UpdateSubresource of a BGRA frame, CopyResource into staging, Map and a
// row-by-row copy out, at 1920x1080.
#include <d3d11_4.h>
#include <wrl/client.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Times three texture operations separately: uploading a frame, copying one back to CPU memory,
// and creating a shareable texture. Each benchmark builds its own Frame before its loop, so device
// creation stays out of the measurement.
constexpr UINT kWidth = 1920, kHeight = 1080;

struct Frame {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> target, staging;
  Frame() {
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                      D3D11_SDK_VERSION, &device, nullptr, &context);
    D3D11_TEXTURE2D_DESC desc{kWidth,
                              kHeight,
                              1,
                              1,
                              DXGI_FORMAT_B8G8R8A8_UNORM,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                              0,
                              D3D11_RESOURCE_MISC_SHARED};
    device->CreateTexture2D(&desc, nullptr, &target);
    // The same description is reused for the staging copy, which keeps size and format equal as
    // CopyResource requires. Direct3D 11 does not allow bind flags on a staging texture, so they
    // are cleared.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    device->CreateTexture2D(&desc, nullptr, &staging);
  }
};

void uploadFrame(benchmark::State& state) {
  Frame frame;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0x5a);
  // The null box means the whole texture, and the source rows are packed at 1920 * 4 = 7680 bytes.
  for (auto _ : state) frame.context->UpdateSubresource(frame.target.Get(), 0, nullptr, pixels.data(), kWidth * 4, 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(uploadFrame);

void readBackFrame(benchmark::State& state) {
  Frame frame;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    frame.context->CopyResource(frame.staging.Get(), frame.target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the copy has finished, so that wait is part
    // of the measured time.
    frame.context->Map(frame.staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    // RowPitch may be larger than 7680 because of padding, so rows are copied one by one into the
    // packed buffer.
    for (UINT row = 0; row < kHeight; ++row)
      std::memcpy(pixels.data() + size_t(row) * kWidth * 4,
                  static_cast<uint8_t*>(mapped.pData) + size_t(row) * mapped.RowPitch, kWidth * 4);
    // Must come before the next iteration, as a mapped texture cannot be the target of a copy.
    frame.context->Unmap(frame.staging.Get(), 0);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(readBackFrame);

void createSharedTexture(benchmark::State& state) {
  Frame frame;
  D3D11_TEXTURE2D_DESC desc;
  // Takes the description from target, so the new textures have the same size, bind flags and
  // sharing flag.
  frame.target->GetDesc(&desc);
  for (auto _ : state) {
    // Released at the end of each iteration, so the time covers the release as well and textures
    // do not pile up.
    ComPtr<ID3D11Texture2D> texture;
    frame.device->CreateTexture2D(&desc, nullptr, &texture);
    benchmark::DoNotOptimize(texture.Get());
  }
}
BENCHMARK(createSharedTexture);

}  // namespace

BENCHMARK_MAIN();
