// The interpreter: one loop over prepared code (code.h), each handler ending in
// a jump to the address that begins the next instruction. WebAssembly calls
// push frames on the exec env's interpreter stack without native recursion.
// The budget bit of the exec env is tested where control can go back or enter
// a function: branches, calls, function entry and return from a host call.
#include "code.h"
#include "numeric.h"
#include "runtime.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace ulvo::wasm {

namespace {

// Executes prepared code by jumping from handler to handler. Interp::run has two modes: one fills
// the handler tables, the other builds an entry frame and runs until that frame returns or a trap
// unwinds the call. ip walks through the operands and lp addresses the current frame's cells.
// Locals cache the current instance's functions, globals, tables and memory, and must be reloaded
// when control enters another instance or the memory may have grown. callFunction is the way in:
// it sends functions without prepared code to the native call and the others to run.
inline size_t frameBytes(uint32_t cells) { return interpFrameBytes(cells); }

// No slot index: slots are 16-bit.
constexpr int32_t kNoAcc = 0x10000;
// STV uses this to choose which results also go to the acc register.
template <typename T>
constexpr bool kInt32 = std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>;

// p points at a 16-bit slot operand in the code, not at the value. memcpy allows an 8- or 16-byte
// read from a cell that is aligned to only 4 bytes.
template <typename T>
inline T ld(const uint32_t* lp, const uint8_t* p) {
  T v;
  std::memcpy(&v, lp + rd<int16_t>(p), sizeof v);
  return v;
}
// Writes sizeof(T) bytes, so T decides how many cells change. It does not update acc: a handler
// that stores through it must end in NEXT or clear accSlot itself, or a later R32 could return an
// old value.
template <typename T>
inline void st(uint32_t* lp, const uint8_t* p, T v) {
  std::memcpy(lp + rd<int16_t>(p), &v, sizeof v);
}

// Returns a trap message, or null on success, like the other helpers that return a string.
const char* memoryInit(Instance* inst, uint32_t seg, uint32_t d, uint32_t s, uint32_t n) {
  MemoryInstance* mem = inst->memory();
  const DataSegment& ds = inst->module->datas[seg];
  // A dropped segment has size 0, so a zero-length copy from offset 0 still succeeds and anything
  // longer traps.
  uint64_t size = inst->droppedDatas[seg] ? 0 : ds.size;
  // 64-bit sums keep a large offset plus length from wrapping. Both ranges are checked before a
  // byte is written.
  if (uint64_t(s) + n > size || uint64_t(d) + n > mem->size) return "out of bounds memory access";
  if (n) std::memmove(mem->data + d, inst->module->bytes.data() + ds.start + s, n);
  return nullptr;
}

// elem.drop and active segments clear refs, so a dropped segment needs no flag here: its size is
// already 0.
const char* tableInit(Instance* inst, uint32_t seg, uint32_t t, uint32_t d, uint32_t s, uint32_t n) {
  TableInstance* tab = inst->tablePtrs[t];
  const auto& refs = inst->elemRefs[seg];
  if (uint64_t(s) + n > refs.size() || uint64_t(d) + n > tab->elems.size()) return "out of bounds table access";
  for (uint32_t i = 0; i < n; ++i) tab->elems[d + i] = refs[s + i];
  return nullptr;
}

// dt is the destination table and st_ the source. They may be the same table with overlapping
// ranges, hence memmove.
const char* tableCopy(Instance* inst, uint32_t dt, uint32_t st_, uint32_t d, uint32_t s, uint32_t n) {
  TableInstance* a = inst->tablePtrs[dt];
  TableInstance* b = inst->tablePtrs[st_];
  if (uint64_t(s) + n > b->elems.size() || uint64_t(d) + n > a->elems.size()) return "out of bounds table access";
  if (n) std::memmove(a->elems.data() + d, b->elems.data() + s, n * sizeof(uintptr_t));
  return nullptr;
}

// Returns the old size, or 0xFFFFFFFF (-1 to WebAssembly) when the table's maximum or the fixed
// cap would be exceeded. Size 10, n 5 and maximum 12 fail and change nothing. The resize may move
// the elements, so handlers go through the TableInstance each time and keep no element pointer.
uint32_t tableGrow(Instance* inst, uint32_t t, uintptr_t init, uint32_t n) {
  TableInstance* tab = inst->tablePtrs[t];
  uint64_t old = tab->elems.size();
  if (old + n > tab->max || old + n > 10000000) return 0xFFFFFFFF;
  tab->elems.resize(old + n, init);
  return uint32_t(old);
}

// The whole range is checked first, so a trap leaves the table unchanged.
const char* tableFill(Instance* inst, uint32_t t, uint32_t i, uintptr_t v, uint32_t n) {
  TableInstance* tab = inst->tablePtrs[t];
  if (uint64_t(i) + n > tab->elems.size()) return "out of bounds table access";
  for (uint32_t k = 0; k < n; ++k) tab->elems[i + k] = v;
  return nullptr;
}

}  // namespace

struct Interp {
  static bool run(ExecEnv* env, FunctionInstance* entryFunc, uint32_t* argv, void* const** tablesOut);
};

// With tablesOut set it only fills the tables and returns, using no other argument; label
// addresses can be taken only inside this function. Otherwise it reads the parameters from argv
// and writes the results back there, so argv needs room for the larger of the two. false means an
// exception is set on env->inst.
bool Interp::run(ExecEnv* env, FunctionInstance* entryFunc, uint32_t* argv, void* const** tablesOut) {
  static void* table[256];
  static void* simdTable[256];
  static void* miscTable[256];
  if (tablesOut) {
    // Entries start at a trapping handler, and the included lists then overwrite those that are
    // implemented.
    for (int i = 0; i < 256; ++i)
      table[i] = &&unsupported, simdTable[i] = &&simdUnsupported, miscTable[i] = &&unsupported;
#define H(n) table[n] = &&op_##n;
#define HM(n) miscTable[n] = &&misc_##n;
#include "interp_table.inc"
#undef H
#undef HM
#define HS(n) simdTable[n] = &&simd_##n;
#include "interp_simd_table.inc"
#undef HS
    // These numbers are kept free in code.h, so their entries hold null instead of the trapping
    // handler.
    for (int i = 0xF8; i <= 0xFA; ++i) table[i] = nullptr;
    tablesOut[0] = table;
    tablesOut[1] = simdTable;
    return true;
  }

  const char* trapMessage = nullptr;
  // Both ways out of the loop restore these two values, which drops the frames this call pushed.
  Frame* const savedFrame = env->frame;
  uint8_t* const savedTop = env->stackTop;
  {
    // The address of a local stands for the current native stack depth. A host function that calls
    // back in nests another run, so this is checked before any frame is built.
    char probe;
    if (uintptr_t(&probe) < env->nativeStackBoundary) {
      setException(env->inst, "native stack overflow");
      return false;
    }
  }

  // A cache of the current instance, set by LOAD_CONTEXT. inst may differ from env->inst after a
  // call into another instance.
  Instance* inst;
  FunctionInstance* const* funcs;
  GlobalInstance* const* globals;
  TableInstance* const* tables;
  uint8_t* mem;
  uint64_t memSize;
  const uint8_t* ip;
  uint32_t* lp;
  Frame* frame;
  FunctionInstance* callee;  // doCall's input, with ip at the call's cell count
  // The last 32-bit integer result and its slot, also kept in registers. A
  // memory access takes its address from there when it is that slot: an
  // address that came through its slot in memory would wait for the store to
  // be forwarded, and the loads of the handlers after it wait for the
  // access's address. Handlers that end in NEXT_KEEP either write no slot or
  // set both through W32; every other dispatch (NEXT) forgets them.
  uint32_t acc = 0;
  int32_t accSlot = kNoAcc;

// Must follow whatever can change the memory's size, such as memory.grow or a host call. Without a
// memory the size is 0, so loads and stores trap before they use mem.
#define RELOAD_MEM()                      \
  do {                                    \
    MemoryInstance* mi_ = inst->memory(); \
    mem = mi_ ? mi_->data : nullptr;      \
    memSize = mi_ ? mi_->size : 0;        \
  } while (0)
#define LOAD_CONTEXT(i)                \
  do {                                 \
    inst = (i);                        \
    funcs = inst->funcs.data();        \
    globals = inst->globalPtrs.data(); \
    tables = inst->tablePtrs.data();   \
    RELOAD_MEM();                      \
  } while (0)
// ip points at a handler address here and at that handler's first operand after the jump. A
// handler must therefore advance ip by exactly its operand bytes.
#define NEXT_KEEP()           \
  do {                        \
    void* h_ = rd<void*>(ip); \
    ip += 8;                  \
    goto* h_;                 \
  } while (0)
#define NEXT()        \
  do {                \
    accSlot = kNoAcc; \
    NEXT_KEEP();      \
  } while (0)
// A 32-bit address operand, from the register when it is the last result.
#define R32(off)                                       \
  ({                                                   \
    int32_t r_ = rd<int16_t>(ip + (off));              \
    __builtin_expect(r_ == accSlot, 1) ? acc : lp[r_]; \
  })
// The value is computed before the cell is written, so the result slot may equal an operand slot.
// v may not depend on the cell's new content.
#define W32(off, v)                       \
  do {                                    \
    int32_t w_ = rd<int16_t>(ip + (off)); \
    acc = (v);                            \
    lp[w_] = acc;                         \
    accSlot = w_;                         \
  } while (0)
// A null message means the exception is already set and must be kept, as after a host call.
#define TRAP(msg)        \
  do {                   \
    trapMessage = (msg); \
    goto trap;           \
  } while (0)
// One relaxed load and a bit test. On x86-64 it is one test of the flag's
// byte in memory and a jump, with the exec env in its register; elsewhere the
// empty asm keeps the compiler from hoisting the flag's address out of the
// loop into a stack slot, which would cost a second load at every check.
#if defined(__x86_64__)
// ExecEnv is not standard-layout (C++ members follow), but the flag sits among
// its leading plain fields, where the offset is what both compilers give.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr size_t kSuspendFlagsOffset = offsetof(ExecEnv, suspendFlags);
#pragma GCC diagnostic pop
// Tests bit 0 of the flag's first byte, which is its lowest byte on x86, and jumps to budgetSpent
// if it is set. The c modifier prints the offset as a bare constant.
#define CHECK_BUDGET() \
  asm goto("testb $1, %c1(%0)\n\tjnz %l[budgetSpent]" : : "r"(env), "i"(kSuspendFlagsOffset) : "cc" : budgetSpent)
#else
#define CHECK_BUDGET()                                                                                                \
  do {                                                                                                                \
    ExecEnv* e_ = env;                                                                                                \
    asm("" : "+r"(e_));                                                                                               \
    if (__builtin_expect(e_->suspendFlags.load(std::memory_order_relaxed) & 1, 0)) TRAP("execution budget exceeded"); \
  } while (0)
#endif
// A result of any type: 32-bit integers become the register's value.
#define STV(R, off, v)             \
  do {                             \
    if constexpr (kInt32<R>) {     \
      W32(off, uint32_t(v));       \
    } else {                       \
      st<R>(lp, ip + (off), R(v)); \
      accSlot = kNoAcc;            \
    }                              \
  } while (0)
// off is the operand's byte offset from ip, not a slot number. Reading the cell directly is also
// right for the last result, since W32 stores it there as well.
#define S(off) (lp + rd<int16_t>(ip + (off)))
#define U32(off) (*S(off))

  // The entry frame. Its return goes to exitFrame, whose code leaves the
  // loop, so that return itself makes no test for the end of the call.
  void* const exitCode[1] = {&&exitCall};
  Frame exitFrame{savedFrame, entryFunc, nullptr, nullptr, savedTop, nullptr, nullptr, nullptr, 0, 0};
  {
    const Function* fn = entryFunc->code;
    size_t bytes = frameBytes(fn->frameCells);
    // The frame covers header, constants, locals and operand cells, so this one check serves the
    // whole function body.
    if (size_t(env->stackEnd - savedTop) < bytes) {
      setException(env->inst, "wasm operand stack overflow");
      return false;
    }
    frame = reinterpret_cast<Frame*>(savedTop);
    frame->prev = &exitFrame;
    frame->func = entryFunc;
    frame->ip = nullptr;
    frame->ret = argv;
    frame->resultOffset = 0;
    frame->otherInstance = 0;
    uint32_t nconst = uint32_t(fn->constCells.size());
    uint32_t* consts = reinterpret_cast<uint32_t*>(frame + 1);
    if (nconst) std::memcpy(consts, fn->constCells.data(), nconst * 4);
    // lp sits just past the constants: with 3 of them, slots -3 to -1 address the constants and
    // slot 0 is the first parameter.
    lp = consts + nconst;
    frame->lp = lp;
    frame->end = savedTop + bytes;
    // The return handler resumes here and reads the address of exitCall as if it were the next
    // instruction.
    frame->resumeIp = reinterpret_cast<const uint8_t*>(exitCode);
    frame->resumeLp = nullptr;
    uint32_t pc = entryFunc->type->paramCells;
    if (pc) std::memcpy(lp, argv, pc * 4);
    // localCells includes the parameters. WebAssembly requires the other locals to start at zero;
    // cells beyond them are left as they are.
    std::memset(lp + pc, 0, (fn->localCells - pc) * 4);
    env->stackTop = savedTop + bytes;
    env->frame = frame;
    LOAD_CONTEXT(entryFunc->owner);
    ip = fn->code.data();
    CHECK_BUDGET();
    NEXT();
  }
budgetSpent:
  TRAP("execution budget exceeded");
// The return handler has already written the results to argv.
exitCall:
  env->frame = savedFrame;
  env->stackTop = savedTop;
  return true;

unsupported:
  TRAP("unsupported opcode");
simdUnsupported:
  TRAP("unsupported SIMD opcode");

op_0x00:  // unreachable
  TRAP("unreachable");
op_0x04:  // if
  if (U32(0)) {
    // Skips the 2-byte condition slot and two 8-byte targets. No slot is written, so acc can be
    // kept.
    ip += 18;
    NEXT_KEEP();
  }
  ip = rd<const uint8_t*>(ip + 2);
  NEXT_KEEP();
op_0x05:  // else: jump over the else part
  ip = rd<const uint8_t*>(ip);
  NEXT();
op_0x0C : {  // br
  CHECK_BUDGET();
  // Each move is a pair of 2-byte slots, copied in the listed order. A destination must therefore
  // not be the source of a later pair. After the moves ip stands at the target.
  uint32_t n = rd<uint32_t>(ip);
  ip += 4;
  if (__builtin_expect(n != 0, 0))
    for (uint32_t i = 0; i < n; ++i, ip += 4) *S(2) = *S(0);
  ip = rd<const uint8_t*>(ip);
  NEXT();
}
op_0x0D : {  // br_if
  CHECK_BUDGET();
  uint32_t cond = U32(0);
  uint32_t n = rd<uint32_t>(ip + 2);
  ip += 6;
  // Most branches carry no values: the target then follows the count directly.
  if (cond) {
    if (__builtin_expect(n != 0, 0))
      for (uint32_t i = 0; i < n; ++i, ip += 4) *S(2) = *S(0);
    ip = rd<const uint8_t*>(ip);
    NEXT();
  }
  // Not taken: skip the moves and the target, 16 bytes for n = 2.
  ip += n * 4 + 8;
  NEXT();
}
// Branches to labels that take no values.
op_0xE3:  // br.noval
  CHECK_BUDGET();
  ip = rd<const uint8_t*>(ip);
  NEXT();
op_0xE4:  // br_if.noval
  CHECK_BUDGET();
  if (U32(0)) {
    ip = rd<const uint8_t*>(ip + 2);
    NEXT_KEEP();
  }
  ip += 10;
  NEXT_KEEP();
op_0xE5:  // br_if.eqz
  CHECK_BUDGET();
  if (!U32(0)) {
    ip = rd<const uint8_t*>(ip + 2);
    NEXT_KEEP();
  }
  ip += 10;
  NEXT_KEEP();
// The right operand comes first in the code, so b is read before a. When the branch is not taken,
// 12 bytes are skipped: two slots and the target. No cell is written, so acc stays valid.
#define BR_CMP(n, T, cmp)               \
  op_##n : {                            \
    CHECK_BUDGET();                     \
    T b = ld<T>(lp, ip);                \
    T a = ld<T>(lp, ip + 2);            \
    if (__builtin_expect(a cmp b, 1)) { \
      ip = rd<const uint8_t*>(ip + 4);  \
      NEXT_KEEP();                      \
    }                                   \
    ip += 12;                           \
    NEXT_KEEP();                        \
  }
  // The type picks the signedness: for a = 0xFFFFFFFF and b = 1, 0xE8 compares -1 < 1 and jumps,
  // while 0xE9 does not.
  BR_CMP(0xE6, uint32_t, ==)
  BR_CMP(0xE7, uint32_t, !=)
  BR_CMP(0xE8, int32_t, <)
  BR_CMP(0xE9, uint32_t, <)
  BR_CMP(0xEA, int32_t, >)
  BR_CMP(0xEB, uint32_t, >)
  BR_CMP(0xEC, int32_t, <=)
  BR_CMP(0xED, uint32_t, <=)
  BR_CMP(0xEE, int32_t, >=)
  BR_CMP(0xEF, uint32_t, >=)
#undef BR_CMP
op_0x0E : {  // br_table
  CHECK_BUDGET();
  uint32_t index = U32(0);
  uint32_t count = rd<uint32_t>(ip + 2);
  uint32_t n = rd<uint32_t>(ip + 6);
  // An index past the end selects the last of the count + 1 entries, which is the default.
  if (index > count) index = count;
  // Entries have equal size, so the entry is reached without a scan. With count 3, n 1 and index
  // 7, index becomes 3 and ip moves 10 + 3 * 12 = 46 bytes.
  ip += 10 + size_t(index) * (n * 4 + 8);
  for (uint32_t i = 0; i < n; ++i, ip += 4) *S(2) = *S(0);
  ip = rd<const uint8_t*>(ip);
  NEXT();
}
op_0x0F : {  // return
  uint32_t n = rd<uint16_t>(ip);
  ip += 2;
  // Points into the caller's cells, or at argv for the entry frame, so results go straight to
  // their final place.
  uint32_t* dst = frame->ret;
  // One cell (i32, f32) or two (i64, f64) without a loop.
  if (__builtin_expect(n == 1, 1)) {
    dst[0] = *S(0);
  } else if (n == 2) {
    dst[0] = *S(0);
    dst[1] = *S(2);
  } else {
    // Also handles n = 0, where nothing is copied.
    for (uint32_t i = 0; i < n; ++i) dst[i] = *S(2 * i);
  }
  // Read from the frame being left, before frame moves on. The reload then takes the caller's
  // owner, and also picks up a memory size the other instance may have changed.
  uint32_t reload = frame->otherInstance;
  ip = frame->resumeIp;
  lp = frame->resumeLp;
  frame = frame->prev;
  if (__builtin_expect(reload, 0)) LOAD_CONTEXT(frame->func->owner);
  NEXT();
}
op_0x10 : {  // call
  CHECK_BUDGET();
  callee = funcs[rd<uint32_t>(ip)];
  ip += 4;
  goto doCall;
}
op_0x11 : {  // call_indirect
  CHECK_BUDGET();
  uint32_t typeId = rd<uint32_t>(ip);
  TableInstance* tab = tables[rd<uint32_t>(ip + 4)];
  uint32_t elem = U32(8);
  // The order is needed: the bounds test guards the element read, and the null test guards the
  // read of typeId.
  if (elem >= tab->elems.size()) TRAP("undefined element");
  callee = reinterpret_cast<FunctionInstance*>(tab->elems[elem]);
  if (!callee) TRAP("uninitialized element");
  // typeId is the canonical number of the type, so one comparison suffices even for a function
  // from another module.
  if (callee->typeId != typeId) TRAP("indirect call type mismatch");
  ip += 10;
  goto doCall;
}
doCall : {
  // Decoded here, in locals of this block only, so that they need no stack slots.
  uint32_t argCells = rd<uint16_t>(ip);
  const uint8_t* argSlots = ip + 2;
  // The result slot follows the argument slots and is resolved against the caller's lp, which is
  // about to change.
  uint32_t* ret = lp + rd<int16_t>(argSlots + 2 * argCells);
  // From here on ip is the instruction to resume at after the call.
  ip = argSlots + 2 * argCells + 2;
  // Between WebAssembly frames the stack top is the current frame's end; env->stackTop is not
  // updated for each call.
  uint8_t* top = frame->end;
  // One comparison covers two cases, which callee->entry then tells apart: a full stack, and a
  // callee without prepared code. The latter must carry a frameBytes large enough to end up here.
  if (__builtin_expect(uintptr_t(top) + callee->frameBytes > uintptr_t(env->stackEnd), 0)) {
    if (callee->entry) TRAP("wasm operand stack overflow");
    // Published before leaving the loop, so that a nested run started by the host function places
    // its frames above this one.
    env->stackTop = top;
    env->frame = frame;
    // A host function: its argument cells go where a frame at the stack top keeps its cells.
    if (size_t(env->stackEnd - top) < sizeof(Frame) + size_t(argCells) * 4) TRAP("wasm operand stack overflow");
    uint32_t* cells = hostArgCells(env);
    // The subtraction is unsigned, so this holds only for 1 and 2: a count of 0 wraps to
    // 0xFFFFFFFF and takes the loop, which copies nothing.
    if (argCells - 1 < 2) {
      cells[0] = lp[rd<int16_t>(argSlots)];
      if (argCells == 2) cells[1] = lp[rd<int16_t>(argSlots + 2)];
    } else {
      for (uint32_t i = 0; i < argCells; ++i) cells[i] = lp[rd<int16_t>(argSlots + 2 * i)];
    }
    frame->lp = lp;
    // Tells the native call where to put the result, as a cell distance from frame->lp.
    frame->resultOffset = int32_t(ret - lp);
    wasm_fast_interp_call_native(env->inst, env, callee, frame);
    if (hasException(env->inst)) TRAP(nullptr);
    // The host function may have grown the memory. The result was written without W32, so NEXT
    // must forget acc.
    RELOAD_MEM();
    CHECK_BUDGET();
    NEXT();
  }
  Frame* nf = reinterpret_cast<Frame*>(top);
  nf->end = top + callee->frameBytes;
  nf->prev = frame;
  nf->func = callee;
  // The resume state is kept in the callee's frame, so a return reads only the frame it leaves.
  nf->resumeIp = ip;
  nf->resumeLp = lp;
  nf->ret = ret;
  // Constants and zeroed locals, then the arguments over the parameters.
  // Images and frames have at least 32 bytes: most images take one or two
  // 32-byte moves, the second ending at the image's end (it may overlap).
  uint8_t* cellBase = reinterpret_cast<uint8_t*>(nf + 1);
  const uint8_t* image = reinterpret_cast<const uint8_t*>(callee->image);
  // The image must be copied before the arguments, since its zeros also cover the parameters.
  std::memcpy(cellBase, image, 32);
  // An image of 10 words is 80 bytes with tail 48: the moves start at 0, 32 and 48, and the last
  // one ends exactly at byte 80.
  if (uint32_t tail = callee->imageTail) {
    if (__builtin_expect(tail > 32, 0))
      for (uint32_t at = 32; at < tail; at += 32) std::memcpy(cellBase + at, image + at, 32);
    std::memcpy(cellBase + tail, image + tail, 32);
  }
  uint32_t* nlp = reinterpret_cast<uint32_t*>(cellBase) + callee->constCells;
  if (__builtin_expect(argCells - 1 < 2, 1)) {  // one or two cells, the common case
    nlp[0] = lp[rd<int16_t>(argSlots)];
    if (argCells == 2) nlp[1] = lp[rd<int16_t>(argSlots + 2)];
  } else {
    for (uint32_t i = 0; i < argCells; ++i) nlp[i] = lp[rd<int16_t>(argSlots + 2 * i)];
  }
  frame = nf;
  lp = nlp;
  ip = callee->entry;
  nf->otherInstance = 0;
  // Calls within one instance keep the cached context; otherInstance tells the matching return
  // whether it has to restore it.
  if (__builtin_expect(callee->owner != inst, 0)) {
    nf->otherInstance = 1;
    LOAD_CONTEXT(callee->owner);
  }
  CHECK_BUDGET();
  NEXT();
}

op_0x1B:  // select
  // A non-zero condition takes the first operand, at offset 4, and zero takes the second, at
  // offset 2.
  W32(6, U32(0) ? U32(4) : U32(2));
  ip += 8;
  NEXT_KEEP();
op_0x1C : {
  uint64_t v = U32(0) ? ld<uint64_t>(lp, ip + 4) : ld<uint64_t>(lp, ip + 2);
  st<uint64_t>(lp, ip + 6, v);
  ip += 8;
  NEXT();
}
op_0xD6 : {
  uint32_t* src = U32(0) ? S(4) : S(2);
  // Goes through a temporary because source and result cells may overlap, which a direct memcpy
  // does not allow.
  uint32_t v[4];
  std::memcpy(v, src, 16);
  std::memcpy(S(6), v, 16);
  ip += 8;
  NEXT();
}
op_0x23:  // global.get
  *S(4) = globals[rd<uint32_t>(ip)]->cells[0];
  ip += 6;
  NEXT();
op_0xD7:
  std::memcpy(S(4), globals[rd<uint32_t>(ip)]->cells, 8);
  ip += 6;
  NEXT();
op_0xD8:
  std::memcpy(S(4), globals[rd<uint32_t>(ip)]->cells, 16);
  ip += 6;
  NEXT();
op_0x24:  // global.set
  // The pointer leads to the GlobalInstance itself, so other instances sharing the global see the
  // new value.
  globals[rd<uint32_t>(ip)]->cells[0] = U32(4);
  ip += 6;
  NEXT();
op_0xD9:
  std::memcpy(globals[rd<uint32_t>(ip)]->cells, S(4), 8);
  ip += 6;
  NEXT();
op_0xDA:
  std::memcpy(globals[rd<uint32_t>(ip)]->cells, S(4), 16);
  ip += 6;
  NEXT();
op_0x25 : {  // table.get
  TableInstance* tab = tables[rd<uint32_t>(ip)];
  uint32_t i = U32(4);
  if (i >= tab->elems.size()) TRAP("out of bounds table access");
  // A reference takes two cells, and a null one reads as 0.
  st<uint64_t>(lp, ip + 6, tab->elems[i]);
  ip += 8;
  NEXT();
}
op_0x26 : {  // table.set
  TableInstance* tab = tables[rd<uint32_t>(ip)];
  // The index was pushed before the value, so its slot comes second.
  uint32_t i = U32(6);
  if (i >= tab->elems.size()) TRAP("out of bounds table access");
  tab->elems[i] = uintptr_t(ld<uint64_t>(lp, ip + 4));
  ip += 8;
  NEXT();
}

// Bounds as last byte < size, so that byte accesses compare the address itself.
#define LOAD(n, T, R)                                                                              \
  op_##n : {                                                                                       \
    uint64_t ea = uint64_t(R32(4)) + rd<uint32_t>(ip);                                             \
    if (__builtin_expect(ea + (sizeof(T) - 1) >= memSize, 0)) TRAP("out of bounds memory access"); \
    T v;                                                                                           \
    std::memcpy(&v, mem + ea, sizeof v);                                                           \
    STV(R, 6, v);                                                                                  \
    ip += 8;                                                                                       \
    NEXT_KEEP();                                                                                   \
  }
// T is the width in memory and R the type in the cells, so 0x3A writes 0xFF for a value of 0x1FF.
// The effective address is a 64-bit sum and cannot wrap. With a size of 65536, a 4-byte access at
// 65532 passes and one at 65533 traps, because 65533 + 3 reaches the size. No slot is written, so
// acc is kept.
#define STORE(n, T, R)                                                                             \
  op_##n : {                                                                                       \
    uint64_t ea = uint64_t(R32(6)) + rd<uint32_t>(ip);                                             \
    if (__builtin_expect(ea + (sizeof(T) - 1) >= memSize, 0)) TRAP("out of bounds memory access"); \
    T v = T(ld<R>(lp, ip + 4));                                                                    \
    std::memcpy(mem + ea, &v, sizeof v);                                                           \
    ip += 8;                                                                                       \
    NEXT_KEEP();                                                                                   \
  }
  // The memory type decides the extension: a byte 0xFF becomes 0xFFFFFFFF through 0x2C and 0xFF
  // through 0x2D.
  LOAD(0x28, uint32_t, uint32_t)
  LOAD(0x29, uint64_t, uint64_t)
  LOAD(0x2C, int8_t, int32_t)
  LOAD(0x2D, uint8_t, uint32_t)
  LOAD(0x2E, int16_t, int32_t)
  LOAD(0x2F, uint16_t, uint32_t)
  LOAD(0x30, int8_t, int64_t)
  LOAD(0x31, uint8_t, uint64_t)
  LOAD(0x32, int16_t, int64_t)
  LOAD(0x33, uint16_t, uint64_t)
  LOAD(0x34, int32_t, int64_t)
  LOAD(0x35, uint32_t, uint64_t)
  STORE(0x36, uint32_t, uint32_t)
  STORE(0x37, uint64_t, uint64_t)
  STORE(0x3A, uint8_t, uint32_t)
  STORE(0x3B, uint16_t, uint32_t)
  STORE(0x3C, uint8_t, uint64_t)
  STORE(0x3D, uint16_t, uint64_t)
  STORE(0x3E, uint32_t, uint64_t)

op_0x3F:  // memory.size
  *S(0) = uint32_t(memSize >> 16);
  ip += 2;
  NEXT();
op_0x40 : {  // memory.grow
  MemoryInstance* mi = inst->memory();
  uint32_t delta = U32(0);
  uint64_t old = mi->pages;
  uint32_t result = uint32_t(old);
  // A failed grow does not trap: the program gets 0xFFFFFFFF and goes on. The frame state is
  // published first for reportGrowFailure, whose last argument separates an exceeded maximum from
  // a refusal by the system.
  if (!mi->grow(delta)) {
    result = 0xFFFFFFFF;
    frame->ip = ip;
    env->frame = frame;
    env->stackTop = frame->end;
    reportGrowFailure(inst, env, delta, old + delta > mi->maxPages);
  }
  *S(2) = result;
  // The base never moves, but the cached size would be too small after a successful grow.
  RELOAD_MEM();
  ip += 4;
  NEXT();
}
// Integer and float constants share a handler, since only the bits are copied.
op_0x41:
op_0x43:
  *S(4) = rd<uint32_t>(ip);
  ip += 6;
  NEXT();
op_0x42:
op_0x44:
  std::memcpy(S(8), ip, 8);
  ip += 10;
  NEXT();
op_0xDB:
  std::memcpy(S(16), ip, 16);
  ip += 18;
  NEXT();
op_0xD0:  // ref.null
  st<uint64_t>(lp, ip, 0);
  ip += 2;
  NEXT();
op_0xD1:
  *S(2) = ld<uint64_t>(lp, ip) == 0;
  ip += 4;
  NEXT();
op_0xD2:
  // Yields the FunctionInstance address, the same form that tables hold and call_indirect expects.
  st<uint64_t>(lp, ip + 4, reinterpret_cast<uintptr_t>(funcs[rd<uint32_t>(ip)]));
  ip += 6;
  NEXT();
op_0xD3:
  // Goes through W32, so a copied address is available from the register to the next access.
  W32(2, U32(0));
  ip += 4;
  NEXT_KEEP();
op_0xD4:
  st<uint64_t>(lp, ip + 2, ld<uint64_t>(lp, ip));
  ip += 4;
  NEXT();
op_0xD5 : {
  uint32_t v[4];
  // The temporary allows source and destination to overlap.
  std::memcpy(v, S(0), 16);
  std::memcpy(S(2), v, 16);
  ip += 4;
  NEXT();
}

// T is the operand type and R the result type; the conversion to R does the work for plain
// widening and number conversions.
#define UN(n, T, R, expr) \
  op_##n : {              \
    T a = ld<T>(lp, ip);  \
    STV(R, 2, R(expr));   \
    ip += 4;              \
    NEXT_KEEP();          \
  }
// b is the top of the stack and comes first in the code, so a - b is left minus right. Both
// operands are read before the result is stored, which may go to one of their slots.
#define BIN(n, T, R, expr)   \
  op_##n : {                 \
    T b = ld<T>(lp, ip);     \
    T a = ld<T>(lp, ip + 2); \
    STV(R, 4, R(expr));      \
    ip += 6;                 \
    NEXT_KEEP();             \
  }
// The check must run before expr, because division by zero and the minimum value divided by -1 are
// undefined in C++. For remainders by -1, the signed uses below give 0 directly, as WebAssembly
// defines.
#define BIN_TRAP(n, T, check, msg, expr)       \
  op_##n : {                                   \
    T b = ld<T>(lp, ip);                       \
    T a = ld<T>(lp, ip + 2);                   \
    if (__builtin_expect(check, 0)) TRAP(msg); \
    STV(T, 4, T(expr));                        \
    ip += 6;                                   \
    NEXT_KEEP();                               \
  }
// truncChecked returns a message to trap with, or null once v is set. The store bypasses acc,
// hence NEXT.
#define TRUNC(n, I, F)                                          \
  op_##n : {                                                    \
    F a = ld<F>(lp, ip);                                        \
    I v;                                                        \
    if (const char* e = num::truncChecked<I, F>(a, v)) TRAP(e); \
    st<I>(lp, ip + 2, v);                                       \
    ip += 4;                                                    \
    NEXT();                                                     \
  }
  using i32 = int32_t;
  using u32 = uint32_t;
  using i64 = int64_t;
  using u64 = uint64_t;
  using f32 = float;
  using f64 = double;

  // Comparisons yield 0 or 1 as a 32-bit value. Shift counts are masked, so a 32-bit shift by 33
  // shifts by 1, where C++ would leave it undefined. The reinterpretations from 0xBC to 0xBF are
  // plain copies of the bits.
  UN(0x45, u32, u32, a == 0)
  BIN(0x46, u32, u32, a == b)
  BIN(0x47, u32, u32, a != b)
  BIN(0x48, i32, u32, a < b)
  BIN(0x49, u32, u32, a < b)
  BIN(0x4A, i32, u32, a > b)
  BIN(0x4B, u32, u32, a > b)
  BIN(0x4C, i32, u32, a <= b)
  BIN(0x4D, u32, u32, a <= b)
  BIN(0x4E, i32, u32, a >= b)
  BIN(0x4F, u32, u32, a >= b)
  UN(0x50, u64, u32, a == 0)
  BIN(0x51, u64, u32, a == b)
  BIN(0x52, u64, u32, a != b)
  BIN(0x53, i64, u32, a < b)
  BIN(0x54, u64, u32, a < b)
  BIN(0x55, i64, u32, a > b)
  BIN(0x56, u64, u32, a > b)
  BIN(0x57, i64, u32, a <= b)
  BIN(0x58, u64, u32, a <= b)
  BIN(0x59, i64, u32, a >= b)
  BIN(0x5A, u64, u32, a >= b)
  BIN(0x5B, f32, u32, a == b)
  BIN(0x5C, f32, u32, a != b)
  BIN(0x5D, f32, u32, a < b)
  BIN(0x5E, f32, u32, a > b)
  BIN(0x5F, f32, u32, a <= b)
  BIN(0x60, f32, u32, a >= b)
  BIN(0x61, f64, u32, a == b)
  BIN(0x62, f64, u32, a != b)
  BIN(0x63, f64, u32, a < b)
  BIN(0x64, f64, u32, a > b)
  BIN(0x65, f64, u32, a <= b)
  BIN(0x66, f64, u32, a >= b)
  UN(0x67, u32, u32, std::countl_zero(a))
  UN(0x68, u32, u32, std::countr_zero(a))
  UN(0x69, u32, u32, std::popcount(a))
  BIN(0x6A, u32, u32, a + b)
  BIN(0x6B, u32, u32, a - b)
  BIN(0x6C, u32, u32, a * b)
  BIN_TRAP(0x6D, i32, b == 0 || (a == INT32_MIN && b == -1), b == 0 ? "integer divide by zero" : "integer overflow",
           a / b)
  BIN_TRAP(0x6E, u32, b == 0, "integer divide by zero", a / b)
  BIN_TRAP(0x6F, i32, b == 0, "integer divide by zero", b == -1 ? 0 : a % b)
  BIN_TRAP(0x70, u32, b == 0, "integer divide by zero", a % b)
  BIN(0x71, u32, u32, a & b)
  BIN(0x72, u32, u32, a | b)
  BIN(0x73, u32, u32, a ^ b)
  BIN(0x74, u32, u32, a << (b & 31))
  BIN(0x75, i32, i32, a >> (b & 31))
  BIN(0x76, u32, u32, a >> (b & 31))
  BIN(0x77, u32, u32, num::rotl(a, b))
  BIN(0x78, u32, u32, num::rotr(a, b))
  UN(0x79, u64, u64, std::countl_zero(a))
  UN(0x7A, u64, u64, std::countr_zero(a))
  UN(0x7B, u64, u64, std::popcount(a))
  BIN(0x7C, u64, u64, a + b)
  BIN(0x7D, u64, u64, a - b)
  BIN(0x7E, u64, u64, a * b)
  BIN_TRAP(0x7F, i64, b == 0 || (a == INT64_MIN && b == -1), b == 0 ? "integer divide by zero" : "integer overflow",
           a / b)
  BIN_TRAP(0x80, u64, b == 0, "integer divide by zero", a / b)
  BIN_TRAP(0x81, i64, b == 0, "integer divide by zero", b == -1 ? 0 : a % b)
  BIN_TRAP(0x82, u64, b == 0, "integer divide by zero", a % b)
  BIN(0x83, u64, u64, a & b)
  BIN(0x84, u64, u64, a | b)
  BIN(0x85, u64, u64, a ^ b)
  BIN(0x86, u64, u64, a << (b & 63))
  BIN(0x87, i64, i64, a >> (b & 63))
  BIN(0x88, u64, u64, a >> (b & 63))
  BIN(0x89, u64, u64, num::rotl(a, b))
  BIN(0x8A, u64, u64, num::rotr(a, b))
  UN(0x8B, f32, f32, num::fabs_(a))
  UN(0x8C, f32, f32, num::fneg(a))
  UN(0x8D, f32, f32, num::quiet(a, std::ceil(a)))
  UN(0x8E, f32, f32, num::quiet(a, std::floor(a)))
  UN(0x8F, f32, f32, num::quiet(a, std::trunc(a)))
  UN(0x90, f32, f32, num::quiet(a, num::fnearest(a)))
  UN(0x91, f32, f32, num::fsqrt(a))
  BIN(0x92, f32, f32, a + b)
  BIN(0x93, f32, f32, a - b)
  BIN(0x94, f32, f32, a * b)
  BIN(0x95, f32, f32, a / b)
  BIN(0x96, f32, f32, num::fmin_(a, b))
  BIN(0x97, f32, f32, num::fmax_(a, b))
  BIN(0x98, f32, f32, num::fcopysign(a, b))
  UN(0x99, f64, f64, num::fabs_(a))
  UN(0x9A, f64, f64, num::fneg(a))
  UN(0x9B, f64, f64, num::quiet(a, std::ceil(a)))
  UN(0x9C, f64, f64, num::quiet(a, std::floor(a)))
  UN(0x9D, f64, f64, num::quiet(a, std::trunc(a)))
  UN(0x9E, f64, f64, num::quiet(a, num::fnearest(a)))
  UN(0x9F, f64, f64, num::fsqrt(a))
  BIN(0xA0, f64, f64, a + b)
  BIN(0xA1, f64, f64, a - b)
  BIN(0xA2, f64, f64, a * b)
  BIN(0xA3, f64, f64, a / b)
  BIN(0xA4, f64, f64, num::fmin_(a, b))
  BIN(0xA5, f64, f64, num::fmax_(a, b))
  BIN(0xA6, f64, f64, num::fcopysign(a, b))
  UN(0xA7, u64, u32, a)
  TRUNC(0xA8, i32, f32)
  TRUNC(0xA9, u32, f32)
  TRUNC(0xAA, i32, f64)
  TRUNC(0xAB, u32, f64)
  UN(0xAC, i32, i64, a)
  UN(0xAD, u32, u64, a)
  TRUNC(0xAE, i64, f32)
  TRUNC(0xAF, u64, f32)
  TRUNC(0xB0, i64, f64)
  TRUNC(0xB1, u64, f64)
  UN(0xB2, i32, f32, a)
  UN(0xB3, u32, f32, a)
  UN(0xB4, i64, f32, a)
  UN(0xB5, u64, f32, a)
  UN(0xB6, f64, f32, a)
  UN(0xB7, i32, f64, a)
  UN(0xB8, u32, f64, a)
  UN(0xB9, i64, f64, a)
  UN(0xBA, u64, f64, a)
  UN(0xBB, f32, f64, a)
  UN(0xBC, u32, u32, a)
  UN(0xBD, u64, u64, a)
  UN(0xBE, u32, u32, a)
  UN(0xBF, u64, u64, a)
  UN(0xC0, u32, i32, int8_t(a))
  UN(0xC1, u32, i32, int16_t(a))
  UN(0xC2, u64, i64, int8_t(a))
  UN(0xC3, u64, i64, int16_t(a))
  UN(0xC4, u64, i64, int32_t(a))

// Fused pairs: the intermediate value stays in a register. No budget check.
#define FUSED(n, expr)                           \
  op_##n : {                                     \
    uint32_t x = U32(0), y = U32(2), z = U32(4); \
    W32(6, (expr));                              \
    ip += 8;                                     \
    NEXT_KEEP();                                 \
  }
  FUSED(0xF0, (y << (x & 31)) + z)  // {count, value, addend}
  FUSED(0xF1, (y >> (x & 31)) & z)  // {count, value, mask}
  FUSED(0xF2, (x & y) + z)          // {first, second, addend}
  FUSED(0xF3, (x + y) >> (z & 31))  // {first, second, count}
  FUSED(0xF4, (x & y) << (z & 31))  // {first, second, count}
#undef FUSED
op_0xF5 : {  // i32.add_load
  // The inner sum wraps at 32 bits like the addition it stands for, and only then is the offset
  // added in 64 bits: 0xFFFFFFFF + 2 gives 1, and an offset of 8 makes 9.
  uint64_t ea = uint64_t(uint32_t(R32(0) + R32(2))) + rd<uint32_t>(ip + 4);
  if (__builtin_expect(ea + 3 >= memSize, 0)) TRAP("out of bounds memory access");
  uint32_t v;
  std::memcpy(&v, mem + ea, 4);
  W32(8, v);
  ip += 10;
  NEXT_KEEP();
}
op_0xF6 : {  // i32.load_shr_u
  uint64_t ea = uint64_t(R32(4)) + rd<uint32_t>(ip);
  if (__builtin_expect(ea + 3 >= memSize, 0)) TRAP("out of bounds memory access");
  uint32_t v;
  std::memcpy(&v, mem + ea, 4);
  // The shift count comes from its cell, and the loaded value itself is never stored.
  W32(8, v >> (U32(6) & 31));
  ip += 10;
  NEXT_KEEP();
}
op_0xF7 : {  // i32.load8_u_shl
  uint64_t ea = uint64_t(R32(4)) + rd<uint32_t>(ip);
  // A single byte is read, so the address itself is compared with the size.
  if (__builtin_expect(ea >= memSize, 0)) TRAP("out of bounds memory access");
  W32(8, uint32_t(mem[ea]) << (U32(6) & 31));
  ip += 10;
  NEXT_KEEP();
}

op_0xFC : {
  // The sub-opcode is one byte and miscTable has 256 entries, so the index is in range; unassigned
  // ones lead to the trapping handler. The operands start after this byte.
  uint8_t sub = *ip++;
  goto* miscTable[sub];
}
// Unlike TRUNC this has no trap path: truncSat yields a value for any input.
#define SAT(n, I, F)                           \
  misc_##n : {                                 \
    F a = ld<F>(lp, ip);                       \
    st<I>(lp, ip + 2, num::truncSat<I, F>(a)); \
    ip += 4;                                   \
    NEXT();                                    \
  }
  SAT(0, i32, f32)
  SAT(1, u32, f32)
  SAT(2, i32, f64)
  SAT(3, u32, f64)
  SAT(4, i64, f32)
  SAT(5, u64, f32)
  SAT(6, i64, f64)
  SAT(7, u64, f64)
misc_8:  // memory.init
  // The bulk instructions list their slots as destination, source and length, not in the reversed
  // order of the binary ones.
  if (const char* e = memoryInit(inst, rd<uint32_t>(ip), U32(4), U32(6), U32(8))) TRAP(e);
  ip += 10;
  NEXT();
misc_9:  // data.drop
  // Only this instance's flag changes; the bytes stay in the module.
  inst->droppedDatas[rd<uint32_t>(ip)] = 1;
  ip += 4;
  NEXT();
misc_10 : {  // memory.copy
  uint32_t d = U32(0), s = U32(2), n = U32(4);
  // Both ranges are checked before the copy, so a trap leaves the memory unchanged. A zero length
  // passes even at the very end of the memory, but not beyond it.
  if (uint64_t(s) + n > memSize || uint64_t(d) + n > memSize) TRAP("out of bounds memory access");
  if (n) std::memmove(mem + d, mem + s, n);
  ip += 6;
  NEXT();
}
misc_11 : {  // memory.fill
  uint32_t d = U32(0), v = U32(2), n = U32(4);
  if (uint64_t(d) + n > memSize) TRAP("out of bounds memory access");
  // Only the low byte of the value is used: 0x1FF fills with 0xFF.
  if (n) std::memset(mem + d, int(v & 0xFF), n);
  ip += 6;
  NEXT();
}
misc_12:  // table.init
  if (const char* e = tableInit(inst, rd<uint32_t>(ip), rd<uint32_t>(ip + 4), U32(8), U32(10), U32(12))) TRAP(e);
  ip += 14;
  NEXT();
misc_13:  // elem.drop
  inst->elemRefs[rd<uint32_t>(ip)].clear();
  ip += 4;
  NEXT();
misc_14:  // table.copy
  // The two 32-bit operands are the destination table and then the source table.
  if (const char* e = tableCopy(inst, rd<uint32_t>(ip), rd<uint32_t>(ip + 4), U32(8), U32(10), U32(12))) TRAP(e);
  ip += 14;
  NEXT();
misc_15:  // table.grow
  *S(8) = tableGrow(inst, rd<uint32_t>(ip), uintptr_t(ld<uint64_t>(lp, ip + 4)), U32(6));
  ip += 10;
  NEXT();
misc_16:  // table.size
  *S(4) = uint32_t(tables[rd<uint32_t>(ip)]->elems.size());
  ip += 6;
  NEXT();
misc_17:  // table.fill
  if (const char* e = tableFill(inst, rd<uint32_t>(ip), U32(4), uintptr_t(ld<uint64_t>(lp, ip + 6)), U32(8))) TRAP(e);
  ip += 10;
  NEXT();

#include "interp_simd.inc"

trap:
  // Records the position inside the failing instruction. The exception goes to env->inst, even if
  // the trapping function belongs to another instance.
  frame->ip = ip;
  if (trapMessage) setException(env->inst, trapMessage);
  // Every frame of this call goes at once.
  env->frame = savedFrame;
  env->stackTop = savedTop;
  return false;
}

namespace {
// Null arguments are fine here, because run returns from its table-filling mode before it uses
// them.
struct Tables {
  void* const* t[2];
  Tables() { Interp::run(nullptr, nullptr, nullptr, t); }
};
const Tables& handlerTables() {
  // Initialized once, on first use; C++ makes concurrent first callers wait for it.
  static const Tables tables;
  return tables;
}
}  // namespace

// Code preparation needs these addresses, since an instruction begins with the address of its
// handler.
void* const* wasm_fast_interp_handle_table() { return handlerTables().t[0]; }
void* const* wasm_fast_interp_simd_handle_table() { return handlerTables().t[1]; }

// argv carries the parameters in and the results out. false means that an exception is set on
// env->inst.
bool callFunction(ExecEnv* env, FunctionInstance* f, uint32_t* argv) {
  if (!f->code) {
    // An imported function as the entry runs without a check. The frame of
    // the call entry takes its results straight into argv.
    uint8_t* top = env->stackTop;
    // Room for two headers: the entry frame built below, and the one in front of the host
    // function's argument cells.
    if (size_t(env->stackEnd - top) < 2 * sizeof(Frame) + size_t(f->type->paramCells) * 4) {
      setException(env->inst, "wasm operand stack overflow");
      return false;
    }
    Frame* saved = env->frame;
    Frame* entry = reinterpret_cast<Frame*>(top);
    entry->prev = saved;
    entry->func = nullptr;
    entry->ip = nullptr;
    // With lp at argv and a resultOffset of 0, the native call's results land at argv[0].
    entry->lp = argv;
    entry->end = top + sizeof(Frame);
    entry->resumeIp = nullptr;
    entry->resumeLp = nullptr;
    entry->ret = nullptr;
    entry->resultOffset = 0;
    entry->otherInstance = 0;
    env->stackTop = top + sizeof(Frame);
    env->frame = entry;
    // stackTop must already be advanced, because hostArgCells finds the cells from env.
    std::memcpy(hostArgCells(env), argv, f->type->paramCells * 4);
    wasm_fast_interp_call_native(env->inst, env, f, entry);
    // Restored whether or not the host function raised an exception.
    env->frame = saved;
    env->stackTop = top;
    return !hasException(env->inst);
  }
  return Interp::run(env, f, argv, nullptr);
}

}  // namespace ulvo::wasm
