// The per-thread machine: register file set up once, reset for every wave.
#include "exec.h"
#include "jit.h"

#include <emmintrin.h>

namespace softgpu {

// Sizes the buffers once from the program and the lane count (0 takes the program's own), so that
// begin() only has to reset values. Row r of the register file starts at word r * W, with one word
// per lane.
Machine::Machine(std::shared_ptr<const Program> program, uint32_t lanes)
    : program_(std::move(program)), exec_(new Exec) {
  Exec& x = *exec_;
  const Program& p = *program_;
  x.p = &p;
  x.W = lanes ? lanes : p.lanes;
  // One back-edge budget for each group of p.lanes lanes: a program of 4 lanes run at W = 16 gets
  // 4. A width that is not a multiple, or that needs more than kMaxBudgets, leaves the count as
  // Exec set it.
  if (x.W % p.lanes == 0 && x.W / p.lanes <= Exec::kMaxBudgets) x.budgets = x.W / p.lanes;
  x.code = p.fastCode.data();
  x.avx2 = cpuHasAvx2();
  fast_ = x.avx2;
  x.regs.assign(size_t(p.rows + p.padRows) * x.W, 0);
  x.R = x.regs.data();
  // Constants are written here once and begin() does not restore them, so an instruction must not
  // write to their rows.
  for (auto [r, v] : p.constants)
    for (uint32_t l = 0; l < x.W; ++l) x.R[size_t(r) * x.W + l] = v;
  x.act.assign(x.W, 0);
  x.alive.assign(x.W, 0);
  x.write.assign(x.W, 0);
  x.edgeLanes.assign(x.W, 0);
  x.laneWords.assign(x.W, 0);
  x.laneEdge.assign(x.W, 0);
  x.scratch.assign(size_t(p.maxResult) * x.W, 0);
  x.temp.assign(size_t(std::max(p.maxTemp, 16u)) * x.W, 0);
  unzeroed_.assign(p.varEnd - p.varBegin, false);
  for (auto [r, n] : p.storedFirst) fills(r, n);
  findZeroRanges();
}

// Marks rows as written before they are read, which takes them out of begin()'s clearing for good.
// Rows outside varBegin..varEnd are ignored.
void Machine::fills(uint32_t row, uint32_t rows) {
  const Program& p = *program_;
  for (uint32_t r = row; r < row + rows; ++r)
    if (r >= p.varBegin && r < p.varEnd) unzeroed_[r - p.varBegin] = true;
  findZeroRanges();
}

// Merges neighbouring rows so that begin() clears each stretch with one memset: with varBegin 10
// and only row 12 marked out of four, the ranges are (10, 2) and (13, 1).
void Machine::findZeroRanges() {
  zero_.clear();
  const uint32_t begin = program_->varBegin;
  for (uint32_t i = 0; i < unzeroed_.size(); ++i) {
    if (unzeroed_[i]) continue;
    if (!zero_.empty() && zero_.back().first + zero_.back().second == begin + i)
      ++zero_.back().second;
    else
      zero_.push_back({begin + i, 1});
  }
}

Machine::~Machine() = default;

uint32_t* Machine::row(uint32_t r) { return exec_->row(r); }

void Machine::setReference(bool reference, bool avx2) {
  // Puts back the interpreter's code first; attachCompiled() then replaces it if fast_, which must
  // be up to date by then, allows compiled code.
  exec_->code = reference ? program_->code.data() : program_->fastCode.data();
  exec_->avx2 = avx2 && cpuHasAvx2();
  fast_ = !reference && exec_->avx2;
  attachCompiled();
}

// The compiled code runs on the fast path alone: the reference and the
// baseline paths stay the interpreter's.
void Machine::attachCompiled() {
  Exec& x = *exec_;
  // Code and range change together: range holds positions in the compiled code, which do not fit
  // the interpreter's.
  const bool use = fast_ && compiled_;
  x.compiled = use ? compiled_ : nullptr;
  x.range = use ? compiled_->range.data() : nullptr;
  if (use) x.code = compiled_->code.data();
}

bool cpuHasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

bool cpuHasFma() {
  static const bool fma = __builtin_cpu_supports("fma");
  return fma;
}

void Machine::setShared(uint32_t* words) { exec_->shared = words; }

// Zero becomes 1 because the scheduler decrements before it compares with zero.
void Machine::setBudget(uint64_t backEdges) { exec_->budgetPerWave = backEdges ? backEdges : 1; }

void Machine::begin(const uint8_t* activeLanes, const uint8_t* writingLanes) {
  Exec& x = *exec_;
  const Program& p = *program_;
  // Variables start at zero in every wave, so no value leaks from an earlier
  // wave: but for those written before they can be read.
  for (auto [r, n] : zero_) memset(x.R + size_t(r) * x.W, 0, size_t(n) * x.W * 4);
  // After the clearing, which may cover these same rows.
  for (auto [r, v] : p.varInits)
    for (uint32_t l = 0; l < x.W; ++l) x.R[size_t(r) * x.W + l] = v;
  // The lane masks as 0 or 1, sixteen lanes at a time.
  uint8_t* __restrict act = x.act.data();
  uint8_t* __restrict alive = x.alive.data();
  uint8_t* __restrict write = x.write.data();
  uint32_t l = 0;
  bool full = true;
  for (const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1); l + 16 <= x.W; l += 16) {
    // idle is 0xFF where the caller's byte is 0, so a byte of any other value, say 0x80, comes out
    // as 1.
    const __m128i idle = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(activeLanes + l)), zero);
    const __m128i a = _mm_andnot_si128(idle, one);
    const __m128i w =
        _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(writingLanes + l)), zero), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(act + l), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alive + l), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(write + l), w);
    full &= _mm_movemask_epi8(idle) == 0;
  }
  for (; l < x.W; ++l) {
    const uint8_t a = activeLanes[l] ? 1 : 0;
    act[l] = a;
    alive[l] = a;
    write[l] = a & (writingLanes[l] ? 1 : 0);
    full &= a != 0;
  }
  x.full = full;
  x.anyKilled = false;
  x.depth = 0;
  for (uint32_t g = 0; g < x.budgets; ++g) x.budget[g] = x.budgetPerWave;
  x.hung = false;
}

bool Machine::run(const Bindings& bindings) {
  Exec& x = *exec_;
  // Compiled at once, or (tiered) on the compiler's thread once this machine
  // has run the program a while; the interpreter runs the waves till then.
  if (fast_ && !compiled_ && !givenUp_ && program_->jit) {
    const JitPolicy policy = jitPolicy();
    if (policy == JitPolicy::Now) {
      // A null result is final here, so givenUp_ stops later waves from asking again.
      compiled_ = program_->jit->get(*program_);
      givenUp_ = !compiled_;
    } else if (policy == JitPolicy::Tiered && ++waves_ >= kTieredWaves) {
      // Null may just mean not finished, so each later wave asks again.
      compiled_ = program_->jit->poll(program_);
    }
    if (compiled_ && x.W % compiled_->lanes) compiled_ = nullptr, givenUp_ = true;
    if (compiled_) attachCompiled();
  }
  x.bind = bindings;
  runFunction(x, program_->entry);
  return !x.hung;
}

// Returns the write mask: lanes that came in both active and writing and have not been discarded
// since.
const uint8_t* Machine::alive() const { return exec_->write.data(); }

}  // namespace softgpu
