// The embedding interface with modules written in WAT: natives of every
// signature kind and their pointer checks, trap texts, stack exhaustion, the
// execution budget and start-up hook, memory access and growth, globals,
// import and export enumeration, custom sections and damaged modules.
#include "wat.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace wamr_test;

namespace {

// ---- natives, one per signature kind
int32_t nAddI(wasm_exec_env_t, int32_t a, int32_t b) { return a + b; }
int64_t nMulI64(wasm_exec_env_t, int64_t a, int64_t b) { return a * b; }
float nHalfF(wasm_exec_env_t, float a) { return a / 2; }
// Gives each argument its own decimal digit, so a swapped or misread argument shows in the result:
// 1, 2, 3, 4 yield 1 + 20 + 300 + 4000 = 4321.
double nMixF(wasm_exec_env_t, int32_t a, double b, float c, int64_t d) {
  return a + b * 10 + c * 100 + double(d) * 1000;
}
// The "*~" in its signature makes the runtime turn the module's offset into a host pointer and
// check len bytes from there, which is why the loop has no bounds test of its own.
int32_t nSumBuf(wasm_exec_env_t, const uint8_t* p, uint32_t len) {
  int32_t s = 0;
  for (uint32_t i = 0; i < len; ++i) s += p[i];
  return s;
}
// Registered with "*" and no "~", so there is no length to check against. It reads just the one
// byte that such a pointer is checked for.
int32_t nFirstByte(wasm_exec_env_t, const uint8_t* p) { return *p; }
// The "$" signature has the runtime look for the terminator inside linear memory first, so strlen
// cannot run past the end.
int32_t nStrLen(wasm_exec_env_t, const char* s) { return int32_t(std::strlen(s)); }
void nSetByte(wasm_exec_env_t, uint8_t* p, int32_t v) { *p = uint8_t(v); }
// The attachment is the fourth field of the table entry. Here it is the integer 77 carried in a
// pointer, so it is cast back and not dereferenced.
int32_t nAttachment(wasm_exec_env_t env) {
  return int32_t(reinterpret_cast<intptr_t>(wasm_runtime_get_function_attachment(env)));
}
// Dereferences whatever was set on this exec env, so a test must set a valid pointer to an int32_t
// before it calls the export.
int32_t nUserData(wasm_exec_env_t env) { return *static_cast<int32_t*>(wasm_runtime_get_user_data(env)); }
// Many arguments: some go past the registers onto the stack.
double nMany(wasm_exec_env_t, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, double h,
             double i, double j, double k, double l, double m, double n, double o, double p, double q, float r) {
  // Called with 1 to 18 in order, so the sum is 18 * 19 / 2 = 171. One lost or doubled argument
  // changes it, and every partial sum is exact in a double.
  return a + b + c + d + e + f + g + h + i + j + k + l + m + n + o + p + q + r;
}
// Setting an exception does not unwind anything: the native returns normally and the runtime fails
// the call afterwards.
void nRaise(wasm_exec_env_t env) { wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "host refused"); }
// Raises the flag from inside a running call, which lets a test see where the runtime next looks
// at it.
void nSetBudget(wasm_exec_env_t env) { wasm_exec_env_set_budget_exceeded(env); }
// Declared early because the table below needs its address; the body stands next to the recursion
// test that uses it.
int32_t nReenter(wasm_exec_env_t env, int32_t n);
// Raw convention: arguments arrive in 64-bit slots and the result overwrites slot 0. The casts
// take the low 32 bits, and going through uint32_t leaves the upper half of the result slot zero
// even for a negative sum.
void nRawAdd(wasm_exec_env_t, uint64_t* args) {
  int32_t a = int32_t(args[0]), b = int32_t(args[1]);
  args[0] = uint32_t(a + b);
}

NativeSymbol kNatives[] = {
    {"add_i", reinterpret_cast<void*>(nAddI), "(ii)i", nullptr},
    {"mul_I", reinterpret_cast<void*>(nMulI64), "(II)I", nullptr},
    {"half_f", reinterpret_cast<void*>(nHalfF), "(f)f", nullptr},
    {"mix_F", reinterpret_cast<void*>(nMixF), "(iFfI)F", nullptr},
    {"sum_buf", reinterpret_cast<void*>(nSumBuf), "(*~)i", nullptr},
    {"first_byte", reinterpret_cast<void*>(nFirstByte), "(*)i", nullptr},
    {"str_len", reinterpret_cast<void*>(nStrLen), "($)i", nullptr},
    {"set_byte", reinterpret_cast<void*>(nSetByte), "(*i)", nullptr},
    {"attachment", reinterpret_cast<void*>(nAttachment), "()i", reinterpret_cast<void*>(intptr_t(77))},
    {"user_data", reinterpret_cast<void*>(nUserData), "()i", nullptr},
    {"many", reinterpret_cast<void*>(nMany), "(iiiiiiiFFFFFFFFFFf)F", nullptr},
    {"raise", reinterpret_cast<void*>(nRaise), "()", nullptr},
    {"set_budget", reinterpret_cast<void*>(nSetBudget), "()", nullptr},
    {"reenter", reinterpret_cast<void*>(nReenter), "(i)i", nullptr},
    {"wrong_sig", reinterpret_cast<void*>(nAddI), "(ii)i", nullptr},
};
// Kept apart from kNatives because it is registered through the raw call, which passes one slot
// array instead of separate C arguments.
NativeSymbol kRawNatives[] = {{"raw_add", reinterpret_cast<void*>(nRawAdd), "(ii)i", nullptr}};

// Called first in every test, so that a test can run alone or in any order. The static initializer
// runs its body once per process, and the runtime stays up between tests.
void registerNatives() {
  static bool done = [] {
    RuntimeInitArgs args;
    // Zeroes the fields that are not set below, which would otherwise hold stack garbage.
    std::memset(&args, 0, sizeof args);
    args.mem_alloc_type = Alloc_With_System_Allocator;
    // Initialization has to come before the registrations.
    EXPECT_TRUE(wasm_runtime_full_init(&args));
    EXPECT_TRUE(wasm_runtime_register_natives("env", kNatives, sizeof kNatives / sizeof kNatives[0]));
    EXPECT_TRUE(wasm_runtime_register_natives_raw("raw", kRawNatives, 1));
    return true;
  }();
  (void)done;
}

// Declaration order matters here: the enumeration test addresses imports 3 and 14 and exports 0
// and 1 by index. The data segment puts the bytes 1, 2, 3, 4 at 16 to 19 and "hello" with its
// terminator at 20 to 25, which are the offsets the pointer tests pass. No native is registered
// for "missing".
const char* kNativeModule = R"((module
  (import "env" "add_i" (func $add_i (param i32 i32) (result i32)))
  (import "env" "mul_I" (func $mul_I (param i64 i64) (result i64)))
  (import "env" "half_f" (func $half_f (param f32) (result f32)))
  (import "env" "mix_F" (func $mix_F (param i32 f64 f32 i64) (result f64)))
  (import "env" "sum_buf" (func $sum_buf (param i32 i32) (result i32)))
  (import "env" "first_byte" (func $first_byte (param i32) (result i32)))
  (import "env" "str_len" (func $str_len (param i32) (result i32)))
  (import "env" "set_byte" (func $set_byte (param i32 i32)))
  (import "env" "attachment" (func $attachment (result i32)))
  (import "env" "user_data" (func $user_data (result i32)))
  (import "env" "many" (func $many (param i32 i32 i32 i32 i32 i32 i32 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f32) (result f64)))
  (import "env" "raise" (func $raise))
  (import "raw" "raw_add" (func $raw_add (param i32 i32) (result i32)))
  (import "env" "wrong_sig" (func $wrong_sig (param i32) (result i32)))
  (import "env" "missing" (func $missing))
  (memory (export "memory") 1)
  (data (i32.const 16) "\01\02\03\04hello\00")
  (func (export "add_i") (param i32 i32) (result i32) (call $add_i (local.get 0) (local.get 1)))
  (func (export "mul_I") (param i64 i64) (result i64) (call $mul_I (local.get 0) (local.get 1)))
  (func (export "half_f") (param f32) (result f32) (call $half_f (local.get 0)))
  (func (export "mix_F") (result f64) (call $mix_F (i32.const 1) (f64.const 2) (f32.const 3) (i64.const 4)))
  (func (export "sum_buf") (param i32 i32) (result i32) (call $sum_buf (local.get 0) (local.get 1)))
  (func (export "first_byte") (param i32) (result i32) (call $first_byte (local.get 0)))
  (func (export "str_len") (param i32) (result i32) (call $str_len (local.get 0)))
  (func (export "set_byte") (param i32 i32) (call $set_byte (local.get 0) (local.get 1)))
  (func (export "attachment") (result i32) (call $attachment))
  (func (export "user_data") (result i32) (call $user_data))
  (func (export "many") (result f64)
    (call $many (i32.const 1) (i32.const 2) (i32.const 3) (i32.const 4) (i32.const 5) (i32.const 6) (i32.const 7)
      (f64.const 8) (f64.const 9) (f64.const 10) (f64.const 11) (f64.const 12) (f64.const 13) (f64.const 14)
      (f64.const 15) (f64.const 16) (f64.const 17) (f32.const 18)))
  (func (export "raise") (result i32) (call $raise) (i32.const 5))
  (func (export "raw_add") (param i32 i32) (result i32) (call $raw_add (local.get 0) (local.get 1)))
  (func (export "wrong_sig") (result i32) (call $wrong_sig (i32.const 1)))
  (func (export "missing") (call $missing))
))";

// Calls pass floats as raw 32-bit cells, so the bits are copied and the value is not converted:
// 5.0f becomes 0x40A00000 and not 5.
uint32_t f32Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Drives one exported wrapper per native, so that arguments pass from cells through wasm code into
// the C function and the result comes back the same way.
TEST(WamrNatives, EachSignatureKindReachesItsNative) {
  registerNatives();
  Loaded m(wat(kNativeModule));
  ASSERT_NE(m.env, nullptr) << m.error;
  // The exec env holds a pointer to this local, so it has to live until the user_data call below.
  int32_t userValue = 4242;
  wasm_runtime_set_user_data(m.env, &userValue);

  EXPECT_EQ(m.callI32("add_i", {40, 2}), 42u);
  // An i64 takes two cells, low half first, and the result replaces the arguments in the same
  // vector. The product is 0x5FFFFFFFD, so both cells must be right: 0xFFFFFFFD and 5.
  std::vector<uint32_t> c = {0xFFFFFFFF, 0x1, 3, 0};  // 0x1FFFFFFFF * 3
  ASSERT_TRUE(m.call("mul_I", c));
  EXPECT_EQ(uint64_t(c[0]) | uint64_t(c[1]) << 32, 0x1FFFFFFFFull * 3);
  EXPECT_EQ(m.callI32("half_f", {f32Bits(5.0f)}), f32Bits(2.5f));
  std::vector<uint32_t> r;
  ASSERT_TRUE(m.call("mix_F", r));
  double d;
  std::memcpy(&d, r.data(), 8);
  EXPECT_EQ(d, 1 + 20 + 300 + 4000);
  // Offsets into the data segment: 16 to 19 sum to 1 + 2 + 3 + 4 = 10, offset 18 holds 3, and
  // "hello" starts at 20.
  EXPECT_EQ(m.callI32("sum_buf", {16, 4}), 10u);
  EXPECT_EQ(m.callI32("first_byte", {18}), 3u);
  EXPECT_EQ(m.callI32("str_len", {20}), 5u);
  std::vector<uint32_t> sb = {100, 0xAB};
  ASSERT_TRUE(m.call("set_byte", sb));
  // Reads the byte back through the host's view of linear memory, which shows that the native
  // wrote to the module's memory and not to a copy.
  EXPECT_EQ(static_cast<uint8_t*>(wasm_runtime_addr_app_to_native(m.inst, 100))[0], 0xAB);
  EXPECT_EQ(m.callI32("attachment"), 77u);
  EXPECT_EQ(m.callI32("user_data"), 4242u);
  // Drops the two result cells of mix_F, because many takes no parameters.
  r.clear();
  ASSERT_TRUE(m.call("many", r));
  std::memcpy(&d, r.data(), 8);
  EXPECT_EQ(d, 171.0);
  EXPECT_EQ(m.callI32("raw_add", {5, 6}), 11u);
}

// Covers the checks made before a pointer reaches a native. Each refused call must fail with the
// same trap text as an out-of-bounds wasm access.
TEST(WamrNatives, BadApplicationPointersAreRefused) {
  registerNatives();
  Loaded m(wat(kNativeModule));
  ASSERT_NE(m.env, nullptr) << m.error;
  const uint32_t size = 65536;
  // The first case ends at 65534 + 3 = 65537, one byte too far. The second is refused even though
  // its length is 0. In the third, 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits and would look in range,
  // so the end has to be computed in a wider type or by subtraction.
  struct Case {
    const char* func;
    std::vector<uint32_t> args;
  } cases[] = {
      {"sum_buf", {size - 2, 3}},       // buffer runs past the end
      {"sum_buf", {size + 5, 0}},       // starts past the end
      {"sum_buf", {0xFFFFFFF0, 0x20}},  // wraps around 2^32
      {"first_byte", {size}},           // one past the last byte
      {"set_byte", {0x80000000, 1}},   {"str_len", {size}},
  };
  for (auto& c : cases) {
    // Works on a copy because call() returns results in the vector it is given, and the table
    // entry is still needed for the failure message.
    std::vector<uint32_t> args = c.args;
    EXPECT_FALSE(m.call(c.func, args)) << c.func << " " << c.args[0];
    EXPECT_EQ(m.exception(), "Exception: out of bounds memory access") << c.func;
    // Without this, a later case could pass on the text left by the one before it.
    wasm_runtime_clear_exception(m.inst);
  }
  // A string without its terminator up to the end of memory.
  std::memset(wasm_runtime_addr_app_to_native(m.inst, size - 8), 'x', 8);
  // Offsets 65528 to 65535 now hold 'x', so the search for a terminator reaches the end of memory
  // without finding one.
  std::vector<uint32_t> args = {size - 8};
  EXPECT_FALSE(m.call("str_len", args));
  EXPECT_EQ(m.exception(), "Exception: out of bounds memory access");
  wasm_runtime_clear_exception(m.inst);
  // The last byte itself is a valid buffer.
  EXPECT_EQ(m.callI32("sum_buf", {size - 1, 1}), uint32_t('x'));
}

// Three ways for a call to fail on the host side: the native sets an exception, no native is
// registered, or the registered one has another signature.
TEST(WamrNatives, HostExceptionsAndUnlinkedImportsFailTheCall) {
  registerNatives();
  Loaded m(wat(kNativeModule));
  ASSERT_NE(m.env, nullptr) << m.error;
  std::vector<uint32_t> c;
  // The export would go on to return 5 after the native call. A false result shows that the
  // pending exception stops it first.
  EXPECT_FALSE(m.call("raise", c));
  EXPECT_EQ(m.exception(), "Exception: host refused");
  wasm_runtime_clear_exception(m.inst);
  EXPECT_FALSE(m.call("missing", c));
  EXPECT_EQ(m.exception(), "Exception: failed to call unlinked import function (env, missing)");
  wasm_runtime_clear_exception(m.inst);
  // The exception keeps "Exception: " and at most 116 characters of the text.
  std::string longText(200, 'e');
  wasm_runtime_set_exception(m.inst, longText.c_str());
  // "Exception: " has 11 characters, so 11 + 116 = 127, which with the terminating zero fills 128
  // bytes.
  EXPECT_EQ(m.exception(), "Exception: " + longText.substr(0, 116));
  wasm_runtime_clear_exception(m.inst);
  // A native whose signature does not fit the import is not linked.
  EXPECT_FALSE(m.call("wrong_sig", c));
  // The mismatch is reported with the same text as a missing native, so the message alone does not
  // tell the two apart.
  EXPECT_EQ(m.exception(), "Exception: failed to call unlinked import function (env, wrong_sig)");
}

// Needs just the loaded module, hence the check of module and not of env.
TEST(WamrNatives, ImportsAndExportsAreEnumerated) {
  registerNatives();
  Loaded m(wat(kNativeModule));
  ASSERT_NE(m.module, nullptr) << m.error;
  ASSERT_EQ(wasm_runtime_get_import_count(m.module), 15);
  wasm_import_t imp;
  wasm_runtime_get_import_type(m.module, 3, &imp);
  EXPECT_STREQ(imp.module_name, "env");
  EXPECT_STREQ(imp.name, "mix_F");
  EXPECT_EQ(imp.kind, WASM_IMPORT_EXPORT_KIND_FUNC);
  EXPECT_TRUE(imp.linked);
  ASSERT_EQ(wasm_func_type_get_param_count(imp.u.func_type), 4u);
  // Index 1 is the f64 in (i32 f64 f32 i64), a position where neighbouring types differ.
  EXPECT_EQ(wasm_func_type_get_param_valkind(imp.u.func_type, 1), WASM_F64);
  EXPECT_EQ(wasm_func_type_get_result_valkind(imp.u.func_type, 0), WASM_F64);
  // The last import, which has no native. Loading succeeds all the same, and the linked flag tells
  // an embedder about it before anything is called.
  wasm_runtime_get_import_type(m.module, 14, &imp);
  EXPECT_STREQ(imp.name, "missing");
  EXPECT_FALSE(imp.linked);
  int32_t n = wasm_runtime_get_export_count(m.module);
  ASSERT_EQ(n, 16);
  wasm_export_t exp;
  wasm_runtime_get_export_type(m.module, 0, &exp);
  // The inline export of the memory comes before the functions in the text, so it takes index 0
  // and shifts the functions up by one.
  EXPECT_STREQ(exp.name, "memory");
  EXPECT_EQ(exp.kind, WASM_IMPORT_EXPORT_KIND_MEMORY);
  wasm_runtime_get_export_type(m.module, 1, &exp);
  EXPECT_STREQ(exp.name, "add_i");
  EXPECT_EQ(exp.kind, WASM_IMPORT_EXPORT_KIND_FUNC);
}

// A table and module name of its own, so that unregistering it cannot disturb the natives other
// tests rely on.
NativeSymbol kLater[] = {{"later", reinterpret_cast<void*>(nAddI), "(ii)i", nullptr}};

// Links the same module text twice, before and after unregistering, to show that linking is
// settled per load and not looked up at each call.
TEST(WamrNatives, UnregisteredNativesNoLongerLink) {
  registerNatives();
  const char* text = R"((module (import "later" "later" (func $f (param i32 i32) (result i32)))
      (func (export "f") (result i32) (call $f (i32.const 2) (i32.const 3)))))";
  ASSERT_TRUE(wasm_runtime_register_natives("later", kLater, 1));
  {
    Loaded m(wat(text));
    ASSERT_NE(m.env, nullptr) << m.error;
    EXPECT_EQ(wasm_runtime_get_module(m.inst), m.module);
    EXPECT_EQ(m.callI32("f"), 5u);
    // Done while the first instance is still alive; it takes the same name and array as the
    // registration.
    ASSERT_TRUE(wasm_runtime_unregister_natives("later", kLater));
    EXPECT_EQ(m.callI32("f"), 5u);  // an instance keeps what it linked
  }
  // A fresh load of the same text. It still instantiates, and the unlinked import shows up when it
  // is called.
  Loaded m(wat(text));
  ASSERT_NE(m.env, nullptr) << m.error;
  std::vector<uint32_t> c;
  EXPECT_FALSE(m.call("f", c));
  EXPECT_EQ(m.exception(), "Exception: failed to call unlinked import function (later, later)");
}

// ---- prepared code: values on the stack that live in locals, constants or
// home slots must keep their values across local writes and control flow.
TEST(WamrPreparedCode, StackValuesSurviveLocalWritesAndBranches) {
  registerNatives();
  // Most of these functions push a local and then overwrite it before the pushed value is used. An
  // interpreter that refers to the local's slot instead of copying the value in time would then
  // read the new one. The others pass values through block, loop and if parameters, br_table
  // targets and calls, where they must arrive in the right slots.
  Loaded m(wat(R"((module
      (func $inc (param i32) (result i32) (i32.add (local.get 0) (i32.const 1)))
      (func (export "set_under") (param i32) (result i32)
        (local.get 0) (local.set 0 (i32.const 5)) (i32.add (local.get 0)))
      (func (export "set_in_block") (param i32) (result i32)
        (local.get 0) (block (local.set 0 (i32.const 9))) (i32.sub (local.get 0)))
      (func (export "set_in_loop") (param i32) (result i32)
        (local.get 0)
        (loop $l (local.set 0 (i32.add (local.get 0) (i32.const 1))) (br_if $l (i32.lt_u (local.get 0) (i32.const 10)))))
      (func (export "branch_skips_set") (param i32 i32) (result i32)
        (local.get 0)
        (block $b (br_if $b (local.get 1)) (local.set 0 (i32.const 100)))
        (i32.add (local.get 0)))
      (func (export "loop_params") (param i32) (result i32)
        (i32.const 0) (local.get 0)
        (loop $l (param i32 i32) (result i32)
          (local.set 0) (i32.add (local.get 0))
          (if (param i32) (result i32) (i32.eqz (local.get 0)) (then) (else (i32.sub (local.get 0) (i32.const 1)) (br $l)))))
      (func (export "if_params") (param i32) (result i32)
        (i32.const 30) (if (param i32) (result i32) (local.get 0) (then (i32.const 1) (i32.add)) (else (i32.const 2) (i32.add))))
      (func (export "table") (param i32) (result i32)
        (block $a (result i32) (block $b (result i32) (block $c (result i32)
          (local.get 0) (local.get 0) (br_table $a $b $c)) (i32.const 100) (i32.add)) (i32.const 10) (i32.add)))
      (func (export "tee_forward") (param i32 i32) (result i32)
        (local.set 1 (i32.add (local.get 0) (local.get 1))) (local.set 0 (i32.mul (local.get 1) (local.get 1))) (local.get 0))
      (func (export "call_forward") (param i32) (result i32)
        (local.set 0 (call $inc (local.get 0))) (local.set 0 (call $inc (local.get 0))) (local.get 0))
      (func (export "select_locals") (param i32 i32 i32) (result i32)
        (select (local.get 0) (local.get 1) (local.get 2)) (local.set 0 (i32.const 7)) (local.set 1 (i32.const 8)))
      (func (export "multi") (param i32) (result i32) (local i64 v128)
        (local.set 1 (i64.const 0x100000001)) (local.set 2 (v128.const i32x4 1 2 3 4))
        (local.get 1) (local.get 2) (local.get 0)
        (local.set 1 (i64.const 0)) (local.set 2 (v128.const i32x4 0 0 0 0)) (local.set 0 (i32.const 0))
        (block (param i64 v128 i32) (result i64 v128 i32))
        (local.set 0) (i32x4.extract_lane 2) (local.get 0) (i32.add) (local.set 0)
        (i32.wrap_i64) (local.get 0) (i32.add))
    ))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  // Traces: set_under(3) pushes 3, sets the local to 5 and adds them to 8, where a stale reference
  // would give 10. loop_params(4) sums 4 + 3 + 2 + 1 = 10. In table, index 0 leaves all blocks, 1
  // adds 10 for 11, 2 adds 100 and 10 for 112, and 9 takes the default like 2, giving 119.
  // multi(10) is lane 2, which is 3, plus 10, plus the low half of the i64, which is 1: 14.
  struct Case {
    const char* func;
    std::vector<uint32_t> args;
    uint32_t want;
  } cases[] = {
      {"set_under", {3}, 8},
      {"set_in_block", {3}, uint32_t(3 - 9)},
      {"set_in_loop", {2}, 2},
      {"branch_skips_set", {4, 1}, 8},
      {"branch_skips_set", {4, 0}, 104},
      {"loop_params", {4}, 10},
      {"if_params", {1}, 31},
      {"if_params", {0}, 32},
      {"table", {0}, 0},
      {"table", {1}, 11},
      {"table", {2}, 112},
      {"table", {9}, 119},
      {"tee_forward", {2, 3}, 25},
      {"call_forward", {5}, 7},
      {"select_locals", {1, 2, 0}, 2},
      {"select_locals", {1, 2, 1}, 1},
      {"multi", {10}, 14},
  };
  for (auto& c : cases) EXPECT_EQ(m.callI32(c.func, c.args), c.want) << c.func << " " << c.args[0];
}

// ---- traps
TEST(WamrTraps, TrapsCarryTheRuntimeTexts) {
  registerNatives();
  // The table has three slots and just slot 0 is filled, so index 7 is outside, 1 is empty and 0
  // holds a () -> () function called as () -> i32. The load at 65535 needs four bytes and crosses
  // the end of the page, and the fill ends at 66000, past 65536. Dividing -2^31 by -1 gives 2^31,
  // which does not fit an i32.
  Loaded m(wat(R"((module
      (type $v (func))
      (type $i (func (result i32)))
      (table 3 funcref)
      (elem (i32.const 0) $f)
      (memory 1)
      (func $f)
      (func (export "unreachable") unreachable)
      (func (export "div0") (result i32) (i32.div_s (i32.const 1) (i32.const 0)))
      (func (export "overflow") (result i32) (i32.div_s (i32.const 0x80000000) (i32.const -1)))
      (func (export "conversion") (result i32) (i32.trunc_f32_s (f32.const nan)))
      (func (export "oob") (result i32) (i32.load (i32.const 65535)))
      (func (export "undefined") (call_indirect (type $v) (i32.const 7)))
      (func (export "uninitialized") (call_indirect (type $v) (i32.const 1)))
      (func (export "mismatch") (result i32) (call_indirect (type $i) (i32.const 0)))
      (func (export "fill") (memory.fill (i32.const 65000) (i32.const 0) (i32.const 1000)))
    ))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  struct Case {
    const char* func;
    const char* text;
  } cases[] = {
      {"unreachable", "Exception: unreachable"},
      {"div0", "Exception: integer divide by zero"},
      {"overflow", "Exception: integer overflow"},
      {"conversion", "Exception: invalid conversion to integer"},
      {"oob", "Exception: out of bounds memory access"},
      {"undefined", "Exception: undefined element"},
      {"uninitialized", "Exception: uninitialized element"},
      {"mismatch", "Exception: indirect call type mismatch"},
      {"fill", "Exception: out of bounds memory access"},
  };
  for (auto& c : cases) {
    std::vector<uint32_t> cells;
    EXPECT_FALSE(m.call(c.func, cells)) << c.func;
    EXPECT_EQ(m.exception(), c.text);
    wasm_runtime_clear_exception(m.inst);
    // A null text is how the interface reports that no exception is pending, so the next case
    // starts clean.
    EXPECT_EQ(wasm_runtime_get_exception(m.inst), nullptr);
  }
}

// Exhausts the stack in pure wasm recursion and again through a native, and after each runs an
// ordinary call on the same instance to show that the frames were released.
TEST(WamrTraps, StackExhaustionTrapsAndTheInstanceStaysUsable) {
  registerNatives();
  // One function is exported as both through_host and back. nReenter looks up back, so the calls
  // alternate between wasm and host code, with n rising by 1 each round and no end condition.
  Loaded m(wat(R"((module
      (import "env" "reenter" (func $reenter (param i32) (result i32)))
      (func $down (export "down") (param i32) (result i32)
        (if (result i32) (i32.eqz (local.get 0)) (then (i32.const 0))
          (else (i32.add (i32.const 1) (call $down (i32.sub (local.get 0) (i32.const 1)))))))
      (func $forever (export "forever") (call $forever))
      (func (export "through_host") (export "back") (param i32) (result i32)
        (call $reenter (i32.add (local.get 0) (i32.const 1))))
    ))"),
           256 * 1024);
  ASSERT_NE(m.env, nullptr) << m.error;
  std::vector<uint32_t> c;
  EXPECT_FALSE(m.call("forever", c));
  EXPECT_EQ(m.exception(), "Exception: wasm operand stack overflow");
  wasm_runtime_clear_exception(m.inst);
  // A depth of 1000 needs a good part of the stack again, so it would fail if the overflow had
  // left frames behind.
  EXPECT_EQ(m.callI32("down", {1000}), 1000u);
  // Recursion through a native grows the native stack until its limit.
  c = {0};
  EXPECT_FALSE(m.call("through_host", c));
  // Each round uses some of both stacks. Which one runs out first depends on frame sizes, so both
  // texts are accepted.
  EXPECT_TRUE(m.exception() == "Exception: native stack overflow" ||
              m.exception() == "Exception: wasm operand stack overflow")
      << m.exception();
  wasm_runtime_clear_exception(m.inst);
  EXPECT_EQ(m.callI32("down", {10}), 10u);
}

// Calls back into the module on the caller's exec env, so nested frames share its stack and
// exception state. The module must export a one-parameter function named back. The argument goes
// in through argv[0], and the result comes back in the same cell.
int32_t nReenter(wasm_exec_env_t env, int32_t n) {
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  wasm_function_inst_t back = wasm_runtime_lookup_function(inst, "back");
  uint32_t argv[2] = {uint32_t(n), 0};
  // The 0 is a filler: the pending exception makes the calling wasm code fail as well, so the
  // rounds end one after another.
  if (!wasm_runtime_call_wasm(env, back, 1, argv)) return 0;  // the exception stays set
  return int32_t(argv[0]);
}

// ---- budget
const char* kLoops = R"((module
  (import "env" "set_budget" (func $set_budget))
  (import "env" "add_i" (func $add_i (param i32 i32) (result i32)))
  (global $g (export "g") (mut i32) (i32.const 0))
  (func (export "spin") (loop $l (global.set $g (i32.add (global.get $g) (i32.const 1))) (br $l)))
  (func (export "spin_br_if") (local i32)
    (loop $l (local.set 0 (i32.add (local.get 0) (i32.const 1))) (br_if $l (i32.ne (local.get 0) (i32.const -1)))))
  (func (export "quick") (result i32) (i32.const 7))
  (func (export "host_sets") (result i32) (call $set_budget) (global.set $g (i32.const 99)) (i32.const 1))
  (func (export "after_fill") (memory.fill (i32.const 0) (i32.const 1) (i32.const 65536)) (call $set_budget)
    (memory.fill (i32.const 0) (i32.const 2) (i32.const 65536)))
  (memory (export "memory") 1)
  (export "add_i" (func $add_i))
))";

// The budget flag and the exception are separate states. Clearing the exception does not lower the
// flag, so quick can run again only after the explicit clear further down.
TEST(WamrBudget, ASetBitStopsTheNextCallBeforeItsFirstInstruction) {
  registerNatives();
  Loaded m(wat(kLoops));
  ASSERT_NE(m.env, nullptr) << m.error;
  wasm_exec_env_set_budget_exceeded(m.env);
  wasm_exec_env_set_budget_exceeded(m.env);  // twice is once
  std::vector<uint32_t> c;
  EXPECT_FALSE(m.call("quick", c));
  EXPECT_EQ(m.exception(), "Exception: execution budget exceeded");
  wasm_runtime_clear_exception(m.inst);
  // An imported function as the entry runs without a check.
  EXPECT_EQ(m.callI32("add_i", {1, 2}), 3u);
  // Clearing twice has the effect of clearing once, just like setting.
  wasm_exec_env_clear_budget_exceeded(m.env);
  wasm_exec_env_clear_budget_exceeded(m.env);
  EXPECT_EQ(m.callI32("quick"), 7u);
}

// Stops a loop from outside while it runs, so the check must also happen on backward branches and
// not just at calls.
TEST(WamrBudget, AnotherThreadStopsRunningLoops) {
  registerNatives();
  // The two exports differ in how they jump back, by br and by br_if, so each kind of branch is
  // shown to notice the flag.
  for (const char* fn : {"spin", "spin_br_if"}) {
    Loaded m(wat(kLoops));
    ASSERT_NE(m.env, nullptr) << m.error;
    // Atomic because this thread writes it while the watchdog reads it.
    std::atomic<bool> done{false};
    // Sets the flag again every 5 ms until told to stop. It captures m and done by reference, so
    // it has to be joined before either goes out of scope.
    std::thread watchdog([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        wasm_exec_env_set_budget_exceeded(m.env);
      }
    });
    std::vector<uint32_t> c;
    // EXPECT and not ASSERT: a fatal check would return here with the thread still joinable, and
    // its destructor would end the process.
    EXPECT_FALSE(m.call(fn, c));
    done = true;
    watchdog.join();
    EXPECT_EQ(m.exception(), "Exception: execution budget exceeded") << fn;
  }
}

// The flag is raised in the middle of a call, by the native itself. The native finishes, and the
// trap comes before the wasm instruction after it.
TEST(WamrBudget, AHostFunctionCompletesAndTheTrapFollowsIt) {
  registerNatives();
  Loaded m(wat(kLoops));
  ASSERT_NE(m.env, nullptr) << m.error;
  std::vector<uint32_t> c;
  EXPECT_FALSE(m.call("host_sets", c));
  EXPECT_EQ(m.exception(), "Exception: execution budget exceeded");
  wasm_global_inst_t g;
  ASSERT_TRUE(wasm_runtime_get_export_global_inst(m.inst, "g", &g));
  EXPECT_EQ(*static_cast<int32_t*>(g.global_data), 0);  // the global.set after the call never ran
  // Both states have to be reset before the instance can run again: the flag, and the exception it
  // caused.
  wasm_exec_env_clear_budget_exceeded(m.env);
  wasm_runtime_clear_exception(m.inst);
  // memory.fill runs to its end; the trap comes at the next call.
  EXPECT_FALSE(m.call("after_fill", c));
  auto* mem = static_cast<uint8_t*>(wasm_runtime_addr_app_to_native(m.inst, 0));
  // The first fill writes 1 to the whole page and the second would write 2. A 1 at both ends shows
  // that the first was not cut short and the second did not start.
  EXPECT_EQ(mem[65535], 1);
  EXPECT_EQ(mem[0], 1);
}

// Records the active argument of each hook call in order, so a test can compare the whole
// sequence.
struct HookLog {
  std::vector<int> calls;
  wasm_exec_env_t env = nullptr;
};
HookLog gHook;
// The runtime calls it with active 1 before start-up code runs and 0 afterwards. The user pointer
// must come back unchanged, which the first check verifies.
int hook(wasm_exec_env_t env, int32_t active, void* user) {
  EXPECT_EQ(user, &gHook);
  gHook.calls.push_back(active);
  gHook.env = env;
  return 0;
}

// Instantiates modules with and without start-up code and compares the recorded hook calls with
// the expected list.
TEST(WamrStartup, TheHookSurroundsTheStartUpFunctions) {
  registerNatives();
  // The hook applies to the whole runtime and not to one module, so it is removed at the end of
  // the test.
  wasm_runtime_set_exec_env_hook(hook, &gHook);
  // A list of {1, 0} means one pair around the start function and the constructors together, not
  // one pair for each. The closing 0 is also expected when start-up traps. A module without
  // start-up code gives an empty list.
  struct Case {
    const char* text;
    std::vector<int> calls;
    const char* error;  // null: instantiates
  } cases[] = {
      {R"((module (global $g (export "g") (mut i32) (i32.const 0))
             (func $s (global.set $g (i32.const 1))) (start $s)
             (func (export "__wasm_call_ctors") (global.set $g (i32.mul (global.get $g) (i32.const 10))))))",
       {1, 0},
       nullptr},
      {R"((module (func (export "f"))))", {}, nullptr},
      {R"((module (func $s unreachable) (start $s) (func (export "__wasm_call_ctors"))))",
       {1, 0},
       "WASM module instantiate failed: Exception: unreachable"},
      {R"((module (func $s (call $s)) (start $s)))",
       {1, 0},
       "WASM module instantiate failed: Exception: wasm operand stack overflow"},
      // A named start-up export with parameters is not a start-up function.
      {R"((module (func (export "__wasm_call_ctors") (param i32) unreachable)))", {}, nullptr},
  };
  for (auto& c : cases) {
    gHook.calls.clear();
    Loaded m(wat(c.text));
    EXPECT_EQ(gHook.calls, c.calls) << c.text;
    if (c.error) {
      EXPECT_EQ(m.inst, nullptr);
      EXPECT_STREQ(m.error, c.error);
    } else {
      ASSERT_NE(m.inst, nullptr) << m.error;
    }
    if (c.calls.size() && !c.error) {
      wasm_global_inst_t g;
      ASSERT_TRUE(wasm_runtime_get_export_global_inst(m.inst, "g", &g));
      // The start function sets 1 and the constructors multiply by 10. In the reverse order 0 * 10
      // would stay 0 and the result would be 1.
      EXPECT_EQ(*static_cast<int32_t*>(g.global_data), 10);  // start, then constructors
    }
  }
  wasm_runtime_set_exec_env_hook(nullptr, nullptr);
}

// Raises the flag in the opening call only, while the exec env used for start-up is in hand and
// before any start-up code has run.
int budgetHook(wasm_exec_env_t env, int32_t active, void*) {
  if (active) wasm_exec_env_set_budget_exceeded(env);
  return 0;
}

// The start function loops without end, so instantiation returns only because the budget stops it.
// It must then give no instance and put the trap text in the error.
TEST(WamrStartup, ABudgetStopsAStartFunction) {
  registerNatives();
  wasm_runtime_set_exec_env_hook(budgetHook, nullptr);
  Loaded m(wat(R"((module (func $s (loop $l (br $l))) (start $s)))"));
  EXPECT_EQ(m.inst, nullptr);
  EXPECT_STREQ(m.error, "WASM module instantiate failed: Exception: execution budget exceeded");
  wasm_runtime_set_exec_env_hook(nullptr, nullptr);
}

// ---- memory
struct GrowLog {
  // The number of pages asked for, not the total that would result.
  uint32_t pages = 0;
  // Size of the memory in bytes before the failed growth.
  uint64_t size = 0;
  int reason = -1;
  wasm_exec_env_t env = nullptr;
  int count = 0;
};
GrowLog gGrow;
// Runs only when a growth fails. It stores its arguments in gGrow, and the count lets the test
// tell a new failure from an old record.
void onGrowFailure(uint32_t pages, uint64_t size, uint32_t index, enlarge_memory_error_reason_t reason,
                   wasm_module_inst_t, wasm_exec_env_t env, void* user) {
  EXPECT_EQ(user, &gGrow);
  EXPECT_EQ(index, 0u);
  gGrow.pages = pages;
  gGrow.size = size;
  gGrow.reason = reason;
  gGrow.env = env;
  gGrow.count++;
}

TEST(WamrMemory, AddressesTranslateAndValidate) {
  registerNatives();
  // Starts at 2 pages, or 131072 bytes, and may reach 4, which leaves room for exactly two more
  // pages in the steps below.
  Loaded m(wat(R"((module (memory (export "memory") 2 4)
      (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
      (func (export "size") (result i32) (memory.size))))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  wasm_memory_inst_t mem = wasm_runtime_get_default_memory(m.inst);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(wasm_memory_get_cur_page_count(mem), 2u);
  EXPECT_EQ(wasm_memory_get_max_page_count(mem), 4u);
  auto* base = static_cast<uint8_t*>(wasm_memory_get_base_address(mem));
  EXPECT_EQ(wasm_runtime_addr_app_to_native(m.inst, 100), base + 100);
  EXPECT_EQ(wasm_runtime_addr_native_to_app(m.inst, base + 100), 100u);
  // The range may end exactly at the memory size: 131068 + 4 = 131072 passes, while one byte
  // further fails.
  EXPECT_TRUE(wasm_runtime_validate_app_addr(m.inst, 131072 - 4, 4));
  EXPECT_FALSE(wasm_runtime_validate_app_addr(m.inst, 131072 - 3, 4));
  // Clears what a failed check may leave on the instance, so that it cannot affect the calls that
  // follow.
  wasm_runtime_clear_exception(m.inst);
  EXPECT_TRUE(wasm_runtime_validate_native_addr(m.inst, base + 10, 10));
  EXPECT_FALSE(wasm_runtime_validate_native_addr(m.inst, base + 131072, 1));
  wasm_runtime_clear_exception(m.inst);
  // Starts with values that are wrong for the answer, so the checks below prove that both were
  // written.
  uint64_t start = 1, end = 0;
  // Any address inside yields the whole memory as a half-open range, from 0 up to but not
  // including 131072. That is why 131072 itself is refused further down.
  ASSERT_TRUE(wasm_runtime_get_app_addr_range(m.inst, 500, &start, &end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 131072u);
  EXPECT_FALSE(wasm_runtime_get_app_addr_range(m.inst, 131072, &start, &end));

  wasm_runtime_set_enlarge_mem_error_callback(onGrowFailure, &gGrow);
  // memory.grow returns the old page count, so 2 here means that the memory now has 3 pages.
  EXPECT_EQ(m.callI32("grow", {1}), 2u);
  EXPECT_EQ(gGrow.count, 0);
  // 3 + 2 = 5 pages exceeds the maximum of 4. The guest gets -1 and no trap, and the callback
  // reports the 2 pages asked for and the 3 pages present.
  EXPECT_EQ(m.callI32("grow", {2}), 0xFFFFFFFFu);
  EXPECT_EQ(gGrow.count, 1);
  EXPECT_EQ(gGrow.pages, 2u);
  EXPECT_EQ(gGrow.size, 3u * 65536);
  EXPECT_EQ(gGrow.reason, MAX_SIZE_REACHED);
  EXPECT_EQ(gGrow.env, m.env);
  // Growing from the host obeys the same limit: this step reaches 4 pages, and the next one fails
  // and calls the callback again.
  EXPECT_TRUE(wasm_runtime_enlarge_memory(m.inst, 1));
  EXPECT_EQ(m.callI32("size"), 4u);
  // Growth never moves the memory.
  EXPECT_EQ(wasm_memory_get_base_address(mem), base);
  EXPECT_FALSE(wasm_runtime_enlarge_memory(m.inst, 1));
  EXPECT_EQ(gGrow.count, 2);
  // The callback is global to the runtime, so it is removed before other tests grow memory.
  wasm_runtime_set_enlarge_mem_error_callback(nullptr, nullptr);
}

// global_data points at the live storage of the global. A write through it is seen by wasm code,
// which read_v confirms.
TEST(WamrGlobals, ExportedGlobalsAreReadAndWritten) {
  registerNatives();
  Loaded m(wat(R"((module
      (global $c (export "c") i64 (i64.const 0x123456789))
      (global $v (export "v") (mut f32) (f32.const 1.5))
      (func (export "read_v") (result f32) (global.get $v))))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  wasm_global_inst_t g;
  ASSERT_TRUE(wasm_runtime_get_export_global_inst(m.inst, "c", &g));
  EXPECT_EQ(g.kind, WASM_I64);
  EXPECT_FALSE(g.is_mutable);
  // The value needs more than 32 bits, so a read of only the low half would not match.
  EXPECT_EQ(*static_cast<int64_t*>(g.global_data), 0x123456789);
  ASSERT_TRUE(wasm_runtime_get_export_global_inst(m.inst, "v", &g));
  EXPECT_EQ(g.kind, WASM_F32);
  EXPECT_TRUE(g.is_mutable);
  *static_cast<float*>(g.global_data) = 6.25f;
  EXPECT_EQ(m.callI32("read_v"), f32Bits(6.25f));
  // The name exists but belongs to a function, so the lookup has to compare the export kind as
  // well as the name.
  EXPECT_FALSE(wasm_runtime_get_export_global_inst(m.inst, "read_v", &g));
}

// Uses tagged values instead of raw cells, with all four number types as parameters and two
// results.
TEST(WamrCalls, TypedCallsConvertArgumentsAndResults) {
  registerNatives();
  Loaded m(wat(R"((module
      (func (export "mix") (param i32 i64 f32 f64) (result f64 i64)
        (f64.add (f64.convert_i32_s (local.get 0)) (f64.add (f64.promote_f32 (local.get 2)) (local.get 3)))
        (i64.mul (local.get 1) (i64.const 2)))))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  wasm_val_t args[4], results[2];
  args[0].kind = WASM_I32, args[0].of.i32 = -3;
  args[1].kind = WASM_I64, args[1].of.i64 = int64_t(1) << 40;
  args[2].kind = WASM_F32, args[2].of.f32 = 0.5f;
  args[3].kind = WASM_F64, args[3].of.f64 = 10.25;
  wasm_function_inst_t f = m.func("mix");
  EXPECT_EQ(wasm_func_get_param_count(f, m.inst), 4u);
  EXPECT_EQ(wasm_func_get_result_count(f, m.inst), 2u);
  // The kinds of the results are filled in by the call. The first is -3 + 0.5 + 10.25 = 7.75, the
  // second 2^40 * 2 = 2^41.
  ASSERT_TRUE(wasm_runtime_call_wasm_a(m.env, f, 2, results, 4, args)) << m.exception();
  EXPECT_EQ(results[0].kind, WASM_F64);
  EXPECT_EQ(results[0].of.f64, 7.75);
  EXPECT_EQ(results[1].kind, WASM_I64);
  EXPECT_EQ(results[1].of.i64, int64_t(1) << 41);
  // Three arguments for four parameters: the call is refused.
  EXPECT_FALSE(wasm_runtime_call_wasm_a(m.env, f, 2, results, 3, args));
}

TEST(WamrModules, CustomSectionsAreKept) {
  registerNatives();
  // A module with two custom sections, written byte by byte.
  std::vector<uint8_t> bytes = {0, 'a', 's', 'm', 1, 0, 0, 0, 0, 6, 4, 'm', 'e', 't', 'a', 0x2A, 0, 3, 1, 'x', 7};
  char error[128];
  wasm_module_t mod = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
  ASSERT_NE(mod, nullptr) << error;
  uint32_t len = 0;
  // The returned length covers the payload without the name. The first section declares 6 bytes:
  // one for the name length, four for "meta" and one of data.
  const uint8_t* data = wasm_runtime_get_custom_section(mod, "meta", &len);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(len, 1u);
  EXPECT_EQ(data[0], 0x2A);
  data = wasm_runtime_get_custom_section(mod, "x", &len);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(wasm_runtime_get_custom_section(mod, "none", &len), nullptr);
  wasm_runtime_unload(mod);
}

// Every prefix and many single-byte damages of a valid module load or fail
// with a message; none crashes.
TEST(WamrModules, DamagedModulesAreRefusedWithAMessage) {
  registerNatives();
  std::vector<uint8_t> good = wat(kLoops);
  ASSERT_FALSE(good.empty());
  char error[128];
  // Loads the bytes and, if that works, also instantiates them, since a damaged module can still
  // be well formed. The return value reports loading only; a failed instantiation does not count
  // as refused.
  auto tryLoad = [&](std::vector<uint8_t> b) {
    // Empties the buffer so that a message from an earlier attempt cannot satisfy the prefix
    // check.
    error[0] = 0;
    wasm_module_t mod = wasm_runtime_load(b.data(), uint32_t(b.size()), error, sizeof error);
    if (mod) {
      wasm_module_inst_t inst = wasm_runtime_instantiate(mod, 8192, 0, error, sizeof error);
      if (inst) wasm_runtime_deinstantiate(inst);
      wasm_runtime_unload(mod);
    } else {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(std::string(error).rfind("WASM module load failed: ", 0), 0u) << error;
    }
    return mod != nullptr;
  };
  // A prefix that ends between sections is a smaller valid module.
  int refused = 0;
  for (size_t n = 0; n < good.size(); ++n) refused += !tryLoad(std::vector<uint8_t>(good.begin(), good.begin() + n));
  EXPECT_GT(refused, int(good.size()) * 3 / 4);
  refused = 0;
  // Begins after the 8 bytes of magic number and version. Some bytes already hold the value
  // written and others are harmless to change, so the check below only asks for some refusals.
  for (size_t i = 8; i < good.size(); ++i)
    for (uint8_t v : {0x00, 0x7F, 0x80, 0xFF}) {
      std::vector<uint8_t> b = good;
      b[i] = v;
      refused += !tryLoad(b);
    }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(wasm_runtime_load(nullptr, 0, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "WASM module load failed: unexpected end");
}

// A module of one function () -> () with the given local declarations and body.
std::vector<uint8_t> oneFunction(const std::vector<uint8_t>& locals, const std::vector<uint8_t>& body) {
  // Appends v as unsigned LEB128: seven bits at a time, lowest first, with the high bit set on
  // each byte but the last. 300 becomes 0xAC 0x02. The do loop makes 0 produce one byte.
  auto leb = [](std::vector<uint8_t>& out, uint32_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      out.push_back(uint8_t(b | (v ? 0x80 : 0)));
    } while (v);
  };
  // The size in front of a code entry covers the local declarations and the body, so both are
  // joined before the size is written. The body must bring its own closing 0x0B.
  std::vector<uint8_t> code = locals;
  code.insert(code.end(), body.begin(), body.end());
  std::vector<uint8_t> entry;
  leb(entry, uint32_t(code.size()));
  entry.insert(entry.end(), code.begin(), code.end());
  std::vector<uint8_t> section = {1};
  section.insert(section.end(), entry.begin(), entry.end());
  // Magic number and version, a type section with the one type () -> (), a function section that
  // uses it, and the id of the code section, whose size is appended next.
  std::vector<uint8_t> m = {0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10};
  leb(m, uint32_t(section.size()));
  m.insert(m.end(), section.begin(), section.end());
  return m;
}

TEST(WamrModules, LimitsAreChecked) {
  registerNatives();
  std::vector<uint8_t> deep;
  for (int i = 0; i < 33000; ++i) deep.insert(deep.end(), {0x41, 0x01, 0x41, 0x01, 0x6A});  // a sum left on the stack
  // One drop for each sum left on the stack, so the function is valid wasm and only its stack
  // depth is at issue.
  for (int i = 0; i < 33000; ++i) deep.push_back(0x1A);
  deep.push_back(0x0B);
  // The locals are a group count, then a LEB128 count and a type for each group: 0xD1 0x86 0x03 is
  // 81 + 6 * 128 + 3 * 16384 = 50001. The 32768 locals of the second case stay below that count
  // limit and fail on slot offsets instead. 1000 i64 locals take 2000 cells and load. The last
  // case has two groups of 2^32 - 1, whose sum does not fit 32 bits.
  struct Case {
    std::vector<uint8_t> locals, body;
    const char* error;  // null: loads
  } cases[] = {
      {{1, 0xD1, 0x86, 0x03, 0x7F}, {0x0B}, "WASM module load failed: too many locals"},  // 50001 locals
      {{1, 0x80, 0x80, 0x02, 0x7F},
       {0x0B},
       "WASM module load failed: fast interpreter offset overflow"},  // 32768 cells
      {{1, 0xE8, 0x07, 0x7E}, {0x0B}, nullptr},                       // 1000 i64 locals
      {{0}, deep, "WASM module load failed: fast interpreter offset overflow"},
      {{2, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x7F},
       {0x0B},
       "WASM module load failed: too many locals"},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> bytes = oneFunction(c.locals, c.body);
    char error[128] = {};
    wasm_module_t mod = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    if (c.error) {
      EXPECT_EQ(mod, nullptr);
      EXPECT_STREQ(error, c.error);
    } else {
      EXPECT_NE(mod, nullptr) << error;
    }
    if (mod) wasm_runtime_unload(mod);
  }
  // A table that cannot be made fails the instantiation, not the process.
  Loaded t(wat("(module (table 0xFFFFFFFF funcref))"));
  // The module itself is valid, so the failure belongs to instantiation: a table of 2^32 - 1
  // entries cannot be allocated.
  EXPECT_EQ(t.inst, nullptr);
  EXPECT_STREQ(t.error, "WASM module instantiate failed: allocate memory failed");
}

// ---- threads
TEST(WamrThreads, InstancesAndExecEnvsRunOnSeveralThreadsAtOnce) {
  registerNatives();
  // fib touches neither memory nor globals, so several threads can run it on one instance. fill
  // writes its argument to the whole page and reads one byte back, so memory shared between
  // instances by mistake could show another thread's number.
  std::vector<uint8_t> bytes = wat(R"((module
      (memory 1)
      (func $fib (export "fib") (param i32) (result i32)
        (if (result i32) (i32.lt_u (local.get 0) (i32.const 2)) (then (local.get 0))
          (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1))) (call $fib (i32.sub (local.get 0) (i32.const 2)))))))
      (func (export "fill") (param i32) (result i32) (local i32)
        (loop $l (i32.store8 (local.get 1) (local.get 0)) (local.set 1 (i32.add (local.get 1) (i32.const 1)))
          (br_if $l (i32.lt_u (local.get 1) (i32.const 65536))))
        (i32.load8_u (i32.const 12345)))))");
  // The threads use this module and instance by reference, so it must outlive them; the join below
  // ensures that.
  Loaded shared(bytes);
  ASSERT_NE(shared.inst, nullptr) << shared.error;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      if (t % 2) {
        // An instance of its own of the one loaded module.
        char error[128];
        wasm_module_inst_t inst = wasm_runtime_instantiate(shared.module, 65536, 0, error, sizeof error);
        wasm_exec_env_t env = wasm_runtime_create_exec_env(inst, 65536);
        // The second cell is zero-filled, and the result replaces the argument in cell 0.
        uint32_t argv[2] = {uint32_t(t)};
        bool ok =
            wasm_runtime_call_wasm(env, wasm_runtime_lookup_function(inst, "fill"), 1, argv) && argv[0] == uint32_t(t);
        uint32_t fib[2] = {20};
        ok = ok && wasm_runtime_call_wasm(env, wasm_runtime_lookup_function(inst, "fib"), 1, fib) && fib[0] == 6765;
        good += ok;
        // The exec env was created on the instance, so it goes first.
        wasm_runtime_destroy_exec_env(env);
        wasm_runtime_deinstantiate(inst);
      } else {
        // An exec env of its own on the shared instance.
        wasm_exec_env_t env = wasm_runtime_create_exec_env(shared.inst, 65536);
        // An exec env holds the stack of one running call chain, so each thread brings its own
        // even though the instance is shared.
        uint32_t fib[2] = {22};
        good += wasm_runtime_call_wasm(env, shared.func("fib"), 1, fib) && fib[0] == 17711;
        wasm_runtime_destroy_exec_env(env);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each of the 8 threads adds 1 only if its results were right: four with their own instance and
  // four on the shared one.
  EXPECT_EQ(good, 8);
}

// ---- a module compiled from C with clang and wasi-libc
TEST(WamrCModule, CallsNativesOfEverySignatureKind) {
  registerNatives();
  // Unlike the other tests this one reads a ready binary, whose path is the WAMR_C_NATIVES macro.
  Loaded m(readFile(WAMR_C_NATIVES));
  ASSERT_NE(m.env, nullptr) << m.error;
  EXPECT_EQ(m.callI32("constructed"), 17u);  // __wasm_call_ctors ran at instantiation
  EXPECT_EQ(m.callI32("ints", {20, 1}), 42u);
  // An i64 argument of 3000000 with a zero high cell. The expected result exceeds 32 bits, so the
  // high cell of the answer matters.
  std::vector<uint32_t> c = {3000000, 0};
  ASSERT_TRUE(m.call("longs", c));
  EXPECT_EQ(uint64_t(c[0]) | uint64_t(c[1]) << 32, 9000000000000ull);
  EXPECT_EQ(m.callI32("floats", {f32Bits(3.0f)}), f32Bits(2.5f));
  c.clear();
  ASSERT_TRUE(m.call("doubles", c));
  double d;
  std::memcpy(&d, c.data(), 8);
  // The same 4321 that nMixF gives for 1, 2, 3 and 4, where each digit stands for one argument.
  EXPECT_EQ(d, 4321.0);
  // 4950 is the sum of 0 to 99.
  EXPECT_EQ(m.callI32("buffers", {100}), 4950u);
  EXPECT_EQ(m.callI32("strings"), 12u);
  EXPECT_EQ(m.callI32("poke"), 0x5Au);
  for (const char* bad : {"bad_buffer", "bad_string"}) {
    c.clear();
    EXPECT_FALSE(m.call(bad, c)) << bad;
    EXPECT_EQ(m.exception(), "Exception: out of bounds memory access") << bad;
    wasm_runtime_clear_exception(m.inst);
  }
}

}  // namespace
