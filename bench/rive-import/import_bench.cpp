// Import time and memory per megabyte of scene file, for the largest sample.
// Memory is counted by replacing the global allocator of this program: the
// peak of live bytes during one import, and the bytes the document keeps.
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

struct NullFactory : rive::Factory {};

std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

std::vector<uint8_t> largestSample(std::string& name) {
  std::filesystem::path best;
  uintmax_t bestSize = 0;
  for (const auto& entry : std::filesystem::directory_iterator(samplesDir())) {
    if (entry.path().extension() == ".riv" && entry.file_size() > bestSize) {
      best = entry.path();
      bestSize = entry.file_size();
    }
  }
  name = best.filename().string();
  std::ifstream in(best, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// Every allocation carries its size in a header so frees can be counted.
// GCC sees malloc/free behind new/delete here and warns of a mismatch that
// is the point of the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Warray-bounds"
void* operator new(size_t size) {
  auto* block = static_cast<size_t*>(std::malloc(size + sizeof(max_align_t)));
  if (block == nullptr) throw std::bad_alloc();
  *block = size;
  const size_t live = liveBytes.fetch_add(size) + size;
  size_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return reinterpret_cast<char*>(block) + sizeof(max_align_t);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - sizeof(max_align_t));
  liveBytes.fetch_sub(*block);
  std::free(block);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

static void BM_ImportLargestSample(benchmark::State& state) {
  std::string name;
  const std::vector<uint8_t> bytes = largestSample(name);
  NullFactory factory;
  const double megabytes = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  size_t peakDuring = 0, kept = 0;
  for (auto _ : state) {
    const size_t before = liveBytes.load();
    peakBytes.store(before);
    auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory);
    benchmark::DoNotOptimize(file.get());
    peakDuring = peakBytes.load() - before;
    kept = liveBytes.load() - before;
  }
  state.SetLabel(name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["file_MB"] = megabytes;
  state.counters["peak_MB_per_file_MB"] = static_cast<double>(peakDuring) / (1024.0 * 1024.0) / megabytes;
  state.counters["kept_MB_per_file_MB"] = static_cast<double>(kept) / (1024.0 * 1024.0) / megabytes;
  state.counters["ms_per_file_MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * megabytes,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportLargestSample)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
