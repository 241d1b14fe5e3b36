// Runs every wide form of the shader's unary functions over all 2^32 float bit
// patterns and compares each result's bits with the scalar form's. The wide
// sin and cos take a shorter path that hands the lanes it is unsure of to the
// scalar form; this is the proof that no other lane differs. Minutes of work,
// so a tool to run by hand after a change to the math, not a test:
//   softgpu_math_every_float [threads] [function...]
// Prints the differences per function and form; exits 1 if there are any.
#include "shader_math.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace softgpu::math;

struct Function {
  const char* name;
  Unary Wide::*wide;
  float (*scalar)(float);
};
const Function kFunctions[] = {{"sin", &Wide::sin, sin},    {"cos", &Wide::cos, cos},    {"tan", &Wide::tan, tan},
                               {"asin", &Wide::asin, asin}, {"acos", &Wide::acos, acos}, {"atan", &Wide::atan, atan},
                               {"exp", &Wide::exp, exp},    {"exp2", &Wide::exp2, exp2}, {"log", &Wide::log, log},
                               {"log2", &Wide::log2, log2}};

struct Form {
  const char* name;
  const Wide* wide;
};

// Counts the inputs of [first, first + n) where a form's bits differ from the
// scalar's, keeping the first one found.
struct Tally {
  std::atomic<uint64_t> differ{0};
  std::atomic<uint64_t> firstBits{UINT64_MAX};
};

void runChunk(const Function& f, const std::vector<Form>& forms, std::vector<Tally>& tallies, uint64_t first,
              uint32_t n, std::vector<float>& in, std::vector<float>& out) {
  for (uint32_t i = 0; i < n; ++i) in[i] = std::bit_cast<float>(uint32_t(first + i));
  std::vector<uint32_t> want(n);
  for (uint32_t i = 0; i < n; ++i) want[i] = std::bit_cast<uint32_t>(f.scalar(in[i]));
  for (size_t k = 0; k < forms.size(); ++k) {
    (forms[k].wide->*f.wide)(in.data(), out.data(), n);
    uint64_t differ = 0, firstBits = UINT64_MAX;
    for (uint32_t i = 0; i < n; ++i) {
      if (std::bit_cast<uint32_t>(out[i]) == want[i]) continue;
      if (!differ) firstBits = first + i;
      ++differ;
    }
    if (differ) {
      tallies[k].differ += differ;
      uint64_t seen = tallies[k].firstBits;
      while (firstBits < seen && !tallies[k].firstBits.compare_exchange_weak(seen, firstBits)) {
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 0;
  if (!threads) threads = std::max(1u, std::thread::hardware_concurrency() / 4);
  std::vector<const Function*> chosen;
  for (int i = 2; i < argc; ++i)
    for (const Function& f : kFunctions)
      if (argv[i] == std::string(f.name)) chosen.push_back(&f);
  if (argc <= 2)
    for (const Function& f : kFunctions) chosen.push_back(&f);

  std::vector<Form> forms = {{"SSE2", &wideSse2()}};
  if (wideAvx2()) forms.push_back({"AVX2", wideAvx2()});
  // Chunks of an odd size, so that the wide forms' scalar tails meet every input position too.
  constexpr uint32_t kChunk = (1u << 16) - 3;
  constexpr uint64_t kAll = uint64_t(1) << 32;
  bool anyDiffer = false;
  for (const Function* f : chosen) {
    std::vector<Tally> tallies(forms.size());
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        std::vector<float> in(kChunk), out(kChunk);
        for (uint64_t at; (at = next.fetch_add(kChunk)) < kAll;)
          runChunk(*f, forms, tallies, at, uint32_t(std::min<uint64_t>(kChunk, kAll - at)), in, out);
      });
    for (std::thread& w : workers) w.join();
    for (size_t k = 0; k < forms.size(); ++k) {
      const uint64_t differ = tallies[k].differ;
      anyDiffer |= differ != 0;
      if (differ) {
        const uint32_t bits = uint32_t(tallies[k].firstBits);
        std::printf("%-5s %s: %llu of 2^32 inputs differ from the scalar form, first 0x%08x (%a)\n", f->name,
                    forms[k].name, (unsigned long long)differ, bits, double(std::bit_cast<float>(bits)));
      } else {
        std::printf("%-5s %s: the scalar form's bits for all 2^32 inputs\n", f->name, forms[k].name);
      }
      std::fflush(stdout);
    }
  }
  return anyDiffer ? 1 : 0;
}
