// A SPIR-V shader decoded once into the soft GPU's execution form, and the
// machine that runs it.
//
// Execution is SIMD over W lanes (a "wave"): every SSA value owns `rows`
// consecutive rows of W 32-bit words in the register file, one row per scalar
// component. Function-local and interface variables live in the register file
// too; a pointer is three rows (offset, slot, layer). Instructions run in
// lock-step for the lanes of a block; divergent lanes are scheduled by the
// lowest pending block in layout order (which reconverges at structured merge
// blocks), and instructions under a partial mask keep inactive lanes' values.
// Pixel waves hold whole 2x2 quads: lane = quad * 4 + (y & 1) * 2 + (x & 1).
#pragma once

#include "image.h"
#include "shader_blob.h"

#include <memory>
#include <string>
#include <vector>

namespace softgpu {

struct Exec;
struct Instr;
class ProgramJit;
using Handler = void (*)(Exec&, const Instr&);

struct Instr {
  Handler fn = nullptr;
  uint32_t dst = 0, n = 0;  // result rows (n == 0: no result)
  uint32_t a = 0, b = 0, c = 0, d = 0;
  uint32_t extra = 0;       // index into Program::pool
  uint32_t op = 0;          // SPIR-V opcode (or extended instruction), for messages
  bool selfMasked = false;  // the handler keeps inactive lanes itself (calls)
};

enum class Term : uint8_t { Branch, CondBranch, Switch, Return, ReturnValue, Kill, Unreachable };

// A control-flow edge and the phi copies it carries (pool triples src, dst, rows).
struct Edge {
  uint32_t target = 0;  // block index within the program
  uint32_t copies = 0, copyCount = 0;
  // No copy writes rows that another copy reads: they may run one by one,
  // straight from source to destination.
  bool apart = false;
};

struct Block {
  uint32_t first = 0, count = 0;  // instruction range
  Term term = Term::Unreachable;
  uint32_t cond = 0;                  // condition / selector / return-value row
  uint32_t edges = 0, edgeCount = 0;  // into Program::edges; CondBranch: true, false; Switch: default, cases
  uint32_t cases = 0;                 // Switch: pool index of case literals (edgeCount - 1 of them)
};

struct Function {
  uint32_t firstBlock = 0, blockCount = 0;
  uint32_t resultRow = 0, resultRows = 0;
};

enum class Interp : uint8_t { Perspective, Linear, Flat };

struct InterfaceVar {
  uint32_t location = 0;
  uint32_t builtin = kNoBuiltin;
  uint32_t row = 0, rows = 0;  // register-file rows holding the variable
  ComponentType type = ComponentType::Float;
  Interp interp = Interp::Perspective;
  bool sampleRate = false;
  std::string semantic;
  uint32_t semanticIndex = 0;
};

enum class SlotKind : uint8_t { Buffer, Image, Sampler };

// A resource the program reads, by Direct3D register, and the slots it occupies.
struct ResourceUse {
  RegisterClass cls = RegisterClass::B;
  uint32_t reg = 0, space = 0, count = 1;
  ResourceKind kind = ResourceKind::ConstantBuffer;
  SlotKind slotKind = SlotKind::Buffer;
  uint32_t firstSlot = 0;
};

struct Program {
  Stage stage = Stage::Vertex;
  uint32_t lanes = 16;
  uint32_t localSize[3] = {1, 1, 1};
  std::vector<Instr> code;      // as decoded: the reference
  std::vector<Instr> fastCode;  // the same instructions, with specialised handlers where they apply
  std::vector<Block> blocks;
  std::vector<Edge> edges;
  std::vector<Function> functions;
  uint32_t entry = 0;
  std::vector<uint32_t> pool;
  uint32_t rows = 0;
  uint32_t padRows = 0;                                  // rows past the end that damaged modules may touch
  std::vector<std::pair<uint32_t, uint32_t>> constants;  // (row, value) broadcast to every lane
  uint32_t varBegin = 0, varEnd = 0;                     // rows of lane variables, zeroed for every wave
  // (row, rows) of lane variables every wave stores whole before it can read
  // them, which need no zeroing.
  std::vector<std::pair<uint32_t, uint32_t>> storedFirst;
  std::vector<std::pair<uint32_t, uint32_t>> varInits;  // (row, value) of initialised private variables
  uint32_t maxTemp = 4, maxResult = 4;                  // scratch rows the handlers need
  uint32_t sharedWords = 0;
  std::vector<InterfaceVar> inputs, outputs;
  std::vector<ResourceUse> resources;
  uint32_t slots[3] = {0, 0, 0};  // per SlotKind
  bool writesDepth = false;
  bool usesDiscard = false;
  bool earlyFragmentTests = false;
  std::shared_ptr<ProgramJit> jit;  // its compiled form, made on demand
};

// Decodes a SPIR-V module for execution W lanes wide (compute programs use their
// workgroup size). Unsupported instructions fail here, naming their opcode.
std::shared_ptr<const Program> decodeProgram(const uint32_t* words, size_t count, uint32_t lanes, std::string* error);

struct BufferBinding {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

// What a program's slots are bound to for one draw or dispatch; null entries
// read as zero and drop writes, as unbound Direct3D resources do.
struct Bindings {
  const BufferBinding* buffers = nullptr;
  const ImageView* const* images = nullptr;
  const SamplerState* const* samplers = nullptr;
};

// A wave may take this many back-edges (jumps to an earlier block: loop
// iterations) before it counts as hung. Generous: about a second of a tight
// loop on one core in an optimised build, far beyond shaders that end.
constexpr uint64_t kDefaultBackEdgeBudget = uint64_t(1) << 22;

// One thread's machine for one program: register file and scratch, allocated
// once and reused for every wave.
struct CompiledProgram;

class Machine {
 public:
  // `lanes`: the wave width, Program::lanes when 0. A pixel program whose
  // results do not depend on how its quads are grouped may run wider, up to
  // four times Program::lanes; each Program::lanes of it keep their own budget.
  explicit Machine(std::shared_ptr<const Program> program, uint32_t lanes = 0);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Program& program() const { return *program_; }
  uint32_t* row(uint32_t r);
  // Prepares a wave: resets state, marks which lanes run and which may write
  // memory (helper pixels run but do not write).
  void begin(const uint8_t* activeLanes, const uint8_t* writingLanes);
  // The caller writes these rows of every lane after each begin and before
  // run, so begin need not zero them.
  void fills(uint32_t row, uint32_t rows);
  void setShared(uint32_t* words);     // group-shared memory of the wave (compute)
  void setBudget(uint64_t backEdges);  // per wave, from the next begin on
  // Runs Program::code instead of fastCode; AVX2 only where the CPU has it.
  void setReference(bool reference, bool avx2);
  // Runs the wave; false when it ran out of its budget and was stopped
  // part-way (its outputs are then meaningless).
  bool run(const Bindings& bindings);
  // Lanes still alive after run (not discarded).
  const uint8_t* alive() const;

 private:
  void findZeroRanges();
  void attachCompiled();

  std::shared_ptr<const Program> program_;
  std::unique_ptr<Exec> exec_;
  std::vector<bool> unzeroed_;                       // per variable row: begin leaves it
  std::vector<std::pair<uint32_t, uint32_t>> zero_;  // (row, rows) that begin zeroes
  bool fast_ = true;                                 // the fast path, in AVX2
  uint32_t waves_ = 0;                               // run before the program is compiled
  bool givenUp_ = false;                             // on the compiled form
  const CompiledProgram* compiled_ = nullptr;
};

}  // namespace softgpu
