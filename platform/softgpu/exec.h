// Internal: the per-thread execution state shared by the decoder's handlers.
#pragma once

#include "program.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace softgpu {

// Pointer rows: offset (register row, shared word or byte offset), slot, layer.
constexpr uint32_t kPointerRows = 3;

struct CompiledProgram;

struct Exec {
  const Program* p = nullptr;
  const Instr* code = nullptr;  // Program::fastCode or, on the reference path, Program::code
  // With compiled code: its instructions (code), each block's range of them,
  // and whether the block running keeps its inactive lanes' results.
  const CompiledProgram* compiled = nullptr;
  const std::pair<uint32_t, uint32_t>* range = nullptr;
  bool keepInactive = false;
  uint32_t W = 0;
  std::vector<uint32_t> regs;
  uint32_t* R = nullptr;
  std::vector<uint8_t> act, alive, write;
  bool full = true;
  bool anyKilled = false;
  uint32_t* shared = nullptr;
  Bindings bind;
  std::vector<uint32_t> scratch;            // saved destination for masked writes
  std::vector<uint32_t> temp;               // results built before they are written, phi copies
  std::vector<uint8_t> edgeLanes;           // lanes taking one edge of a branch
  std::vector<uint32_t> laneWords;          // a lane mask as words of all ones or zero
  std::vector<uint32_t> laneEdge;           // each lane's edge out of a switch
  std::vector<std::vector<uint16_t>> next;  // per call depth: each lane's next block
  std::vector<std::vector<uint8_t>> savedAct;
  uint32_t depth = 0;
  uint64_t budgetPerWave = kDefaultBackEdgeBudget;
  // The budget belongs to waves of Program::lanes lanes: a wave W lanes wide
  // holds W / Program::lanes of them, each with its own back-edges left, so
  // that it stops exactly where one of those narrower waves would.
  static constexpr uint32_t kMaxBudgets = 4;
  uint32_t budgets = 1;
  uint64_t budget[kMaxBudgets] = {};
  bool hung = false;  // the budget ran out: the wave stopped where it was
  // The fast path's element-wise loops run eight lanes per AVX2 instruction
  // where the CPU has it (the reference path keeps SSE2): the same IEEE
  // operations per lane, so the same bits.
  bool avx2 = false;

  uint32_t* row(uint32_t r) { return R + size_t(r) * W; }
  float* frow(uint32_t r) { return reinterpret_cast<float*>(R + size_t(r) * W); }
  int32_t* irow(uint32_t r) { return reinterpret_cast<int32_t*>(R + size_t(r) * W); }
  bool writes(uint32_t lane) const { return act[lane] && write[lane]; }
};

// memcpy of whole rows; a wave of 16 lanes copies its rows inline instead of
// through a call.
inline void copyWords(void* dst, const void* src, size_t words) {
  if (words == 16)
    memcpy(dst, src, 64);
  else if (words == 32)
    memcpy(dst, src, 128);
  else if (words == 64)
    memcpy(dst, src, 256);
  else
    memcpy(dst, src, words * 4);
}

// The loops below carry no dependence between lanes; each compiler is told so
// in its own words (clang rejects GCC's ivdep).
#if defined(__clang__)
#define SOFTGPU_NO_LOOP_DEPENDENCE _Pragma("clang loop vectorize(assume_safety)")
#else
#define SOFTGPU_NO_LOOP_DEPENDENCE _Pragma("GCC ivdep")
#endif

// body(i) for i < n, compiled for AVX2 or for the baseline as x.avx2 says.
// Lane i reads and writes lane i of its rows alone, and a result row is either
// an operand's row or apart from it, so the loops carry no dependence.
template <class Body>
__attribute__((target("avx2"))) void forLanesAvx2(size_t n, Body body) {
SOFTGPU_NO_LOOP_DEPENDENCE
  for (size_t i = 0; i < n; ++i) body(i);
}
template <class Body>
inline void forLanes(const Exec& x, size_t n, Body body) {
  if (x.avx2) {
    forLanesAvx2(n, body);
  } else {
SOFTGPU_NO_LOOP_DEPENDENCE
    for (size_t i = 0; i < n; ++i) body(i);
  }
}

// body(r, l) for r < rows and l < lanes, row by row, compiled as forLanes is.
template <class Body>
__attribute__((target("avx2"))) void forRowsAvx2(size_t rows, size_t lanes, Body body) {
  for (size_t r = 0; r < rows; ++r)
SOFTGPU_NO_LOOP_DEPENDENCE
    for (size_t l = 0; l < lanes; ++l) body(r, l);
}
template <class Body>
inline void forRows(const Exec& x, size_t rows, size_t lanes, Body body) {
  if (x.avx2) {
    forRowsAvx2(rows, lanes, body);
  } else {
    for (size_t r = 0; r < rows; ++r)
SOFTGPU_NO_LOOP_DEPENDENCE
      for (size_t l = 0; l < lanes; ++l) body(r, l);
  }
}

bool cpuHasAvx2();
bool cpuHasFma();

void runFunction(Exec& x, uint32_t function);
// Runs count instructions of a block as its scheduler does (see ops.cpp).
void runRange(Exec& x, const Instr* code, uint32_t count, bool keepInactive);

}  // namespace softgpu
