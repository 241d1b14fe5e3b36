// Compiled runs of element-wise instructions through LLVM's ORC JIT. Every
// operation is the formula of its handler, in IEEE operations LLVM may not
// reassociate or fuse (no fast-math flags, FP fusion strict). The values the
// formulas use are loaded from a table at run time, so that the optimiser
// cannot fold them into operations whose NaN results it would compute
// differently from the CPU.
#include "jit.h"

#include "ops.h"

#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#ifdef ULVO_SOFTGPU_LLVM
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/TargetSelect.h>
#pragma GCC diagnostic pop
#endif

namespace softgpu {

namespace {
// Holds a JitPolicy as an int, or -1 while no override is set, so the whole state fits one atomic.
std::atomic<int> policyOverride{-1};
}

// Passing nullopt stores -1 and so hands the choice back to the environment. Relaxed order is
// enough, because no other data is published along with the number.
void setJitPolicy(std::optional<JitPolicy> policy) {
  policyOverride.store(policy ? int(*policy) : -1, std::memory_order_relaxed);
}

// The override is looked at on each call, while the environment is read once, at the first call
// without an override; later changes to the variables have no effect. A value of ULVO_SOFTGPU_JIT
// other than "0" or "now" falls through to the path variable: "1" with ULVO_SOFTGPU_PATH=verify
// gives Now, "1" alone gives Tiered.
JitPolicy jitPolicy() {
  if (const int forced = policyOverride.load(std::memory_order_relaxed); forced >= 0) return JitPolicy(forced);
  static const JitPolicy policy = [] {
    const char* jit = std::getenv("ULVO_SOFTGPU_JIT");
    if (jit && std::strcmp(jit, "0") == 0) return JitPolicy::Off;
    if (jit && std::strcmp(jit, "now") == 0) return JitPolicy::Now;
    const char* path = std::getenv("ULVO_SOFTGPU_PATH");
    if (path && std::strcmp(path, "verify") == 0) return JitPolicy::Now;
    return JitPolicy::Tiered;
  }();
  return policy;
}

namespace {

// What the compiled form of a program depends on, as bytes: programs decoded
// from the same module (pipelines made again for every frame) share one.
std::string keyOf(const Program& p) {
  std::string key;
  auto add = [&](const void* data, size_t bytes) { key.append(static_cast<const char*>(data), bytes); };
  // Both numbers shape the code: the lane count decides whether the program can be compiled at
  // all, and the row count is the bound the emitter applies to loads and stores of variables.
  add(&p.lanes, sizeof p.lanes);
  add(&p.rows, sizeof p.rows);
  for (size_t i = 0; i < p.fastCode.size(); ++i) {
    const Instr& in = p.fastCode[i];
    // The fields pass through an array of uint32_t, which has no padding, so equal instructions
    // give equal bytes.
    const uint32_t fields[] = {in.dst, in.n, in.a, in.b, in.c, in.d, in.extra, in.op, in.selfMasked};
    add(fields, sizeof fields);
    add(&in.fn, sizeof in.fn);
    // Both handlers belong in the key, since compileProgram takes a difference between them as the
    // sign of a constant operand. Being addresses, they tie the key to this process.
    add(&p.code[i].fn, sizeof in.fn);
  }
  // Takes the first eight bytes of each Block, so the key depends on the order of Block's fields.
  // What compileProgram reads of a block is first and count.
  for (const Block& b : p.blocks) add(&b, 2 * sizeof(uint32_t));
  // The emitter bakes pool contents (variable offsets, shuffle and construct lists) into the code,
  // so two programs that differ only there must not share an entry.
  add(p.pool.data(), p.pool.size() * sizeof(uint32_t));
  return key;
}

// The compiled programs by key; a bounded number stay while no program holds them.
class CompiledCache {
 public:
  // Looks up under the lock but compiles outside it, so that a hit on one program does not wait
  // for the compile of another. Two threads may thus compile the same key at once; emplace then
  // keeps the entry that came first, and both get that one. A null result is stored too, which
  // saves trying an uncompilable program again while its entry lasts.
  std::shared_ptr<const CompiledProgram> get(const Program& p) {
    const std::string key = keyOf(p);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) return it->second;
    }
    std::shared_ptr<const CompiledProgram> made = compileProgram(p);
    // Erasing an entry can destroy a CompiledProgram, which takes the engine's mutex while mutex_
    // is held. compileProgram takes the engine's mutex before this lock exists, so the two locks
    // nest in one order only.
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops whichever entry the map lists first, not the oldest or least used. Programs that hold
    // the evicted result keep it alive through their shared_ptr; a later program with that key
    // compiles again.
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    return entries_.emplace(key, std::move(made)).first->second;
  }

 private:
  static constexpr size_t kKept = 256;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const CompiledProgram>> entries_;
};

}  // namespace

// Blocks until the program is compiled: the first caller does the work and concurrent callers wait
// in call_once. The result is null where compileProgram gave none, and it stays so for this
// object.
const CompiledProgram* ProgramJit::get(const Program& p) {
  std::call_once(once_, [&] {
    static CompiledCache* cache = new CompiledCache;  // never freed, as the engine
    compiled_ = cache->get(p);
    // Pairs with the acquire load in poll, so that a thread that sees the pointer also sees the
    // finished code list, literals and entry points behind it.
    ready_.store(compiled_.get(), std::memory_order_release);
  });
  return compiled_.get();
}

namespace {

// One thread compiles the queued programs in turn. Joined at exit before the
// libraries' own statics go, so that no compile outlives them.
class Compiler {
 public:
  // Programs still waiting are abandoned, but a compile in progress is not interrupted: join waits
  // for it. The queue is swapped into a local declared outside the lock's scope, so the last
  // references to those programs go after the mutex is released and the thread has ended.
  ~Compiler() {
    std::deque<std::shared_ptr<const Program>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void add(std::shared_ptr<const Program> p) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the destructor has set stop_, a program is dropped without notice, and poll goes on
    // returning null for it.
    if (stop_) return;
    // The thread starts with the first program, so a process that queues nothing has no thread.
    // The check and the start are made under mutex_, which keeps two callers from starting two.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    queue_.push_back(std::move(p));
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      // Declared inside the loop so that the reference goes before the next wait; otherwise an
      // idle thread would keep the last program alive.
      std::shared_ptr<const Program> p;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Stop is tested before the queue, so the loop ends even if programs are left in it.
        if (stop_) return;
        p = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with mutex_ released, so add does not wait behind a compile. Going through get means
      // that a thread asking for the same program directly shares this compile through call_once.
      p->jit->get(*p);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<const Program>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

// The form of get that does not wait for a compile: it returns the code if it is ready, and
// otherwise queues the program once and returns null, so that the caller can go on with the
// handlers meanwhile. If the compile gives nothing, ready_ stays null and queued_ stays set, and
// the program is not queued again.
const CompiledProgram* ProgramJit::poll(const std::shared_ptr<const Program>& p) {
  if (const CompiledProgram* c = ready_.load(std::memory_order_acquire)) return c;
  // exchange lets exactly one caller see false. Relaxed order is enough because the flag only
  // picks that caller; the program itself passes to the thread under the queue's mutex.
  if (!queued_.exchange(true, std::memory_order_relaxed)) {
    static Compiler compiler;
    compiler.add(p);
  }
  return nullptr;
}

namespace ops {
// Handler of the instruction that compileProgram puts in place of a run; extra is the run's index
// in runs. A null mask selects the loop without blending, so full waves pay nothing for masks.
void compiledRun(Exec& x, const Instr& in) {
  const CompiledProgram& c = *x.compiled;
  const uint32_t* mask = nullptr;
  if (!x.full) {
    uint32_t* m = x.laneWords.data();
    const uint8_t* act = x.act.data();
    // Widens each activity byte to a word of all zeros or all ones (0u - 1 is 0xFFFFFFFF), so that
    // the compiled loop can load eight lanes of mask as one vector.
    forLanes(x, x.W, [=](size_t l) { m[l] = 0u - uint32_t(act[l] != 0); });
    mask = m;
  }
  // The order of arguments must match the function type built in compileProgram. The literal table
  // is passed on each call, so the machine code holds indices into it rather than its address.
  c.runs[in.extra](x.R, x.W, mask, x.keepInactive ? 1u : 0u, c.literals.data());
}
}  // namespace ops

#ifndef ULVO_SOFTGPU_LLVM

// Without LLVM no program gets compiled code, and ProgramJit hands out null just as it does for a
// program that cannot be compiled.
std::unique_ptr<CompiledProgram> compileProgram(const Program&) { return nullptr; }
bool jitAvailable() { return false; }

#else

// Owns the machine code of one program: destroying it removes the tracker, after which the
// pointers in runs dangle. It therefore has to live as long as the CompiledProgram that uses them.
struct CompiledProgram::Resources {
  llvm::orc::ResourceTrackerSP tracker;
  ~Resources();
};

namespace {

// One JIT for the process: its code lives in per-program resource trackers.
// Compiles run one at a time (they are rare: once per program).
struct Engine {
  std::unique_ptr<llvm::orc::LLJIT> jit;
  std::recursive_mutex mutex;  // a failed compile frees its code under it
  // Numbers the modules for the symbol prefix. All programs share the main JITDylib, where a
  // repeated function name would be refused as a duplicate.
  uint64_t modules = 0;
};

// Built at first use, once. A failure is remembered as null, so later calls neither try again nor
// compile anything.
Engine* engine() {
  static Engine* e = []() -> Engine* {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!builder) {
      llvm::consumeError(builder.takeError());
      return nullptr;
    }
    // A fused a * b + c rounds once where the handlers round twice, so fusing would change the
    // last bit of some results.
    builder->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
    builder->setCodeGenOptLevel(llvm::CodeGenOpt::Default);
    auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*builder)).create();
    if (!jit) {
      llvm::consumeError(jit.takeError());
      return nullptr;
    }
    auto* made = new Engine;  // never freed: programs may outlive static destruction order
    made->jit = std::move(*jit);
    return made;
  }();
  return e;
}

constexpr uint32_t kLanes = 8;  // AVX2: eight 32-bit lanes per register
// Marks an opcode of the GLSL.std.450 set, whose numbers overlap the core SPIR-V opcodes; the low
// 16 bits are the number within the set. Sqrt, number 31, becomes 0x1001F.
constexpr uint32_t kExt = 0x10000;
// Runs longer than this are cut: the code generator takes time that grows
// faster than a block's length, and a cut costs only a store and a load.
constexpr uint32_t kLongestRun = 32;

// The instruction forms compiled; anything else ends a run.
bool compiles(const Program& p, size_t i) {
  // This list and Emitter::instruction have to stay in step: an opcode accepted here without a
  // case there would emit nothing and leave its destination rows with their old values.
  const Instr& in = p.fastCode[i];
  using namespace spv;
  // Only the handlers for variables held in registers qualify; loads and stores bound to another
  // handler end the run. Both are decided before the test of n, since a store has its component
  // count in c.
  if (in.op == OpLoad) return in.fn == ops::loadVar;
  if (in.op == OpStore) return in.fn == ops::storeVar;
  if (!in.n) return false;
  if (in.op & kExt) {
    switch (in.op & 0xFFFF) {
      case GLSLstd450Round:
      case GLSLstd450RoundEven:
      case GLSLstd450Trunc:
      case GLSLstd450FAbs:
      case GLSLstd450SAbs:
      case GLSLstd450FSign:
      case GLSLstd450SSign:
      case GLSLstd450Floor:
      case GLSLstd450Ceil:
      case GLSLstd450Fract:
      case GLSLstd450Radians:
      case GLSLstd450Degrees:
      case GLSLstd450Sqrt:
      case GLSLstd450InverseSqrt:
      case GLSLstd450FMin:
      case GLSLstd450NMin:
      case GLSLstd450FMax:
      case GLSLstd450NMax:
      case GLSLstd450UMin:
      case GLSLstd450UMax:
      case GLSLstd450SMin:
      case GLSLstd450SMax:
      case GLSLstd450FClamp:
      case GLSLstd450NClamp:
      case GLSLstd450UClamp:
      case GLSLstd450SClamp:
      case GLSLstd450FMix:
      case GLSLstd450Step:
      case GLSLstd450SmoothStep:
      case GLSLstd450Fma:
      case GLSLstd450Length:
      case GLSLstd450Distance:
      case GLSLstd450Normalize:
      case GLSLstd450Cross:
      case GLSLstd450FindILsb:
      case GLSLstd450FindSMsb:
      case GLSLstd450FindUMsb:
      case GLSLstd450PackHalf2x16:
      case GLSLstd450UnpackHalf2x16:
        return true;
      default:
        return false;
    }
  }
  switch (in.op) {
    case OpFAdd:
    case OpFSub:
    case OpFMul:
    case OpFDiv:
    case OpFNegate:
    case OpIAdd:
    case OpISub:
    case OpIMul:
    case OpSNegate:
    case OpShiftLeftLogical:
    case OpShiftRightLogical:
    case OpShiftRightArithmetic:
    case OpBitwiseOr:
    case OpBitwiseAnd:
    case OpBitwiseXor:
    case OpNot:
    case OpLogicalNot:
    case OpLogicalOr:
    case OpLogicalAnd:
    case OpLogicalEqual:
    case OpLogicalNotEqual:
    case OpIEqual:
    case OpINotEqual:
    case OpUGreaterThan:
    case OpUGreaterThanEqual:
    case OpULessThan:
    case OpULessThanEqual:
    case OpSGreaterThan:
    case OpSGreaterThanEqual:
    case OpSLessThan:
    case OpSLessThanEqual:
    case OpFOrdEqual:
    case OpFOrdNotEqual:
    case OpFOrdLessThan:
    case OpFOrdGreaterThan:
    case OpFOrdLessThanEqual:
    case OpFOrdGreaterThanEqual:
    case OpFUnordEqual:
    case OpFUnordNotEqual:
    case OpFUnordLessThan:
    case OpFUnordGreaterThan:
    case OpFUnordLessThanEqual:
    case OpFUnordGreaterThanEqual:
    case OpIsNan:
    case OpIsInf:
    case OpConvertFToS:
    case OpConvertFToU:
    case OpConvertSToF:
    case OpConvertUToF:
    case OpUConvert:
    case OpSConvert:
    case OpFConvert:
    case OpBitcast:
    case OpCopyObject:
    case OpCopyLogical:
    case OpCompositeExtract:
    case OpCompositeConstruct:
    case OpCompositeInsert:
    case OpVectorShuffle:
    case OpSelect:
    case OpAny:
    case OpAll:
    case OpDot:
    case OpVectorTimesScalar:
    case OpMatrixTimesScalar:
      return true;
    default:
      return false;
  }
}

using llvm::Value;

// Emits one run's instructions for one chunk of eight lanes.
class Emitter {
 public:
  // One emitter serves one loop body. literals and hoisted outlive it: the first is shared by all
  // runs of the program, the second by the two loops of one function. mask and resultMask are null
  // in the loop for full waves.
  Emitter(llvm::IRBuilder<>& b, llvm::IRBuilder<>& entry, const Program& p, std::vector<uint32_t>& literals,
          std::unordered_map<uint32_t, Value*>& hoisted, Value* R, Value* W, Value* lane, Value* mask,
          Value* resultMask)
      : b_(b),
        entry_(entry),
        p_(p),
        literals_(literals),
        hoisted_(hoisted),
        R_(R),
        W_(W),
        lane_(lane),
        mask_(mask),
        resultMask_(resultMask) {
    vi_ = llvm::FixedVectorType::get(b.getInt32Ty(), kLanes);
    vf_ = llvm::FixedVectorType::get(b.getFloatTy(), kLanes);
  }

  // Emits one instruction on the cached row values without storing anything. constantOperand says
  // that b is not a register but the bits in in.d.
  void instruction(const Instr& in, bool constantOperand);
  // Stores the rows the run wrote.
  void finish() {
    // Each written row is stored once, with its last value, however often the run wrote it. In the
    // masked loop the inactive lanes have been blended in already, so whole vectors can go out.
    for (uint32_t r : order_) b_.CreateAlignedStore(cur_[r], address(r), llvm::Align(4));
  }

 private:
  Value* address(uint32_t row) {
    // Registers lie as rows of W words. With W = 32, row 3 and lane 8 give word 3 * 32 + 8 = 104.
    // The loads and stores made through this address claim only word alignment.
    Value* at = b_.CreateAdd(b_.CreateMul(b_.getInt64(row), W_), lane_);
    Value* p = b_.CreateGEP(b_.getInt32Ty(), R_, at);
    return b_.CreateBitCast(p, llvm::PointerType::getUnqual(vi_));
  }
  // Loads a row at its first use and then serves it from cur_, so that an instruction sees the
  // results of those before it. A late load still finds the value from before the run, because
  // nothing is stored until finish.
  Value* get(uint32_t row) {
    auto it = cur_.find(row);
    if (it != cur_.end()) return it->second;
    Value* v = b_.CreateAlignedLoad(vi_, address(row), llvm::Align(4));
    cur_[row] = v;
    return v;
  }
  Value* getF(uint32_t row) { return F(get(row)); }
  // mask: the lanes whose value changes (null: all).
  void put(uint32_t row, Value* v, Value* mask) {
    v = I(v);
    // A partial write needs the row's present value for the other lanes, which may be one this run
    // computed earlier or a load from memory.
    if (mask) v = b_.CreateSelect(mask, v, get(row));
    // A row enters order_ at its first write only, so finish stores it once.
    if (!written_.count(row)) written_.insert(row), order_.push_back(row);
    cur_[row] = v;
  }
  // An instruction's results, set once all of them are computed (a result
  // may take the place of an operand).
  void commit(uint32_t dst, const std::vector<Value*>& out) {
    // Null entries are rows the instruction leaves alone, such as those past the end of a
    // composite's sources.
    for (size_t r = 0; r < out.size(); ++r)
      if (out[r]) put(dst + uint32_t(r), out[r], resultMask_);
  }
  Value* F(Value* v) { return v->getType() == vf_ ? v : b_.CreateBitCast(v, vf_); }
  Value* I(Value* v) { return v->getType() == vi_ ? v : b_.CreateBitCast(v, vi_); }
  // A value every lane shares, loaded from the literal table once per call.
  Value* lit(uint32_t bits) {
    auto it = hoisted_.find(bits);
    if (it != hoisted_.end()) return it->second;
    // The table is searched in full because another run of the program may have added the value
    // already. Slots are never moved or removed, so an index baked into code stays right while the
    // table grows.
    uint32_t index = 0;
    while (index < literals_.size() && literals_[index] != bits) ++index;
    if (index == literals_.size()) literals_.push_back(bits);
    llvm::Function* f = entry_.GetInsertBlock()->getParent();
    // Argument 4 is the literal table that compiledRun passes.
    Value* table = f->getArg(4);
    Value* one = entry_.CreateAlignedLoad(
        entry_.getInt32Ty(), entry_.CreateGEP(entry_.getInt32Ty(), table, entry_.getInt64(index)), llvm::Align(4));
    // Built in the entry block, which dominates both loops, so one splat serves the two of them
    // even if the first loop was the one to ask for it.
    Value* splat = entry_.CreateVectorSplat(kLanes, one);
    hoisted_[bits] = splat;
    return splat;
  }
  Value* litF(float f) { return F(lit(std::bit_cast<uint32_t>(f))); }
  // Turns a vector of comparison bits into words of 0 or 1, the form in which boolean results are
  // kept in registers.
  Value* zext(Value* c) { return b_.CreateZExt(c, vi_); }
  Value* call(llvm::Intrinsic::ID id, std::initializer_list<Value*> args) {
    llvm::Module* m = b_.GetInsertBlock()->getModule();
    // Picks the overload by the first argument's type alone. Intrinsics that are overloaded on two
    // types, such as the saturating conversions, are declared where they are used.
    llvm::Function* f = llvm::Intrinsic::getDeclaration(m, id, {(*args.begin())->getType()});
    return b_.CreateCall(f, args);
  }
  // A NaN is signalling when the top bit of its mantissa is clear: 0x7F800001 is, 0x7FC00000 is
  // not.
  Value* isSignalling(Value* v) {
    Value* nan = b_.CreateFCmpUNO(v, v);
    Value* quiet = b_.CreateICmpNE(b_.CreateAnd(I(v), lit(0x00400000u)), lit(0));
    return b_.CreateAnd(nan, b_.CreateNot(quiet));
  }
  // The C library's fminf and fmaxf: a NaN operand yields the other, a
  // signalling one the quieted sum; equal operands give the second.
  Value* fminC(Value* a, Value* b) { return fminmax(a, b, true); }
  Value* fmaxC(Value* a, Value* b) { return fminmax(a, b, false); }
  Value* fminmax(Value* a, Value* b, bool min) {
    a = F(a), b = F(b);
    // The comparison is false for equal operands and for any NaN, and b is taken then. That
    // already covers a NaN in a, so only b needs a test of its own below. For +0 and -0 the second
    // operand wins.
    Value* pick = min ? b_.CreateFCmpOLT(a, b) : b_.CreateFCmpOGT(a, b);
    Value* ordered = b_.CreateSelect(pick, a, b);
    Value* r = b_.CreateSelect(b_.CreateFCmpUNO(b, b), a, ordered);
    Value* signalling = b_.CreateOr(isSignalling(a), isSignalling(b));
    // The addition is there for its NaN rule: it returns a quiet NaN when an operand is
    // signalling.
    return b_.CreateSelect(signalling, b_.CreateFAdd(a, b), r);
  }
  // The C library's floor, ceil and trunc pass a NaN on as it is (the
  // rounding instruction would quiet a signalling one).
  Value* keepNan(Value* a, Value* rounded) { return b_.CreateSelect(b_.CreateFCmpUNO(a, a), a, rounded); }
  // The lower bound is applied first, so lo > hi gives hi, and a quiet NaN in v gives lo when the
  // bounds are ordered.
  Value* fclamp(Value* v, Value* lo, Value* hi) { return fminC(fmaxC(v, lo), hi); }
  Value* floatToHalf(Value* u);
  Value* halfToFloat(Value* h);

  llvm::IRBuilder<>& b_;
  llvm::IRBuilder<>& entry_;
  const Program& p_;
  std::vector<uint32_t>& literals_;
  std::unordered_map<uint32_t, Value*>& hoisted_;
  Value *R_, *W_, *lane_, *mask_, *resultMask_;
  llvm::Type *vi_, *vf_;
  // The value of each row at this point of the run, whether loaded or computed.
  std::unordered_map<uint32_t, Value*> cur_;
  std::unordered_set<uint32_t> written_;
  std::vector<uint32_t> order_;
};

// The vector form of halfToFloatBits in image.h. There are no branches: all three candidates are
// computed for each lane and the exponent selects one. For 0x3C00, e is 15 and (15 + 112) << 23 is
// 0x3F800000, which is 1.0.
Value* Emitter::halfToFloat(Value* h) {
  Value* s = b_.CreateShl(b_.CreateAnd(h, lit(0x8000u)), lit(16));
  Value* e = b_.CreateAnd(b_.CreateLShr(h, lit(10)), lit(31));
  Value* m = b_.CreateAnd(h, lit(0x3FFu));
  // Exact, because m is below 1024 and the factor is a power of two: 0x0001 gives 2^-24. The sign
  // is put on afterwards as a bit, which also keeps -0.
  Value* tiny = b_.CreateFMul(b_.CreateSIToFP(m, vf_), litF(0x1p-24f));
  Value* subnormal = b_.CreateOr(I(tiny), s);
  Value* normal =
      b_.CreateOr(b_.CreateOr(s, b_.CreateShl(b_.CreateAdd(e, lit(112)), lit(23))), b_.CreateShl(m, lit(13)));
  Value* special = b_.CreateOr(b_.CreateOr(s, lit(0x7F800000u)), b_.CreateShl(m, lit(13)));
  return b_.CreateSelect(b_.CreateICmpEQ(e, lit(0)), subnormal,
                         b_.CreateSelect(b_.CreateICmpEQ(e, lit(31)), special, normal));
}

// The vector form of floatToHalfBits in image.h, taking and returning bits. 1.0 (0x3F800000) has E
// = 127, so e = 15 and the result is 15 << 10 = 0x3C00.
Value* Emitter::floatToHalf(Value* u) {
  Value* s = b_.CreateAnd(b_.CreateLShr(u, lit(16)), lit(0x8000u));
  Value* E = b_.CreateAnd(b_.CreateLShr(u, lit(23)), lit(0xFF));
  Value* m = b_.CreateAnd(u, lit(0x7FFFFFu));
  Value* e = b_.CreateSub(E, lit(112));
  Value* normal = b_.CreateOr(b_.CreateOr(s, b_.CreateShl(e, lit(10))), b_.CreateLShr(m, lit(13)));
  Value* rest = b_.CreateAnd(m, lit(0x1FFFu));
  // Only bit 0 of this counts, and it is masked out below. On a tie it takes the low bit of
  // normal, which rounds to even. 65520.0 has normal = 0x7BFF and rest = 0x1000; the odd value
  // rounds up to 0x7C00, infinity.
  Value* normalUp = b_.CreateOr(zext(b_.CreateICmpUGT(rest, lit(0x1000u))),
                                b_.CreateAnd(zext(b_.CreateICmpEQ(rest, lit(0x1000u))), normal));
  // Keeps the shift between 14 and 24 in all lanes, including those whose subnormal result is
  // thrown away; LLVM leaves a shift by 32 or more undefined.
  Value* clamped = b_.CreateSelect(b_.CreateICmpSLT(e, lit(uint32_t(-10))), lit(uint32_t(-10)),
                                   b_.CreateSelect(b_.CreateICmpSGT(e, lit(0)), lit(0), e));
  Value* shift = b_.CreateSub(lit(14), clamped);
  Value* full = b_.CreateOr(m, lit(0x800000u));
  // For 2^-24, e is -9, so the shift is 23 and 0x800000 >> 23 gives 1, the smallest half. For
  // 2^-25 the shift is 24, small is 0 and the dropped bits are exactly mid, so the tie goes to the
  // even 0.
  Value* small = b_.CreateLShr(full, shift);
  Value* dropped = b_.CreateAnd(full, b_.CreateSub(b_.CreateShl(lit(1), shift), lit(1)));
  Value* mid = b_.CreateShl(lit(1), b_.CreateSub(shift, lit(1)));
  Value* smallUp =
      b_.CreateOr(zext(b_.CreateICmpUGT(dropped, mid)), b_.CreateAnd(zext(b_.CreateICmpEQ(dropped, mid)), small));
  Value* nan =
      b_.CreateOr(b_.CreateOr(s, lit(0x7C00u)), b_.CreateSelect(b_.CreateICmpNE(m, lit(0)), lit(0x200u), lit(0)));
  Value* r = b_.CreateAdd(b_.CreateOr(s, small), b_.CreateAnd(smallUp, lit(1)));
  // Later selects override earlier ones, so their order matters. Infinity and NaN also satisfy e
  // >= 31, which is why the test on E comes last.
  r = b_.CreateSelect(b_.CreateICmpSLT(e, lit(uint32_t(-10))), s, r);
  r = b_.CreateSelect(b_.CreateICmpSGT(e, lit(0)), b_.CreateAdd(normal, b_.CreateAnd(normalUp, lit(1))), r);
  r = b_.CreateSelect(b_.CreateICmpSGE(e, lit(31)), b_.CreateOr(s, lit(0x7C00u)), r);
  return b_.CreateSelect(b_.CreateICmpEQ(E, lit(0xFF)), nan, r);
}

void Emitter::instruction(const Instr& in, bool constantOperand) {
  using namespace spv;
  const uint32_t n = in.n;
  // Results gather here and reach the registers through commit, after all operands have been read.
  std::vector<Value*> out(n, nullptr);
  // Operand row r of a, b and c; b is the instruction's constant where it has one.
  auto A = [&](uint32_t r) { return get(in.a + r); };
  // With a constant operand each row of b is the same literal. The three-operand forms below read
  // b with get, so they take it from the registers.
  auto B = [&](uint32_t r) { return constantOperand ? lit(in.d) : get(in.b + r); };
  auto C = [&](uint32_t r) { return get(in.c + r); };
  auto each = [&](auto f) {
    for (uint32_t r = 0; r < n; ++r) out[r] = f(r);
  };
  auto fbin = [&](auto f) { each([&](uint32_t r) { return f(F(A(r)), F(B(r))); }); };
  auto ibin = [&](auto f) { each([&](uint32_t r) { return f(A(r), B(r)); }); };
  auto fun = [&](auto f) { each([&](uint32_t r) { return f(F(A(r))); }); };
  auto iun = [&](auto f) { each([&](uint32_t r) { return f(A(r)); }); };
  auto icmp = [&](llvm::CmpInst::Predicate pr) {
    each([&](uint32_t r) { return zext(b_.CreateICmp(pr, A(r), B(r))); });
  };
  auto fcmp = [&](llvm::CmpInst::Predicate pr) {
    each([&](uint32_t r) { return zext(b_.CreateFCmp(pr, F(A(r)), F(B(r)))); });
  };
  // Only the low five bits of the amount count, so a shift by 33 acts as one by 1. Without the
  // mask LLVM would treat amounts of 32 and more as undefined.
  auto shift = [&](auto f) { ibin([&](Value* a, Value* s) { return f(a, b_.CreateAnd(s, lit(31))); }); };
  // Any nonzero word is true, not just 1.
  auto nz = [&](Value* v) { return b_.CreateICmpNE(v, lit(0)); };
  const uint32_t* pool = p_.pool.data();

  if (in.op & kExt) {
    switch (in.op & 0xFFFF) {
      case GLSLstd450Round:
        // Here and below the comma is what orders the work: the left side fills out, then commit
        // writes it. Halves go away from zero, 2.5 to 3.
        return fun([&](Value* a) { return call(llvm::Intrinsic::round, {a}); }), commit(in.dst, out);
      case GLSLstd450RoundEven:
        // Halves go to the even neighbour under the default rounding mode, 2.5 to 2.
        return fun([&](Value* a) { return call(llvm::Intrinsic::nearbyint, {a}); }), commit(in.dst, out);
      case GLSLstd450Trunc:
        return fun([&](Value* a) { return keepNan(a, call(llvm::Intrinsic::trunc, {a})); }), commit(in.dst, out);
      case GLSLstd450FAbs:
        return fun([&](Value* a) { return call(llvm::Intrinsic::fabs, {a}); }), commit(in.dst, out);
      case GLSLstd450Floor:
        return fun([&](Value* a) { return keepNan(a, call(llvm::Intrinsic::floor, {a})); }), commit(in.dst, out);
      case GLSLstd450Ceil:
        return fun([&](Value* a) { return keepNan(a, call(llvm::Intrinsic::ceil, {a})); }), commit(in.dst, out);
      case GLSLstd450Fract:
        // No keepNan is needed round this floor, since the subtraction yields a quiet NaN for a
        // NaN operand either way. -0.25 gives -0.25 - (-1) = 0.75.
        return fun([&](Value* a) { return b_.CreateFSub(a, call(llvm::Intrinsic::floor, {a})); }), commit(in.dst, out);
      case GLSLstd450Sqrt:
        return fun([&](Value* a) { return call(llvm::Intrinsic::sqrt, {a}); }), commit(in.dst, out);
      case GLSLstd450InverseSqrt:
        // A full square root and a full division, each rounded, in place of the CPU's approximate
        // reciprocal square root.
        return fun([&](Value* a) { return b_.CreateFDiv(litF(1.0f), call(llvm::Intrinsic::sqrt, {a})); }),
               commit(in.dst, out);
      case GLSLstd450Radians:
        return fun([&](Value* a) { return b_.CreateFMul(a, litF(0.01745329251994329577f)); }), commit(in.dst, out);
      case GLSLstd450Degrees:
        return fun([&](Value* a) { return b_.CreateFMul(a, litF(57.2957795130823208768f)); }), commit(in.dst, out);
      case GLSLstd450FSign:
        return fun([&](Value* a) {
                 // Both comparisons are false for a NaN and for either zero, so these all give +0.
                 return b_.CreateSelect(b_.CreateFCmpOGT(a, litF(0.0f)), litF(1.0f),
                                        b_.CreateSelect(b_.CreateFCmpOLT(a, litF(0.0f)), litF(-1.0f), litF(0.0f)));
               }),
               commit(in.dst, out);
      case GLSLstd450SAbs:
        // The subtraction wraps, so 0x80000000 stays as it is.
        return iun([&](Value* a) { return b_.CreateSelect(b_.CreateICmpSLT(a, lit(0)), b_.CreateSub(lit(0), a), a); }),
               commit(in.dst, out);
      case GLSLstd450SSign:
        return iun([&](Value* a) {
                 return b_.CreateSelect(b_.CreateICmpSGT(a, lit(0)), lit(1),
                                        b_.CreateSelect(b_.CreateICmpSLT(a, lit(0)), lit(0xFFFFFFFFu), lit(0)));
               }),
               commit(in.dst, out);
      case GLSLstd450FMin:
      case GLSLstd450NMin:
        return fbin([&](Value* a, Value* b) { return fminC(a, b); }), commit(in.dst, out);
      case GLSLstd450FMax:
      case GLSLstd450NMax:
        return fbin([&](Value* a, Value* b) { return fmaxC(a, b); }), commit(in.dst, out);
      case GLSLstd450UMin:
        return ibin([&](Value* a, Value* b) { return b_.CreateSelect(b_.CreateICmpULT(b, a), b, a); }),
               commit(in.dst, out);
      case GLSLstd450UMax:
        return ibin([&](Value* a, Value* b) { return b_.CreateSelect(b_.CreateICmpULT(a, b), b, a); }),
               commit(in.dst, out);
      case GLSLstd450SMin:
        return ibin([&](Value* a, Value* b) { return b_.CreateSelect(b_.CreateICmpSLT(b, a), b, a); }),
               commit(in.dst, out);
      case GLSLstd450SMax:
        return ibin([&](Value* a, Value* b) { return b_.CreateSelect(b_.CreateICmpSLT(a, b), b, a); }),
               commit(in.dst, out);
      case GLSLstd450FClamp:
      case GLSLstd450NClamp:
        return each([&](uint32_t r) { return fclamp(A(r), get(in.b + r), C(r)); }), commit(in.dst, out);
      case GLSLstd450UClamp:
      case GLSLstd450SClamp: {
        const bool s = (in.op & 0xFFFF) == GLSLstd450SClamp;
        return each([&](uint32_t r) {
                 Value *v = A(r), *lo = get(in.b + r), *hi = C(r);
                 // The lower bound is applied first and the upper one to its result, so crossed
                 // bounds give hi: v = 5, lo = 10, hi = 7 goes to 10, then to 7.
                 Value* m = b_.CreateSelect(s ? b_.CreateICmpSLT(v, lo) : b_.CreateICmpULT(v, lo), lo, v);
                 return b_.CreateSelect(s ? b_.CreateICmpSLT(hi, m) : b_.CreateICmpULT(hi, m), hi, m);
               }),
               commit(in.dst, out);
      }
      case GLSLstd450FMix:
        return each([&](uint32_t r) {
                 Value *a = F(A(r)), *b = F(get(in.b + r)), *t = F(C(r));
                 // The form a + (b - a) * t rounds differently from a * (1 - t) + b * t, so
                 // rewriting one as the other would change results.
                 return b_.CreateFAdd(a, b_.CreateFMul(b_.CreateFSub(b, a), t));
               }),
               commit(in.dst, out);
      case GLSLstd450Step:
        return each([&](uint32_t r) {
                 // a is the edge and b the value. A NaN on either side makes the comparison false
                 // and gives 1.
                 return b_.CreateSelect(b_.CreateFCmpOLT(F(get(in.b + r)), F(A(r))), litF(0.0f), litF(1.0f));
               }),
               commit(in.dst, out);
      case GLSLstd450SmoothStep:
        return each([&](uint32_t r) {
                 Value *e0 = F(A(r)), *e1 = F(get(in.b + r)), *v = F(C(r));
                 // Equal edges with v on them divide 0 by 0; the quiet NaN that results is clamped
                 // to 0. With edges 0 and 2 and v = 1, t is 0.5 and the result 0.25 * (3 - 1) =
                 // 0.5.
                 Value* t = fclamp(b_.CreateFDiv(b_.CreateFSub(v, e0), b_.CreateFSub(e1, e0)), litF(0.0f), litF(1.0f));
                 t = F(t);
                 return b_.CreateFMul(b_.CreateFMul(t, t), b_.CreateFSub(litF(3.0f), b_.CreateFMul(litF(2.0f), t)));
               }),
               commit(in.dst, out);
      case GLSLstd450Fma:
        return each([&](uint32_t r) {
                 // The opcode itself asks for a single rounding, so this is the one place where
                 // multiplication and addition are fused.
                 return call(llvm::Intrinsic::fma, {F(A(r)), F(get(in.b + r)), F(C(r))});
               }),
               commit(in.dst, out);
      case GLSLstd450Length:
      case GLSLstd450Distance: {
        const bool distance = (in.op & 0xFFFF) == GLSLstd450Distance;
        Value* s = litF(0.0f);
        // The result is a single row, so the number of components is in c. They are added in order
        // from 0, since another order could round differently. (3, 4) gives 9 + 16 = 25 and a
        // length of 5.
        for (uint32_t r = 0; r < in.c; ++r) {
          Value* v = distance ? b_.CreateFSub(F(A(r)), F(get(in.b + r))) : F(A(r));
          s = b_.CreateFAdd(s, b_.CreateFMul(v, v));
        }
        out[0] = call(llvm::Intrinsic::sqrt, {s});
        return commit(in.dst, out);
      }
      case GLSLstd450Normalize: {
        Value* s = litF(0.0f);
        for (uint32_t r = 0; r < n; ++r) s = b_.CreateFAdd(s, b_.CreateFMul(F(A(r)), F(A(r))));
        // The reciprocal is taken once and multiplied in, which rounds differently from dividing
        // each component by the length.
        Value* k = b_.CreateFDiv(litF(1.0f), call(llvm::Intrinsic::sqrt, {s}));
        return each([&](uint32_t r) { return b_.CreateFMul(F(A(r)), k); }), commit(in.dst, out);
      }
      case GLSLstd450Cross: {
        // All six components are read first and commit comes last, so dst may overlap either
        // operand.
        Value *a0 = F(A(0)), *a1 = F(A(1)), *a2 = F(A(2));
        Value *b0 = F(get(in.b)), *b1 = F(get(in.b + 1)), *b2 = F(get(in.b + 2));
        out[0] = b_.CreateFSub(b_.CreateFMul(a1, b2), b_.CreateFMul(a2, b1));
        out[1] = b_.CreateFSub(b_.CreateFMul(a2, b0), b_.CreateFMul(a0, b2));
        out[2] = b_.CreateFSub(b_.CreateFMul(a0, b1), b_.CreateFMul(a1, b0));
        return commit(in.dst, out);
      }
      case GLSLstd450FindILsb:
        return iun([&](Value* a) {
                 // The true flag leaves cttz undefined for 0; the select replaces those lanes by
                 // -1. 8 gives 3.
                 return b_.CreateSelect(nz(a), call(llvm::Intrinsic::cttz, {a, b_.getTrue()}), lit(0xFFFFFFFFu));
               }),
               commit(in.dst, out);
      case GLSLstd450FindUMsb:
      case GLSLstd450FindSMsb: {
        const bool s = (in.op & 0xFFFF) == GLSLstd450FindSMsb;
        return iun([&](Value* a) {
                 // For a negative number the highest bit that differs from the sign is wanted,
                 // which inverting turns into the highest set bit: -2 becomes 1 and gives 0. -1
                 // becomes 0 and gives -1 through the select below, which tests the inverted
                 // value.
                 if (s) a = b_.CreateSelect(b_.CreateICmpSLT(a, lit(0)), b_.CreateNot(a), a);
                 // Turns a count of leading zeros into a bit number: 0x80 has 24 of them, so 31 -
                 // 24 = 7.
                 Value* msb = b_.CreateSub(lit(31), call(llvm::Intrinsic::ctlz, {a, b_.getTrue()}));
                 return b_.CreateSelect(nz(a), msb, lit(0xFFFFFFFFu));
               }),
               commit(in.dst, out);
      }
      case GLSLstd450PackHalf2x16:
        // Component 0 goes to the low half of the word and component 1 to the high half; the
        // unpacking below uses the same order.
        out[0] = b_.CreateOr(floatToHalf(A(0)), b_.CreateShl(floatToHalf(A(1)), lit(16)));
        return commit(in.dst, out);
      case GLSLstd450UnpackHalf2x16: {
        Value* w = A(0);
        out[0] = halfToFloat(b_.CreateAnd(w, lit(0xFFFFu)));
        out[1] = halfToFloat(b_.CreateLShr(w, lit(16)));
        return commit(in.dst, out);
      }
    }
    return;
  }

  switch (in.op) {
    case OpFAdd:
      return fbin([&](Value* a, Value* b) { return b_.CreateFAdd(a, b); }), commit(in.dst, out);
    case OpFSub:
      return fbin([&](Value* a, Value* b) { return b_.CreateFSub(a, b); }), commit(in.dst, out);
    case OpFMul:
      return fbin([&](Value* a, Value* b) { return b_.CreateFMul(a, b); }), commit(in.dst, out);
    case OpFDiv:
      return fbin([&](Value* a, Value* b) { return b_.CreateFDiv(a, b); }), commit(in.dst, out);
    case OpFNegate:
      // Flips the sign bit, so +0 becomes -0; a subtraction from 0 would give +0.
      return fun([&](Value* a) { return b_.CreateFNeg(a); }), commit(in.dst, out);
    case OpIAdd:
      return ibin([&](Value* a, Value* b) { return b_.CreateAdd(a, b); }), commit(in.dst, out);
    case OpISub:
      return ibin([&](Value* a, Value* b) { return b_.CreateSub(a, b); }), commit(in.dst, out);
    case OpIMul:
      return ibin([&](Value* a, Value* b) { return b_.CreateMul(a, b); }), commit(in.dst, out);
    case OpSNegate:
      return iun([&](Value* a) { return b_.CreateSub(lit(0), a); }), commit(in.dst, out);
    case OpShiftLeftLogical:
      return shift([&](Value* a, Value* s) { return b_.CreateShl(a, s); }), commit(in.dst, out);
    case OpShiftRightLogical:
      return shift([&](Value* a, Value* s) { return b_.CreateLShr(a, s); }), commit(in.dst, out);
    case OpShiftRightArithmetic:
      return shift([&](Value* a, Value* s) { return b_.CreateAShr(a, s); }), commit(in.dst, out);
    case OpBitwiseOr:
      return ibin([&](Value* a, Value* b) { return b_.CreateOr(a, b); }), commit(in.dst, out);
    case OpBitwiseAnd:
      return ibin([&](Value* a, Value* b) { return b_.CreateAnd(a, b); }), commit(in.dst, out);
    case OpBitwiseXor:
      return ibin([&](Value* a, Value* b) { return b_.CreateXor(a, b); }), commit(in.dst, out);
    case OpNot:
      return iun([&](Value* a) { return b_.CreateNot(a); }), commit(in.dst, out);
    case OpLogicalNot:
      return iun([&](Value* a) { return zext(b_.CreateICmpEQ(a, lit(0))); }), commit(in.dst, out);
    case OpLogicalOr:
      return ibin([&](Value* a, Value* b) { return zext(nz(b_.CreateOr(a, b))); }), commit(in.dst, out);
    case OpLogicalAnd:
      // Each operand is tested on its own, because a bitwise AND of two true words such as 1 and 2
      // would be 0. For the OR above one test of the combined word is enough.
      return ibin([&](Value* a, Value* b) { return zext(b_.CreateAnd(nz(a), nz(b))); }), commit(in.dst, out);
    case OpLogicalEqual:
      // Compares truth values rather than words, so 1 and 2 count as equal.
      return ibin([&](Value* a, Value* b) { return zext(b_.CreateICmpEQ(nz(a), nz(b))); }), commit(in.dst, out);
    case OpLogicalNotEqual:
      return ibin([&](Value* a, Value* b) { return zext(b_.CreateICmpNE(nz(a), nz(b))); }), commit(in.dst, out);
    case OpIEqual:
      return icmp(llvm::CmpInst::ICMP_EQ), commit(in.dst, out);
    case OpINotEqual:
      return icmp(llvm::CmpInst::ICMP_NE), commit(in.dst, out);
    case OpUGreaterThan:
      return icmp(llvm::CmpInst::ICMP_UGT), commit(in.dst, out);
    case OpUGreaterThanEqual:
      return icmp(llvm::CmpInst::ICMP_UGE), commit(in.dst, out);
    case OpULessThan:
      return icmp(llvm::CmpInst::ICMP_ULT), commit(in.dst, out);
    case OpULessThanEqual:
      return icmp(llvm::CmpInst::ICMP_ULE), commit(in.dst, out);
    case OpSGreaterThan:
      return icmp(llvm::CmpInst::ICMP_SGT), commit(in.dst, out);
    case OpSGreaterThanEqual:
      return icmp(llvm::CmpInst::ICMP_SGE), commit(in.dst, out);
    case OpSLessThan:
      return icmp(llvm::CmpInst::ICMP_SLT), commit(in.dst, out);
    case OpSLessThanEqual:
      return icmp(llvm::CmpInst::ICMP_SLE), commit(in.dst, out);
    case OpFOrdEqual:
      // The ordered predicates (the O forms) are false when an operand is a NaN, the unordered
      // ones (the U forms) further down are true.
      return fcmp(llvm::CmpInst::FCMP_OEQ), commit(in.dst, out);
    case OpFOrdNotEqual:
      return fcmp(llvm::CmpInst::FCMP_ONE), commit(in.dst, out);
    case OpFOrdLessThan:
      return fcmp(llvm::CmpInst::FCMP_OLT), commit(in.dst, out);
    case OpFOrdGreaterThan:
      return fcmp(llvm::CmpInst::FCMP_OGT), commit(in.dst, out);
    case OpFOrdLessThanEqual:
      return fcmp(llvm::CmpInst::FCMP_OLE), commit(in.dst, out);
    case OpFOrdGreaterThanEqual:
      return fcmp(llvm::CmpInst::FCMP_OGE), commit(in.dst, out);
    case OpFUnordEqual:
      return fcmp(llvm::CmpInst::FCMP_UEQ), commit(in.dst, out);
    case OpFUnordNotEqual:
      return fcmp(llvm::CmpInst::FCMP_UNE), commit(in.dst, out);
    case OpFUnordLessThan:
      return fcmp(llvm::CmpInst::FCMP_ULT), commit(in.dst, out);
    case OpFUnordGreaterThan:
      return fcmp(llvm::CmpInst::FCMP_UGT), commit(in.dst, out);
    case OpFUnordLessThanEqual:
      return fcmp(llvm::CmpInst::FCMP_ULE), commit(in.dst, out);
    case OpFUnordGreaterThanEqual:
      return fcmp(llvm::CmpInst::FCMP_UGE), commit(in.dst, out);
    case OpIsNan:
      return fun([&](Value* a) { return zext(b_.CreateFCmpUNO(a, a)); }), commit(in.dst, out);
    case OpIsInf:
      return fun([&](Value* a) {
               // Clearing the sign lets one comparison find both infinities; a NaN compares false.
               return zext(b_.CreateFCmpOEQ(call(llvm::Intrinsic::fabs, {a}), F(lit(0x7F800000u))));
             }),
             commit(in.dst, out);
    // The saturating conversions are the handlers' formulas: NaN gives 0,
    // out-of-range values the nearest end.
    case OpConvertFToS:
      return fun([&](Value* a) {
               llvm::Module* m = b_.GetInsertBlock()->getModule();
               // These intrinsics are overloaded on both the result and the source type, which the
               // helper call cannot express. 3e9 gives 0x7FFFFFFF here and -1 stays -1, while the
               // unsigned form below turns -1 into 0.
               llvm::Function* f = llvm::Intrinsic::getDeclaration(m, llvm::Intrinsic::fptosi_sat, {vi_, vf_});
               return b_.CreateCall(f, {a});
             }),
             commit(in.dst, out);
    case OpConvertFToU:
      return fun([&](Value* a) {
               llvm::Module* m = b_.GetInsertBlock()->getModule();
               llvm::Function* f = llvm::Intrinsic::getDeclaration(m, llvm::Intrinsic::fptoui_sat, {vi_, vf_});
               return b_.CreateCall(f, {a});
             }),
             commit(in.dst, out);
    case OpConvertSToF:
      return iun([&](Value* a) { return b_.CreateSIToFP(a, vf_); }), commit(in.dst, out);
    case OpConvertUToF:
      return iun([&](Value* a) { return b_.CreateUIToFP(a, vf_); }), commit(in.dst, out);
    case OpUConvert:
    case OpSConvert:
    case OpFConvert:
    case OpBitcast:
    case OpCopyObject:
    case OpCopyLogical:
    case OpCompositeExtract:
      // All of these copy n words unchanged, because each component takes one 32-bit word whatever
      // its type. For an extract, a is already the first row of the part taken.
      return iun([&](Value* a) { return a; }), commit(in.dst, out);
    case OpCompositeConstruct: {
      // The pool holds in.a pairs of first row and row count. The pairs (4, 2) and (9, 1) fill the
      // result from rows 4, 5 and 9.
      const uint32_t* list = pool + in.extra;
      uint32_t at = 0;
      for (uint32_t i = 0; i < in.a; ++i)
        for (uint32_t r = 0; r < list[2 * i + 1]; ++r, ++at)
          if (at < n) out[at] = get(list[2 * i] + r);
      return commit(in.dst, out);
    }
    case OpCompositeInsert:
      // The whole of a is taken first, then d rows of b replace those from c on; rows that would
      // fall past the result are dropped.
      for (uint32_t r = 0; r < n; ++r) out[r] = A(r);
      for (uint32_t r = 0; r < in.d; ++r)
        if (in.c + r < n) out[in.c + r] = get(in.b + r);
      return commit(in.dst, out);
    case OpVectorShuffle: {
      const uint32_t* list = pool + in.extra;
      // The list holds absolute register rows. 0xFFFFFFFF is SPIR-V's mark for an undefined
      // component, which reads as 0 here.
      return each([&](uint32_t r) { return list[r] == 0xFFFFFFFFu ? lit(0) : get(list[r]); }), commit(in.dst, out);
    }
    case OpSelect:
      // d == 1 means that one condition row decides for all components; otherwise each component
      // has its own.
      return each(
                 [&](uint32_t r) { return b_.CreateSelect(nz(get(in.a + (in.d == 1 ? 0 : r))), get(in.b + r), C(r)); }),
             commit(in.dst, out);
    case OpAny:
    case OpAll: {
      // Starts from the value that leaves the other operand as it is, false for OR and true for
      // AND; b is the number of components.
      Value* v = in.op == OpAny ? b_.getFalse() : b_.getTrue();
      v = b_.CreateVectorSplat(kLanes, v);
      for (uint32_t r = 0; r < in.b; ++r) v = in.op == OpAny ? b_.CreateOr(v, nz(A(r))) : b_.CreateAnd(v, nz(A(r)));
      out[0] = zext(v);
      return commit(in.dst, out);
    }
    case OpDot: {
      // Starting at +0 and adding in component order fixes both the rounding and the sign of zero:
      // products that are all -0 sum to +0.
      Value* s = litF(0.0f);
      for (uint32_t r = 0; r < in.c; ++r) s = b_.CreateFAdd(s, b_.CreateFMul(F(A(r)), F(get(in.b + r))));
      out[0] = s;
      return commit(in.dst, out);
    }
    case OpVectorTimesScalar:
    case OpMatrixTimesScalar:
      // The scalar is the single row in.b for each r, so B(r), which steps through rows, would
      // read the wrong registers.
      return each([&](uint32_t r) { return b_.CreateFMul(F(A(r)), F(constantOperand ? lit(in.d) : get(in.b))); }),
             commit(in.dst, out);
    case OpLoad: {
      const uint32_t* offs = pool + in.extra;
      // The bound is checked while compiling and costs nothing at run time: a component past the
      // register rows becomes the constant 0.
      return each([&](uint32_t c) { return in.b + offs[c] < p_.rows ? get(in.b + offs[c]) : lit(0); }),
             commit(in.dst, out);
    }
    case OpStore: {
      // Every component read before any is written; a lane variable keeps
      // the inactive lanes whatever the blend.
      const uint32_t* offs = pool + in.extra;
      std::vector<Value*> v(in.c);
      for (uint32_t c = 0; c < in.c; ++c) v[c] = get(in.b + c);
      // Components whose row lies past the registers get no code. The blend uses mask_ and not
      // resultMask_, unlike commit.
      for (uint32_t c = 0; c < in.c; ++c)
        if (in.d + offs[c] < p_.rows) put(in.d + offs[c], v[c], mask_);
      return;
    }
    default:
      return;
  }
}

}  // namespace

// AVX2 is tested first, so that LLVM is not started on a CPU that cannot run the code.
bool jitAvailable() { return cpuHasAvx2() && engine(); }

CompiledProgram::Resources::~Resources() {
  // Not null here, because compileProgram makes a Resources only after it has an engine, and the
  // engine is never freed.
  Engine* e = engine();
  std::lock_guard<std::recursive_mutex> lock(e->mutex);
  llvm::cantFail(tracker->remove());
}

// Returns null if the program cannot or need not be compiled, which callers take as a sign to stay
// with the handlers.
std::unique_ptr<CompiledProgram> compileProgram(const Program& p) {
  // The loops step eight lanes at a time and have no remainder loop, so another lane count would
  // run past the end of each row.
  if (!cpuHasAvx2() || p.lanes % kLanes) return nullptr;
  Engine* e = engine();
  if (!e) return nullptr;

  auto compiled = std::make_unique<CompiledProgram>();
  compiled->lanes = kLanes;
  // The context is declared before the module, so that on an early return the module, which refers
  // to it, is destroyed first.
  auto context = std::make_unique<llvm::LLVMContext>();
  auto module = std::make_unique<llvm::Module>("softgpu", *context);
  // LLJIT refuses a module whose data layout differs from its own.
  module->setDataLayout(e->jit->getDataLayout());
  module->setTargetTriple(e->jit->getTargetTriple().str());
  llvm::LLVMContext& ctx = *context;
  llvm::Type* i32 = llvm::Type::getInt32Ty(ctx);
  llvm::Type* i64 = llvm::Type::getInt64Ty(ctx);
  llvm::Type* ptr = llvm::PointerType::getUnqual(i32);
  // Registers, words per row, lane mask or null, the flag for keeping inactive lanes, literals:
  // the arguments compiledRun passes, in that order.
  llvm::FunctionType* type = llvm::FunctionType::get(llvm::Type::getVoidTy(ctx), {ptr, i64, ptr, i32, ptr}, false);

  // Held to the end of the lookups, so that the module counter and the JIT are used by one compile
  // at a time.
  std::unique_lock<std::recursive_mutex> lock(e->mutex);
  const std::string prefix = "softgpu" + std::to_string(e->modules++) + "_";
  std::vector<std::string> names;

  // Each block's instructions, with its runs of two or more compiled ones as one.
  compiled->range.resize(p.blocks.size());
  for (size_t bi = 0; bi < p.blocks.size(); ++bi) {
    const Block& blk = p.blocks[bi];
    // range holds the start of the block in compiled->code and, set at the end of this loop, its
    // instruction count; both differ from the block's own numbers once runs are folded.
    compiled->range[bi].first = uint32_t(compiled->code.size());
    for (uint32_t i = blk.first; i < blk.first + blk.count;) {
      uint32_t end = i;
      while (end < blk.first + blk.count && end - i < kLongestRun && compiles(p, end)) ++end;
      // A single instruction gains little from a call into compiled code, so it keeps its handler.
      // This also takes the instructions compiles rejects, where end equals i. A block of 33
      // compilable ones becomes a run of 32 and one handler.
      if (end - i < 2) {
        compiled->code.push_back(p.fastCode[i++]);
        continue;
      }
      const std::string name = prefix + std::to_string(names.size());
      llvm::Function* f = llvm::Function::Create(type, llvm::Function::ExternalLinkage, name, module.get());
      // Promises LLVM that registers, mask and literals do not overlap, so a store to a register
      // need not make it reload the others. Callers have to keep to that.
      for (unsigned k : {0u, 2u, 4u}) f->addParamAttr(k, llvm::Attribute::NoAlias);
      llvm::BasicBlock* entry = llvm::BasicBlock::Create(ctx, "entry", f);
      llvm::BasicBlock* exit = llvm::BasicBlock::Create(ctx, "exit", f);
      llvm::IRBuilder<> eb(entry);
      // Two loops: every lane, and a partial mask, which lane variables
      // honour and results too when they keep the inactive lanes.
      llvm::BasicBlock* loops[2] = {llvm::BasicBlock::Create(ctx, "lanes", f),
                                    llvm::BasicBlock::Create(ctx, "masked", f)};
      Value* maskArg = f->getArg(2);
      eb.CreateCondBr(eb.CreateICmpEQ(maskArg, llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(ptr))),
                      loops[0], loops[1]);
      // Moves the insertion point back before the branch, so that the literal loads lit adds while
      // the loops are being built land ahead of the terminator.
      eb.SetInsertPoint(entry->getTerminator());
      // All ones when inactive lanes need not be kept. ORed into the mask below, it lets results
      // go to all lanes; with the flag set, resultMask equals mask.
      Value* unblended = eb.CreateVectorSplat(kLanes, eb.CreateICmpEQ(f->getArg(3), eb.getInt32(0)));
      std::unordered_map<uint32_t, Value*> hoisted;
      llvm::IRBuilder<> b(loops[0]);
      Value* W = f->getArg(1);
      for (int masked = 0; masked < 2; ++masked) {
        b.SetInsertPoint(loops[masked]);
        llvm::PHINode* lane = b.CreatePHI(i64, 2);
        lane->addIncoming(b.getInt64(0), entry);
        Value *mask = nullptr, *resultMask = nullptr;
        if (masked) {
          llvm::Type* vi = llvm::FixedVectorType::get(i32, kLanes);
          Value* at = b.CreateBitCast(b.CreateGEP(i32, maskArg, lane), llvm::PointerType::getUnqual(vi));
          mask = b.CreateICmpNE(b.CreateAlignedLoad(vi, at, llvm::Align(4)), llvm::Constant::getNullValue(vi));
          resultMask = b.CreateOr(mask, unblended);
        }
        // A new emitter for each loop, since row values computed in the first loop cannot be used
        // in the second. The hoisted literals can, as they sit in the entry block.
        Emitter em(b, eb, p, compiled->literals, hoisted, f->getArg(0), W, lane, mask, resultMask);
        // A handler in fastCode that differs from the one in code means the fast form with its
        // constant in d.
        for (uint32_t k = i; k < end; ++k) em.instruction(p.fastCode[k], p.fastCode[k].fn != p.code[k].fn);
        em.finish();
        Value* next = b.CreateAdd(lane, b.getInt64(kLanes));
        lane->addIncoming(next, b.GetInsertBlock());
        // The test is at the bottom, so the body runs at least once and W must be no less than
        // eight.
        b.CreateCondBr(b.CreateICmpULT(next, W), loops[masked], exit);
      }
      b.SetInsertPoint(exit);
      b.CreateRetVoid();

      Instr run;
      run.fn = ops::compiledRun;
      // The run stands in the block under the opcode of its first instruction, but it is fn that
      // does the work.
      run.op = p.fastCode[i].op;
      // The index counts runs over all blocks and matches runs, which is filled below in the order
      // of names.
      run.extra = uint32_t(names.size());
      // compiledRun deals with inactive lanes itself, by way of the mask it passes.
      run.selfMasked = true;
      compiled->code.push_back(run);
      names.push_back(name);
      i = end;
    }
    compiled->range[bi].second = uint32_t(compiled->code.size()) - compiled->range[bi].first;
  }
  if (names.empty()) return nullptr;
  // verifyModule returns true when the module is broken.
  if (llvm::verifyModule(*module, &llvm::errs())) return nullptr;

  // Made before the module is added, so that each failing return below removes through its
  // destructor what the JIT has taken in.
  auto resources = std::make_shared<CompiledProgram::Resources>();
  resources->tracker = e->jit->getMainJITDylib().createResourceTracker();
  if (auto err =
          e->jit->addIRModule(resources->tracker, llvm::orc::ThreadSafeModule(std::move(module), std::move(context)))) {
    llvm::consumeError(std::move(err));
    return nullptr;
  }
  for (const std::string& name : names) {
    // ORC compiles lazily: the first lookup generates the module's machine code, so errors of the
    // code generator show up here and not at addIRModule.
    auto sym = e->jit->lookup(name);
    if (!sym) {
      llvm::consumeError(sym.takeError());
      return nullptr;  // the tracker's destructor frees what compiled
    }
    compiled->runs.push_back(reinterpret_cast<CompiledRun>(sym->getAddress()));
  }
  lock.unlock();
  // From here on the code lives as long as the CompiledProgram, and is removed with it.
  compiled->resources = std::move(resources);
  return compiled;
}

#endif

}  // namespace softgpu
