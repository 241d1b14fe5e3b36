// Our WebAssembly interpreter against wabt's wasm-interp and against the same
// C programs compiled natively. Figures are printed side by side, never asserted.
#include "wasm_export.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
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
    {"int_loops", int_loops_run}, {"memcopy", memcopy_run}, {"floats", floats_run}, {"calls", calls_run}};

std::map<std::string, std::map<std::string, double>> gSeconds; // program -> engine -> seconds per run

std::string wasmPath(const char* name) { return std::string(ULVO_BENCH_WASM_DIR) + "/" + name + ".wasm"; }

void record(const char* program, const char* engine, double seconds) { gSeconds[program][engine] = seconds; }

void runOurs(benchmark::State& state, const Program& p) {
    std::ifstream in(wasmPath(p.name), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char error[256];
    wasm_runtime_init();
    wasm_module_t module = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    if (!module) {
        state.SkipWithError(error);
        return;
    }
    int32_t expected = p.native();
    double total = 0;
    for (auto _ : state) {
        wasm_module_inst_t inst = wasm_runtime_instantiate(module, 1 << 16, 0, error, sizeof error);
        wasm_exec_env_t env = wasm_runtime_create_exec_env(inst, 1 << 16);
        uint32_t argv[2] = {};
        auto t0 = std::chrono::steady_clock::now();
        bool ok = wasm_runtime_call_wasm(env, wasm_runtime_lookup_function(inst, "run"), 0, argv);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        if (!ok || int32_t(argv[0]) != expected) state.SkipWithError("wrong result");
        wasm_runtime_destroy_exec_env(env);
        wasm_runtime_deinstantiate(inst);
    }
    record(p.name, "ours", total / double(state.iterations()));
    wasm_runtime_unload(module);
}

void runNative(benchmark::State& state, const Program& p) {
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(p.native());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    record(p.name, "native", total / double(state.iterations()));
}

// wasm-interp as a process: its start-up is part of the figure, small beside the run.
void runWabt(benchmark::State& state, const Program& p) {
    std::string cmd = "wasm-interp '" + wasmPath(p.name) + "' --run-all-exports > /dev/null 2>&1";
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        if (rc != 0) state.SkipWithError("wasm-interp failed");
    }
    record(p.name, "wasm-interp", total / double(state.iterations()));
}

} // namespace

int main(int argc, char** argv) {
    for (const Program& p : kPrograms) {
        benchmark::RegisterBenchmark((std::string("native/") + p.name).c_str(), runNative, p)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("ours/") + p.name).c_str(), runOurs, p)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("wasm-interp/") + p.name).c_str(), runWabt, p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-10s %12s %12s %14s %12s %14s\n", "program", "native ms", "ours ms", "wasm-interp ms", "ours/native", "wabt/ours");
    for (auto& [name, e] : gSeconds) {
        double n = e["native"], o = e["ours"], w = e["wasm-interp"];
        std::printf("%-10s %12.2f %12.2f %14.2f %11.1fx %13.1fx\n", name.c_str(), n * 1e3, o * 1e3, w * 1e3,
                    n > 0 ? o / n : 0, o > 0 ? w / o : 0);
    }
    benchmark::Shutdown();
}
