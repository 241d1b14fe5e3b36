// The embedding interface of wasm_export.h over the loader, instances and the
// interpreter, with the native registry and the signature-driven invoker.
#include "runtime.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <pthread.h>

using namespace ulvo::wasm;

namespace ulvo::wasm {
namespace {

// The natives registered under one import module name. The four vectors run in parallel: index i
// in each describes the same registration, so entries are appended to all of them together and not
// erased. The hosts are held by pointer because function instances keep their addresses, which
// must survive a growth of the vector.
struct NativeModule {
  std::vector<NativeSymbol> symbols;
  std::vector<const NativeSymbol*> origin;  // the registered array each entry came from
  std::vector<bool> raw;
  std::vector<std::unique_ptr<HostFunc>> hosts;  // one per symbol, shared by all instances
};

// Guards registry(). Registering, unregistering and resolving each hold it for their whole pass
// over the map.
std::mutex& registryLock() {
  static std::mutex m;
  return m;
}
// A function-local static is built on first use, so natives can also be registered from another
// unit's static initializer.
std::map<std::string, NativeModule>& registry() {
  static std::map<std::string, NativeModule> r;
  return r;
}

// Process-wide, shared by all instances. A null callback or hook means that nothing is called.
enlarge_memory_error_callback_t growCallback = nullptr;
void* growUserData = nullptr;
wasm_exec_env_hook_t execEnvHook = nullptr;
void* execEnvHookData = nullptr;

// Checks a "(params)results" signature against a function type.
bool signatureMatches(const char* sig, const FuncType& t) {
  // A native registered without a signature fits any type.
  if (!sig) return true;
  // Pointers, lengths and strings are offsets or sizes in wasm memory, so '*', '~' and '$' all
  // stand for an i32 parameter. For example "(i*~)I" fits (i32, i32, i32) -> i64. An unknown
  // letter gives -1.
  auto kindOf = [](char c) -> int {
    switch (c) {
      case 'i':
      case '*':
      case '~':
      case '$':
        return kI32;
      case 'I':
        return kI64;
      case 'f':
        return kF32;
      case 'F':
        return kF64;
      case 'r':
        return kExternRef;
      default:
        return -1;
    }
  };
  const char* p = sig;
  if (*p++ != '(') return false;
  size_t i = 0;
  // Stops at ')' or at the end of the text; the check after it refuses a signature without ')' and
  // one with fewer letters than parameters.
  for (; *p && *p != ')'; ++p, ++i)
    if (i >= t.params.size() || kindOf(*p) != t.params[i]) return false;
  if (*p++ != ')' || i != t.params.size()) return false;
  size_t n = 0;
  for (; *p; ++p, ++n)
    if (n >= t.results.size() || kindOf(*p) != t.results[n]) return false;
  // Results must match in number too: "(i)" fits only a function that returns nothing.
  return n == t.results.size();
}

// Appends the rows to the module's entry, creating it if needed. Registering a name again does not
// replace the old row; resolveNative searches from the back, so the newer one is found first. The
// symbol text is kept as the caller's pointer and must outlive the registration, while the
// signature is copied into the host record.
bool addNatives(const char* moduleName, NativeSymbol* symbols, uint32_t n, bool raw) {
  if (!moduleName || (!symbols && n)) return false;
  std::lock_guard<std::mutex> guard(registryLock());
  NativeModule& mod = registry()[moduleName];
  for (uint32_t i = 0; i < n; ++i) {
    if (!symbols[i].symbol) return false;
    mod.symbols.push_back(symbols[i]);
    // The array's address is the key by which wasm_runtime_unregister_natives later finds these
    // rows.
    mod.origin.push_back(symbols);
    mod.raw.push_back(raw);
    auto h = std::make_unique<HostFunc>();
    h->fn = symbols[i].func_ptr;
    h->signature = symbols[i].signature ? symbols[i].signature : "";
    h->attachment = symbols[i].attachment;
    h->raw = raw;
    mod.hosts.push_back(std::move(h));
  }
  return true;
}

#if defined(__x86_64__) && !defined(_WIN32)
// How many integer arguments the calling convention passes in registers before it turns to the
// stack.
constexpr int kGpRegs = 6;
#define INVOKE_GP_ARGS gp[0], gp[1], gp[2], gp[3], gp[4], gp[5]
#define INVOKE_GP_TYPES uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#elif defined(__aarch64__) && !defined(__APPLE__)
constexpr int kGpRegs = 8;
#define INVOKE_GP_ARGS gp[0], gp[1], gp[2], gp[3], gp[4], gp[5], gp[6], gp[7]
#define INVOKE_GP_TYPES uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#else
#error "the native invoker knows the System V x86-64 and AArch64 calling conventions only"
#endif
constexpr int kFpRegs = 8;
// Upper limit of arguments that overflow the registers. On x86-64 the exec env and 5 integers fill
// the registers, so a native can take at most 29 integer parameters.
constexpr int kStackArgs = 24;

// Calls fn with integer arguments in gp, floating-point ones in fp (as the
// bits of a double, floats in the low half) and the rest on the stack, in the
// order of the platform's calling convention.
#define INVOKE_ARGS                                                                                                 \
  INVOKE_GP_ARGS, fp[0], fp[1], fp[2], fp[3], fp[4], fp[5], fp[6], fp[7], st[0], st[1], st[2], st[3], st[4], st[5], \
      st[6], st[7], st[8], st[9], st[10], st[11], st[12], st[13], st[14], st[15], st[16], st[17], st[18], st[19],   \
      st[20], st[21], st[22], st[23]
// Must list exactly one type per entry of INVOKE_ARGS. Both conventions number integer and
// floating-point registers independently, so passing every register of both kinds first makes the
// st words land on the stack in order, whatever order the native declares its parameters in.
#define INVOKE_TYPES                                                                                                \
  INVOKE_GP_TYPES, double, double, double, double, double, double, double, double, uint64_t, uint64_t, uint64_t,    \
      uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, \
      uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
// Most natives take all their arguments in registers: they are called
// without the stack arguments, which would cost a copy of each one.
#define INVOKE_REG_ARGS gp[0], gp[1], gp[2], gp[3], gp[4], gp[5], fp[0], fp[1], fp[2], fp[3], fp[4], fp[5], fp[6], fp[7]
// Limited to six integer registers so that the same list serves both platforms; hostCallPlan tests
// for that same six.
#define INVOKE_REG_TYPES                                                                                              \
  uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double, double, double, double, double, \
      double
// The register-only macros index gp[0] to gp[5], and ArgPack reserves eight entries.
static_assert(kGpRegs == 6 || kGpRegs == 8);

// Unused registers are passed as zeros; the stack arguments are filled only
// as far as used, the rest zeroed only when a call passes them.
struct ArgPack {
  // Sized for the larger of the two conventions.
  uint64_t gp[8] = {};
  double fp[kFpRegs] = {};
  uint64_t st[kStackArgs];
  int ngp = 0, nfp = 0, nst = 0;
  // Takes the next integer register, then the next stack word. Stack words are shared with fpArg
  // in parameter order, which is the order the callee reads them in. False means that both are
  // used up.
  bool intArg(uint64_t v) {
    if (ngp < kGpRegs)
      gp[ngp++] = v;
    else if (nst < kStackArgs)
      st[nst++] = v;
    else
      return false;
    return true;
  }
  // Copies the bits without converting them: an f32 sits in the low half of the register, where a
  // callee declared with float reads it.
  bool fpArg(uint64_t bits) {
    if (nfp < kFpRegs)
      std::memcpy(&fp[nfp++], &bits, 8);
    else if (nst < kStackArgs)
      st[nst++] = bits;
    else
      return false;
    return true;
  }
};

}  // namespace

// Works out once, from the type and the signature text, how each parameter is passed, so that
// invokeSignature need not parse text on every call. It expects a signature that signatureMatches
// has accepted: only then does letter i belong to parameter i.
HostCallPlan hostCallPlan(const FuncType& t, const std::string& signature) {
  HostCallPlan plan;
  // Skips the '(' so that sig[i] is the letter of parameter i. Without a signature an i32 is
  // passed as a plain number, never as a pointer.
  const char* sig = signature.empty() ? nullptr : signature.c_str() + 1;
  int ints = 1, floats = 0;  // the exec env is the first integer argument
  for (size_t i = 0; i < t.params.size(); ++i) {
    char kind = sig ? sig[i] : 0;
    HostCallPlan::Arg arg;
    switch (t.params[i]) {
      case kI32:
        // A '*' directly followed by '~' is checked over the length given in the next parameter, a
        // lone '*' for one byte only. For "(*~i)" the plan is PtrLen, I32, I32: the length itself
        // still travels as a number. After the last letter comes ')', so reading sig[i + 1] stays
        // inside the text.
        arg = kind == '*'   ? (sig[i + 1] == '~' ? HostCallPlan::PtrLen : HostCallPlan::Ptr)
              : kind == '$' ? HostCallPlan::Str
                            : HostCallPlan::I32;
        break;
      // References take two cells, like an i64, and are handed over as their raw 64 bits.
      case kI64:
      case kFuncRef:
      case kExternRef:
        arg = HostCallPlan::I64;
        break;
      case kF32:
        arg = HostCallPlan::F32;
        break;
      case kF64:
        arg = HostCallPlan::F64;
        break;
      default:
        // Not refused here: the call fails with an exception when invokeSignature reaches this
        // argument.
        arg = HostCallPlan::Unsupported;
    }
    plan.args.push_back(arg);
    if (arg == HostCallPlan::F32 || arg == HostCallPlan::F64)
      ++floats;
    else
      ++ints;
  }
  // The register-only call passes six integer registers on either platform.
  plan.inRegisters = ints <= 6 && floats <= kFpRegs;
  return plan;
}

namespace {

// The signature-driven invoker: arguments from cells by the plan decoded from
// the function type and signature text (pointers checked and converted), the
// result into two cells. False when it or the host function set an exception.
bool invokeSignature(ExecEnv* env, void* fn, const FuncType& t, const HostCallPlan& plan, void* attachment,
                     const uint32_t* cells, uint32_t* result) {
  Instance* inst = env->inst;
  ArgPack a;
  // Every native receives the exec env first. The result needs no check, since the first register
  // is still free.
  a.intArg(reinterpret_cast<uintptr_t>(env));
  const uint32_t* c = cells;
  for (uint8_t arg : plan.args) {
    bool ok;
    switch (arg) {
      case HostCallPlan::I32:
        ok = a.intArg(*c++);
        break;
      case HostCallPlan::I64: {
        uint64_t v;
        // Cells are only 4-byte aligned, so 64-bit values are copied instead of read through a
        // cast pointer.
        std::memcpy(&v, c, 8);
        c += 2;
        ok = a.intArg(v);
        break;
      }
      case HostCallPlan::F32:
        // The cell is widened to 64 bits with a zero upper half; fpArg then copies it as it is.
        ok = a.fpArg(*c++);
        break;
      case HostCallPlan::F64: {
        uint64_t v;
        std::memcpy(&v, c, 8);
        c += 2;
        ok = a.fpArg(v);
        break;
      }
      case HostCallPlan::Ptr:
      case HostCallPlan::PtrLen:
      case HostCallPlan::Str: {
        uint32_t v = *c++;
        // A string must have its terminating zero inside memory. For PtrLen, c has already moved
        // past the pointer, so *c is the length; it is only peeked at here and the next round
        // passes it on. With 65536 bytes of memory, pointer 65530 with length 6 is accepted and
        // with length 7 refused.
        bool valid = arg == HostCallPlan::Str
                         ? wasm_runtime_validate_app_str_addr(reinterpret_cast<wasm_module_inst_t>(inst), v)
                         : validAppRange(inst, v, arg == HostCallPlan::PtrLen ? *c : 1);
        if (!valid) {
          setException(inst, "out of bounds memory access");
          return false;
        }
        // memory() is not null here, since both checks fail for an instance without memory.
        ok = a.intArg(reinterpret_cast<uintptr_t>(inst->memory()->data + v));
        break;
      }
      default:
        ok = false;
    }
    if (!ok) {
      setException(inst, "unsupported native function arguments");
      return false;
    }
  }
  uint64_t* gp = a.gp;
  double* fp = a.fp;
  uint64_t* st = a.st;
  const bool regsOnly = plan.inRegisters;
  if (!regsOnly) std::fill(st + a.nst, st + kStackArgs, 0);
  // Only the first result type decides how the native is called; kUnknown stands for no result.
  ValType r = t.results.empty() ? kUnknown : t.results[0];
  // Set just before the call so that wasm_runtime_get_function_attachment works inside the native.
  env->attachment = attachment;
  if (r == kF32 || r == kF64) {
    // A float and a double come back in the same register, so the call is typed as returning
    // double in both cases and only the bits are used. For an f32 the low half holds the float.
    double d = regsOnly ? reinterpret_cast<double (*)(INVOKE_REG_TYPES)>(fn)(INVOKE_REG_ARGS)
                        : reinterpret_cast<double (*)(INVOKE_TYPES)>(fn)(INVOKE_ARGS);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    if (r == kF32)
      result[0] = uint32_t(bits);
    else
      std::memcpy(result, &bits, 8);
  } else {
    // This also calls natives that return void: the register then holds a leftover value, which is
    // dropped because r is kUnknown.
    uint64_t v = regsOnly ? reinterpret_cast<uint64_t (*)(INVOKE_REG_TYPES)>(fn)(INVOKE_REG_ARGS)
                          : reinterpret_cast<uint64_t (*)(INVOKE_TYPES)>(fn)(INVOKE_ARGS);
    if (r == kI32)
      result[0] = uint32_t(v);
    else if (r != kUnknown)
      std::memcpy(result, &v, 8);
  }
  // A native reports failure by setting an exception on the instance, not by its return value.
  return !hasException(inst);
}

// The raw invoker: one 64-bit slot per argument, the result back in the first.
bool invokeRaw(ExecEnv* env, void* fn, const FuncType& t, const char* signature, void* attachment,
               const uint32_t* cells, uint32_t paramCells, uint32_t* result) {
  (void)signature;
  (void)paramCells;
  // Up to 16 arguments need no heap allocation.
  uint64_t small[16];
  std::vector<uint64_t> large(t.params.size() > 16 ? t.params.size() : 0);
  uint64_t* args = large.empty() ? small : large.data();
  uint32_t c = 0;
  for (size_t i = 0; i < t.params.size(); ++i) {
    uint32_t n = cellsOf(t.params[i]);
    // Clears the upper half for one-cell values: an i32 of -1 arrives as 0x00000000FFFFFFFF,
    // zero-extended and not sign-extended.
    args[i] = 0;
    std::memcpy(&args[i], cells + c, n * 4);
    c += n;
  }
  env->attachment = attachment;
  reinterpret_cast<void (*)(wasm_exec_env_t, uint64_t*)>(fn)(reinterpret_cast<wasm_exec_env_t>(env), args);
  // The native has overwritten slot 0 with its result, so the slot no longer holds the first
  // argument.
  if (!t.results.empty()) std::memcpy(result, args, std::min<uint32_t>(cellsOf(t.results[0]), 2) * 4);
  return !hasException(env->inst);
}

// The leaf marker: its address, never its contents, marks a native row.
const char kLeafMarker = 0;

// The lowest stack address at which a native call may still start on the current thread. Stacks
// grow down, so a frame address below it means too deep. The value is computed once per thread: an
// 8 MiB stack keeps the full 256 KiB in reserve, a 512 KiB one keeps a quarter, 128 KiB. If the
// thread's stack cannot be queried the limit is 0, and no address is below that.
uintptr_t nativeStackLimit() {
  thread_local uintptr_t limit = [] {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &addr, &size);
      pthread_attr_destroy(&attr);
    }
    // Leave room for the host functions and the runtime's own frames.
    return addr ? uintptr_t(addr) + std::min<size_t>(size / 4, 256 * 1024) : 0;
  }();
  return limit;
}

}  // namespace

// Looks up the host record for a function import and leaves out.host as it was if there is none.
// The record is used after the lock is released, which works because records are not removed from
// the registry.
void resolveNative(const Import& imp, const FuncType& type, ExternVal& out) {
  if (imp.kind != kFunc) return;
  std::lock_guard<std::mutex> guard(registryLock());
  auto it = registry().find(imp.module);
  if (it == registry().end()) return;
  NativeModule& mod = it->second;
  // The latest registration of a name wins.
  for (size_t i = mod.symbols.size(); i-- > 0;) {
    if (imp.field != mod.symbols[i].symbol) continue;
    // A row whose signature does not fit is passed over rather than reported, so an older row of
    // the same name with a fitting signature can still link.
    if (!mod.hosts[i]->signature.empty() && !signatureMatches(mod.hosts[i]->signature.c_str(), type)) continue;
    out.host = mod.hosts[i].get();
    return;
  }
}

// The resolver used for instantiation. It returns true even when nothing was found: an unlinked
// function import does not stop instantiation, it fails only when called, in
// wasm_fast_interp_call_native.
bool resolveDefault(const Import& imp, const Module& m, ExternVal& out) {
  if (imp.kind != kFunc) return true;
  resolveNative(imp, m.types[imp.typeIndex], out);
  return true;
}

// Calls an imported function from the interpreter. The arguments are already in the cells given by
// hostArgCells, and the result goes to the caller's cells at resultOffset. Failure is reported
// only as an exception on inst, so the interpreter must test for one afterwards.
void wasm_fast_interp_call_native(Instance* inst, ExecEnv* env, FunctionInstance* f, Frame* caller) {
  HostFunc* h = f->host;
  // This runtime has no wasm-c-api imports, so every import may be a leaf.
  const bool leaf = h && h->attachment == &kLeafMarker;
  // Checked before anything is pushed. wasm and natives calling each other in turn use up the
  // native stack, which the exec env's own stack limit does not see.
  if (uintptr_t(__builtin_frame_address(0)) < env->nativeStackBoundary) {
    setException(inst, "native stack overflow");
    return;
  }
  uint8_t* top = env->stackTop;
  uint32_t* args = hostArgCells(env);
  const uint32_t paramCells = f->type->paramCells;
  if (!leaf) {
    // Room for at least two cells even without parameters, the size of the largest result copied
    // back below.
    size_t bytes = interpFrameBytes(std::max<uint32_t>(paramCells, 2));
    if (size_t(env->stackEnd - top) < 2 * bytes) {
      setException(inst, "wasm operand stack overflow");
      return;
    }
    // The frame puts the native on the exec env's frame chain, linked to its caller. It has no
    // instruction pointer, as there is no wasm code to run. A leaf native skips this and runs with
    // the caller's frame as the current one.
    Frame* nf = reinterpret_cast<Frame*>(top);
    nf->prev = caller;
    nf->func = f;
    nf->ip = nullptr;
    nf->lp = args;
    nf->end = top + bytes;
    nf->resumeIp = nullptr;
    nf->resumeLp = nullptr;
    nf->ret = nullptr;
    nf->resultOffset = 0;
    nf->otherInstance = 0;
    env->stackTop = top + bytes;
    env->frame = nf;
  }
  // Tested after the frame is pushed, so on this error the unlinked import is itself the current
  // frame.
  if (!h || (!h->fn && !h->call)) {
    char msg[128];
    const Import* imp = f->import;
    std::snprintf(msg, sizeof msg, "failed to call unlinked import function (%s, %s)", imp ? imp->module.c_str() : "",
                  imp ? imp->field.c_str() : "");
    setException(inst, msg);
    return;
  }
  uint32_t result[2] = {};
  // The native may call back into wasm, which may call another native and overwrite the
  // attachment. Restoring it on the way out lets the outer native still read its own.
  void* savedAttachment = env->attachment;
  bool ok;
  if (h->call) {
    // The test runner's callables take their arguments and give their results in the same cells.
    h->call(env, args);
    std::memcpy(result, args, std::min<uint32_t>(f->type->resultCells, 2) * 4);
    ok = !hasException(inst);
  } else if (h->raw) {
    ok = invokeRaw(env, h->fn, *f->type, h->signature.c_str(), h->attachment, args, paramCells, result);
  } else {
    ok = invokeSignature(env, h->fn, *f->type, f->plan, h->attachment, args, result);
  }
  env->attachment = savedAttachment;
  // A pushed frame stays: the call entry drops it with the rest of the call.
  if (!ok) return;
  // Taken from the caller's frame only after the call has succeeded; on failure the caller's cells
  // are left unchanged.
  uint32_t* dst = caller->lp + caller->resultOffset;
  switch (f->type->resultCells) {
    case 2:
      dst[1] = result[1];
      [[fallthrough]];
    case 1:
      dst[0] = result[0];
      break;
    default:
      break;
  }
  // Pops the frame by putting back the old stack top.
  if (!leaf) {
    env->stackTop = top;
    env->frame = caller;
  }
}

// True if all size bytes from offset lie in the instance's memory. Comparing size with what is
// left after offset avoids the sum offset + size, which could wrap around for 64-bit values. A
// zero size is accepted at the very end: offset 65536 with size 0 passes in a 65536-byte memory.
bool validAppRange(Instance* inst, uint64_t offset, uint64_t size) {
  MemoryInstance* m = inst->memory();
  return m && offset <= m->size && size <= m->size - offset;
}

// Tells the embedder about a refused growth. The size reported is the current one in bytes, while
// delta is in pages. env may be null, as it is when the embedder itself asked for the growth.
void reportGrowFailure(Instance* inst, ExecEnv* env, uint64_t delta, bool maxReached) {
  if (!growCallback) return;
  MemoryInstance* m = inst->memory();
  growCallback(uint32_t(delta), m ? m->size : 0, 0, maxReached ? MAX_SIZE_REACHED : INTERNAL_ERROR,
               reinterpret_cast<wasm_module_inst_t>(inst), reinterpret_cast<wasm_exec_env_t>(env), growUserData);
}

}  // namespace ulvo::wasm

namespace {

// The handle types are mere tags: each handle is the address of the runtime's own object, so these
// convert without a lookup or a null test. Callers test for null before they use the result.
Instance* I(wasm_module_inst_t i) { return reinterpret_cast<Instance*>(i); }
ExecEnv* E(wasm_exec_env_t e) { return reinterpret_cast<ExecEnv*>(e); }
FunctionInstance* F(wasm_function_inst_t f) { return static_cast<FunctionInstance*>(f); }

// Writes the prefix and message, cut to the buffer and still zero-terminated. A null or empty
// buffer is skipped, so callers may pass none. The load fuzzer checks the load prefix character by
// character, so its text must stay the same.
void setError(char* buf, uint32_t size, const char* prefix, const std::string& msg) {
  if (buf && size) std::snprintf(buf, size, "%s%s", prefix, msg.c_str());
}

}  // namespace

// Import and export types are handed out as pointers into the module.
struct WASMFuncType : FuncType {};
// Like WASMFuncType, this must add no members: pointers to the module's own objects are
// reinterpreted as these types.
struct WASMGlobalType : GlobalType {};

extern "C" {

bool wasm_runtime_init(void) {
  wasm_fast_interp_handle_table();
  return true;
}

// Of the arguments only the native module name and its symbols are read; null args do the same as
// wasm_runtime_init.
bool wasm_runtime_full_init(RuntimeInitArgs* args) {
  if (!wasm_runtime_init()) return false;
  if (args && args->native_module_name && args->n_native_symbols)
    return wasm_runtime_register_natives(args->native_module_name, args->native_symbols, args->n_native_symbols);
  return true;
}

// Registered natives, the growth callback and the exec env hook all stay in place.
void wasm_runtime_destroy(void) {}

bool wasm_runtime_register_natives(const char* module_name, NativeSymbol* symbols, uint32_t n) {
  return addNatives(module_name, symbols, n, false);
}

bool wasm_runtime_register_natives_raw(const char* module_name, NativeSymbol* symbols, uint32_t n) {
  return addNatives(module_name, symbols, n, true);
}

// symbols must be the same array pointer as at registration; the rows are matched by address, not
// by name. If the array was registered several times, all of its rows go at once. Returns false
// when nothing matched.
bool wasm_runtime_unregister_natives(const char* module_name, NativeSymbol* symbols) {
  std::lock_guard<std::mutex> guard(registryLock());
  auto it = registry().find(module_name ? module_name : "");
  if (it == registry().end()) return false;
  // The entries of that registration no longer link; their host records stay
  // alive for the instances that already call them.
  bool found = false;
  NativeModule& mod = it->second;
  for (size_t i = 0; i < mod.symbols.size(); ++i)
    if (mod.origin[i] == symbols) mod.symbols[i].symbol = "", mod.origin[i] = nullptr, found = true;
  return found;
}

void wasm_runtime_set_enlarge_mem_error_callback(const enlarge_memory_error_callback_t callback, void* user_data) {
  // Replaces the earlier callback; null turns the reports off.
  growCallback = callback;
  growUserData = user_data;
}

// Parses buf into a module handle, which the caller frees with wasm_runtime_unload. On failure it
// returns null with the reason in error_buf.
wasm_module_t wasm_runtime_load(uint8_t* buf, uint32_t size, char* error_buf, uint32_t error_buf_size) {
  if (!buf) {
    setError(error_buf, error_buf_size, "WASM module load failed: ", "unexpected end");
    return nullptr;
  }
  std::string error;
  std::unique_ptr<Module> m = loadModule(buf, size, error);
  if (!m) {
    setError(error_buf, error_buf_size, "WASM module load failed: ", error);
    return nullptr;
  }
  // Imports that no native provides only warn; calling one traps.
  for (const Import& imp : m->imports) {
    if (imp.kind != kFunc) continue;
    ExternVal v;
    // The lookup here serves only the warning and its result is dropped. Instantiation resolves
    // again, so natives registered after the load still link.
    resolveNative(imp, m->types[imp.typeIndex], v);
    if (!v.host || (!v.host->fn && !v.host->call))
      std::fprintf(stderr, "warning: failed to link import function (%s, %s)\n", imp.module.c_str(), imp.field.c_str());
  }
  auto* handle = new WASMModuleCommon;
  handle->module = std::move(m);
  return handle;
}

void wasm_runtime_unload(wasm_module_t module) { delete module; }

// -1 marks a null module, so that it differs from a module without imports.
int32_t wasm_runtime_get_import_count(const wasm_module_t module) {
  return module ? int32_t(module->module->imports.size()) : -1;
}

void wasm_runtime_get_import_type(const wasm_module_t module, int32_t index, wasm_import_t* out) {
  // On a bad index out is left untouched, so check the index against the count first.
  if (!module || !out || index < 0 || size_t(index) >= module->module->imports.size()) return;
  const Module& m = *module->module;
  const Import& imp = m.imports[index];
  std::memset(out, 0, sizeof *out);
  // The names and types are pointers into the module and end with it; the caller must not free
  // them.
  out->module_name = imp.module.c_str();
  out->name = imp.field.c_str();
  // The cast relies on the loader's kinds having the same numbers as the public enum.
  out->kind = wasm_import_export_kind_t(imp.kind);
  switch (imp.kind) {
    case kFunc: {
      out->u.func_type = reinterpret_cast<wasm_func_type_t>(const_cast<FuncType*>(&m.types[imp.typeIndex]));
      ExternVal v;
      resolveNative(imp, m.types[imp.typeIndex], v);
      // Looked up at the time of the query, so the answer can change as natives are registered or
      // removed. For other kinds linked stays false from the memset.
      out->linked = v.host && v.host->fn;
      break;
    }
    case kTable:
      out->u.table_type = reinterpret_cast<wasm_table_type_t>(const_cast<TableType*>(&imp.table));
      break;
    case kMemory:
      out->u.memory.memory_type = reinterpret_cast<wasm_memory_type_t>(const_cast<Limits*>(&imp.memory));
      break;
    case kGlobal:
      out->u.global_type = reinterpret_cast<wasm_global_type_t>(const_cast<GlobalType*>(&imp.global));
      break;
  }
}

int32_t wasm_runtime_get_export_count(const wasm_module_t module) {
  return module ? int32_t(module->module->exports.size()) : -1;
}

// Fills out with pointers into the module, like wasm_runtime_get_import_type. In WebAssembly an
// export's index counts imported items before the module's own ones, so the vectors indexed below
// must hold the imports first.
void wasm_runtime_get_export_type(const wasm_module_t module, int32_t index, wasm_export_t* out) {
  if (!module || !out || index < 0 || size_t(index) >= module->module->exports.size()) return;
  const Module& m = *module->module;
  const Export& e = m.exports[index];
  std::memset(out, 0, sizeof *out);
  out->name = e.name.c_str();
  out->kind = wasm_import_export_kind_t(e.kind);
  switch (e.kind) {
    case kFunc:
      out->u.func_type = reinterpret_cast<wasm_func_type_t>(const_cast<FuncType*>(&m.types[m.funcTypes[e.index]]));
      break;
    case kTable:
      out->u.table_type = reinterpret_cast<wasm_table_type_t>(const_cast<TableType*>(&m.tables[e.index]));
      break;
    case kMemory:
      out->u.memory_type = reinterpret_cast<wasm_memory_type_t>(const_cast<Limits*>(&m.memories[e.index]));
      break;
    case kGlobal:
      out->u.global_type = reinterpret_cast<wasm_global_type_t>(const_cast<GlobalType*>(&m.globals[e.index]));
      break;
  }
}

// The result points into the module's stored bytes and is valid as long as the module. If no
// section has the name, len is not written.
const uint8_t* wasm_runtime_get_custom_section(const wasm_module_t module, const char* name, uint32_t* len) {
  if (!module || !name) return nullptr;
  const Module& m = *module->module;
  for (const CustomSection& c : m.customs) {
    if (c.name != name) continue;
    if (len) *len = uint32_t(c.size);
    return m.bytes.data() + c.start;
  }
  return nullptr;
}

uint32_t wasm_func_type_get_param_count(const wasm_func_type_t t) { return t ? uint32_t(t->params.size()) : 0; }
// A null type or an index past the end also gives WASM_I32, so only the count can tell a real i32
// from a bad index.
wasm_valkind_t wasm_func_type_get_param_valkind(const wasm_func_type_t t, uint32_t i) {
  return t && i < t->params.size() ? valKind(t->params[i]) : wasm_valkind_t(WASM_I32);
}
uint32_t wasm_func_type_get_result_count(const wasm_func_type_t t) { return t ? uint32_t(t->results.size()) : 0; }
wasm_valkind_t wasm_func_type_get_result_valkind(const wasm_func_type_t t, uint32_t i) {
  return t && i < t->results.size() ? valKind(t->results[i]) : wasm_valkind_t(WASM_I32);
}
wasm_valkind_t wasm_global_type_get_valkind(const wasm_global_type_t t) {
  return t ? valKind(t->type) : wasm_valkind_t(WASM_I32);
}
bool wasm_global_type_get_mutable(const wasm_global_type_t t) { return t && t->mut; }

// Creates an instance that the caller ends with wasm_runtime_deinstantiate. The heap size argument
// has no effect here.
wasm_module_inst_t wasm_runtime_instantiate(const wasm_module_t module, uint32_t default_stack_size,
                                            uint32_t host_managed_heap_size, char* error_buf, uint32_t error_buf_size) {
  (void)host_managed_heap_size;
  if (!module) {
    setError(error_buf, error_buf_size, "WASM module instantiate failed: ", "module is null");
    return nullptr;
  }
  // A shared reference: the resolver below reads the module's types through it while the instance
  // is being built.
  std::shared_ptr<const Module> m = module->module;
  std::string error;
  std::unique_ptr<Instance> failed;
  Instance* inst = instantiate(
      m, default_stack_size,
      [&](const Import& imp, ExternVal& out, std::string&) { return resolveDefault(imp, *m, out); }, error, &failed);
  if (!inst)
    setError(error_buf, error_buf_size, "WASM module instantiate failed: ", error);
  else
    inst->handle = module;
  return reinterpret_cast<wasm_module_inst_t>(inst);
}

void wasm_runtime_deinstantiate(wasm_module_inst_t module_inst) { delete I(module_inst); }

// Returns the handle stored by wasm_runtime_instantiate. It is a plain pointer that does not keep
// the handle alive, so it is of use only until wasm_runtime_unload.
wasm_module_t wasm_runtime_get_module(wasm_module_inst_t i) { return i ? I(i)->handle : nullptr; }

void wasm_runtime_set_custom_data(wasm_module_inst_t i, void* data) {
  if (i) I(i)->customData = data;
}
void* wasm_runtime_get_custom_data(wasm_module_inst_t i) { return i ? I(i)->customData : nullptr; }

// Searches the exports one by one on each call, so a caller that needs a function often should
// keep the result. Only functions match: a memory or global exported under the same name is passed
// over.
wasm_function_inst_t wasm_runtime_lookup_function(const wasm_module_inst_t i, const char* name) {
  if (!i || !name) return nullptr;
  for (const Export& e : I(i)->module->exports)
    if (e.kind == kFunc && e.name == name) return I(i)->funcs[e.index];
  return nullptr;
}

uint32_t wasm_func_get_param_count(const wasm_function_inst_t f, const wasm_module_inst_t) {
  return f ? uint32_t(F(f)->type->params.size()) : 0;
}
uint32_t wasm_func_get_result_count(const wasm_function_inst_t f, const wasm_module_inst_t) {
  return f ? uint32_t(F(f)->type->results.size()) : 0;
}
// out needs room for as many entries as wasm_func_get_param_count returns.
void wasm_func_get_param_types(const wasm_function_inst_t f, const wasm_module_inst_t, wasm_valkind_t* out) {
  if (!f || !out) return;
  for (size_t k = 0; k < F(f)->type->params.size(); ++k) out[k] = valKind(F(f)->type->params[k]);
}
void wasm_func_get_result_types(const wasm_function_inst_t f, const wasm_module_inst_t, wasm_valkind_t* out) {
  if (!f || !out) return;
  for (size_t k = 0; k < F(f)->type->results.size(); ++k) out[k] = valKind(F(f)->type->results[k]);
}

bool wasm_runtime_get_export_global_inst(const wasm_module_inst_t i, const char* name, wasm_global_inst_t* out) {
  if (!i || !name || !out) return false;
  for (const Export& e : I(i)->module->exports) {
    if (e.kind != kGlobal || e.name != name) continue;
    GlobalInstance* g = I(i)->globalPtrs[e.index];
    out->kind = valKind(g->type);
    out->is_mutable = g->mut;
    // Points at the instance's live value, not a copy: reads see later changes, and writing
    // through it changes the global.
    out->global_data = g->cells;
    return true;
  }
  return false;
}

// Makes an exec env with a wasm stack of its own, separate from the native stack. Returns null if
// the instance is null or memory runs out; the caller frees it with wasm_runtime_destroy_exec_env.
wasm_exec_env_t wasm_runtime_create_exec_env(wasm_module_inst_t i, uint32_t stack_size) {
  if (!i) return nullptr;
  auto* env = new (std::nothrow) ExecEnv;
  if (!env) return nullptr;
  // Smaller requests are raised to 4096 bytes, not refused.
  if (stack_size < 4096) stack_size = 4096;
  env->stack.reset(new (std::nothrow) uint8_t[stack_size + 16]);
  if (!env->stack) {
    delete env;
    return nullptr;
  }
  env->inst = I(i);
  // Rounds the start up to a multiple of 16: an allocation at 0x1008 gives 0x1010. That skips at
  // most 15 bytes, which the 16 extra bytes allocated above cover, so the full stack_size remains
  // usable.
  env->stackBottom = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(env->stack.get()) + 15) & ~uintptr_t(15));
  env->stackTop = env->stackBottom;
  env->stackEnd = env->stackBottom + stack_size;
  env->nativeStackBoundary = nativeStackLimit();
  return reinterpret_cast<wasm_exec_env_t>(env);
}

void wasm_runtime_destroy_exec_env(wasm_exec_env_t e) { delete E(e); }

wasm_module_inst_t wasm_runtime_get_module_inst(wasm_exec_env_t e) {
  return e ? reinterpret_cast<wasm_module_inst_t>(E(e)->inst) : nullptr;
}
void wasm_runtime_set_user_data(wasm_exec_env_t e, void* data) {
  if (e) E(e)->userData = data;
}
void* wasm_runtime_get_user_data(wasm_exec_env_t e) { return e ? E(e)->userData : nullptr; }
void* wasm_runtime_get_function_attachment(wasm_exec_env_t e) { return e ? E(e)->attachment : nullptr; }
void* wasm_runtime_get_leaf_native_marker(void) { return const_cast<char*>(&kLeafMarker); }

// Calls f with its arguments in argv, where an i32 or f32 takes one cell and an i64 or f64 two.
// The results overwrite argv from the start, so it needs room for the result cells even when argc
// is smaller: a function () -> i64 is called with argc 0 but writes two cells. When the call
// fails, argv is left unchanged.
bool wasm_runtime_call_wasm(wasm_exec_env_t e, wasm_function_inst_t f, uint32_t argc, uint32_t argv[]) {
  if (!e || !f) return false;
  ExecEnv* env = E(e);
  FunctionInstance* fi = F(f);
  // More cells than needed are accepted and the surplus ignored.
  if (argc < fi->type->paramCells) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "invalid argument count %u, must be no smaller than %u", argc, fi->type->paramCells);
    setException(env->inst, msg);
    return false;
  }
  // The exec env's thread may differ from the one it was made on.
  env->nativeStackBoundary = nativeStackLimit();
  // Calls are frequent: the cells live on the native stack unless they are many.
  size_t n = std::max(fi->type->paramCells, fi->type->resultCells) + 1;
  uint32_t small[32];
  std::vector<uint32_t> large(n > 32 ? n : 0);
  uint32_t* cells = n > 32 ? large.data() : small;
  // The call works on a copy, since callFunction uses the same cells for arguments and results.
  if (fi->type->paramCells) std::memcpy(cells, argv, fi->type->paramCells * 4);
  bool ok = callFunction(env, fi, cells);
  if (ok && !hasException(env->inst)) {
    if (fi->type->resultCells) std::memcpy(argv, cells, fi->type->resultCells * 4);
    return true;
  }
  return false;
}

// Calls through table 0 by element index, as call_indirect does in wasm code, but without an
// expected type: only the number of cells is checked, arguments in wasm_runtime_call_wasm and
// results here.
bool wasm_runtime_call_indirect(wasm_exec_env_t e, uint32_t element_index, uint32_t argc, uint32_t argv[]) {
  if (!e) return false;
  Instance* inst = E(e)->inst;
  if (inst->tablePtrs.empty() || inst->tablePtrs[0]->elem != kFuncRef ||
      element_index >= inst->tablePtrs[0]->elems.size()) {
    setException(inst, "undefined element");
    return false;
  }
  // A table element is the function instance's address kept as an integer, with 0 for an empty
  // slot.
  auto* callee = reinterpret_cast<FunctionInstance*>(inst->tablePtrs[0]->elems[element_index]);
  if (!callee) {
    setException(inst, "uninitialized element");
    return false;
  }
  // The results come back in argv: a callee whose results need more cells
  // than the argc given would write past the caller's cells.
  if (callee->type->resultCells > argc) {
    setException(inst, "indirect call type mismatch");
    return false;
  }
  return wasm_runtime_call_wasm(e, callee, argc, argv);
}

// The typed form of wasm_runtime_call_wasm: it packs the values into cells, calls, and unpacks the
// results. The kind fields of args are not read; each union must already hold the type the
// function declares. There must be exactly as many arguments as parameters, while spare result
// entries are allowed and left untouched.
bool wasm_runtime_call_wasm_a(wasm_exec_env_t e, wasm_function_inst_t f, uint32_t num_results, wasm_val_t results[],
                              uint32_t num_args, wasm_val_t* args) {
  if (!e || !f) return false;
  ExecEnv* env = E(e);
  const FuncType& t = *F(f)->type;
  if (num_args != t.params.size() || num_results < t.results.size()) {
    setException(env->inst, num_args != t.params.size() ? "invalid arguments count" : "invalid results count");
    return false;
  }
  size_t n = std::max(t.paramCells, t.resultCells) + 4;
  uint32_t small[36];
  std::vector<uint32_t> large(n > 36 ? n : 0);
  uint32_t* cells = n > 36 ? large.data() : small;
  uint32_t c = 0;
  for (size_t k = 0; k < t.params.size(); ++k) {
    uint32_t n = cellsOf(t.params[k]);
    if (t.params[k] == kV128) {
      setException(env->inst, "unsupported argument type");
      return false;
    }
    // A reference is carried in the foreign field and fills two cells.
    if (isRef(t.params[k])) {
      uint64_t p = args[k].of.foreign;
      std::memcpy(&cells[c], &p, 8);
    } else {
      std::memcpy(&cells[c], &args[k].of, n * 4);
    }
    // Values are packed without gaps: for (i32, i64, f32) they start at cells 0, 1 and 3.
    c += n;
  }
  // n is the size of the whole cell buffer, so the argument count test inside is always met.
  if (!wasm_runtime_call_wasm(e, f, uint32_t(n), cells)) return false;
  c = 0;
  for (size_t k = 0; k < t.results.size(); ++k) {
    uint32_t n = cellsOf(t.results[k]);
    results[k].kind = valKind(t.results[k]);
    // Clears all 8 bytes first, so a one-cell result leaves no stale upper half in the union.
    std::memset(&results[k].of, 0, sizeof results[k].of);
    if (t.results[k] != kV128) std::memcpy(&results[k].of, &cells[c], std::min<uint32_t>(n, 2) * 4);
    c += n;
  }
  return true;
}

void wasm_runtime_set_exception(wasm_module_inst_t i, const char* exception) {
  if (i) setException(I(i), exception);
}
const char* wasm_runtime_get_exception(wasm_module_inst_t i) {
  // Returns null while no exception is set. Otherwise the text is the instance's own buffer, which
  // later exceptions overwrite, so copy it if it must last.
  return i && I(i)->exception[0] ? I(i)->exception : nullptr;
}
void wasm_runtime_clear_exception(wasm_module_inst_t i) {
  // An empty first character is what marks the absence of an exception; the rest of the buffer
  // need not be cleared.
  if (i) I(i)->exception[0] = 0;
}

// Checks a range before a native touches it. A failed check also sets the exception, so a native
// can simply return and the calling wasm code traps.
bool wasm_runtime_validate_app_addr(wasm_module_inst_t i, uint64_t offset, uint64_t size) {
  if (!i) return false;
  if (validAppRange(I(i), offset, size)) return true;
  setException(I(i), "out of bounds memory access");
  return false;
}

bool wasm_runtime_validate_app_str_addr(wasm_module_inst_t i, uint64_t offset) {
  if (!i) return false;
  MemoryInstance* m = I(i)->memory();
  // offset must be below the size, so that at least one byte is searched. memchr stops at the end
  // of memory, so an unterminated string is refused instead of being read past the end.
  if (m && offset < m->size && std::memchr(m->data + offset, 0, m->size - offset)) return true;
  setException(I(i), "out of bounds memory access");
  return false;
}

bool wasm_runtime_validate_native_addr(wasm_module_inst_t i, void* p, uint64_t size) {
  if (!i) return false;
  MemoryInstance* m = I(i)->memory();
  uint8_t* q = static_cast<uint8_t*>(p);
  // A pointer just past the last byte passes with size 0 only, in line with validAppRange.
  if (m && q >= m->data && q <= m->data + m->size && size <= uint64_t(m->data + m->size - q)) return true;
  setException(I(i), "out of bounds memory access");
  return false;
}

// Checks only that the first byte is in memory. For more bytes call wasm_runtime_validate_app_addr
// first. Null is returned without setting an exception.
void* wasm_runtime_addr_app_to_native(wasm_module_inst_t i, uint64_t offset) {
  if (!i) return nullptr;
  MemoryInstance* m = I(i)->memory();
  return m && offset < m->size ? m->data + offset : nullptr;
}

// A pointer outside memory gives 0, which is also the offset of the first byte;
// wasm_runtime_get_native_addr_range can tell the two apart.
uint64_t wasm_runtime_addr_native_to_app(wasm_module_inst_t i, void* p) {
  if (!i) return 0;
  MemoryInstance* m = I(i)->memory();
  uint8_t* q = static_cast<uint8_t*>(p);
  return m && q >= m->data && q < m->data + m->size ? uint64_t(q - m->data) : 0;
}

// The range is always the whole memory, from 0 to its current size, with an exclusive end that is
// out of date once the memory grows. Either output may be null.
bool wasm_runtime_get_app_addr_range(wasm_module_inst_t i, uint64_t offset, uint64_t* start, uint64_t* end) {
  if (!i) return false;
  MemoryInstance* m = I(i)->memory();
  if (!m || offset >= m->size) return false;
  if (start) *start = 0;
  if (end) *end = m->size;
  return true;
}

bool wasm_runtime_get_native_addr_range(wasm_module_inst_t i, uint8_t* p, uint8_t** start, uint8_t** end) {
  if (!i) return false;
  MemoryInstance* m = I(i)->memory();
  if (!m || p < m->data || p >= m->data + m->size) return false;
  if (start) *start = m->data;
  if (end) *end = m->data + m->size;
  return true;
}

wasm_memory_inst_t wasm_runtime_get_default_memory(const wasm_module_inst_t i) {
  return i ? reinterpret_cast<wasm_memory_inst_t>(I(i)->memory()) : nullptr;
}
uint64_t wasm_memory_get_cur_page_count(const wasm_memory_inst_t m) {
  return m ? reinterpret_cast<MemoryInstance*>(m)->pages : 0;
}
uint64_t wasm_memory_get_max_page_count(const wasm_memory_inst_t m) {
  return m ? reinterpret_cast<MemoryInstance*>(m)->maxPages : 0;
}
void* wasm_memory_get_base_address(const wasm_memory_inst_t m) {
  return m ? reinterpret_cast<MemoryInstance*>(m)->data : nullptr;
}
// Grows the memory without reporting a failure to the growth callback; wasm_runtime_enlarge_memory
// does report it.
bool wasm_memory_enlarge(wasm_memory_inst_t m, uint64_t delta) {
  return m && reinterpret_cast<MemoryInstance*>(m)->grow(delta);
}
bool wasm_runtime_enlarge_memory(wasm_module_inst_t i, uint64_t delta) {
  if (!i || !I(i)->memory()) return false;
  MemoryInstance* m = I(i)->memory();
  uint64_t old = m->pages;
  if (m->grow(delta)) return true;
  // Sorts out the reason from the page count before the attempt: 3 pages plus 2 with a maximum of
  // 4 gives 5 > 4, the maximum reached. A failure within the maximum is reported as an internal
  // error.
  reportGrowFailure(I(i), nullptr, delta, old + delta > m->maxPages);
  return false;
}

void wasm_exec_env_set_budget_exceeded(wasm_exec_env_t e) {
  // Atomic, so another thread can stop a running exec env. Only bit 0 is touched; the other
  // suspend flags keep their values. The bit stays set until it is cleared explicitly.
  if (e) E(e)->suspendFlags.fetch_or(1, std::memory_order_seq_cst);
}
void wasm_exec_env_clear_budget_exceeded(wasm_exec_env_t e) {
  if (e) E(e)->suspendFlags.fetch_and(~1u, std::memory_order_seq_cst);
}
// There is one hook for the whole process, and a new one replaces the old. The load fuzzer uses it
// to set the budget bit before start-up functions run.
void wasm_runtime_set_exec_env_hook(wasm_exec_env_hook_t callback, void* user_data) {
  execEnvHook = callback;
  execEnvHookData = user_data;
}
int wasm_runtime_call_exec_env_hook(wasm_exec_env_t e, int32_t active) {
  // Without a hook the result is 0, the same value the fuzzer's hook returns to carry on.
  return execEnvHook ? execEnvHook(e, active, execEnvHookData) : 0;
}

}  // extern "C"
