// Our WebAssembly interpreter against wabt's wasm-interp and against the same
// C programs compiled natively, with its added instructions (compact branches
// and fused pairs) and without them ("plain"). Figures are printed side by
// side, never asserted.
//
// Native and interpreted runs alternate, round by round, and each figure is
// the median of its rounds: a machine whose speed drifts (other tenants,
// frequency changes) then slows both sides alike instead of skewing the ratio.
// The ratio's lowest and highest round show how steady the machine was.
#include "runtime.h"
#include "wasm_export.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
int32_t int_loops_run(void);
int32_t memcopy_run(void);
int32_t floats_run(void);
int32_t calls_run(void);
}

namespace {

struct Program {
  const char* name;
  int32_t (*native)(void);
};
const Program kPrograms[] = {
    {"calls", calls_run}, {"floats", floats_run}, {"int_loops", int_loops_run}, {"memcopy", memcopy_run}};

constexpr int kRounds = 11;
// A native round repeats the program until it has run this long, so that
// short programs are not measured at the clock's resolution.
constexpr double kMinRoundSeconds = 0.02;

std::string wasmPath(const char* name) { return std::string(ULVO_BENCH_WASM_DIR) + "/" + name + ".wasm"; }

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

volatile int32_t gSink;

// Seconds per run of the native program, over at least kMinRoundSeconds.
double nativeRound(const Program& p) {
  int runs = 0;
  double t0 = now(), t = t0;
  do {
    gSink = p.native();
    ++runs;
    t = now();
  } while (t - t0 < kMinRoundSeconds);
  return (t - t0) / runs;
}

// Seconds of one call of "run" on a fresh instance; negative on a wrong result.
double oursRound(wasm_module_t module, int32_t expected) {
  char error[256];
  wasm_module_inst_t inst = wasm_runtime_instantiate(module, 1 << 16, 0, error, sizeof error);
  if (!inst) return -1;
  wasm_exec_env_t env = wasm_runtime_create_exec_env(inst, 1 << 16);
  uint32_t argv[2] = {};
  double t0 = now();
  bool ok = wasm_runtime_call_wasm(env, wasm_runtime_lookup_function(inst, "run"), 0, argv);
  double s = now() - t0;
  wasm_runtime_destroy_exec_env(env);
  wasm_runtime_deinstantiate(inst);
  return ok && int32_t(argv[0]) == expected ? s : -1;
}

// wasm-interp as a process: its start-up is part of the figure, small beside the run.
double wabtRun(const Program& p) {
  std::string cmd = "wasm-interp '" + wasmPath(p.name) + "' --run-all-exports > /dev/null 2>&1";
  double t0 = now();
  int rc = std::system(cmd.c_str());
  double s = now() - t0;
  return rc == 0 ? s : -1;
}

// The module prepared with or without the added instructions.
wasm_module_t load(std::vector<uint8_t>& bytes, bool added) {
  char error[256];
  ulvo::wasm::setAddedInstructions(added);
  wasm_module_t module = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
  ulvo::wasm::setAddedInstructions(true);
  if (!module) std::printf("cannot be loaded: %s\n", error);
  return module;
}

}  // namespace

int main() {
  wasm_runtime_init();
  std::printf("%-10s %10s %10s %10s %10s %12s %12s %10s %10s %14s\n", "program", "native ms", "ours ms", "plain ms",
              "wabt ms", "ours/native", "plain/native", "wabt/ours", "wabt/plain", "ours/native range");
  for (const Program& p : kPrograms) {
    std::ifstream in(wasmPath(p.name), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wasm_module_t module = load(bytes, true), plain = load(bytes, false);
    if (!module || !plain) continue;
    int32_t expected = p.native();
    if (oursRound(module, expected) < 0 || oursRound(plain, expected) < 0) {  // also the warm-up
      std::printf("%-10s gives a wrong result\n", p.name);
      wasm_runtime_unload(module);
      wasm_runtime_unload(plain);
      continue;
    }
    std::vector<double> native, ours, plainRuns, ratio;
    for (int r = 0; r < kRounds; ++r) {
      double n = nativeRound(p), o = oursRound(module, expected), q = oursRound(plain, expected);
      native.push_back(n);
      ours.push_back(o);
      plainRuns.push_back(q);
      ratio.push_back(o / n);
    }
    wasm_runtime_unload(module);
    wasm_runtime_unload(plain);
    double w = wabtRun(p);
    double n = median(native), o = median(ours), q = median(plainRuns);
    auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    std::printf("%-10s %10.2f %10.2f %10.2f %10.2f %11.1fx %11.1fx %9.1fx %9.1fx %7.1fx-%.1fx\n", p.name, n * 1e3,
                o * 1e3, q * 1e3, w * 1e3, o / n, q / n, w > 0 ? w / o : 0.0, w > 0 ? w / q : 0.0, *lo, *hi);
  }
}
