// Calls of host functions from WebAssembly code: leaf natives (rows whose
// attachment is the leaf marker) run without a frame of their own, other
// natives in a frame whose function is the import. The tests look at the exec
// env's frames and interpreter stack from inside the natives.
#include "../src/runtime.h"
#include "wat.h"

#include <algorithm>
#include <cstring>

using namespace wamr_test;
using ulvo::wasm::ExecEnv;
using ulvo::wasm::Frame;
using ulvo::wasm::FunctionInstance;

namespace {

ExecEnv* E(wasm_exec_env_t env) { return reinterpret_cast<ExecEnv*>(env); }

constexpr uint32_t kSentinel = 0xA5A5A5A5;

// What the last native saw of the exec env.
struct Seen {
  const FunctionInstance* frameFunc = nullptr;
  const Frame* frame = nullptr;
  const uint8_t* stackTop = nullptr;
  uint32_t* dst = nullptr;  // the cells that receive its results
  void* attachment = nullptr;
} gSeen;

// Records the exec env and marks the result cells, so that a test sees whether they were written.
void look(wasm_exec_env_t env, bool leaf) {
  ExecEnv* e = E(env);
  gSeen.frameFunc = e->frame->func;
  gSeen.frame = e->frame;
  gSeen.stackTop = e->stackTop;
  const Frame* caller = leaf ? e->frame : e->frame->prev;
  gSeen.dst = caller->lp + caller->resultOffset;
  gSeen.dst[0] = gSeen.dst[1] = kSentinel;
  gSeen.attachment = wasm_runtime_get_function_attachment(env);
}

int64_t nPairLeaf(wasm_exec_env_t env) { return look(env, true), int64_t(0x1122334455667788); }
int64_t nPair(wasm_exec_env_t env) { return look(env, false), int64_t(0x1122334455667788); }
// An attachment with the marker's contents at another address: not a leaf.
const char kLookalike = 0;
void nNoneLeaf(wasm_exec_env_t env) { look(env, true); }
int32_t nFailLeaf(wasm_exec_env_t env) {
  look(env, true);
  wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "host refused");
  return 7;
}
int32_t nFail(wasm_exec_env_t env) {
  look(env, false);
  wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "host refused");
  return 7;
}
void nRawPairLeaf(wasm_exec_env_t env, uint64_t* args) {
  look(env, true);
  args[0] = args[0] << 32 | uint32_t(args[1]);
}
// The interpreter stack that is left above the caller's frame.
int32_t nFreeLeaf(wasm_exec_env_t env) { return int32_t(E(env)->stackEnd - E(env)->stackTop); }
// Makes the next host call find the native stack exhausted.
void nExhaustLeaf(wasm_exec_env_t env) { E(env)->nativeStackBoundary = UINTPTR_MAX; }
int32_t gCounted = 0;
void nCountLeaf(wasm_exec_env_t) { ++gCounted; }
void nCount(wasm_exec_env_t) { ++gCounted; }
// Calls the module's "sum" with n - 1 from inside a leaf call.
int32_t nReenterLeaf(wasm_exec_env_t env, int32_t n) {
  ExecEnv* e = E(env);
  const Frame* before = e->frame;
  const uint8_t* top = e->stackTop;
  uint32_t argv[2] = {uint32_t(n - 1), 0};
  wasm_function_inst_t sum = wasm_runtime_lookup_function(wasm_runtime_get_module_inst(env), "sum");
  bool ok = wasm_runtime_call_wasm(env, sum, 1, argv);
  EXPECT_EQ(e->frame, before);
  EXPECT_EQ(e->stackTop, top);
  return ok ? int32_t(argv[0]) : -1;
}

void registerHostNatives() {
  static bool done = [] {
    wasm_runtime_init();
    void* leaf = wasm_runtime_get_leaf_native_marker();
    static NativeSymbol rows[] = {
        {"pair_leaf", reinterpret_cast<void*>(nPairLeaf), "()I", leaf},
        {"pair", reinterpret_cast<void*>(nPair), "()I", nullptr},
        {"pair_lookalike", reinterpret_cast<void*>(nPair), "()I", const_cast<char*>(&kLookalike)},
        {"none_leaf", reinterpret_cast<void*>(nNoneLeaf), "()", leaf},
        {"fail_leaf", reinterpret_cast<void*>(nFailLeaf), "()i", leaf},
        {"fail", reinterpret_cast<void*>(nFail), "()i", nullptr},
        {"free_leaf", reinterpret_cast<void*>(nFreeLeaf), "()i", leaf},
        {"exhaust_leaf", reinterpret_cast<void*>(nExhaustLeaf), "()", leaf},
        {"count_leaf", reinterpret_cast<void*>(nCountLeaf), "()", leaf},
        {"count", reinterpret_cast<void*>(nCount), "()", nullptr},
        {"reenter_leaf", reinterpret_cast<void*>(nReenterLeaf), "(i)i", leaf},
        // Rows that name an import without linking it.
        {"unlinked_leaf", nullptr, "()", leaf},
        {"unlinked", nullptr, "()", nullptr},
    };
    static NativeSymbol raw[] = {{"raw_pair_leaf", reinterpret_cast<void*>(nRawPairLeaf), "(ii)I", leaf}};
    EXPECT_TRUE(wasm_runtime_register_natives("host", rows, sizeof rows / sizeof rows[0]));
    EXPECT_TRUE(wasm_runtime_register_natives_raw("host", raw, 1));
    return true;
  }();
  (void)done;
}

const char* kModule = R"((module
  (import "host" "pair_leaf" (func $pair_leaf (result i64)))
  (import "host" "pair" (func $pair (result i64)))
  (import "host" "pair_lookalike" (func $pair_lookalike (result i64)))
  (import "host" "none_leaf" (func $none_leaf))
  (import "host" "fail_leaf" (func $fail_leaf (result i32)))
  (import "host" "fail" (func $fail (result i32)))
  (import "host" "raw_pair_leaf" (func $raw_pair_leaf (param i32 i32) (result i64)))
  (import "host" "free_leaf" (func $free_leaf (result i32)))
  (import "host" "exhaust_leaf" (func $exhaust_leaf))
  (import "host" "count_leaf" (func $count_leaf))
  (import "host" "count" (func $count))
  (import "host" "reenter_leaf" (func $reenter_leaf (param i32) (result i32)))
  (import "host" "unlinked_leaf" (func $unlinked_leaf))
  (import "host" "unlinked" (func $unlinked))
  (table funcref (elem $pair_leaf))
  (type $to_i64 (func (result i64)))
  (func $w_pair_leaf (export "pair_leaf") (result i64) (call $pair_leaf))
  (func $w_pair (export "pair") (result i64) (call $pair))
  ;; One call deeper: the exec env is brought up to date for the native there as well.
  (func (export "pair_leaf_nested") (result i64) (call $w_pair_leaf))
  (func (export "pair_nested") (result i64) (call $w_pair))
  (func (export "pair_lookalike") (result i64) (call $pair_lookalike))
  (func (export "pair_leaf_indirect") (result i64) (call_indirect (type $to_i64) (i32.const 0)))
  (func (export "none_leaf") (call $none_leaf))
  (func (export "fail_leaf") (result i32) (call $fail_leaf))
  (func (export "fail") (result i32) (call $fail))
  (func (export "raw_pair_leaf") (result i64) (call $raw_pair_leaf (i32.const 0x11223344) (i32.const 0x55667788)))
  (func (export "exhaust_then_leaf") (call $exhaust_leaf) (call $count_leaf))
  (func (export "exhaust_then_other") (call $exhaust_leaf) (call $count))
  ;; n + (n - 1) + ... + 1, each step through a leaf native that calls back in.
  (func $sum (export "sum") (param i32) (result i32)
    (if (result i32) (i32.eqz (local.get 0)) (then (i32.const 0))
      (else (i32.add (local.get 0) (call $reenter_leaf (local.get 0))))))
  ;; At recursion depth n: 0 the free interpreter stack, 1 and 2 the unlinked imports.
  (func $at_depth (export "at_depth") (param i32 i32) (result i32)
    (if (local.get 0)
      (then (return (call $at_depth (i32.sub (local.get 0) (i32.const 1)) (local.get 1)))))
    (block $b2 (block $b1 (block $b0 (br_table $b0 $b1 $b2 (local.get 1)))
        (return (call $free_leaf)))
      (call $unlinked_leaf) (return (i32.const 0)))
    (call $unlinked) (i32.const 0))
))";

uint64_t pairOf(const std::vector<uint32_t>& c) { return uint64_t(c[0]) | uint64_t(c[1]) << 32; }

TEST(WamrHostCalls, ResultsFramesAndAttachmentsOfEachKindOfNative) {
  registerHostNatives();
  Loaded m(wat(kModule));
  ASSERT_NE(m.env, nullptr) << m.error;
  void* marker = wasm_runtime_get_leaf_native_marker();
  struct Case {
    const char* func;
    bool leaf;
    bool ok;
    uint64_t dst;        // the result cells afterwards, as one value
    const char* caller;  // the function that calls the native, when not func itself
    const char* import;  // the native's import name, when not func
  } cases[] = {
      {"pair_leaf", true, true, 0x1122334455667788, nullptr, nullptr},
      {"pair_leaf_indirect", true, true, 0x1122334455667788, nullptr, nullptr},
      {"raw_pair_leaf", true, true, 0x1122334455667788, nullptr, nullptr},
      {"pair", false, true, 0x1122334455667788, nullptr, nullptr},
      {"pair_lookalike", false, true, 0x1122334455667788, nullptr, nullptr},
      {"none_leaf", true, true, uint64_t(kSentinel) << 32 | kSentinel, nullptr, nullptr},  // nothing stored
      {"fail_leaf", true, false, uint64_t(kSentinel) << 32 | kSentinel, nullptr, nullptr},
      {"fail", false, false, uint64_t(kSentinel) << 32 | kSentinel, nullptr, nullptr},
      {"pair_leaf_nested", true, true, 0x1122334455667788, "pair_leaf", nullptr},
      {"pair_nested", false, true, 0x1122334455667788, "pair", "pair"},
  };
  for (const Case& c : cases) {
    const char* caller = c.caller ? c.caller : c.func;
    gSeen = {};
    std::vector<uint32_t> cells;
    EXPECT_EQ(m.call(c.func, cells), c.ok) << c.func << ": " << m.exception();
    ASSERT_NE(gSeen.dst, nullptr) << c.func;
    // After a failure the cells are those the dropped frame left on the interpreter stack.
    EXPECT_EQ(uint64_t(gSeen.dst[0]) | uint64_t(gSeen.dst[1]) << 32, c.dst) << c.func;
    if (c.ok && c.dst == 0x1122334455667788) {
      EXPECT_EQ(pairOf(cells), c.dst) << c.func;
    }
    EXPECT_EQ(m.exception(), c.ok ? "" : "Exception: host refused") << c.func;
    wasm_runtime_clear_exception(m.inst);
    if (c.leaf) {
      // The calling function's frame, and the stack top where it left it.
      EXPECT_EQ(gSeen.frameFunc, static_cast<FunctionInstance*>(m.func(caller))) << c.func;
      EXPECT_EQ(gSeen.stackTop, reinterpret_cast<const uint8_t*>(gSeen.frame) + gSeen.frameFunc->frameBytes) << c.func;
      EXPECT_EQ(gSeen.attachment, marker) << c.func;
    } else {
      ASSERT_NE(gSeen.frameFunc, nullptr) << c.func;
      EXPECT_EQ(gSeen.frameFunc->code, nullptr) << c.func;
      ASSERT_NE(gSeen.frameFunc->import, nullptr) << c.func;
      EXPECT_EQ(gSeen.frameFunc->import->field, c.import ? c.import : c.func);
      EXPECT_EQ(gSeen.frame->prev->func, static_cast<FunctionInstance*>(m.func(caller))) << c.func;
      EXPECT_EQ(gSeen.stackTop,
                reinterpret_cast<const uint8_t*>(gSeen.frame) +
                    ulvo::wasm::interpFrameBytes(std::max<uint32_t>(gSeen.frameFunc->type->paramCells, 2)))
          << c.func;
      EXPECT_NE(gSeen.attachment, marker) << c.func;
    }
  }
  // A leaf import called as the entry: its frame is the call entry's, whose function is none.
  gSeen = {};
  wasm_function_inst_t entry = reinterpret_cast<ulvo::wasm::Instance*>(m.inst)->funcs[0];  // the import itself
  std::vector<uint32_t> cells(4);
  ASSERT_TRUE(wasm_runtime_call_wasm(m.env, entry, 0, cells.data())) << m.exception();
  EXPECT_EQ(pairOf(cells), 0x1122334455667788u);
  EXPECT_EQ(gSeen.frameFunc, nullptr);
  EXPECT_EQ(E(m.env)->frame, nullptr);
}

TEST(WamrHostCalls, TheNativeStackIsCheckedBeforeAnyHostCall) {
  registerHostNatives();
  Loaded m(wat(kModule));
  ASSERT_NE(m.env, nullptr) << m.error;
  for (const char* f : {"exhaust_then_leaf", "exhaust_then_other"}) {
    gCounted = 0;
    std::vector<uint32_t> cells;
    EXPECT_FALSE(m.call(f, cells)) << f;
    EXPECT_EQ(m.exception(), "Exception: native stack overflow") << f;
    EXPECT_EQ(gCounted, 0) << f;  // the native never ran
    wasm_runtime_clear_exception(m.inst);
  }
}

TEST(WamrHostCalls, ALeafNativeCallsBackIntoTheModule) {
  registerHostNatives();
  Loaded m(wat(kModule));
  ASSERT_NE(m.env, nullptr) << m.error;
  EXPECT_EQ(m.callI32("sum", {1}), 1u);
  EXPECT_EQ(m.callI32("sum", {50}), 50u * 51 / 2);
  EXPECT_EQ(E(m.env)->frame, nullptr);
  EXPECT_EQ(E(m.env)->stackTop, E(m.env)->stackBottom);
}

// With room above the caller's frame for the argument cells but not for a
// host function's frame, a leaf call still goes ahead: an unlinked leaf
// import reports its names, an unlinked other import the full stack.
TEST(WamrHostCalls, AnUnlinkedLeafImportFailsWithoutPushingAFrame) {
  registerHostNatives();
  Loaded m(wat(kModule), 64 * 1024);
  ASSERT_NE(m.env, nullptr) << m.error;
  auto freeAt = [&](wasm_exec_env_t env, uint32_t depth) {
    uint32_t argv[2] = {depth, 0};
    EXPECT_TRUE(wasm_runtime_call_wasm(env, m.func("at_depth"), 2, argv)) << m.exception();
    return argv[0];
  };
  uint32_t perLevel = freeAt(m.env, 0) - freeAt(m.env, 1);
  ASSERT_GT(perLevel, 0u);
  const uint32_t depth = 8192 / perLevel + 1;  // exec envs have at least 4096 bytes of stack
  const uint32_t used = 64 * 1024 - freeAt(m.env, depth);
  const uint32_t room = uint32_t(sizeof(Frame)) + 8;
  ASSERT_LT(room, 2 * ulvo::wasm::interpFrameBytes(2));

  wasm_exec_env_t tight = wasm_runtime_create_exec_env(m.inst, used + room);
  ASSERT_NE(tight, nullptr);
  EXPECT_EQ(freeAt(tight, depth), room);
  struct Case {
    uint32_t which;
    const char* text;
  } cases[] = {
      {1, "Exception: failed to call unlinked import function (host, unlinked_leaf)"},
      {2, "Exception: wasm operand stack overflow"},
  };
  for (const Case& c : cases) {
    uint32_t argv[2] = {depth, c.which};
    EXPECT_FALSE(wasm_runtime_call_wasm(tight, m.func("at_depth"), 2, argv));
    EXPECT_EQ(m.exception(), c.text);
    wasm_runtime_clear_exception(m.inst);
    EXPECT_EQ(E(tight)->stackTop, E(tight)->stackBottom);
  }
  // With room enough, the unlinked other import reports its names as well.
  uint32_t argv[2] = {0, 2};
  EXPECT_FALSE(wasm_runtime_call_wasm(m.env, m.func("at_depth"), 2, argv));
  EXPECT_EQ(m.exception(), "Exception: failed to call unlinked import function (host, unlinked)");
  wasm_runtime_destroy_exec_env(tight);
}

}  // namespace
