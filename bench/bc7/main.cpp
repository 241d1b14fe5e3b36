// Encodes three pictures that Debian ships (libpng's test picture, Chromium's
// 256-pixel icon, an Adwaita 512-pixel icon) through UlvoScene_EncodeBC7 at
// quality levels 0, 2 and 4, with perceptual and linear error, and reports the
// encode time beside the PSNR of the decoded picture over R, G, B and A. A
// missing picture is skipped.
#include <png.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ulvoscene_core.h"

namespace {

// Measures BC7 encoding speed and quality on pictures read from disk. The benchmarks are
// registered during static initialisation, before main runs, and the pictures are loaded once,
// when a benchmark first asks for them. Each run times the encoder alone, then decodes the last
// result and compares it with the source.
struct Picture {
  const char* name;
  const char* path;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

bool readPng(Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, picture.path)) return false;
  // Set between the two libpng calls: it makes the second one convert to four bytes per pixel, and
  // PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width, picture.height = image.height;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) return false;
  return true;
}

std::vector<Picture>& pictures() {
  static std::vector<Picture> all = [] {
    std::vector<Picture> list = {
        {"pngtest", "/usr/share/doc/libpng-dev/examples/pngtest.png", 0, 0, {}},
        {"chromium256", "/usr/share/icons/hicolor/256x256/apps/chromium.png", 0, 0, {}},
        {"adwaita512", "/usr/share/icons/Adwaita/512x512/devices/camera-web.png", 0, 0, {}},
    };
    // Holds just the pictures that could be read, so it may be shorter than the list or empty.
    std::vector<Picture> found;
    for (Picture& p : list)
      if (readPng(p))
        found.push_back(std::move(p));
      else
        std::fprintf(stderr, "bc7_bench: %s is missing, skipped\n", p.path);
    return found;
  }();
  return all;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  // The bytes are promoted to int before subtracting, so a negative difference does not wrap.
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  // Identical pictures would divide by zero, so they get a fixed 99 dB. For comparison, an error
  // of 1 in every byte gives 10 * log10(65025), about 48.1 dB.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

void Encode(benchmark::State& state, size_t index, int32_t flags) {
  if (index >= pictures().size()) {
    state.SkipWithError("picture missing");
    return;
  }
  const Picture& p = pictures()[index];
  // Sizes round up to whole 4x4 blocks of 16 bytes: 10x6 pixels need 3 * 2 * 16 = 96 bytes.
  std::vector<uint8_t> blocks(((p.width + 3) / 4) * ((p.height + 3) / 4) * 16), decoded(p.rgba.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(
        UlvoScene_EncodeBC7(p.rgba.data(), p.width, p.height, flags, blocks.data(), uint32_t(blocks.size())));
  // Placed after the loop, so decoding and the PSNR are not part of the measured time.
  UlvoScene_DecodeBC7(blocks.data(), p.width, p.height, decoded.data(), uint32_t(decoded.size()));
  state.counters["PSNR_dB"] = psnr(p.rgba, decoded);
  state.counters["Mpix/s"] =
      benchmark::Counter(double(p.width) * p.height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(std::string(p.name) + " " + std::to_string(p.width) + "x" + std::to_string(p.height));
}

const int registered = [] {
  const char* names[] = {"pngtest", "chromium256", "adwaita512"};
  for (size_t i = 0; i < 3; ++i)
    for (int32_t level : {0, 2, 4})
      for (int32_t linear : {0, 1}) {
        std::string name =
            std::string("BC7/") + names[i] + "/level" + std::to_string(level) + (linear ? "/linear" : "/perceptual");
        // The level sits above the low eight bits and the linear switch in bit 0, so level 2 with
        // linear error passes 2 * 256 + 1 = 513.
        benchmark::RegisterBenchmark(name.c_str(), Encode, i, level << 8 | linear)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
