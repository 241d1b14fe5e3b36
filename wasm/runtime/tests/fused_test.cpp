// The prepared code's compact branches, compare-and-branch instructions and
// fused integer pairs: which WebAssembly sequences become which instruction
// (read back with decodePreparedCode), what they compute at the edges, and
// the budget check, bounds and traps they keep. Also the handler sharing of
// the floating-point loads and stores, the SIMD opcode checks, and memory
// addresses taken from the register that holds the last result.
#include "wat.h"

#include "../src/code.h"
#include "../src/runtime.h"

#include <cstring>
#include <functional>

using namespace wamr_test;
namespace w = ulvo::wasm;

namespace {

// Goes from the public handle to the internal module. Both pointers are followed unchecked, so a
// test must first assert that m.module is not null.
const w::Module& moduleOf(const Loaded& m) { return *reinterpret_cast<WASMModuleCommon*>(m.module)->module; }

// Finds a function by its export name. An unknown name records a test failure and still returns
// function 0, so the caller gets a valid reference and the test can go on.
const w::Function& functionOf(const Loaded& m, const std::string& name) {
  const w::Module& mod = moduleOf(m);
  // Export indices count the imported functions first, while mod.functions holds just the defined
  // ones. With two imports, an export of index 2 is functions[0].
  for (const w::Export& e : mod.exports)
    if (e.kind == w::kFunc && e.name == name) return mod.functions.at(e.index - mod.importedFuncs);
  ADD_FAILURE() << "no export " << name;
  return mod.functions.at(0);
}

// Decodes a function's prepared code into a list of instructions with their operand bytes. A
// decoding failure is recorded but not fatal, so the list may then be shorter than a caller
// expects.
std::vector<w::PreparedOp> prepared(const Loaded& m, const std::string& name) {
  std::vector<w::PreparedOp> ops;
  EXPECT_TRUE(w::decodePreparedCode(functionOf(m, name), ops)) << name;
  return ops;
}

std::vector<uint16_t> opcodes(const Loaded& m, const std::string& name) {
  std::vector<uint16_t> out;
  for (const w::PreparedOp& op : prepared(m, name)) out.push_back(op.opcode);
  return out;
}

// Formats opcodes as text so that a mismatch prints both sequences in full. Two digits are a
// minimum: 0x0F gives 0F and the SIMD opcode 0xFD0F gives FD0F.
std::string hex(const std::vector<uint16_t>& ops) {
  std::string s;
  // The longest piece is a space, four digits and the terminator, 6 of the 8 bytes.
  char buf[8];
  for (uint16_t o : ops) {
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", o);
    s += buf;
  }
  return s;
}

// Reads one two-byte slot number. The position is a byte offset and not an operand index, and it
// must leave two bytes in the operands; memcpy is used because the bytes need not be aligned for
// an int16_t.
int16_t slotAt(const w::PreparedOp& op, size_t at) {
  int16_t v;
  std::memcpy(&v, op.operands.data() + at, 2);
  return v;
}

// WAT that does not validate, assembled without wat2wasm's own check.
std::vector<uint8_t> watUnchecked(const std::string& text) { return watWith(text, "--no-check"); }

// Exports "f" with the given signature and body; the module has one page of memory.
std::string funcModule(const std::string& sig, const std::string& body) {
  // The signature is pasted right after the export clause, so it may also declare locals. Type $t1
  // is there for the emission case whose if names its block type by index.
  return "(module (memory 1 1) (type $t1 (func (param i32) (result i32)))\n"
         "  (func (export \"f\") " +
         sig + "\n" + body + "))";
}

// ---- emission

struct EmitCase {
  // Printed with each failure, since the rows share one test and the opcodes alone would not tell
  // which row broke.
  const char* what;
  const char* sig;
  const char* body;
  std::vector<uint16_t> ops;  // the whole prepared function
};

// Copy32 moves a block or function result into its home slot; Return ends every body.
const EmitCase kEmitCases[] = {
    {"br to a block without values", "", "(block (br 0))", {0xE3, 0x0F}},
    {"br back to a loop without parameters",
     "(param i32)",
     "(loop (br_if 1 (local.get 0)) (br 0))",
     {0xE4, 0xE3, 0x0F}},
    {"br to the body of a function without results", "", "(br 0)", {0xE3, 0x0F}},
    {"br to a loop with a result takes no values", "(result i32)", "(loop (result i32) (br 0))", {0xE3, 0x0F}},
    {"br to a label with a value keeps the counted form",
     "(result i32)",
     "(block (result i32) (br 0 (i32.const 7)))",
     {0x0C, 0x0F}},
    {"br_table is never changed", "(param i32)", "(block (br_table 0 0 (local.get 0)))", {0x0E, 0x0F}},
    {"lt_s then br_if", "(param i32 i32)", "(block (br_if 0 (i32.lt_s (local.get 0) (local.get 1))))", {0xE8, 0x0F}},
    {"a nop between keeps both",
     "(param i32 i32)",
     "(block (i32.lt_s (local.get 0) (local.get 1)) nop (br_if 0))",
     {0x48, 0xE4, 0x0F}},
    {"eqz then br_if", "(param i32)", "(block (br_if 0 (i32.eqz (local.get 0))))", {0xE5, 0x0F}},
    {"eqz then if branches when not zero",
     "(param i32) (result i32)",
     "(if (result i32) (i32.eqz (local.get 0)) (then (i32.const 1)) (else (i32.const 2)))",
     {0xE4, 0xD3, 0x05, 0xD3, 0x0F}},
    {"eq then br_if to a label with a value",
     "(param i32 i32) (result i32)",
     "(block (result i32) (br_if 0 (i32.const 3) (i32.eq (local.get 0) (local.get 1))) (drop) (i32.const 4))",
     {0x46, 0x0D, 0xD3, 0x0F}},
    {"ge_u then if with a result",
     "(param i32 i32) (result i32)",
     "(if (result i32) (i32.ge_u (local.get 0) (local.get 1)) (then (i32.const 1)) (else (i32.const 2)))",
     {0xE9, 0xD3, 0x05, 0xD3, 0x0F}},
    {"if without else", "(param i32 i32)", "(if (i32.gt_s (local.get 0) (local.get 1)) (then (nop)))", {0xEC, 0x0F}},
    {"if with a block type index",
     "(param i32 i32) (result i32)",
     "(i32.add (local.get 0) (local.get 1)) "
     "(if (type $t1) (param i32) (result i32) (i32.ge_u (local.get 0) (local.get 1)) (then) (else))",
     {0x6A, 0x4F, 0x04, 0x0F}},
    {"if while a local is still on the stack",
     "(param i32 i32) (result i32)",
     "(i32.add (local.get 0) (if (result i32) (i32.ge_u (local.get 0) (local.get 1)) (then (i32.const 1)) "
     "(else (i32.const 2))))",
     {0x4F, 0xD3, 0x04, 0xD3, 0x05, 0xD3, 0x6A, 0x0F}},
    {"if after a non-comparison",
     "(param i32 i32)",
     "(if (i32.and (local.get 0) (local.get 1)) (then (nop)))",
     {0x71, 0x04, 0x0F}},
    {"i64 comparisons stay apart from the branch",
     "(param i64 i64)",
     "(block (br_if 0 (i64.lt_s (local.get 0) (local.get 1))))",
     {0x53, 0xE4, 0x0F}},
    {"f32 comparisons stay apart from the branch",
     "(param f32 f32)",
     "(block (br_if 0 (f32.lt (local.get 0) (local.get 1))))",
     {0x5D, 0xE4, 0x0F}},
    // Pairs.
    {"shl, local.get, add",
     "(param i32 i32 i32) (result i32)",
     "(i32.add (i32.shl (local.get 0) (local.get 1)) (local.get 2))",
     {0xF0, 0x0F}},
    {"shl at the top of the stack, add",
     "(param i32 i32) (result i32)",
     "(i32.add (local.get 0) (i32.shl (local.get 1) (i32.const 2)))",
     {0xF0, 0x0F}},
    {"shr_u, and",
     "(param i32 i32) (result i32)",
     "(i32.and (i32.shr_u (local.get 0) (local.get 1)) (i32.const 255))",
     {0xF1, 0x0F}},
    {"and, add",
     "(param i32 i32 i32) (result i32)",
     "(i32.add (i32.and (local.get 0) (local.get 1)) (local.get 2))",
     {0xF2, 0x0F}},
    {"add, const, shr_u",
     "(param i32 i32) (result i32)",
     "(i32.shr_u (i32.add (local.get 0) (local.get 1)) (i32.const 3))",
     {0xF3, 0x0F}},
    {"a sum that is the count does not fuse",
     "(param i32 i32 i32) (result i32)",
     "(i32.shr_u (local.get 2) (i32.add (local.get 0) (local.get 1)))",
     {0x6A, 0x76, 0x0F}},
    {"and, local.get, shl",
     "(param i32 i32 i32) (result i32)",
     "(i32.shl (i32.and (local.get 0) (local.get 1)) (local.get 2))",
     {0xF4, 0x0F}},
    {"and at the top of the stack does not fuse into shl",
     "(param i32 i32 i32) (result i32)",
     "(i32.shl (local.get 2) (i32.and (local.get 0) (local.get 1)))",
     {0x71, 0x74, 0x0F}},
    {"two pushes between a pair",
     "(param i32 i32 i32 i32) (result i32)",
     "(i32.xor (i32.and (local.get 0) (local.get 1)) (i32.shl (local.get 2) (local.get 3)))",
     {0x71, 0x74, 0x73, 0x0F}},
    {"add, load",
     "(param i32 i32) (result i32)",
     "(i32.load offset=8 (i32.add (local.get 0) (local.get 1)))",
     {0xF5, 0x0F}},
    {"a push between add and load",
     "(param i32 i32 i32) (result i32)",
     "(i32.add (i32.add (local.get 0) (local.get 1)) (i32.load (local.get 2)))",
     {0x6A, 0x28, 0x6A, 0x0F}},
    {"load, local.get, shr_u",
     "(param i32 i32) (result i32)",
     "(i32.shr_u (i32.load (local.get 0)) (local.get 1))",
     {0xF6, 0x0F}},
    {"load8_u, const, shl",
     "(param i32) (result i32)",
     "(i32.shl (i32.load8_u offset=3 (local.get 0)) (i32.const 2))",
     {0xF7, 0x0F}},
    {"load8_s and load16_u never fuse",
     "(param i32 i32) (result i32)",
     "(i32.add (i32.shl (i32.load8_s (local.get 0)) (local.get 1)) (i32.shr_u (i32.load16_u (local.get 0)) "
     "(local.get 1)))",
     {0x2C, 0x74, 0x2F, 0x76, 0x6A, 0x0F}},
    {"a fused result is not fused again",
     "(param i32 i32 i32) (result i32)",
     "(i32.shr_u (i32.add (local.get 2) (i32.shl (local.get 0) (local.get 1))) (i32.const 4))",
     {0xF0, 0x76, 0x0F}},
    {"a fused load is not fused again",
     "(param i32 i32) (result i32)",
     "(i32.shr_u (i32.load (i32.add (local.get 0) (local.get 1))) (i32.const 8))",
     {0xF5, 0x76, 0x0F}},
    {"64-bit and other operations never pair",
     "(param i64 i64 i32 i32) (result i32)",
     "(drop (i64.add (i64.shl (local.get 0) (local.get 1)) (local.get 0))) "
     "(i32.add (i32.sub (local.get 2) (local.get 3)) (i32.shr_s (i32.mul (local.get 2) (local.get 3)) (local.get 2)))",
     {0x86, 0x7C, 0x6B, 0x6C, 0x75, 0x6A, 0x0F}},
    {"a local.get of an i64 local between breaks the pair",
     "(param i32 i32 i64) (result i32)",
     "(i32.shl (local.get 0) (local.get 1)) (local.get 2) (drop) (i32.add (local.get 0))",
     {0x74, 0x6A, 0x0F}},
    {"a fused result goes straight into a local",
     "(param i32 i32) (result i32) (local i32)",
     "(local.set 2 (i32.add (i32.and (local.get 0) (local.get 1)) (local.get 0))) (local.get 2)",
     {0xF2, 0xD3, 0x0F}},
    {"a compare and branch in unreachable code emit nothing",
     "(param i32 i32)",
     "(block (br 0) (br_if 0 (i32.lt_s (local.get 0) (local.get 1))))",
     {0xE3, 0x0F}},
};

// Loads each row and compares its whole instruction list, so an extra, missing or reordered
// instruction fails as well as a wrong one. Operands that are locals or constants add no
// instruction of their own: shl, local.get, add gives F0 and the return 0F.
TEST(WamrFusedEmission, SequencesBecomeTheirInstructions) {
  for (const EmitCase& c : kEmitCases) {
    Loaded m(wat(funcModule(c.sig, c.body)));
    ASSERT_NE(m.module, nullptr) << c.what << ": " << m.error;
    EXPECT_EQ(hex(opcodes(m, "f")), hex(c.ops)) << c.what;
  }
}

// The benchmark's plain forms: no added instruction anywhere, the same results.
TEST(WamrFusedEmission, WithoutTheAddedInstructionsThePlainFormsRun) {
  // The choice between fused and plain forms is made while a module loads, so the switch has to be
  // off before the first module here is built.
  w::setAddedInstructions(false);
  for (const EmitCase& c : kEmitCases) {
    Loaded m(wat(funcModule(c.sig, c.body)));
    ASSERT_NE(m.module, nullptr) << c.what << ": " << m.error;
    // 0xE3 to 0xF7 is the whole range of added opcodes: 0xE3 and 0xE4 are the compact branches,
    // 0xE5 to 0xEF the compare-and-branch forms, 0xF0 to 0xF4 the arithmetic pairs and 0xF5 to
    // 0xF7 the pairs with a load.
    for (uint16_t op : opcodes(m, "f")) EXPECT_FALSE(op >= 0xE3 && op <= 0xF7) << c.what << ": " << hex({op});
  }
  // A loop that would use several added instructions if they were on: a compare and branch, a shl
  // and add pair and a compact backward branch. Local 3 counts the passes and local 0 is their
  // limit.
  Loaded loop(wat(funcModule("(param i32 i32 i32) (result i32) (local i32)",
                             "(block (loop (br_if 1 (i32.ge_u (local.get 3) (local.get 0))) "
                             "(local.set 2 (i32.add (i32.shl (local.get 2) (i32.const 1)) (local.get 1))) "
                             "(local.set 3 (i32.add (local.get 3) (i32.const 1))) (br 0))) (local.get 2)")));
  // The module above is already prepared in its plain form, so switching back on here does not
  // change what the call below runs.
  w::setAddedInstructions(true);
  ASSERT_NE(loop.env, nullptr) << loop.error;
  // Each pass doubles local 2 and adds 1. Five passes from 0 give 1, 3, 7, 15 and 31.
  EXPECT_EQ(loop.callI32("f", {5, 1, 0}), 31u);
}

// Checks the operand layout of fused instructions byte by byte. Operands stand in the order they
// are popped, so the one pushed last comes first; a handler that read them the other way round
// would still pass for commutative operations.
TEST(WamrFusedEmission, OperandsKeepTheOrderOfTheirInstructions) {
  Loaded m(wat(R"((module (memory 1)
  (func (export "cmp") (param i32 i32) (block (br_if 0 (i32.lt_s (local.get 1) (local.get 0)))))
  (func (export "shl_add") (param i32 i32 i32) (result i32)
    (i32.add (i32.shl (local.get 0) (local.get 1)) (local.get 2)))
  (func (export "add_load") (param i32 i32) (result i32) (i32.load offset=0x123456 (i32.add (local.get 0) (local.get 1))))
  (func (export "loop") (loop (br 0)))
  (func (export "to_local") (param i32 i32) (result i32) (local i32)
    (local.set 2 (i32.shr_u (i32.load (local.get 0)) (local.get 1))) (local.get 2))
))"));
  ASSERT_NE(m.module, nullptr) << m.error;
  auto cmp = prepared(m, "cmp");
  ASSERT_EQ(cmp.size(), 2u);
  // Two slots of 2 bytes and a target of 8 bytes make 12.
  ASSERT_EQ(cmp[0].operands.size(), 12u);  // right, left, target
  // The body compares local 1 with local 0, in that order, so the right operand is slot 0 and the
  // left one slot 1.
  EXPECT_EQ(slotAt(cmp[0], 0), 0);
  EXPECT_EQ(slotAt(cmp[0], 2), 1);
  uint64_t target;
  std::memcpy(&target, cmp[0].operands.data() + 4, 8);
  // The target is stored as an absolute address inside the function's code, not as an offset. The
  // block ends just before the return, so the address must be the start of the second instruction.
  EXPECT_EQ(target, reinterpret_cast<uint64_t>(functionOf(m, "cmp").code.data() + cmp[1].offset));

  auto sa = prepared(m, "shl_add");
  ASSERT_EQ(sa[0].operands.size(), 8u);  // count, value, addend, result
  // Popping the shift gives the count, local 1, before the value, local 0. The addend follows
  // because it belongs to the second instruction of the pair.
  EXPECT_EQ(slotAt(sa[0], 0), 1);
  EXPECT_EQ(slotAt(sa[0], 2), 0);
  EXPECT_EQ(slotAt(sa[0], 4), 2);

  auto al = prepared(m, "add_load");
  ASSERT_EQ(al[0].operands.size(), 10u);  // right, left, offset, result
  EXPECT_EQ(slotAt(al[0], 0), 1);
  EXPECT_EQ(slotAt(al[0], 2), 0);
  uint32_t off;
  std::memcpy(&off, al[0].operands.data() + 4, 4);
  // The three low bytes of the offset all differ, so a truncated or byte-swapped offset would not
  // compare equal.
  EXPECT_EQ(off, 0x123456u);

  auto tl = prepared(m, "to_local");
  ASSERT_EQ(tl[0].opcode, 0xF6);
  EXPECT_EQ(slotAt(tl[0], 4), 0);  // address
  EXPECT_EQ(slotAt(tl[0], 6), 1);  // count
  EXPECT_EQ(slotAt(tl[0], 8), 2);  // the result goes straight into the local

  auto lp = prepared(m, "loop");
  // A compact branch has nothing before its target, so the address is read from byte 0. A loop
  // label emits no instruction, which puts the target at the very start of the code: the branch
  // jumps to itself.
  std::memcpy(&target, lp[0].operands.data(), 8);
  EXPECT_EQ(target, reinterpret_cast<uint64_t>(functionOf(m, "loop").code.data()));
}

// Fusing must not skip the type check of either instruction. Each body puts an i64 local where an
// i32 operand is due, at a point where a pair or a compare and branch could form, and the load
// must fail with the ordinary message.
TEST(WamrFusedEmission, BadBodiesKeepTheirMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"(param i32 i32 i64) (result i32)", "(i32.add (i32.shl (local.get 0) (local.get 1)) (local.get 2))"},
      {"(param i32 i64) (result i32)", "(i32.load (i32.add (local.get 0) (local.get 1)))"},
      {"(param i64 i32)", "(block (br_if 0 (i32.lt_s (local.get 0) (local.get 1))))"},
  };
  for (const auto& [sig, body] : cases) {
    // The assembler's own validation has to be off, or it would reject these bodies before the
    // runtime's loader saw them.
    Loaded m(watUnchecked("(module (memory 1) (func " + std::string(sig) + " " + body + "))"));
    EXPECT_EQ(m.module, nullptr) << body;
    EXPECT_STREQ(m.error, "WASM module load failed: type mismatch: expect i32 but got other") << body;
  }
}

// ---- execution

struct CmpCase {
  const char* op;
  // The same comparison in C++, used as the expected answer. The unsigned rows cast both sides, so
  // -1 counts as 0xFFFFFFFF there.
  std::function<bool(int32_t, int32_t)> holds;
  // A br_if jumps when the comparison holds, but an if jumps to its else or end when it fails, so
  // ifOp is the opcode of the opposite comparison. For i32.lt_s these are 0xE8 and 0xEE, the
  // latter being ge_s. The opposite of eqz is the plain branch on a non-zero value, 0xE4.
  uint16_t brIf, ifOp;  // fused opcodes in the two places
};
const CmpCase kCmps[] = {
    {"i32.eq", [](int32_t a, int32_t b) { return a == b; }, 0xE6, 0xE7},
    {"i32.ne", [](int32_t a, int32_t b) { return a != b; }, 0xE7, 0xE6},
    {"i32.lt_s", [](int32_t a, int32_t b) { return a < b; }, 0xE8, 0xEE},
    {"i32.lt_u", [](int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b); }, 0xE9, 0xEF},
    {"i32.gt_s", [](int32_t a, int32_t b) { return a > b; }, 0xEA, 0xEC},
    {"i32.gt_u", [](int32_t a, int32_t b) { return uint32_t(a) > uint32_t(b); }, 0xEB, 0xED},
    {"i32.le_s", [](int32_t a, int32_t b) { return a <= b; }, 0xEC, 0xEA},
    {"i32.le_u", [](int32_t a, int32_t b) { return uint32_t(a) <= uint32_t(b); }, 0xED, 0xEB},
    {"i32.ge_s", [](int32_t a, int32_t b) { return a >= b; }, 0xEE, 0xE8},
    {"i32.ge_u", [](int32_t a, int32_t b) { return uint32_t(a) >= uint32_t(b); }, 0xEF, 0xE9},
    {"i32.eqz", [](int32_t a, int32_t) { return a == 0; }, 0xE5, 0xE4},
};

// Runs every comparison as a br_if, as an if with and without else, and as part of a loop
// condition, and checks each result against the C++ predicate for all argument pairs.
TEST(WamrFusedExecution, ComparisonsBranchAsTheirInstructionsWould) {
  // The pairs tell signed from unsigned comparisons and strict ones from those that include
  // equality: -1 is below 0 when signed but above it when unsigned, and 5 with 5 separates lt from
  // le.
  const std::pair<int32_t, int32_t> args[] = {{-1, 0},
                                              {0, -1},
                                              {5, 5},
                                              {0, 0},
                                              {INT32_MIN, INT32_MAX},
                                              {INT32_MAX, INT32_MIN},
                                              {1, 2},
                                              {int32_t(0x80000000), 0}};
  for (const CmpCase& c : kCmps) {
    // i32.eqz takes one operand. Its exports still have two parameters so that all rows can be
    // called alike; the second is ignored.
    bool unary = std::string(c.op) == "i32.eqz";
    std::string cond =
        unary ? std::string("(") + c.op + " (local.get 0))" : std::string("(") + c.op + " (local.get 0) (local.get 1))";
    // Each export turns the branch taken into a number. In "loop", local 2 counts passes and the
    // limit of 3 ends the loop even when the comparison holds; the i32.and between comparison and
    // branch keeps the two from fusing.
    Loaded m(wat(R"((module
  (func (export "br_if") (param i32 i32) (result i32)
    (block $yes (br_if $yes )" +
                 cond + R"() (return (i32.const 0))) (i32.const 1))
  (func (export "if") (param i32 i32) (result i32)
    (if (result i32) )" +
                 cond + R"( (then (i32.const 1)) (else (i32.const 0))))
  (func (export "if_no_else") (param i32 i32) (result i32) (local i32)
    (if )" + cond +
                 R"( (then (local.set 2 (i32.const 1)))) (local.get 2))
  (func (export "loop") (param i32 i32) (result i32) (local i32)
    (loop $again (local.set 2 (i32.add (local.get 2) (i32.const 1)))
      (br_if $again (i32.and (i32.lt_u (local.get 2) (i32.const 3)) )" +
                 cond + R"()))
    (local.get 2))
))"));
    ASSERT_NE(m.env, nullptr) << c.op << ": " << m.error;
    // Reading locals emits nothing, so the fused branch is the first instruction of these bodies.
    // Without this check the results below could come from plain instructions.
    EXPECT_EQ(opcodes(m, "br_if")[0], c.brIf) << c.op;
    EXPECT_EQ(opcodes(m, "if")[0], c.ifOp) << c.op;
    EXPECT_EQ(opcodes(m, "if_no_else")[0], c.ifOp) << c.op;
    for (auto [a, b] : args) {
      // The bool converts to 1 or 0, which are the values the first three exports return.
      uint32_t want = c.holds(a, b);
      std::vector<uint32_t> in = {uint32_t(a), uint32_t(b)};
      EXPECT_EQ(m.callI32("br_if", in), want) << c.op << " " << a << " " << b;
      EXPECT_EQ(m.callI32("if", in), want) << c.op << " " << a << " " << b;
      EXPECT_EQ(m.callI32("if_no_else", in), want) << c.op << " " << a << " " << b;
      // A condition that holds sends the loop back after passes 1 and 2, and pass 3 fails the
      // limit. One that does not hold leaves after pass 1.
      EXPECT_EQ(m.callI32("loop", in), want ? 3u : 1u) << c.op << " " << a << " " << b;
    }
  }
}

TEST(WamrFusedExecution, AnyNonZeroConditionBranches) {
  Loaded m(wat(R"((module
  (func (export "noval") (param i32) (result i32) (block $y (br_if $y (local.get 0)) (return (i32.const 0))) (i32.const 1))
  (func (export "eqz") (param i32) (result i32) (block $y (br_if $y (i32.eqz (local.get 0))) (return (i32.const 0)))
    (i32.const 1))
))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  EXPECT_EQ(opcodes(m, "noval")[0], 0xE4);
  EXPECT_EQ(opcodes(m, "eqz")[0], 0xE5);
  // Just the top bit is set, so a branch that tested the low bit, or asked for a value above zero
  // as signed, would go the wrong way.
  EXPECT_EQ(m.callI32("noval", {0x80000000}), 1u);
  EXPECT_EQ(m.callI32("noval", {0}), 0u);
  EXPECT_EQ(m.callI32("eqz", {0x80000000}), 0u);
  EXPECT_EQ(m.callI32("eqz", {0}), 1u);
}

struct PairCase {
  const char* body;  // of (func (param i32 i32 i32) (result i32))
  uint16_t fused;
  // Takes the arguments in the order of the locals. Unsigned arithmetic wraps modulo 2^32 in C++
  // just as i32 arithmetic does in WebAssembly, so the lambdas need no masking of sums.
  std::function<uint32_t(uint32_t, uint32_t, uint32_t)> want;
};
// WebAssembly takes a shift count modulo 32, while a C++ shift of a 32-bit value by 32 or more is
// undefined. The mask makes the two agree: 33 shifts by 1.
uint32_t sh(uint32_t c) { return c & 31; }
// The rows for 0xF0 and 0xF1 come in both operand orders, since add and and commute. For 0xF3 and
// 0xF4 the first result has to be the value shifted, because a first result used as the count does
// not fuse.
const PairCase kPairs[] = {
    {"(i32.add (i32.shl (local.get 0) (local.get 1)) (local.get 2))", 0xF0,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a << sh(b)) + c; }},
    {"(i32.add (local.get 2) (i32.shl (local.get 0) (local.get 1)))", 0xF0,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a << sh(b)) + c; }},
    {"(i32.and (i32.shr_u (local.get 0) (local.get 1)) (local.get 2))", 0xF1,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a >> sh(b)) & c; }},
    {"(i32.and (local.get 2) (i32.shr_u (local.get 0) (local.get 1)))", 0xF1,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a >> sh(b)) & c; }},
    {"(i32.add (i32.and (local.get 0) (local.get 1)) (local.get 2))", 0xF2,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a & b) + c; }},
    {"(i32.shr_u (i32.add (local.get 0) (local.get 1)) (local.get 2))", 0xF3,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a + b) >> sh(c); }},
    {"(i32.shl (i32.and (local.get 0) (local.get 1)) (local.get 2))", 0xF4,
     [](uint32_t a, uint32_t b, uint32_t c) { return (a & b) << sh(c); }},
};

TEST(WamrFusedExecution, PairsComputeWhatTheirTwoInstructionsWould) {
  // 31, 32 and 33 lie around the point where shift counts wrap, and the last three values make
  // sums overflow and shifts lose their top bit. All triples of the nine values are tried, 729
  // calls for each body.
  const uint32_t values[] = {0, 1, 5, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (const PairCase& p : kPairs) {
    Loaded m(wat(funcModule("(param i32 i32 i32) (result i32)", p.body)));
    ASSERT_NE(m.env, nullptr) << p.body << ": " << m.error;
    // Shows that the loops below run the fused instruction and not its two plain halves.
    EXPECT_EQ(opcodes(m, "f")[0], p.fused) << p.body;
    for (uint32_t a : values)
      for (uint32_t b : values)
        for (uint32_t c : values)
          EXPECT_EQ(m.callI32("f", {a, b, c}), p.want(a, b, c)) << p.body << " " << a << " " << b << " " << c;
  }
}

TEST(WamrFusedExecution, EdgeValuesOfThePairs) {
  Loaded m(wat(
      funcModule("(param i32 i32 i32) (result i32)", "(i32.add (i32.shl (local.get 0) (local.get 1)) (local.get 2))")));
  ASSERT_NE(m.env, nullptr) << m.error;
  // Shifting 0x80000000 left by 1 loses its sole bit, which leaves 0 + 5.
  EXPECT_EQ(m.callI32("f", {0x80000000, 1, 5}), 5u);
  // Counts of 32, 33 and 0xFFFFFFFF act as 0, 1 and 31.
  EXPECT_EQ(m.callI32("f", {3, 32, 0}), 3u);
  EXPECT_EQ(m.callI32("f", {3, 33, 0}), 6u);
  // The count acts as 31, which moves bit 0 to bit 31.
  EXPECT_EQ(m.callI32("f", {1, 0xFFFFFFFF, 0}), 0x80000000u);
  Loaded m2(wat(funcModule("(param i32 i32 i32) (result i32)",
                           "(i32.shr_u (i32.add (local.get 0) (local.get 1)) (local.get 2))")));
  ASSERT_NE(m2.env, nullptr) << m2.error;
  // The sum wraps to 0 before it is shifted.
  EXPECT_EQ(m2.callI32("f", {0xFFFFFFFF, 1, 0}), 0u);
}

// The cell of local `index` in the frame of the call that just ended on `m`'s exec env.
uint32_t localCellAfterCall(const Loaded& m, const char* func, uint32_t index) {
  auto* env = reinterpret_cast<w::ExecEnv*>(m.env);
  const w::Function& f = functionOf(m, func);
  // After the call has ended, stackTop is taken as the place where its frame began, with the cells
  // right behind the frame's header. The old contents last until something else runs on this env,
  // so this must be called before the next call.
  const uint8_t* cells = env->stackTop + w::interpFrameBytes(0);
  uint32_t v;
  // The function's constants fill the first cells and its locals follow. Each cell has 4 bytes,
  // and localSlot turns the local's index into its cell number among the locals.
  std::memcpy(&v, cells + (f.constCells.size() + f.localSlot[index]) * 4, 4);
  return v;
}

TEST(WamrFusedExecution, FusedLoadsCheckTheWholeAccess) {
  // The memory is fixed at one page, 65536 bytes, with known bytes at both ends. Three of the
  // exports put the marker 0x5EED into their result local first, so a load that traps after
  // writing its result would be seen to have overwritten it.
  Loaded m(wat(R"((module (memory 1 1)
  (data (i32.const 0) "\01\02\03\04\05\06\07\08")
  (data (i32.const 65532) "\11\22\33\44")
  (func (export "add_load") (param i32 i32) (result i32) (local i32)
    (local.set 2 (i32.const 0x5EED))
    (local.set 2 (i32.load (i32.add (local.get 0) (local.get 1))))
    (local.get 2))
  (func (export "add_load_1") (param i32 i32) (result i32) (i32.load offset=1 (i32.add (local.get 0) (local.get 1))))
  (func (export "load_shr") (param i32 i32) (result i32) (local i32)
    (local.set 2 (i32.const 0x5EED))
    (local.set 2 (i32.shr_u (i32.load (local.get 0)) (local.get 1)))
    (local.get 2))
  (func (export "load8_shl") (param i32 i32) (result i32) (local i32)
    (local.set 2 (i32.const 0x5EED))
    (local.set 2 (i32.shl (i32.load8_u (local.get 0)) (local.get 1)))
    (local.get 2))
))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  // Storing the marker is the first instruction where there is one, which puts the fused load at
  // index 1. In add_load_1, which has no marker, it is at index 0.
  EXPECT_EQ(opcodes(m, "add_load")[1], 0xF5);
  EXPECT_EQ(opcodes(m, "add_load_1")[0], 0xF5);
  EXPECT_EQ(opcodes(m, "load_shr")[1], 0xF6);
  EXPECT_EQ(opcodes(m, "load8_shl")[1], 0xF7);
  struct Access {
    const char* func;
    // For the add_load exports these are the two addends of the address. For load_shr and
    // load8_shl they are the address and the shift count.
    uint32_t a, b;
    bool ok;
    uint32_t value;
  };
  // Values are little-endian. Address 1 + 2 = 3 reads bytes 04 05 06 07, giving 0x07060504. Shift
  // counts wrap here too: 36 acts as 4, so 0x04030201 becomes 0x00403020, and 33 acts as 1, so
  // byte 0x44 becomes 0x88.
  const Access cases[] = {
      {"add_load", 1, 2, true, 0x07060504},     {"add_load", 0xFFFFFFF0, 0x10, true, 0x04030201},  // the base wraps
      {"add_load", 65532, 0, true, 0x44332211},                                                    // size - 4
      {"add_load", 65530, 3, false, 0},                                                            // size - 3
      {"add_load_1", 0xFFFFFFFF, 0, false, 0},  // 2^32 does not wrap to 0
      {"add_load_1", 0xFFFFFFFE, 1, false, 0},  {"load_shr", 65532, 4, true, 0x04433221},
      {"load_shr", 65533, 0, false, 0},         {"load_shr", 0, 36, true, 0x00403020},
      {"load8_shl", 65535, 0, true, 0x44},  // the last byte
      {"load8_shl", 65535, 33, true, 0x88},     {"load8_shl", 65536, 0, false, 0},
      {"load8_shl", 0xFFFFFFFF, 0, false, 0},
  };
  for (const Access& c : cases) {
    // The cells carry the arguments in and the result out, so they are built anew for each row and
    // cells[0] is the result after a successful call.
    std::vector<uint32_t> cells = {c.a, c.b};
    bool ok = m.call(c.func, cells);
    EXPECT_EQ(ok, c.ok) << c.func << " " << c.a << " " << c.b;
    if (ok) {
      EXPECT_EQ(cells[0], c.value) << c.func << " " << c.a << " " << c.b;
    } else {
      EXPECT_EQ(m.exception(), "Exception: out of bounds memory access");
      // This export has no local 2 that holds the marker, so there is nothing to look at after its
      // trap.
      if (std::string(c.func) != "add_load_1") {
        EXPECT_EQ(localCellAfterCall(m, c.func, 2), 0x5EEDu) << c.func;  // the trap wrote no result
      }
      // All rows run on one instance, so the exception must not be left pending for the next call.
      wasm_runtime_clear_exception(m.inst);
    }
  }
}

// ---- budget

void setBudgetOnGrowFailure(uint32_t, uint64_t, uint32_t, enlarge_memory_error_reason_t, wasm_module_inst_t,
                            wasm_exec_env_t env, void*) {
  // Sets the bit on the running env while memory.grow is still at work and does not stop the code
  // itself, which leaves the trap to whatever instruction checks the bit next.
  wasm_exec_env_set_budget_exceeded(env);
}

TEST(WamrFusedBudget, ABranchThatWouldFallThroughTraps) {
  // A failed memory.grow sets the bit through the grow callback: no check
  // site stands between it and the branch, so the branch itself must trap.
  const std::pair<const char*, uint16_t> branches[] = {
      {"(block (br_if 0 (local.get 1)))", 0xE4},
      {"(block (br_if 0 (i32.eqz (local.get 0))))", 0xE5},
      {"(block (br_if 0 (i32.eq (local.get 0) (local.get 1))))", 0xE6},
      {"(block (br_if 0 (i32.lt_u (local.get 0) (local.get 1))))", 0xE9},
      {"(block (br_if 0 (i32.ge_s (local.get 1) (local.get 0))))", 0xEE},
      {"(if (i32.ne (local.get 0) (local.get 1)) (then (nop)))", 0xE6},
      {"(block (br 0))", 0xE3},
  };
  // The callback is set for the whole runtime and not for one module, so it is taken out again at
  // the end of the test.
  wasm_runtime_set_enlarge_mem_error_callback(setBudgetOnGrowFailure, nullptr);
  for (const auto& [branch, fused] : branches) {
    // The memory is already at its maximum of one page, so growing it fails and calls the
    // callback. Global $after is written behind the branch, which makes it show whether execution
    // got past that point.
    Loaded m(wat(std::string(R"((module (memory 1 1) (global $after (export "after") (mut i32) (i32.const 0))
  (func (export "f") (param i32 i32)
    (drop (memory.grow (i32.const 1))) )") +
                 branch + R"(
    (global.set $after (i32.const 1)))
  (func (export "after_value") (result i32) (global.get $after))
))"));
    ASSERT_NE(m.env, nullptr) << m.error;
    auto ops = opcodes(m, "f");
    // The grow comes before the branch in the code, so the opcode is searched for and not expected
    // at a fixed index.
    EXPECT_NE(std::find(ops.begin(), ops.end(), fused), ops.end()) << branch << ": " << hex(ops);
    // With 1 and 0 none of the conditional branches jumps: each comparison under br_if is false,
    // and the if's i32.ne is true, so its inverted branch, eq, is not taken. The last row, an
    // unconditional br, has to trap as well.
    std::vector<uint32_t> cells = {1, 0};
    EXPECT_FALSE(m.call("f", cells)) << branch;
    EXPECT_EQ(m.exception(), "Exception: execution budget exceeded") << branch;
    // Both the exception and the budget bit are cleared, so reading $after starts with nothing
    // left over from the trap.
    wasm_runtime_clear_exception(m.inst);
    wasm_exec_env_clear_budget_exceeded(m.env);
    EXPECT_EQ(m.callI32("after_value"), 0u) << branch;
  }
  wasm_runtime_set_enlarge_mem_error_callback(nullptr, nullptr);
}

// The counterpart of the test above: with the bit set by the failed grow, fused arithmetic and
// loads must still run on to the end of the function, since the check belongs to the branches.
TEST(WamrFusedBudget, FusedArithmeticAndLoadsMakeNoCheck) {
  wasm_runtime_set_enlarge_mem_error_callback(setBudgetOnGrowFailure, nullptr);
  Loaded m(wat(R"((module (memory 1 1) (global $g (mut i32) (i32.const 0))
  (func (export "f") (param i32 i32) (result i32)
    (drop (memory.grow (i32.const 1)))
    (global.set $g (i32.add (i32.shl (local.get 0) (local.get 1)) (local.get 1)))
    (global.set $g (i32.load (i32.add (global.get $g) (local.get 1))))
    (i32.shr_u (i32.load (local.get 0)) (local.get 1)))
))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  // The first global.set stores (4 << 1) + 1 = 9, the next loads from 9 + 1 = 10 and the last load
  // reads address 4. The memory holds zeros, so the result is 0.
  EXPECT_EQ(m.callI32("f", {4, 1}), 0u);
  // Nothing in the call consumed the bit, so it is still set on the env and is cleared by hand.
  wasm_exec_env_clear_budget_exceeded(m.env);
  wasm_runtime_set_enlarge_mem_error_callback(nullptr, nullptr);
}

// ---- shared handlers and SIMD opcodes

TEST(WamrSharedHandlers, FloatLoadsAndStoresMoveTheExactBits) {
  Loaded m(wat(R"((module (memory 1)
  (data (i32.const 0) "\00\00\a0\7f")                 ;; an f32 signalling NaN
  (data (i32.const 8) "\01\00\00\00\00\00\f4\7f")     ;; an f64 signalling NaN
  (func (export "f32") (result i32) (i32.reinterpret_f32 (f32.load (i32.const 0))))
  (func (export "mixed") (result i32) (i32.add (i32.load (i32.const 0)) (i32.reinterpret_f32 (f32.load (i32.const 0)))))
  (func (export "f64") (result i64)
    (f64.store (i32.const 16) (f64.load (i32.const 8))) (i64.load (i32.const 16)))
))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  // Converting the value as a float could set its quiet bit and give 0x7FE00000. The exact pattern
  // shows that the load copied bits.
  EXPECT_EQ(m.callI32("f32"), 0x7FA00000u);
  auto ops = opcodes(m, "mixed");
  // Both loads come out as 0x28, the opcode of i32.load, so f32.load needs no handler of its own.
  // In the same way the next line expects the i64 opcodes 0x29 and 0x37 for the f64 load and
  // store.
  EXPECT_EQ(hex(ops), hex({0x28, 0x28, 0xBC, 0x6A, 0x0F}));
  EXPECT_EQ(hex(opcodes(m, "f64")), hex({0x29, 0x37, 0x29, 0x0F}));
  std::vector<uint32_t> cells;
  ASSERT_TRUE(m.call("f64", cells)) << m.exception();
  // An i64 result takes two cells, the low half first: 0x7FF4000000000001 arrives as 1 and
  // 0x7FF40000.
  EXPECT_EQ(cells[0], 1u);
  EXPECT_EQ(cells[1], 0x7FF40000u);
}

// A module with one function () -> () whose body is `code`.
std::vector<uint8_t> moduleWithBody(std::vector<uint8_t> code) {
  // The module is put together byte by byte because its callers need opcodes that do not exist and
  // a longer opcode encoding than necessary.
  std::vector<uint8_t> body = {0x00};  // no locals
  body.insert(body.end(), code.begin(), code.end());
  body.push_back(0x0B);
  // The code section's size covers the function count, the body's size byte and the body, hence
  // the + 2. Both sizes are written as one LEB128 byte, so body.size() + 2 must stay below 128.
  std::vector<uint8_t> m = {0x00, 0x61,
                            0x73, 0x6D,
                            0x01, 0x00,
                            0x00, 0x00,  // header
                            0x01, 0x04,
                            0x01, 0x60,
                            0x00, 0x00,  // type () -> ()
                            0x03, 0x02,
                            0x01, 0x00,  // one function
                            0x07, 0x05,
                            0x01, 0x01,
                            'f',  0x00,
                            0x00,  // export "f"
                            0x0A, uint8_t(body.size() + 2),
                            0x01, uint8_t(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

TEST(WamrSharedHandlers, SimdOpcodesAreCheckedAndDispatchedWithoutAnOpcodeByte) {
  // The number after the 0xFD prefix is LEB128, seven bits to a byte with the low ones first: 0x80
  // 0x02 is 0x100, and 0x9A 0x01 is 0x9A. The message must show the decoded number, not the raw
  // bytes.
  const std::pair<std::vector<uint8_t>, const char*> bad[] = {
      {{0xFD, 0x80, 0x02}, "WASM module load failed: invalid opcode 0xfd 100."},
      {{0xFD, 0x9A, 0x01}, "WASM module load failed: invalid opcode 0xfd 9a."},
      {{0xFD, 0xEE, 0x01}, "WASM module load failed: invalid opcode 0xfd ee."},
  };
  for (const auto& [code, message] : bad) {
    Loaded m(moduleWithBody(code));
    EXPECT_EQ(m.module, nullptr) << message;
    EXPECT_STREQ(m.error, message);
  }
  // i8x16.splat written with a two-byte LEB128 opcode.
  Loaded m(moduleWithBody({0x41, 0x07, 0xFD, 0x8F, 0x00, 0x1A}));
  ASSERT_NE(m.env, nullptr) << m.error;
  auto ops = prepared(m, "f");
  // The constant and the drop emit nothing, so the splat and the return remain.
  ASSERT_EQ(ops.size(), 2u);
  // The prefix is the high byte and the decoded opcode the low one: 0x8F 0x00 decodes to 0x0F, the
  // same as the short form would.
  EXPECT_EQ(ops[0].opcode, 0xFD0F);
  EXPECT_EQ(ops[0].operands.size(), 4u);  // operand and result slots only
  std::vector<uint32_t> cells;
  EXPECT_TRUE(m.call("f", cells)) << m.exception();
}

TEST(WamrSharedHandlers, TablesStayTheSameAcrossLoads) {
  // Both tables are fetched before the two loads so that the pointers can be compared afterwards.
  // Prepared code holds handler addresses, so it relies on the handlers staying where they are.
  void* const* t = w::wasm_fast_interp_handle_table();
  void* const* s = w::wasm_fast_interp_simd_handle_table();
  Loaded a(wat("(module (func (export \"f\") (block (br 0))))"));
  Loaded b(wat("(module (func (export \"f\") (loop (br 0))))"));
  ASSERT_NE(a.module, nullptr);
  ASSERT_NE(b.module, nullptr);
  EXPECT_EQ(w::wasm_fast_interp_handle_table(), t);
  EXPECT_EQ(w::wasm_fast_interp_simd_handle_table(), s);
  // Every added opcode must have a handler, and the three numbers after the range must be empty.
  for (int i = 0xE3; i <= 0xF7; ++i) EXPECT_NE(t[i], nullptr) << i;
  for (int i = 0xF8; i <= 0xFA; ++i) EXPECT_EQ(t[i], nullptr) << i;
  // The float loads' own entries are never emitted.
  EXPECT_EQ(t[0x2A], t[0x01]);
  // 0x39 is f64.store, which is prepared as 0x37, so its own entry can share that of 0x01 too.
  EXPECT_EQ(t[0x39], t[0x01]);
  // An instruction in prepared code begins with the address of its handler, not with an opcode.
  // The first one in this function is the compact br, 0xE3.
  EXPECT_EQ(w::rd<void*>(functionOf(a, "f").code.data()), t[0xE3]);
}

}  // namespace

// ---- addresses taken from the last result

// A memory access takes its address from a register when its slot is the one
// the last integer instruction wrote. Each body computes address 8 into a
// stack slot, drops it, lets another kind of instruction write 16 into the
// same slot and loads from there: a stale register would read address 8. A
// callee's last result does not outlive its return, nor its caller's last
// result the call.
TEST(WamrInterpreter, AnAddressIsTheValueItsSlotNowHolds) {
  // Each writer leaves 16 on the stack by another route. Where the instruction gives 1, as the
  // comparison and memory.size on one page do, a shift by 4 makes it 16; the table has 16 entries,
  // and the byte at address 40 is hexadecimal 10.
  const std::pair<const char*, const char*> writers[] = {
      {"global.get", "(global.get $sixteen)"},
      {"call", "(call $sixteen)"},
      {"branch with a value", "(block (result i32) (br 0 (i32.const 16)))"},
      {"truncation", "(i32.trunc_f32_s (f32.const 16))"},
      {"saturating truncation", "(i32.trunc_sat_f64_u (f64.const 16))"},
      {"64-bit comparison", "(i32.shl (i64.eq (i64.const 1) (i64.const 1)) (i32.const 4))"},
      {"memory.size", "(i32.shl (memory.size) (i32.const 4))"},
      {"table.size", "(table.size 0)"},
      {"copy of a local", "(local.tee $l (i32.const 16))"},
      {"load", "(i32.load8_u (i32.const 40))"},
  };
  for (const auto& [name, writer] : writers) {
    // The bytes from address 0 on hold 100 plus their address, so the result names the address
    // that was used: 116 means 16, while a stale 8 would give 108.
    std::string text = R"((module (memory 1) (table 16 funcref)
  (data (i32.const 0) "\64\65\66\67\68\69\6a\6b\6c\6d\6e\6f\70\71\72\73\74\75\76\77")
  (data (i32.const 40) "\10")
  (global $sixteen i32 (i32.const 16))
  (func $sixteen (result i32) (global.get $sixteen))
  (func $plus1 (param $p i32) (result i32) (local $q i32) (i32.add (local.get $p) (i32.const 1)))
  (func (export "across_call") (param $a i32) (result i32) (local $l i32)
    local.get $a
    i32.const 16
    i32.add
    (drop (call $plus1 (i32.const 8))) ;; its sum is in the callee's slot of the same index
    i32.load8_u)
  (func $load (param $p i32) (result i32) (i32.load8_u (local.get $p)))
  (func (export "param") (param $a i32) (result i32)
    (local.set $a (i32.add (local.get $a) (i32.const 8)))
    (call $load (i32.const 16)))
  (func (export "f") (param $a i32) (result i32) (local $l i32)
    (drop (i32.add (local.get $a) (i32.const 8)))
    (i32.load8_u )" + std::string(writer) +
                       R"()))
)";
    Loaded m(wat(text));
    ASSERT_NE(m.env, nullptr) << name << ": " << m.error;
    EXPECT_EQ(m.callI32("f", {0}), 16u + 100u) << name;
    // The address 0 + 16 is computed before the call and used after it. The callee's last sum is 8
    // + 1, so a register kept across the return would load from 9 and give 109.
    EXPECT_EQ(m.callI32("across_call", {0}), 16u + 100u) << name;
    // Here the caller's last integer result is 8 while the callee's parameter is 16. A callee that
    // trusted the register on entry would give 108.
    EXPECT_EQ(m.callI32("param", {0}), 16u + 100u) << name;
  }
}

// The register also carries addresses across branches and through copies.
TEST(WamrInterpreter, AddressesFromTheLastResultAcrossBranchesAndCopies) {
  // In "sum" the address comes from an add just before the access, with a backward branch in
  // between passes; in "chase" it comes from the previous load. Each of these two writes the cells
  // it reads, so neither depends on what the other left behind.
  Loaded m(wat(R"((module (memory 1)
  (func (export "sum") (param $n i32) (result i32) (local $p i32) (local $s i32)
    (loop $l
      (local.set $p (i32.add (local.get $p) (i32.const 4)))
      (i32.store (local.get $p) (local.get $p))
      (br_if $l (i32.lt_u (local.get $p) (local.get $n))))
    (local.set $p (i32.const 0))
    (loop $l
      (local.set $p (i32.add (local.get $p) (i32.const 4)))
      (local.set $s (i32.add (local.get $s) (i32.load (local.get $p))))
      (br_if $l (i32.lt_u (local.get $p) (local.get $n))))
    (local.get $s))
  (func (export "chase") (param $n i32) (result i32) (local $p i32)
    ;; a list through memory: cell i holds the address of cell i + 1
    (loop $l
      (i32.store (i32.mul (local.get $p) (i32.const 4)) (i32.mul (i32.add (local.get $p) (i32.const 1)) (i32.const 4)))
      (br_if $l (i32.lt_u (local.tee $p (i32.add (local.get $p) (i32.const 1))) (local.get $n))))
    (local.set $p (i32.const 0))
    (loop $l
      (local.set $p (i32.load (local.get $p)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br_if $l (local.get $n)))
    (local.get $p))
  (func (export "oob") (param $a i32) (result i32)
    (i32.load (i32.add (local.get $a) (i32.const 65532))))
))"));
  ASSERT_NE(m.env, nullptr) << m.error;
  // The pointer goes from 4 to 400 in steps of 4, and each of the 100 cells holds its own address,
  // so the sum is 4 * (1 + ... + 100) = 20200.
  EXPECT_EQ(m.callI32("sum", {400}), 4u * (100u * 101u / 2u));
  // Cell i lies at address 4 * i and holds 4 * (i + 1). Following 50 links from address 0 ends at
  // 200.
  EXPECT_EQ(m.callI32("chase", {50}), 200u);
  // 65532 is the last address where four bytes fit in one page, and neither function above writes
  // there. One byte further the access crosses the end and must trap.
  EXPECT_EQ(m.callI32("oob", {0}), 0u);
  std::vector<uint32_t> cells = {1};
  EXPECT_FALSE(m.call("oob", cells));
  EXPECT_EQ(m.exception(), "Exception: out of bounds memory access");
}
