// The runtime's own data: a decoded module, its instances, exec envs and the
// interfaces between loader, code preparation, interpreter and embedding API.
// Values live in 32-bit cells: i32/f32 one, i64/f64 and references two,
// v128 four. A reference cell pair holds a pointer (FunctionInstance* for
// funcref, the host's value for externref); 0 is null.
#pragma once

#include "wasm_export.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ulvo::wasm {

enum ValType : uint8_t {
  kI32 = 0x7F,
  kI64 = 0x7E,
  kF32 = 0x7D,
  kF64 = 0x7C,
  kV128 = 0x7B,
  kFuncRef = 0x70,
  kExternRef = 0x6F,
  kUnknown = 0,  // polymorphic stack value in unreachable code
};

inline uint32_t cellsOf(ValType t) {
  switch (t) {
    case kI32:
    case kF32:
      return 1;
    case kV128:
      return 4;
    default:
      return 2;
  }
}
inline bool isRef(ValType t) { return t == kFuncRef || t == kExternRef; }
const char* typeName(ValType t);
wasm_valkind_t valKind(ValType t);

struct FuncType {
  std::vector<ValType> params, results;
  uint32_t paramCells = 0, resultCells = 0;
  uint32_t canonical = 0;  // equal types share one number across modules
  bool operator==(const FuncType& o) const { return params == o.params && results == o.results; }
};
uint32_t canonicalTypeId(const FuncType& t);

struct Limits {
  uint64_t min = 0, max = 0;
  bool hasMax = false;
};
struct TableType {
  ValType elem = kFuncRef;
  Limits limits;
};
struct GlobalType {
  ValType type = kI32;
  bool mut = false;
};

// A constant expression, as far as WebAssembly 2.0 allows one.
struct ConstExpr {
  enum Kind : uint8_t { Value, GlobalGet, RefNull, RefFunc } kind = Value;
  ValType type = kI32;
  uint32_t index = 0;
  uint8_t bytes[16] = {};
};

enum ExternKind : uint8_t { kFunc = 0, kTable = 1, kMemory = 2, kGlobal = 3 };

struct Import {
  std::string module, field;
  ExternKind kind = kFunc;
  uint32_t typeIndex = 0;  // functions
  TableType table;
  Limits memory;
  GlobalType global;
};
struct Export {
  std::string name;
  ExternKind kind = kFunc;
  uint32_t index = 0;
};

struct Function {
  uint32_t typeIndex = 0;
  const FuncType* type = nullptr;
  std::vector<ValType> locals;  // parameters first
  std::vector<uint32_t> localSlot;
  uint32_t localCells = 0;            // parameters and locals
  size_t bodyStart = 0, bodyEnd = 0;  // in Module::bytes, after the local declarations
  // Prepared code; branch targets are absolute addresses into it.
  std::vector<uint8_t> code;
  std::vector<uint32_t> constCells;  // image of the cells below the local pointer
  uint32_t frameCells = 0;           // constants, locals and operand cells
  // The constants followed by zeroed locals, in 8-byte words: a call starts
  // its frame with one short copy of it and then writes the arguments.
  std::vector<uint64_t> frameImage;
};

struct ElemSegment {
  enum Mode : uint8_t { Passive, Active, Declarative } mode = Passive;
  uint32_t table = 0;
  ConstExpr offset;
  ValType type = kFuncRef;
  std::vector<ConstExpr> items;
};
struct DataSegment {
  bool active = false;
  uint32_t memory = 0;
  ConstExpr offset;
  size_t start = 0, size = 0;  // in Module::bytes
};
struct CustomSection {
  std::string name;
  size_t start = 0, size = 0;
};

struct Module {
  std::vector<uint8_t> bytes;
  std::vector<FuncType> types;
  std::vector<Import> imports;
  uint32_t importedFuncs = 0, importedTables = 0, importedMemories = 0, importedGlobals = 0;
  std::vector<uint32_t> funcTypes;  // all functions, imports first
  std::vector<Function> functions;  // defined functions
  std::vector<TableType> tables;    // all, imports first
  std::vector<Limits> memories;
  std::vector<GlobalType> globals;
  std::vector<ConstExpr> globalInits;  // defined globals
  std::vector<Export> exports;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::vector<CustomSection> customs;
  bool hasStart = false;
  uint32_t start = 0;
  bool hasDataCount = false;
  uint32_t dataCount = 0;
  std::vector<bool> declaredFuncRefs;  // functions that ref.func may name
  bool importsWasi = false;
};

// Load: decode and validate, prepare every body. nullptr with the message set.
std::unique_ptr<Module> loadModule(const uint8_t* data, size_t size, std::string& error);
bool wasm_fast_prepare_code(Module& m, uint32_t definedIndex, std::string& error);

struct Instance;
struct ExecEnv;

struct HostFunc {
  void* fn = nullptr;
  std::string signature;
  void* attachment = nullptr;
  bool raw = false;
  // A C++ callable (the test runner's spectest functions): cells in, cells out.
  std::function<void(ExecEnv*, uint32_t* cells)> call;
};

// How the signature-driven invoker passes a host function's parameters,
// decoded once from its type and signature text when the import is linked.
struct HostCallPlan {
  enum Arg : uint8_t { I32, I64, F32, F64, Ptr, PtrLen, Str, Unsupported };
  std::vector<uint8_t> args;  // one Arg per parameter
  bool inRegisters = false;   // every argument, the exec env included, goes in a register
};
HostCallPlan hostCallPlan(const FuncType& type, const std::string& signature);

struct alignas(64) FunctionInstance {
  // What a call reads comes first, in one cache line.
  const uint8_t* entry = nullptr;   // null for host functions
  const uint64_t* image = nullptr;  // Function::frameImage
  Instance* owner = nullptr;        // the instance whose code or import this is
  // Header and cells of its frame on the interpreter stack. Host functions
  // keep the maximum, which no stack has room for: a call finds them on the
  // path it takes for a full stack, with no test of its own.
  uint32_t frameBytes = 0xFFFFFFFF;
  uint32_t constCells = 0;
  uint32_t imageTail = 0;  // image bytes past the first 32, 0 for none
  uint32_t imageWords = 0;
  uint32_t typeId = 0;  // type->canonical, for call_indirect
  const FuncType* type = nullptr;
  const Function* code = nullptr;  // null for host functions
  const uint32_t* consts = nullptr;
  uint32_t localCells = 0, frameCells = 0;
  HostFunc* host = nullptr;
  HostCallPlan plan;               // for host
  const Import* import = nullptr;  // set for an unlinked import
  uint32_t index = 0;
};

struct TableInstance {
  ValType elem = kFuncRef;
  std::vector<uintptr_t> elems;
  uint64_t max = 0xFFFFFFFF;
};

struct MemoryInstance {
  uint8_t* data = nullptr;
  uint64_t size = 0;  // bytes
  uint64_t pages = 0, maxPages = 65536;
  uint64_t reserved = 0;  // bytes of address space held
  MemoryInstance() = default;
  MemoryInstance(const MemoryInstance&) = delete;
  MemoryInstance& operator=(const MemoryInstance&) = delete;
  ~MemoryInstance();
  bool init(uint64_t minPages, uint64_t maxPages);
  bool grow(uint64_t delta);  // false leaves the memory unchanged
};

struct alignas(16) GlobalInstance {
  uint32_t cells[4] = {};
  ValType type = kI32;
  bool mut = false;
};

struct Instance {
  uint32_t magic = 0x494E5354;
  std::shared_ptr<const Module> module;
  std::vector<FunctionInstance*> funcs;
  std::vector<std::unique_ptr<FunctionInstance>> ownFuncs;
  std::vector<std::shared_ptr<TableInstance>> tables;
  std::vector<std::shared_ptr<MemoryInstance>> memories;
  std::vector<std::shared_ptr<GlobalInstance>> globals;
  std::vector<GlobalInstance*> globalPtrs;
  std::vector<TableInstance*> tablePtrs;
  std::vector<std::vector<uintptr_t>> elemRefs;  // evaluated element segments; emptied when dropped
  std::vector<uint8_t> droppedDatas;
  std::vector<std::unique_ptr<HostFunc>> ownHosts;
  uint32_t defaultStackSize = 0;
  void* customData = nullptr;
  wasm_module_t handle = nullptr;  // the module handle it was made from, through the embedding interface
  char exception[128] = {};
  MemoryInstance* memory() const { return memories.empty() ? nullptr : memories[0].get(); }
};

// A frame on the interpreter stack, followed by its cells: the function's
// constants, then from lp on its locals and operands. A host function's frame
// holds its argument cells from lp on.
struct Frame {
  Frame* prev;
  FunctionInstance* func;  // null in the frame that the call entry pushes for an imported entry function
  const uint8_t* ip;       // where a trap stopped this frame
  uint32_t* lp;            // kept up to date only where a host function is called
  uint8_t* end;            // the first byte past this frame: the stack top while it runs
  // Where the caller goes on, and its local pointer: kept here so that a
  // return reads them without first loading the caller's frame.
  const uint8_t* resumeIp;
  uint32_t* resumeLp;
  uint32_t* ret;           // the caller's cells that receive the results (argv for a call's entry frame)
  int32_t resultOffset;    // cell from lp where the host function this frame calls stores its results
  uint32_t otherInstance;  // 1 when the caller runs in another instance, whose context return reloads
};

struct ExecEnv {
  uint32_t magic = 0x45584543;
  std::atomic<uint32_t> suspendFlags{0};  // bit 0: budget spent
  Instance* inst = nullptr;
  void* userData = nullptr;
  void* attachment = nullptr;
  // The current frame and the first free byte of the interpreter stack. While
  // WebAssembly code runs they are only brought up to date before host code
  // runs; the interpreter keeps both in its own frames.
  Frame* frame = nullptr;
  uint8_t* stackBottom = nullptr;
  uint8_t* stackTop = nullptr;
  uint8_t* stackEnd = nullptr;
  uintptr_t nativeStackBoundary = 0;
  std::unique_ptr<uint8_t[]> stack;
};

// What an import resolves to.
struct ExternVal {
  ExternKind kind = kFunc;
  FunctionInstance* func = nullptr;
  HostFunc* host = nullptr;  // a host function; the instance makes its own record over it
  std::shared_ptr<TableInstance> table;
  std::shared_ptr<MemoryInstance> memory;
  std::shared_ptr<GlobalInstance> global;
};
// Resolves one import; false with the message set fails the instantiation.
// Returning true with a null function leaves a function import unlinked.
using ImportResolver = std::function<bool(const Import&, ExternVal&, std::string&)>;

// Instantiation with imports from a resolver (natives are the default).
// A failure after functions were made hands the partial instance to *failed when given.
Instance* instantiate(std::shared_ptr<const Module> m, uint32_t stackSize, const ImportResolver& resolve,
                      std::string& error, std::unique_ptr<Instance>* failed = nullptr);
bool findExport(Instance* inst, const std::string& name, ExternVal& out);
// Registered natives: sets out.host when one of the import's name and type exists.
void resolveNative(const Import& imp, const FuncType& type, ExternVal& out);
// The default resolver of wasm_runtime_instantiate.
bool resolveDefault(const Import& imp, const Module& m, ExternVal& out);

void setException(Instance* inst, const char* message);
inline bool hasException(const Instance* inst) { return inst->exception[0] != 0; }

// Runs a function on an exec env; argv holds argument cells in, result cells out.
bool callFunction(ExecEnv* env, FunctionInstance* f, uint32_t* argv);
// Bytes of an interpreter frame with this many cells; frames stay 8-byte aligned.
inline size_t interpFrameBytes(uint32_t cells) { return (sizeof(Frame) + size_t(cells) * 4 + 7) & ~size_t(7); }

// Calls the imported function f for the caller's frame. The caller has written
// the argument cells where the cells of a frame at the stack top begin and
// checked that they fit. The results (1 or 2 cells) go to the caller's
// resultOffset. Failures set inst's exception; the caller tests it. A native
// row whose attachment is the leaf marker runs without a frame of its own.
void wasm_fast_interp_call_native(Instance* inst, ExecEnv* env, FunctionInstance* f, Frame* caller);
// The argument cells of a call of an imported function: where a frame pushed at the stack top keeps its cells.
inline uint32_t* hostArgCells(ExecEnv* env) { return reinterpret_cast<uint32_t*>(env->stackTop + sizeof(Frame)); }

bool validAppRange(Instance* inst, uint64_t offset, uint64_t size);
void reportGrowFailure(Instance* inst, ExecEnv* env, uint64_t delta, bool maxReached);

// Handler tables of the interpreter, fixed for the life of the process.
void* const* wasm_fast_interp_handle_table();
void* const* wasm_fast_interp_simd_handle_table();

// Whether code preparation emits the compact branches and fused pairs. Always
// on in the product; bench/wasm turns it off to measure the plain forms beside
// them. Read when a module is loaded.
bool addedInstructions();
void setAddedInstructions(bool on);

template <typename T>
inline T rd(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void wr(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace ulvo::wasm

// Opaque API handles are the runtime's own records.
struct WASMModuleCommon {
  std::shared_ptr<const ulvo::wasm::Module> module;
};
