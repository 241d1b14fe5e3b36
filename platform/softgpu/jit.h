// Internal: a program's blocks compiled to native code. Each maximal run of
// element-wise instructions in a block becomes one function that loops over
// the wave's lanes eight at a time, keeping values in registers across the
// run; the other instructions run through their handlers as before.
#pragma once

#include "exec.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace softgpu {

// R: register file; W: lanes per row; mask: the active lanes as words of all
// ones or zero (null: every lane runs); blend: results keep inactive lanes
// (lane variables keep them whatever it says).
using CompiledRun = void (*)(uint32_t* R, uint64_t W, const uint32_t* mask, uint32_t blend, const uint32_t* literals);

struct CompiledProgram {
  std::vector<Instr> code;                           // fastCode with each compiled run as one instruction
  std::vector<std::pair<uint32_t, uint32_t>> range;  // per block: its (first, count) in code
  std::vector<CompiledRun> runs;                     // Instr::extra of a run's instruction
  std::vector<uint32_t> literals;                    // the values the runs use, out of the optimiser's sight
  uint32_t lanes = 0;                                // the wave width must be a multiple of this
  struct Resources;
  std::shared_ptr<Resources> resources;  // frees the native code with the program
};

// How a program comes to be compiled: ULVO_SOFTGPU_JIT=0 never, =now at its
// first wave (the verify path's default, so that it compares compiled code),
// otherwise once one machine has run it for a while.
enum class JitPolicy : uint8_t { Off, Now, Tiered };
JitPolicy jitPolicy();
// Overrides the environment's choice from now on (nullopt: back to it).
void setJitPolicy(std::optional<JitPolicy> policy);
// Whether programs can compile here: LLVM built in and a CPU with AVX2.
bool jitAvailable();
constexpr uint32_t kTieredWaves = 64;

// A program's compiled form, made once and shared by every thread's machine.
// Null when LLVM is not built in, the CPU lacks AVX2 or nothing compiles.
class ProgramJit {
 public:
  // Compiles now, or waits for the compile under way.
  const CompiledProgram* get(const Program& p);
  // Null until the compile is done; the first call queues it on the
  // compiler's own thread, so that the waves meanwhile run interpreted.
  const CompiledProgram* poll(const std::shared_ptr<const Program>& p);

 private:
  std::once_flag once_;
  std::shared_ptr<const CompiledProgram> compiled_;
  std::atomic<const CompiledProgram*> ready_{nullptr};
  std::atomic<bool> queued_{false};
};

// Builds the compiled form (null where it cannot).
std::unique_ptr<CompiledProgram> compileProgram(const Program& p);

namespace ops {
void compiledRun(Exec&, const Instr&);
}

}  // namespace softgpu
