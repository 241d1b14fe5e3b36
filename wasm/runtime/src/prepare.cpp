// Validation of one function body and its rewriting into prepared code (see
// code.h). One pass models the operand stack with a type and a slot per value:
// local.get and constants push the local's or the constant's slot and emit
// nothing; every other result gets the value's home slot, the cell after the
// locals at its stack depth. Values stay in their slot while on the stack, so
// control flow only has to move values into the home slots of a label.
#include "code.h"
#include "reader.h"
#include "runtime.h"
#include "simd_info.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace ulvo::wasm {

namespace {
// On by default. It governs the emission of fused instructions and of the branch forms that carry
// no values. Each Preparer reads it at construction, so turning it off leaves code prepared
// earlier as it was.
std::atomic<bool> gAddedInstructions{true};
}
// Relaxed order is enough because the flag publishes no other data; a reader needs just its
// current value.
bool addedInstructions() { return gAddedInstructions.load(std::memory_order_relaxed); }
void setAddedInstructions(bool on) { gAddedInstructions.store(on, std::memory_order_relaxed); }

namespace {

// Lies outside the 16-bit slot range that the code can encode. It marks a value made up in
// unreachable code, and constSlot() returns it when the constant area is full.
constexpr int32_t kNoSlot = INT32_MIN;

// One modelled operand. A negative slot is a constant, a slot below f.localCells is a local, and a
// higher one is the value's home. The type kUnknown stands for a value popped below the floor of
// unreachable code; it takes no cells.
struct Val {
  ValType type;
  int32_t slot;
};

// One open block. Heights leave out the block's own parameters, so a pop inside the block may take
// the parameters but nothing beneath them.
struct Ctrl {
  uint8_t kind;  // 0 function, 1 block, 2 loop, 3 if, 4 else
  std::vector<ValType> params, results;
  size_t height;        // operand stack entries below the block
  uint32_t cellHeight;  // their cells
  // Set by markUnreachable() after an unconditional exit. An else clears it again, while `dead`
  // holds for both arms because it was decided outside the block.
  bool unreachable = false;
  bool dead = false;     // the block itself is never reached; nothing is emitted in it
  size_t loopStart = 0;  // code offset a loop label branches to
  // Offsets of target fields that wait for the block's end to be known. Branches to a loop don't
  // use this list, since loopStart is known at once.
  std::vector<size_t> endPatches;
  // The field that jumps over the then part. SIZE_MAX means there is none, either because nothing
  // was emitted or because an else has already filled it.
  size_t elsePatch = SIZE_MAX;
  // A branch to a loop goes back to its start and so carries the parameters; a branch to any other
  // block goes to the end and carries the results.
  const std::vector<ValType>& labelTypes() const { return kind == 2 ? params : results; }
};

// Does validation and emission together. The run() loop decodes an instruction, pops and pushes
// Val entries whether or not code is reachable, and appends bytes just while emitting() holds. An
// emitted instruction is an 8-byte handler address followed by immediates and 16-bit slots, with
// the result slot last. Jump fields hold offsets from the start of `code` until
// wasm_fast_prepare_code() turns them into addresses.
struct Preparer {
  Preparer(Module& m_, Function& f_, Reader r_) : m(m_), f(f_), r(r_) {}
  bool lastBody = false;
  Module& m;
  Function& f;
  Reader r;
  // Read once, so that a change of the global flag in mid-body cannot mix the two styles of code.
  const bool added = addedInstructions();
  void* const* handlers = wasm_fast_interp_handle_table();
  void* const* simdHandlers = wasm_fast_interp_simd_handle_table();
  std::vector<Val> stack;
  // Counts the home cells of all typed entries, including those whose value still sits in a local
  // or constant. A home is therefore reserved for each of them and settling a value needs no new
  // space.
  uint32_t cells = 0;  // operand cells on the stack
  uint32_t maxCells = 0;
  std::vector<Ctrl> ctrls;
  std::vector<uint8_t> code;
  // Offsets are kept instead of pointers because `code` may reallocate as it grows.
  std::vector<size_t> targetFields;  // code offsets holding a code offset to relocate
  // Keyed by cell count and bit pattern, not by type, so an f32 1.0 and an i32 0x3F800000 share
  // one slot. Comparing bits also keeps 0.0 and -0.0 apart.
  std::map<std::pair<int, std::vector<uint32_t>>, int32_t> constSlots;
  uint32_t constCount = 0;
  struct ConstVal {
    int32_t slot;
    uint32_t cells;
    uint32_t v[4];
  };
  std::vector<ConstVal> consts;
  // Code size just after the last result slot was written. While it still equals code.size(), the
  // last two bytes are that slot and local.set may overwrite them; SIZE_MAX forbids it.
  size_t lastResultEnd = SIZE_MAX;
  int32_t lastResultSlot = kNoSlot;
  // The instruction handled last (prefixes for 0xFC and 0xFD) and where its
  // code ended: a comparison fuses with the branch that follows only when
  // it is still the last code emitted.
  uint8_t prevOp = 0x01;
  // Compared with code.size() to prove that nothing, such as a copy into a home slot, was emitted
  // after that instruction.
  size_t prevEnd = SIZE_MAX;
  // A result that the next instruction may fuse with: the first instruction
  // of a pair, its result slot, the number of single-cell pushes since (0 or
  // 1) and the end of its code. `pending` is what the last instruction left;
  // `next` is what the current one leaves, none unless it says otherwise.
  struct Pending {
    // Zero means there is nothing to fuse with.
    uint8_t op = 0;
    int32_t slot = kNoSlot;
    int distance = 0;
    size_t end = SIZE_MAX;
  };
  // The run() loop moves `next` into `pending` before each instruction and clears `next`, so an
  // instruction that does not set it ends the chance of fusion.
  Pending pending, next;

  // ---- emission
  bool emitting() const { return !ctrls.back().unreachable && !ctrls.back().dead; }
  void emitHandler(uint8_t opcode) { put64(reinterpret_cast<uint64_t>(handlers[opcode])); }
  void emitSimdHandler(uint32_t opcode) { put64(reinterpret_cast<uint64_t>(simdHandlers[opcode])); }
  void put8(uint8_t v) { code.push_back(v); }
  void put16(uint16_t v) { code.insert(code.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  // Low byte first, the same order in which rd and wr access these fields on a little-endian
  // machine.
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) code.push_back(uint8_t(v >> (8 * i)));
  }
  void put64(uint64_t v) {
    for (int i = 0; i < 8; ++i) code.push_back(uint8_t(v >> (8 * i)));
  }
  // Keeps the low 16 bits. The limits checked in push() and run() are what make the narrowing
  // lossless, and kNoSlot must not get here in reachable code.
  void putSlot(int32_t slot) { put16(uint16_t(int16_t(slot))); }
  // The offset is noted before the field is written, so that the field is later turned into an
  // address.
  void putTarget(size_t offset) {
    targetFields.push_back(code.size());
    put64(offset);
  }
  // Reserves a forward jump and returns where it is. The caller must keep that offset in elsePatch
  // or endPatches, because a field left at 0 would become the address of the first instruction.
  size_t putPlaceholder() {
    size_t at = code.size();
    targetFields.push_back(at);
    put64(0);
    return at;
  }
  // Writes an offset from the start of the code, not an address; relocation adds the base later.
  void patch(size_t at, size_t offset) { wr<uint64_t>(code.data() + at, offset); }

  // ---- stack model
  int32_t homeSlot(uint32_t cellDepth) const { return int32_t(f.localCells + cellDepth); }
  // Accepts a slot other than the home slot, which is how locals and constants reach the stack
  // without code. Cells are counted all the same.
  void push(ValType t, int32_t slot) {
    stack.push_back({t, slot});
    if (t == kUnknown) return;
    cells += cellsOf(t);
    if (cells > maxCells) maxCells = cells;
    // homeSlot(cells) is one past the highest cell in use, hence the + 1. With 3 local cells and 2
    // operand cells it is 5, while the last cell used is 4.
    if (homeSlot(cells) > kMaxSlot + 1) fail("fast interpreter offset overflow");
  }
  // The slot must be taken before push(), which moves `cells` past the new value.
  int32_t pushResult(ValType t) {
    int32_t slot = homeSlot(cells);
    push(t, slot);
    return slot;
  }
  // Pushes a result and emits its slot as the instruction's last operand.
  void emitResult(ValType t) {
    // The push happens in unreachable code too, since validation goes on there. Several rewrites
    // rely on the result slot being the last two bytes: local.set redirects it, load() drops it
    // and binary() reuses it for an operand.
    int32_t slot = pushResult(t);
    if (emitting()) {
      putSlot(slot);
      lastResultEnd = code.size();
      lastResultSlot = slot;
    }
  }
  Val popAny() {
    Ctrl& c = ctrls.back();
    // The floor check stops a block from consuming operands of the block around it. After an
    // unconditional exit the missing operand is made up as an unknown value instead of being an
    // error.
    if (stack.size() == c.height) {
      if (c.unreachable) return {kUnknown, kNoSlot};
      fail("type mismatch");
    }
    Val v = stack.back();
    stack.pop_back();
    if (v.type != kUnknown) cells -= cellsOf(v.type);
    return v;
  }
  // An unknown on either side matches. The caller gets the wanted type back, but a made-up value
  // keeps kNoSlot as its slot.
  Val pop(ValType want) {
    Val v = popAny();
    if (v.type != want && v.type != kUnknown && want != kUnknown)
      fail(std::string("type mismatch: expect ") + typeName(want) + " but got other");
    if (v.type == kUnknown) v.type = want;
    return v;
  }
  int32_t popSlot(ValType want) { return pop(want).slot; }
  void popList(const std::vector<ValType>& types, std::vector<Val>* out = nullptr, bool keepUnknown = false) {
    std::vector<Val> vals(types.size());
    // The last type in the list is on top of the stack, so the list is walked backwards while
    // `vals` ends up in stack order.
    for (size_t i = types.size(); i-- > 0;) {
      // br_table checks the same values against several labels. Were an unknown to take on the
      // first label's i32, a second label wanting i64 would be refused, so the unknown is kept as
      // it is.
      if (keepUnknown) {
        vals[i] = popAny();
        if (vals[i].type != types[i] && vals[i].type != kUnknown) fail("type mismatch");
      } else {
        vals[i] = pop(types[i]);
      }
    }
    if (out) *out = std::move(vals);
  }

  // The added bytes also make lastResultEnd, prevEnd and pending.end differ from code.size(),
  // which rules out rewriting the instruction before the copy.
  void emitCopy(ValType t, int32_t src, int32_t dst) {
    uint32_t n = cellsOf(t);
    emitHandler(n == 1 ? op::Copy32 : n == 2 ? op::Copy64 : op::Copy128);
    putSlot(src);
    putSlot(dst);
  }
  // Moves stack entries [from, end) that live in a local or constant into their home slot.
  void settle(size_t from, bool localsOnly) {
    // The walk starts at the bottom even when `from` is higher, because an entry's home depends on
    // the cells of all entries beneath it.
    uint32_t depth = 0;
    for (size_t i = 0; i < stack.size(); ++i) {
      Val& v = stack[i];
      if (v.type == kUnknown) continue;
      int32_t home = homeSlot(depth);
      depth += cellsOf(v.type);
      if (i < from || v.slot == home || v.slot == kNoSlot) continue;
      // Constants may stay where they are when just locals matter, since no instruction writes a
      // constant slot.
      if (localsOnly && (v.slot < 0 || v.slot >= int32_t(f.localCells))) continue;
      if (emitting()) emitCopy(v.type, v.slot, home);
      v.slot = home;
    }
  }
  // Must run before a local is overwritten: entries pushed by local.get still name the local's own
  // slot and would otherwise see the new value. In `local.get 0, i32.const 1, local.set 0` the
  // first value is copied to its home before the 1 is stored.
  void preserveLocal(int32_t slot) {
    uint32_t depth = 0;
    for (Val& v : stack) {
      if (v.type == kUnknown) continue;
      int32_t home = homeSlot(depth);
      depth += cellsOf(v.type);
      if (v.slot == slot) {
        if (emitting()) emitCopy(v.type, v.slot, home);
        v.slot = home;
      }
    }
  }
  bool stackRefers(int32_t slot) const {
    for (const Val& v : stack)
      if (v.slot == slot) return true;
    return false;
  }

  // Constants grow downwards from slot 0, and the slot names the lowest cell. An i32 first gets
  // -1; an i64 after it raises constCount to 3 and gets -3, covering -3 and -2.
  int32_t constSlot(ValType t, const uint32_t* v) {
    uint32_t n = cellsOf(t);
    std::vector<uint32_t> key(v, v + n);
    auto it = constSlots.find({int(n), key});
    if (it != constSlots.end()) return it->second;
    // Tested after the lookup, so a constant that is already present is still found when the area
    // is full. On kNoSlot the caller emits an instruction that loads the value.
    if (constCount + n > kMaxConstCells) return kNoSlot;
    constCount += n;
    int32_t slot = -int32_t(constCount);
    ConstVal c{slot, n, {}};
    std::memcpy(c.v, v, n * 4);
    consts.push_back(c);
    constSlots.emplace(std::make_pair(int(n), key), slot);
    return slot;
  }
  void pushConst(ValType t, const void* bits) {
    uint32_t v[4] = {};
    std::memcpy(v, bits, cellsOf(t) * 4);
    // Unreachable constants take an ordinary home slot and so use up none of the limited constant
    // area.
    if (!emitting()) {
      pushResult(t);
      return;
    }
    int32_t slot = constSlot(t, v);
    if (slot != kNoSlot) {
      push(t, slot);
      return;
    }
    // Fallback for a full constant area. The choice goes by cell count alone, so floats use the
    // integer handlers with their bits unchanged.
    uint32_t n = cellsOf(t);
    if (n == 4) {
      emitHandler(op::V128Const);
      for (int i = 0; i < 4; ++i) put32(v[i]);
    } else if (n == 2) {
      emitHandler(op::I64Const);
      put32(v[0]);
      put32(v[1]);
    } else {
      emitHandler(op::I32Const);
      put32(v[0]);
    }
    emitResult(t);
  }

  // ---- fusion
  // The last pushed value (a local or a constant slot, nothing emitted)
  // moves a pending result one place down the stack.
  void passPending() {
    // A second push finds the distance already 1 and passes nothing on, so the pair is given up.
    if (pending.op && pending.distance == 0) {
      next = pending;
      next.distance = 1;
    }
  }
  // Replaces a comparison emitted last (operand slots, then result slot)
  // with `fused`'s handler and its operand slots; the caller adds the target.
  void fuseCompare(uint8_t cmp, uint8_t fused) {
    // i32.eqz has one operand slot, the other comparisons two. Counting the 8-byte handler and the
    // 2-byte result, the instruction is 12 or 14 bytes long.
    size_t n = cmp == 0x45 ? 2 : 4;
    size_t start = code.size() - 2 - n - 8;
    // Saved first, because the fused handler is written over the place where they were.
    uint8_t operands[4];
    std::memcpy(operands, code.data() + start + 8, n);
    code.resize(start);
    emitHandler(fused);
    code.insert(code.end(), operands, operands + n);
  }
  // True when the comparison that produced `cond` is the code emitted last.
  bool compareEmittedLast(int32_t cond) const {
    // The shortest comparison, i32.eqz, is 12 bytes. The previous opcode matters as well as the
    // position: after a local.tee the comparison may write to a local, and removing it would lose
    // that write.
    return added && prevOp >= 0x45 && prevOp <= 0x4F && prevEnd == code.size() && code.size() >= 12 &&
           rd<int16_t>(code.data() + code.size() - 2) == cond;
  }

  // ---- control
  void pushCtrl(uint8_t kind, std::vector<ValType> params, std::vector<ValType> results) {
    Ctrl c;
    c.kind = kind;
    // Must be worked out before the new entry is pushed, because emitting() looks at the innermost
    // block, here still the enclosing one.
    c.dead = !ctrls.empty() && !emitting();
    c.params = std::move(params);
    c.results = std::move(results);
    // Right as it stands for the function body. For other blocks the parameters are already on the
    // stack, so run() overwrites both heights afterwards.
    c.height = stack.size();
    c.cellHeight = cells;
    ctrls.push_back(std::move(c));
  }
  // Reads a block type; pops and re-pushes its parameters at their home slots.
  void blockType(std::vector<ValType>& params, std::vector<ValType>& results) {
    if (r.atEnd()) fail("unexpected end");
    // Looked at without consuming it, as it may be the start of a longer number. Index 64, for
    // example, is encoded as 0xC0 0x00, which cannot be mistaken for the empty type 0x40.
    uint8_t first = *r.p;
    if (first == 0x40) {
      r.p++;
    } else if (first == kI32 || first == kI64 || first == kF32 || first == kF64 || first == kV128 ||
               first == kFuncRef || first == kExternRef) {
      r.p++;
      results.push_back(ValType(first));
    } else {
      int64_t idx = r.s33();
      // The number is signed, so a negative one has to be refused before it is compared with the
      // table size.
      if (idx < 0 || uint64_t(idx) >= m.types.size()) fail("unknown type");
      params = m.types[idx].params;
      results = m.types[idx].results;
    }
  }
  Ctrl& label(uint32_t depth) {
    // Depth 0 is the innermost block and ctrls.size() - 1 the function body. The returned
    // reference lasts until the next change to `ctrls`.
    if (depth >= ctrls.size()) fail("unknown label");
    return ctrls[ctrls.size() - 1 - depth];
  }
  // Emits the value moves of a branch to `target` and its target field.
  // The label's values are the top entries of the stack, not popped.
  void emitBranchInfo(Ctrl& target, bool withCount) {
    const auto& types = target.labelTypes();
    std::vector<std::pair<int32_t, int32_t>> moves;
    uint32_t dstDepth = target.cellHeight;
    size_t base = stack.size() - types.size();
    for (size_t i = 0; i < types.size(); ++i) {
      const Val& v = stack[base + i];
      uint32_t n = cellsOf(types[i]);
      // Moves are per cell. With 2 local cells, a target cellHeight of 1 and an i64 in slot 6, the
      // moves are 6 to 3 and 7 to 4.
      for (uint32_t k = 0; k < n; ++k) moves.push_back({v.slot + int32_t(k), homeSlot(dstDepth + k)});
      dstDepth += n;
    }
    // Values already in place need no move; a branch to the function body returns.
    std::vector<std::pair<int32_t, int32_t>> needed;
    for (auto& mv : moves)
      if (mv.first != mv.second) needed.push_back(mv);
    // Callers leave the count out just when the label takes no values, in which case there are no
    // moves either.
    if (withCount) put32(uint32_t(needed.size()));
    for (auto& mv : needed) {
      putSlot(mv.first);
      putSlot(mv.second);
    }
    if (target.kind == 2)
      putTarget(target.loopStart);
    else
      target.endPatches.push_back(putPlaceholder());
  }
  // One br_table entry: exactly n moves (some may be no-ops) and the target.
  void emitBranchMoves(Ctrl& target, uint32_t n) {
    // Moves that change nothing are kept here, unlike in emitBranchInfo(), so that all entries of
    // a table have the same size: 4 bytes per cell plus an 8-byte target.
    const auto& types = target.labelTypes();
    uint32_t dstDepth = target.cellHeight, emitted = 0;
    size_t base = stack.size() - types.size();
    for (size_t i = 0; i < types.size(); ++i) {
      const Val& v = stack[base + i];
      for (uint32_t k = 0; k < cellsOf(types[i]); ++k, ++emitted) {
        putSlot(v.slot + int32_t(k));
        putSlot(homeSlot(dstDepth + k));
      }
      dstDepth += cellsOf(types[i]);
    }
    // `n` was counted from the default label, so each other label must fill as many cells or the
    // entries would differ in size.
    if (emitted != n) fail("type mismatch");
    if (target.kind == 2)
      putTarget(target.loopStart);
    else
      target.endPatches.push_back(putPlaceholder());
  }
  // Values of a branch to the function body leave through return.
  void emitReturn() {
    // Names the slots where the values are now, so no copies into home slots are needed. The
    // values are left on the stack for markUnreachable() to discard.
    const auto& res = f.type->results;
    size_t base = stack.size() - res.size();
    emitHandler(op::Return);
    put16(uint16_t(f.type->resultCells));
    for (size_t i = 0; i < res.size(); ++i)
      for (uint32_t k = 0; k < cellsOf(res[i]); ++k) putSlot(stack[base + i].slot + int32_t(k));
  }
  void checkLabelValues(Ctrl& target) {
    const auto& types = target.labelTypes();
    std::vector<Val> vals;
    popList(types, &vals);
    // Pushing the values back gives made-up ones the label's type and a real home slot. After a
    // br_if in unreachable code, the following instructions therefore see typed operands.
    for (size_t i = 0; i < types.size(); ++i) push(types[i], vals[i].slot == kNoSlot ? homeSlot(cells) : vals[i].slot);
  }
  void markUnreachable() {
    // Popping through popAny() keeps `cells` in step with the stack. The flag is set last, and
    // from then on missing operands are unknown and nothing is emitted.
    Ctrl& c = ctrls.back();
    while (stack.size() > c.height) popAny();
    c.unreachable = true;
  }
  void endBlock() {
    // A copy, because the entry is removed below while its patches and results are still needed.
    // The results have to be popped first, since popAny() takes its floor from the innermost
    // entry.
    Ctrl c = ctrls.back();
    std::vector<Val> vals;
    popList(c.results, &vals);
    if (stack.size() != c.height) fail("type mismatch");
    bool live = emitting();
    // The kind is still 3 when no else was seen. A false condition then passes the parameters
    // through as the results, so both lists must be equal.
    if (c.kind == 3 && c.params != c.results) fail("type mismatch");
    // Results into their home slots.
    uint32_t depth = c.cellHeight;
    if (live) {
      for (size_t i = 0; i < vals.size(); ++i) {
        int32_t home = homeSlot(depth);
        // With the block's stack exactly consumed, a live value is either in this home already or
        // in a local or constant, so one copy cannot overwrite the source of the next.
        if (vals[i].slot != home) emitCopy(c.results[i], vals[i].slot, home);
        depth += cellsOf(c.results[i]);
      }
    }
    ctrls.pop_back();
    if (c.kind == 0) {
      // Falling off the end and branches to the body label return from the home slots.
      if (live || !c.endPatches.empty()) {
        // One shared return serves the fall-through path and the branches to the body. It is left
        // out when the end is unreachable and no branch waits for it.
        size_t at = code.size();
        emitHandler(op::Return);
        put16(uint16_t(f.type->resultCells));
        for (uint32_t k = 0; k < f.type->resultCells; ++k) putSlot(homeSlot(k));
        for (size_t p : c.endPatches) patch(p, at);
      }
      return;
    }
    size_t here = code.size();
    // No else part was met, so a false condition continues here. The parameters were settled into
    // their home slots before the test, which is where the results are expected.
    if (c.kind == 3 && c.elsePatch != SIZE_MAX) patch(c.elsePatch, here);
    for (size_t at : c.endPatches) patch(at, here);
    // Whichever path was taken, the values are in their home slots, so the results are pushed
    // there without code.
    for (ValType t : c.results) pushResult(t);
    // Other paths may join here without running the last instruction, so a following local.set
    // must not redirect that instruction's result.
    lastResultEnd = SIZE_MAX;
  }

  // ---- memory
  uint32_t memarg(uint32_t natural) {
    // The alignment is a power-of-two exponent: 2 means 4 bytes, which is the natural alignment of
    // i32.load.
    uint32_t align = r.u32();
    uint32_t offset = r.u32();
    if (m.memories.empty()) fail("unknown memory 0");
    if (align > natural) fail("alignment must not be larger than natural");
    return offset;
  }
  void needMemory() {
    if (m.memories.empty()) fail("unknown memory 0");
  }
  void zeroByte() {
    if (r.u8() != 0) fail("zero byte expected");
  }
  void load(uint8_t opcode, uint8_t handler, ValType t, uint32_t natural) {
    uint32_t off = memarg(natural);
    int32_t addr = popSlot(kI32);
    if (!emitting()) {
      emitResult(t);
      return;
    }
    if (added && opcode == 0x28 && pending.op == 0x6A && pending.distance == 0 && pending.slot == addr &&
        pending.end == code.size()) {
      // i32.add straight into i32.load: {add's right, left, offset, result}.
      code.resize(code.size() - 2);
      wr<uint64_t>(code.data() + code.size() - 12, reinterpret_cast<uint64_t>(handlers[op::I32AddLoad]));
      put32(off);
      emitResult(t);
      return;
    }
    // This form takes 16 bytes: handler 8, offset 4, address 2, result 2. binary() counts on that
    // length when it fuses with a load.
    emitHandler(handler);
    put32(off);
    putSlot(addr);
    emitResult(t);
    // Tested on the opcode and not the handler, so an f32.load, which shares the handler of
    // i32.load, does not start a pair. A load that was itself fused has returned above and offers
    // nothing further.
    if (opcode == 0x28 || opcode == 0x2D) next = {opcode, lastResultSlot, 0, code.size()};
  }
  void store(uint8_t handler, ValType t, uint32_t natural) {
    uint32_t off = memarg(natural);
    // The value lies above the address and is popped first; the slots are emitted in that same
    // order.
    int32_t val = popSlot(t);
    int32_t addr = popSlot(kI32);
    if (emitting()) {
      emitHandler(handler);
      put32(off);
      putSlot(val);
      putSlot(addr);
    }
  }
  void unary(uint8_t opcode, ValType in, ValType out) {
    int32_t a = popSlot(in);
    if (emitting()) {
      emitHandler(opcode);
      putSlot(a);
    }
    emitResult(out);
  }
  // The fused form of `second` applied to `first`'s result at `distance`, or 0.
  static uint8_t pairFusion(uint8_t second, uint8_t first, int distance) {
    switch (second) {
      case 0x6A:  // i32.add
        // Addition and bitwise and give the same result with the operands swapped, so their first
        // result may be at either distance.
        if (first == 0x74) return op::I32ShlAdd;
        if (first == 0x71) return op::I32AndAdd;
        return 0;
      case 0x71:
        return first == 0x76 ? op::I32ShrUAnd : 0;  // i32.and
      case 0x74:                                    // i32.shl: the first result must be the value shifted
        // Distance 0 would make the first result the shift count. In `i32.and, local.get 2,
        // i32.shl` it is at distance 1 and is the value shifted.
        if (distance != 1) return 0;
        if (first == 0x71) return op::I32AndShl;
        if (first == 0x2D) return op::I32Load8UShl;
        return 0;
      // As with i32.shl, the first result must be the value shifted and not the count.
      case 0x76:  // i32.shr_u
        if (distance != 1) return 0;
        if (first == 0x6A) return op::I32AddShrU;
        if (first == 0x28) return op::I32LoadShrU;
        return 0;
      default:
        return 0;
    }
  }
  void binary(uint8_t opcode, ValType in, ValType out) {
    int32_t b = popSlot(in);
    int32_t a = popSlot(in);
    bool pairable = in == kI32 && (opcode == 0x6A || opcode == 0x71 || opcode == 0x74 || opcode == 0x76);
    // The end position must match as well: a constant that needed its own instruction would lie
    // between the two and make the bytes at the end the wrong ones.
    if (added && pairable && emitting() && pending.op && pending.end == code.size()) {
      // With nothing pushed since, the first result is the top operand b; after one push it is a.
      int32_t firstSlot = pending.distance == 0 ? b : a;
      uint8_t fused = pairFusion(opcode, pending.op, pending.distance);
      if (fused && firstSlot == pending.slot) {
        // The first instruction ends the code; its result slot becomes the other operand.
        bool load = pending.op == 0x28 || pending.op == 0x2D;
        // A load is 16 bytes long and a two-operand instruction 14, both counting the handler and
        // the result slot.
        size_t start = code.size() - (load ? 16 : 14);
        wr<uint64_t>(code.data() + start, reinterpret_cast<uint64_t>(handlers[fused]));
        // The intermediate result is consumed by this instruction alone, so its slot field is free
        // to hold the remaining operand. For i32.shl then i32.add at distance 0, the slots become
        // shift count, shifted value, other addend, result.
        wr<int16_t>(code.data() + code.size() - 2, int16_t(pending.distance == 0 ? a : b));
        emitResult(out);
        return;
      }
    }
    if (emitting()) {
      emitHandler(opcode);
      putSlot(b);
      putSlot(a);
    }
    emitResult(out);
    // Reached by unfused instructions alone, so a fused pair cannot become the first half of
    // another pair.
    if (pairable && emitting()) next = {opcode, lastResultSlot, 0, code.size()};
  }
  void checkTable(uint32_t t) {
    if (t >= m.tables.size()) fail("unknown table " + std::to_string(t));
  }
  // The data section comes after the code section in a module, so segment numbers are checked
  // against the count announced beforehand.
  void checkData(uint32_t d) {
    if (!m.hasDataCount)
      fail(m.datas.empty() ? "unknown data segment " + std::to_string(d) : "data count section required");
    if (d >= m.dataCount) fail("unknown data segment " + std::to_string(d));
  }
  void checkElem(uint32_t e) {
    if (e >= m.elems.size()) fail("unknown elem segment " + std::to_string(e));
  }
  void emitCallArgs(const FuncType& t) {
    std::vector<Val> args;
    popList(t.params, &args);
    bool live = emitting();
    // Taken after the arguments are popped, so results start at the home slot where the first
    // argument's home was.
    int32_t result = homeSlot(cells);
    if (live) {
      put16(uint16_t(t.paramCells));
      for (size_t i = 0; i < args.size(); ++i)
        for (uint32_t k = 0; k < cellsOf(t.params[i]); ++k) putSlot(args[i].slot + int32_t(k));
      putSlot(result);
    }
    // Successive pushes follow on from `result`, so the one slot emitted is enough to place all
    // results in a row.
    for (ValType v : t.results) pushResult(v);
    // A single result may go straight to a local, like any other instruction's.
    lastResultEnd = live && t.results.size() == 1 ? code.size() : SIZE_MAX;
    // With no result or several, lastResultEnd is SIZE_MAX and local.set leaves the call alone:
    // one slot field stands for the whole run of results and cannot be redirected for one of them.
    lastResultSlot = result;
  }

  void misc();
  void simdOp();
  void run();
};

void Preparer::misc() {
  uint32_t sub = r.u32();
  // These instructions share one handler, and the byte after its address tells them apart.
  auto head = [&](uint8_t s) {
    if (emitting()) {
      emitHandler(op::Misc);
      put8(s);
    }
  };
  if (sub <= 7) {
    // Saturating truncations. Bit 1 of the number picks the source and the upper half the 64-bit
    // results: 6 has bit 1 set and is not below 4, so it turns an f64 into an i64.
    ValType in = (sub & 2) ? kF64 : kF32;
    ValType out = sub < 4 ? kI32 : kI64;
    int32_t a = popSlot(in);
    head(uint8_t(sub));
    if (emitting()) putSlot(a);
    emitResult(out);
    return;
  }
  switch (sub) {
    case 8: {  // memory.init
      uint32_t seg = r.u32();
      needMemory();
      checkData(seg);
      zeroByte();
      // The declarators are evaluated from left to right, so the length on top of the stack is
      // popped first, then source and destination. The operands are emitted the other way round,
      // destination first.
      int32_t n = popSlot(kI32), s = popSlot(kI32), d = popSlot(kI32);
      head(8);
      if (emitting()) put32(seg), putSlot(d), putSlot(s), putSlot(n);
      break;
    }
    // data.drop takes no operands, just the segment number.
    case 9: {
      uint32_t seg = r.u32();
      checkData(seg);
      head(9);
      if (emitting()) put32(seg);
      break;
    }
    // memory.copy. The two zero bytes stand for the destination and source memory.
    case 10: {
      zeroByte();
      zeroByte();
      needMemory();
      int32_t n = popSlot(kI32), s = popSlot(kI32), d = popSlot(kI32);
      head(10);
      if (emitting()) putSlot(d), putSlot(s), putSlot(n);
      break;
    }
    // memory.fill, with one byte for the memory and a fill value in place of a source.
    case 11: {
      zeroByte();
      needMemory();
      int32_t n = popSlot(kI32), v = popSlot(kI32), d = popSlot(kI32);
      head(11);
      if (emitting()) putSlot(d), putSlot(v), putSlot(n);
      break;
    }
    case 12: {  // table.init
      uint32_t seg = r.u32();
      // The segment number precedes the table number in the encoding.
      uint32_t t = r.u32();
      checkTable(t);
      checkElem(seg);
      if (m.elems[seg].type != m.tables[t].elem) fail("type mismatch");
      int32_t n = popSlot(kI32), s = popSlot(kI32), d = popSlot(kI32);
      head(12);
      if (emitting()) put32(seg), put32(t), putSlot(d), putSlot(s), putSlot(n);
      break;
    }
    case 13: {
      uint32_t seg = r.u32();
      checkElem(seg);
      head(13);
      if (emitting()) put32(seg);
      break;
    }
    case 14: {  // table.copy
      uint32_t dt = r.u32(), st = r.u32();
      checkTable(dt);
      checkTable(st);
      if (m.tables[dt].elem != m.tables[st].elem) fail("type mismatch");
      int32_t n = popSlot(kI32), s = popSlot(kI32), d = popSlot(kI32);
      head(14);
      if (emitting()) put32(dt), put32(st), putSlot(d), putSlot(s), putSlot(n);
      break;
    }
    case 15: {  // table.grow
      uint32_t t = r.u32();
      checkTable(t);
      // The number of new elements lies on top of the value that fills them.
      int32_t n = popSlot(kI32), v = popSlot(m.tables[t].elem);
      head(15);
      if (emitting()) put32(t), putSlot(v), putSlot(n);
      emitResult(kI32);
      break;
    }
    case 16: {
      uint32_t t = r.u32();
      checkTable(t);
      head(16);
      if (emitting()) put32(t);
      emitResult(kI32);
      break;
    }
    case 17: {  // table.fill
      uint32_t t = r.u32();
      checkTable(t);
      int32_t n = popSlot(kI32), v = popSlot(m.tables[t].elem), i = popSlot(kI32);
      head(17);
      if (emitting()) put32(t), putSlot(i), putSlot(v), putSlot(n);
      break;
    }
    default:
      fail("illegal opcode");
  }
}

void Preparer::simdOp() {
  uint32_t sub = r.u32();
  // The shape decides which immediates follow and which operands are popped; the number itself
  // just picks the handler.
  simd::Info in = simd::info(sub);
  if (in.shape == simd::None) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "invalid opcode 0xfd %02x.", sub);
    fail(buf);
  }
  auto head = [&] {
    // Vector instructions have a handler each, so no sub-opcode byte follows, unlike in misc().
    if (emitting()) emitSimdHandler(sub);
  };
  auto lane = [&](uint32_t lanes) {
    uint8_t l = r.u8();
    if (l >= lanes) fail("invalid lane index");
    return l;
  };
  switch (in.shape) {
    case simd::Load: {
      uint32_t off = memarg(in.align);
      int32_t a = popSlot(kI32);
      head();
      if (emitting()) put32(off), putSlot(a);
      emitResult(kV128);
      break;
    }
    case simd::Store: {
      uint32_t off = memarg(in.align);
      int32_t v = popSlot(kV128), a = popSlot(kI32);
      head();
      if (emitting()) put32(off), putSlot(v), putSlot(a);
      break;
    }
    case simd::LoadLane:
    case simd::StoreLane: {
      // The encoding puts the memory argument before the lane byte, so they must be read in this
      // order.
      uint32_t off = memarg(in.align);
      uint8_t l = lane(in.lanes);
      // A lane load pops a vector too, because the lanes that it does not load are carried over
      // into its result.
      int32_t v = popSlot(kV128), a = popSlot(kI32);
      head();
      if (emitting()) put32(off), put8(l), putSlot(v), putSlot(a);
      if (in.shape == simd::LoadLane) emitResult(kV128);
      break;
    }
    case simd::Const: {
      const uint8_t* bytes = r.take(16);
      // Uses the constant area like scalar constants, so in most cases this adds no code.
      pushConst(kV128, bytes);
      break;
    }
    case simd::Shuffle: {
      // Each byte picks one of the 32 bytes of the two operands together, hence the limit of 32.
      const uint8_t* lanes = r.take(16);
      for (int i = 0; i < 16; ++i)
        if (lanes[i] >= 32) fail("invalid lane index");
      int32_t b = popSlot(kV128), a = popSlot(kV128);
      head();
      if (emitting()) {
        code.insert(code.end(), lanes, lanes + 16);
        putSlot(b), putSlot(a);
      }
      emitResult(kV128);
      break;
    }
    case simd::Splat: {
      int32_t a = popSlot(ValType(in.scalar));
      head();
      if (emitting()) putSlot(a);
      emitResult(kV128);
      break;
    }
    case simd::Extract: {
      uint8_t l = lane(in.lanes);
      int32_t a = popSlot(kV128);
      head();
      if (emitting()) put8(l), putSlot(a);
      emitResult(ValType(in.scalar));
      break;
    }
    case simd::Replace: {
      uint8_t l = lane(in.lanes);
      int32_t b = popSlot(ValType(in.scalar)), a = popSlot(kV128);
      head();
      if (emitting()) put8(l), putSlot(b), putSlot(a);
      emitResult(kV128);
      break;
    }
    case simd::Unary:
    case simd::Test: {
      int32_t a = popSlot(kV128);
      head();
      if (emitting()) putSlot(a);
      emitResult(in.shape == simd::Test ? kI32 : kV128);
      break;
    }
    case simd::Binary:
    case simd::Shift: {
      // A shift takes its count as an i32, while a binary operation takes a second vector.
      int32_t b = popSlot(in.shape == simd::Shift ? kI32 : kV128), a = popSlot(kV128);
      head();
      if (emitting()) putSlot(b), putSlot(a);
      emitResult(kV128);
      break;
    }
    case simd::Ternary: {
      int32_t c = popSlot(kV128), b = popSlot(kV128), a = popSlot(kV128);
      head();
      if (emitting()) putSlot(c), putSlot(b), putSlot(a);
      emitResult(kV128);
      break;
    }
    case simd::None:
      break;
  }
}

void Preparer::run() {
  f.localSlot.resize(f.locals.size());
  for (size_t i = 0; i < f.locals.size(); ++i) {
    // Locals are packed by cell: i32, i64, i32 get slots 0, 1 and 3 and make localCells 4. The
    // total is added to the field, so it must be zero on entry and run() may be called once per
    // function.
    f.localSlot[i] = f.localCells;
    f.localCells += cellsOf(f.locals[i]);
  }
  if (f.localCells > uint32_t(kMaxSlot)) fail("fast interpreter offset overflow");
  // The function body is the outermost block. Its end empties `ctrls` and thereby stops the loop.
  pushCtrl(0, {}, f.type->results);
  while (!ctrls.empty()) {
    if (r.atEnd()) fail(lastBody ? "unexpected end of section or function" : "END opcode expected");
    uint8_t opcode = r.u8();
    pending = next;
    next = {};
    switch (opcode) {
      case 0x00:
        // The handler has to come first, because markUnreachable() switches emission off.
        if (emitting()) emitHandler(op::Unreachable);
        markUnreachable();
        break;
      case 0x01:
        break;
      case 0x02:
      case 0x03: {
        std::vector<ValType> params, results;
        blockType(params, results);
        std::vector<Val> vals;
        popList(params, &vals);
        for (size_t i = 0; i < params.size(); ++i) push(params[i], vals[i].slot);
        // Parameters go to their home slots, since a branch back to a loop delivers them there.
        settle(stack.size() - params.size(), false);
        // Locals still on the stack are copied out before the block. Were the copy left to a
        // local.set inside it, it would run on some paths only, and the code after the block could
        // not tell where the value is.
        settle(0, true);
        size_t height = stack.size() - params.size();
        uint32_t pcells = 0;
        for (ValType t : params) pcells += cellsOf(t);
        pushCtrl(opcode == 0x02 ? 1 : 2, params, results);
        ctrls.back().height = height;
        ctrls.back().cellHeight = cells - pcells;
        // Taken after the copies above, so that going round the loop does not repeat them.
        ctrls.back().loopStart = code.size();
        // A local.set at the start of the block must not redirect a result from before it; a
        // loop's next round expects the value in its home slot.
        lastResultEnd = SIZE_MAX;
        break;
      }
      case 0x04: {
        // A block type given by a type index is a single byte below 0x40 or a longer LEB128.
        bool plainType = !r.atEnd() && *r.p >= 0x40 && *r.p <= 0x7F;
        std::vector<ValType> params, results;
        blockType(params, results);
        // The condition lies above the block's parameters and is popped before them.
        int32_t cond = popSlot(kI32);
        // Compared below to find out whether settling the stack emitted copies behind the
        // comparison.
        size_t condEnd = code.size();
        std::vector<Val> vals;
        popList(params, &vals);
        for (size_t i = 0; i < params.size(); ++i) push(params[i], vals[i].slot);
        settle(stack.size() - params.size(), false);
        settle(0, true);
        bool live = emitting();
        size_t height = stack.size() - params.size();
        uint32_t pcells = 0;
        for (ValType t : params) pcells += cellsOf(t);
        pushCtrl(3, params, results);
        // Taken after pushCtrl(), which may move the entries of `ctrls`.
        Ctrl& c = ctrls.back();
        c.height = height;
        c.cellHeight = cells - pcells;
        if (live && plainType && code.size() == condEnd && compareEmittedLast(cond)) {
          // The comparison's opposite jumps to the else part; the then part follows.
          static const uint8_t negated[11] = {op::BrIfNoVal,  op::BrIfI32Ne,  op::BrIfI32Eq,  op::BrIfI32GeS,
                                              op::BrIfI32GeU, op::BrIfI32LeS, op::BrIfI32LeU, op::BrIfI32GtS,
                                              op::BrIfI32GtU, op::BrIfI32LtS, op::BrIfI32LtU};
          // Indexed from i32.eqz. For i32.lt_s, 0x48, index 3 gives the greater-or-equal branch,
          // which leaves for the else part when the test fails. The opposite of i32.eqz is a
          // branch on the operand itself being non-zero.
          fuseCompare(prevOp, negated[prevOp - 0x45]);
          c.elsePatch = putPlaceholder();
        } else if (live) {
          // Two jump fields follow the condition, first the else part and then the end. Without an
          // else both are patched to the end.
          emitHandler(op::If);
          putSlot(cond);
          c.elsePatch = putPlaceholder();
          c.endPatches.push_back(putPlaceholder());
        }
        break;
      }
      case 0x05: {
        Ctrl& c = ctrls.back();
        // The kind becomes 4 below, so a second else in the same block is refused here.
        if (c.kind != 3) fail("else without if");
        std::vector<Val> vals;
        popList(c.results, &vals);
        if (stack.size() != c.height) fail("type mismatch");
        bool live = emitting();
        if (live) {
          uint32_t depth = c.cellHeight;
          // Both arms must leave their results in the same home slots, whichever of them runs.
          for (size_t i = 0; i < vals.size(); ++i) {
            int32_t home = homeSlot(depth);
            if (vals[i].slot != home) emitCopy(c.results[i], vals[i].slot, home);
            depth += cellsOf(c.results[i]);
          }
        }
        if (!c.dead) {
          if (live) {
            // Jumps over the else part. It is not needed when the then part cannot reach its end.
            emitHandler(op::Else);
            c.endPatches.push_back(putPlaceholder());
          }
          // Patched even if the then part ended unreachable, because a false condition still
          // arrives here.
          if (c.elsePatch != SIZE_MAX) patch(c.elsePatch, code.size());
        }
        // Cleared so that endBlock() does not point the field at the end of the block.
        c.elsePatch = SIZE_MAX;
        c.kind = 4;
        // The else part can be reached whenever the if can, however the then part ended.
        c.unreachable = false;
        uint32_t depth = c.cellHeight;
        for (ValType t : c.params) {
          // The parameters were settled here before the test and count as present again.
          push(t, homeSlot(depth));
          depth += cellsOf(t);
        }
        lastResultEnd = SIZE_MAX;
        break;
      }
      case 0x0B:
        endBlock();
        break;
      case 0x0C: {
        uint32_t depth = r.u32();
        Ctrl& target = label(depth);
        checkLabelValues(target);
        if (emitting()) {
          // Covers the function body too: with no results the branch goes to the shared return
          // that endBlock() emits.
          if (added && target.labelTypes().empty()) {
            emitHandler(op::BrNoVal);
            emitBranchInfo(target, false);
          } else if (&target == &ctrls.front()) {
            // A branch out of the body with values returns at once from where they are.
            emitReturn();
          } else {
            emitHandler(op::Br);
            emitBranchInfo(target, true);
          }
        }
        markUnreachable();
        break;
      }
      case 0x0D: {
        uint32_t depth = r.u32();
        Ctrl& target = label(depth);
        int32_t cond = popSlot(kI32);
        checkLabelValues(target);
        if (emitting()) {
          if (!added || !target.labelTypes().empty()) {
            emitHandler(op::BrIf);
            putSlot(cond);
            // When the target is the function body, the moves fill the home slots from 0 on, from
            // which the shared return reads.
            emitBranchInfo(target, true);
          } else {
            if (compareEmittedLast(cond)) {
              // The branch is taken when the comparison holds, so its own form is used here and
              // not the opposite one as for an if.
              fuseCompare(prevOp, uint8_t(prevOp + 0xA0));  // 0x45..0x4F become 0xE5..0xEF
            } else {
              emitHandler(op::BrIfNoVal);
              putSlot(cond);
            }
            emitBranchInfo(target, false);
          }
        }
        break;
      }
      case 0x0E: {
        uint32_t count = r.u32();
        // Each entry takes at least one byte, so a count beyond the bytes left is refused before
        // memory is set aside for it.
        if (count > r.left()) fail("unexpected end");
        std::vector<uint32_t> depths(count + 1);
        for (uint32_t i = 0; i <= count; ++i) depths[i] = r.u32();
        int32_t idx = popSlot(kI32);
        Ctrl& deflt = label(depths[count]);
        size_t arity = deflt.labelTypes().size();
        for (uint32_t i = 0; i <= count; ++i) {
          Ctrl& t = label(depths[i]);
          if (t.labelTypes().size() != arity) fail("type mismatch");
          std::vector<Val> vals;
          // The values are popped for the check and pushed back unchanged for the next label.
          popList(t.labelTypes(), &vals, true);
          for (const Val& v : vals) push(v.type, v.slot);
        }
        if (emitting()) {
          uint32_t n = 0;
          for (ValType t : deflt.labelTypes()) n += cellsOf(t);
          emitHandler(op::BrTable);
          putSlot(idx);
          put32(count);
          put32(n);
          for (uint32_t i = 0; i <= count; ++i) emitBranchMoves(label(depths[i]), n);
        }
        markUnreachable();
        break;
      }
      case 0x0F: {
        // The outermost block's results are the function's results, so a return is checked like a
        // branch to it.
        checkLabelValues(ctrls.front());
        if (emitting()) emitReturn();
        markUnreachable();
        break;
      }
      case 0x10: {
        uint32_t fi = r.u32();
        if (fi >= m.funcTypes.size()) fail("unknown function " + std::to_string(fi));
        const FuncType& t = m.types[m.funcTypes[fi]];
        // The handler and the function number must precede the argument list, which emitCallArgs()
        // appends.
        if (emitting()) {
          emitHandler(op::Call);
          put32(fi);
        }
        emitCallArgs(t);
        break;
      }
      case 0x11: {
        uint32_t ti = r.u32();
        uint32_t table = r.u32();
        checkTable(table);
        if (ti >= m.types.size()) fail("unknown type");
        if (m.tables[table].elem != kFuncRef) fail("type mismatch");
        const FuncType& t = m.types[ti];
        // The table index lies above the arguments, so it is popped before emitCallArgs() takes
        // them.
        int32_t elem = popSlot(kI32);
        if (emitting()) {
          emitHandler(op::CallIndirect);
          put32(t.canonical);
          put32(table);
          putSlot(elem);
        }
        emitCallArgs(t);
        break;
      }
      case 0x1A:
        popAny();
        lastResultEnd = SIZE_MAX;
        break;
      case 0x1B:
      case 0x1C: {
        ValType want = kUnknown;
        if (opcode == 0x1C) {
          uint32_t n = r.u32();
          if (n != 1) fail("invalid result arity");
          uint8_t b = r.u8();
          if (b != kI32 && b != kI64 && b != kF32 && b != kF64 && b != kV128 && b != kFuncRef && b != kExternRef)
            fail("malformed value type");
          want = ValType(b);
        }
        int32_t cond = popSlot(kI32);
        Val b = popAny();
        Val a = popAny();
        if (want != kUnknown) {
          if ((a.type != want && a.type != kUnknown) || (b.type != want && b.type != kUnknown)) fail("type mismatch");
          a.type = b.type = want;
        } else {
          // The form without a type is limited to numbers and vectors; references need the form
          // that names the type.
          if (isRef(a.type) || isRef(b.type)) fail("type mismatch");
          if (a.type != b.type && a.type != kUnknown && b.type != kUnknown) fail("type mismatch");
        }
        ValType t = a.type == kUnknown ? b.type : a.type;
        // Both operands were made up, which happens in unreachable code alone. The result stays
        // unknown and takes no cells.
        if (t == kUnknown) {
          push(kUnknown, kNoSlot);
          break;
        }
        if (emitting()) {
          uint32_t n = cellsOf(t);
          emitHandler(n == 1 ? op::Select32 : n == 2 ? op::Select64 : op::Select128);
          putSlot(cond);
          putSlot(b.slot);
          putSlot(a.slot);
        }
        emitResult(t);
        break;
      }
      case 0x20: {
        uint32_t li = r.u32();
        if (li >= f.locals.size()) fail("unknown local " + std::to_string(li));
        // Pushes the local's own slot. A later write to the local has to call preserveLocal()
        // first for this to stay right.
        push(f.locals[li], int32_t(f.localSlot[li]));
        if (f.locals[li] == kI32 || f.locals[li] == kF32) passPending();
        break;
      }
      case 0x21:
      case 0x22: {
        uint32_t li = r.u32();
        if (li >= f.locals.size()) fail("unknown local " + std::to_string(li));
        ValType t = f.locals[li];
        int32_t ls = int32_t(f.localSlot[li]);
        Val v = pop(t);
        if (emitting()) {
          // For `local.get 0, local.get 1, i32.add, local.set 0` the add writes to slot 0
          // directly. If an older entry still reads the local, this is ruled out: its copy would
          // have to come before the add, which is already emitted.
          if (v.slot == lastResultSlot && code.size() == lastResultEnd && !stackRefers(ls)) {
            wr<int16_t>(code.data() + code.size() - 2, int16_t(ls));  // the result goes straight to the local
          } else if (v.slot != ls) {
            // Older readers of the local are saved before the copy overwrites it. Setting a local
            // to its own value skips all this.
            preserveLocal(ls);
            emitCopy(t, v.slot, ls);
          }
        }
        lastResultEnd = SIZE_MAX;
        // The value can now be read from the local, so the tee pushes that slot and not a home
        // slot.
        if (opcode == 0x22) push(t, ls);
        break;
      }
      case 0x23: {
        uint32_t gi = r.u32();
        if (gi >= m.globals.size()) fail("unknown global " + std::to_string(gi));
        ValType t = m.globals[gi].type;
        if (emitting()) {
          uint32_t n = cellsOf(t);
          emitHandler(n == 1 ? op::GlobalGet32 : n == 2 ? op::GlobalGet64 : op::GlobalGet128);
          put32(gi);
        }
        emitResult(t);
        break;
      }
      case 0x24: {
        uint32_t gi = r.u32();
        if (gi >= m.globals.size()) fail("unknown global " + std::to_string(gi));
        if (!m.globals[gi].mut) fail("global is immutable");
        ValType t = m.globals[gi].type;
        int32_t v = popSlot(t);
        if (emitting()) {
          uint32_t n = cellsOf(t);
          emitHandler(n == 1 ? op::GlobalSet32 : n == 2 ? op::GlobalSet64 : op::GlobalSet128);
          put32(gi);
          putSlot(v);
        }
        break;
      }
      case 0x25: {
        uint32_t t = r.u32();
        checkTable(t);
        int32_t i = popSlot(kI32);
        if (emitting()) emitHandler(op::TableGet), put32(t), putSlot(i);
        emitResult(m.tables[t].elem);
        break;
      }
      case 0x26: {
        uint32_t t = r.u32();
        checkTable(t);
        int32_t v = popSlot(m.tables[t].elem);
        int32_t i = popSlot(kI32);
        if (emitting()) emitHandler(op::TableSet), put32(t), putSlot(v), putSlot(i);
        break;
      }
      // Floating-point loads and stores move the same bits as the integer ones.
      case 0x28:
        load(0x28, 0x28, kI32, 2);
        break;
      case 0x29:
        load(0x29, 0x29, kI64, 3);
        break;
      case 0x2A:
        // Passes its own opcode with the integer handler, which keeps load() from treating it as
        // an i32.load for fusion.
        load(0x2A, 0x28, kF32, 2);
        break;
      case 0x2B:
        load(0x2B, 0x29, kF64, 3);
        break;
      case 0x2C:
        load(0x2C, 0x2C, kI32, 0);
        break;
      case 0x2D:
        load(0x2D, 0x2D, kI32, 0);
        break;
      case 0x2E:
        load(0x2E, 0x2E, kI32, 1);
        break;
      case 0x2F:
        load(0x2F, 0x2F, kI32, 1);
        break;
      case 0x30:
        load(0x30, 0x30, kI64, 0);
        break;
      case 0x31:
        load(0x31, 0x31, kI64, 0);
        break;
      case 0x32:
        load(0x32, 0x32, kI64, 1);
        break;
      case 0x33:
        load(0x33, 0x33, kI64, 1);
        break;
      case 0x34:
        load(0x34, 0x34, kI64, 2);
        break;
      case 0x35:
        load(0x35, 0x35, kI64, 2);
        break;
      case 0x36:
        store(0x36, kI32, 2);
        break;
      case 0x37:
        store(0x37, kI64, 3);
        break;
      case 0x38:
        store(0x36, kF32, 2);
        break;
      case 0x39:
        store(0x37, kF64, 3);
        break;
      case 0x3A:
        store(0x3A, kI32, 0);
        break;
      case 0x3B:
        store(0x3B, kI32, 1);
        break;
      case 0x3C:
        store(0x3C, kI64, 0);
        break;
      case 0x3D:
        store(0x3D, kI64, 1);
        break;
      case 0x3E:
        store(0x3E, kI64, 2);
        break;
      case 0x3F:
        zeroByte();
        needMemory();
        if (emitting()) emitHandler(op::MemorySize);
        emitResult(kI32);
        break;
      case 0x40: {
        zeroByte();
        needMemory();
        int32_t d = popSlot(kI32);
        if (emitting()) emitHandler(op::MemoryGrow), putSlot(d);
        emitResult(kI32);
        break;
      }
      case 0x41: {
        int32_t v = r.s32();
        size_t before = code.size();
        pushConst(kI32, &v);
        // Unchanged code means the constant came from the constant area. If an instruction was
        // needed, it lies behind the pending one and the pair can no longer be fused.
        if (emitting() && code.size() == before) passPending();
        break;
      }
      case 0x42: {
        int64_t v = r.s64();
        pushConst(kI64, &v);
        break;
      }
      case 0x43: {
        uint32_t v = r.fixed32();
        pushConst(kF32, &v);
        break;
      }
      case 0x44: {
        uint64_t v = r.fixed64();
        pushConst(kF64, &v);
        break;
      }
      case 0x45:
        unary(opcode, kI32, kI32);
        break;
      case 0x50:
        unary(opcode, kI64, kI32);
        break;
      case 0xD0: {
        ValType t = ValType(r.u8());
        if (t != kFuncRef && t != kExternRef) fail("malformed reference type");
        if (emitting()) emitHandler(op::RefNull);
        emitResult(t);
        break;
      }
      case 0xD1: {
        // Either reference type will do, so the type is tested after an unchecked pop.
        Val v = popAny();
        if (v.type != kUnknown && !isRef(v.type)) fail("type mismatch");
        if (emitting()) emitHandler(op::RefIsNull), putSlot(v.slot);
        emitResult(kI32);
        break;
      }
      case 0xD2: {
        uint32_t fi = r.u32();
        if (fi >= m.funcTypes.size()) fail("unknown function " + std::to_string(fi));
        // A function must be declared as referable elsewhere in the module before its body may
        // take a reference to it.
        if (!m.declaredFuncRefs[fi]) fail("undeclared function reference");
        if (emitting()) emitHandler(op::RefFunc), put32(fi);
        emitResult(kFuncRef);
        break;
      }
      case 0xFC:
        misc();
        break;
      case 0xFD:
        simdOp();
        break;
      default:
        // The opcodes are grouped by operand and result type. Comparisons give an i32 whatever
        // they compare, while arithmetic keeps the type of its operands.
        if (opcode >= 0x46 && opcode <= 0x4F)
          binary(opcode, kI32, kI32);
        else if (opcode >= 0x51 && opcode <= 0x5A)
          binary(opcode, kI64, kI32);
        else if (opcode >= 0x5B && opcode <= 0x60)
          binary(opcode, kF32, kI32);
        else if (opcode >= 0x61 && opcode <= 0x66)
          binary(opcode, kF64, kI32);
        else if (opcode >= 0x67 && opcode <= 0x69)
          unary(opcode, kI32, kI32);
        else if (opcode >= 0x6A && opcode <= 0x78)
          binary(opcode, kI32, kI32);
        else if (opcode >= 0x79 && opcode <= 0x7B)
          unary(opcode, kI64, kI64);
        else if (opcode >= 0x7C && opcode <= 0x8A)
          binary(opcode, kI64, kI64);
        else if (opcode >= 0x8B && opcode <= 0x91)
          unary(opcode, kF32, kF32);
        else if (opcode >= 0x92 && opcode <= 0x98)
          binary(opcode, kF32, kF32);
        else if (opcode >= 0x99 && opcode <= 0x9F)
          unary(opcode, kF64, kF64);
        else if (opcode >= 0xA0 && opcode <= 0xA6)
          binary(opcode, kF64, kF64);
        else if (opcode >= 0xA7 && opcode <= 0xC4) {
          // Source and result type of each conversion, counted from 0xA7. Opcode 0xAC has index 5,
          // which takes an i32 and gives an i64.
          static const ValType conv[][2] = {
              {kI64, kI32}, {kF32, kI32}, {kF32, kI32}, {kF64, kI32}, {kF64, kI32},                // a7-ab
              {kI32, kI64}, {kI32, kI64}, {kF32, kI64}, {kF32, kI64}, {kF64, kI64}, {kF64, kI64},  // ac-b1
              {kI32, kF32}, {kI32, kF32}, {kI64, kF32}, {kI64, kF32}, {kF64, kF32},                // b2-b6
              {kI32, kF64}, {kI32, kF64}, {kI64, kF64}, {kI64, kF64}, {kF32, kF64},                // b7-bb
              {kF32, kI32}, {kF64, kI64}, {kI32, kF32}, {kI64, kF64},                              // bc-bf
              {kI32, kI32}, {kI32, kI32}, {kI64, kI64}, {kI64, kI64}, {kI64, kI64},                // c0-c4
          };
          unary(opcode, conv[opcode - 0xA7][0], conv[opcode - 0xA7][1]);
        } else {
          fail("illegal opcode");
        }
    }
    // Stored after the switch, so that while an instruction is handled these two still describe
    // the one before it.
    prevOp = opcode;
    prevEnd = code.size();
  }
  // The end of the body must also be the end of its bytes; anything left over is an error.
  if (r.p != r.end) fail("section size mismatch");
}

}  // namespace

// Prepares one function and returns false with the message in `error` if validation fails. In that
// case f.code is not assigned, though run() may already have laid out the locals.
bool wasm_fast_prepare_code(Module& m, uint32_t definedIndex, std::string& error) {
  Function& f = m.functions[definedIndex];
  Preparer p(m, f, Reader{m.bytes.data() + f.bodyStart, m.bytes.data() + f.bodyEnd});
  p.lastBody = definedIndex + 1 == m.functions.size();
  try {
    p.run();
  } catch (const LoadError& e) {
    error = e.message;
    return false;
  }
  // Moved into its final place before relocation. The jump fields become absolute addresses inside
  // this buffer, so it must not be reallocated afterwards, and a copy of it would still jump into
  // this one.
  f.code = std::move(p.code);
  uint8_t* base = f.code.data();
  for (size_t at : p.targetFields) wr<uint64_t>(base + at, reinterpret_cast<uint64_t>(base + rd<uint64_t>(base + at)));
  f.constCells.assign(p.constCount, 0);
  // Turns negative slots into indexes from 0. With 3 constant cells, slot -3 goes to index 0 and
  // slot -1 to index 2, so slot 0 follows directly after the constants.
  for (const auto& c : p.consts) std::memcpy(&f.constCells[p.constCount + c.slot], c.v, c.cells * 4);
  // At least 8 cells: a call copies the first 4 words of the image unconditionally.
  f.frameCells = std::max<uint32_t>(p.constCount + f.localCells + p.maxCells + 4, 8);
  // Two cells make one word, rounded up: 3 constant and 4 local cells need 4 words. The zeros
  // behind the constants give the locals their initial value.
  f.frameImage.assign(std::max<uint32_t>((p.constCount + f.localCells + 1) / 2, 4), 0);
  if (p.constCount) std::memcpy(f.frameImage.data(), f.constCells.data(), p.constCount * 4);
  return true;
}

}  // namespace ulvo::wasm

namespace ulvo::wasm {

// Turns prepared code back into a list of opcodes with operand bytes. It finds the opcode by
// handler address and works out the operand length from the layout that Preparer emits, so a
// change to a layout there needs the same change here. On false, `out` holds what was decoded up
// to then.
bool decodePreparedCode(const Function& f, std::vector<PreparedOp>& out) {
  void* const* main = wasm_fast_interp_handle_table();
  void* const* simdTable = wasm_fast_interp_simd_handle_table();
  std::map<void*, uint16_t> byAddress;
  // Entries never emitted share one "unsupported" handler; equal labels keep the lowest opcode.
  for (int i = 255; i >= 0; --i)
    if (main[i] && main[i] != main[0x01]) byAddress[main[i]] = uint16_t(i);
  // Vector opcodes carry 0xFD in the high byte, which keeps them apart from the main table. An
  // address already known from that table keeps its entry.
  for (int i = 255; i >= 0; --i)
    if (simdTable[i] != simdTable[0x9A] && !byAddress.count(simdTable[i]))
      byAddress[simdTable[i]] = uint16_t(0xFD00 | i);
  const uint8_t* base = f.code.data();
  size_t at = 0, end = f.code.size();
  out.clear();
  while (at < end) {
    if (end - at < 8) return false;
    auto it = byAddress.find(rd<void*>(base + at));
    if (it == byAddress.end()) return false;
    uint16_t opc = it->second;
    const uint8_t* p = base + at + 8;
    size_t left = end - at - 8;
    // A count that would lie past the end reads as the largest value, which makes the length
    // exceed what is left and the check below fail.
    auto u32At = [&](size_t off) { return off + 4 <= left ? rd<uint32_t>(p + off) : 0xFFFFFFFFu; };
    auto u16At = [&](size_t off) { return off + 2 <= left ? rd<uint16_t>(p + off) : 0xFFFFu; };
    uint64_t n = 0;
    if (opc >= 0xFD00) {
      // Operand bytes including the result slot. A shuffle, for instance, has 16 lane bytes and
      // three slots, 22 in all.
      static const uint8_t sizes[] = {0, 8, 8, 11, 9, 0, 22, 4, 5, 7, 4, 6, 8, 4, 6};  // by simd::Shape
      simd::Info in = simd::info(opc & 0xFF);
      n = size_t(in.shape) < sizeof sizes ? sizes[in.shape] : 0;
    } else {
      switch (opc) {
        case 0x00:
          n = 0;
          break;
        case 0x04:
          // The condition slot and two 8-byte targets.
          n = 18;
          break;
        case 0x05:
        case op::BrNoVal:
          n = 8;
          break;
        case 0x0C:
          // A 4-byte count, 4 bytes per move and the 8-byte target.
          n = 12 + uint64_t(u32At(0)) * 4;
          break;
        case 0x0D:
          // As above with the condition slot in front, which also puts the count at offset 2.
          n = 14 + uint64_t(u32At(2)) * 4;
          break;
        case 0x0E:
          // The index slot, the entry count and the cells per entry take 10 bytes. One more entry
          // than the count follows, for the default label.
          n = 10 + (uint64_t(u32At(2)) + 1) * (uint64_t(u32At(6)) * 4 + 8);
          break;
        case 0x0F:
          n = 2 + uint64_t(u16At(0)) * 2;
          break;
        case 0x10:
          // Function number, argument cell count, argument slots and the result slot; two argument
          // cells make 12 bytes.
          n = 8 + uint64_t(u16At(4)) * 2;
          break;
        case 0x11:
          // Type number, table number and element slot come before the argument count, hence
          // offset 10.
          n = 14 + uint64_t(u16At(10)) * 2;
          break;
        case 0x3F:
        case 0xD0:
          n = 2;
          break;
        case 0x40:
        case 0xD1:
        case 0xD3:
        case 0xD4:
        case 0xD5:
          n = 4;
          break;
        case 0x23:
        case 0x24:
        case 0x41:
        case 0x43:
        case 0xD2:
        case 0xD7:
        case 0xD8:
        case 0xD9:
        case 0xDA:
          n = 6;
          break;
        case 0x42:
        case 0x44:
        case op::BrIfNoVal:
        case op::BrIfEqz:
        case op::I32AddLoad:
        case op::I32LoadShrU:
        case op::I32Load8UShl:
          // Either one slot and a target, or three slots and the 4-byte offset of a fused load.
          n = 10;
          break;
        case 0xDB:
          n = 18;
          break;
        case 0x1B:
        case 0x1C:
        case 0xD6:
        case 0x25:
        case 0x26:
          n = 8;
          break;
        case 0xFC: {
          // Lengths by sub-opcode, without the sub-opcode byte itself, which is added below.
          // memory.init has a segment number and three slots, which makes 10.
          static const uint8_t sizes[18] = {4, 4, 4, 4, 4, 4, 4, 4, 10, 4, 6, 6, 14, 4, 14, 10, 6, 10};
          if (left < 1 || p[0] >= 18) return false;
          n = 1 + sizes[p[0]];
          break;
        }
        default:
          // Two operand slots and the target; a fused comparison has no result slot.
          if (opc >= op::BrIfI32Eq && opc <= op::BrIfI32GeU)
            n = 12;
          else if (opc >= op::I32ShlAdd && opc <= op::I32AndShl)
            n = 8;
          else if (opc >= 0x28 && opc <= 0x3E)
            n = 8;
          else if (opc == 0x45 || opc == 0x50 || (opc >= 0x67 && opc <= 0x69) || (opc >= 0x79 && opc <= 0x7B) ||
                   (opc >= 0x8B && opc <= 0x91) || (opc >= 0x99 && opc <= 0x9F) || (opc >= 0xA7 && opc <= 0xC4))
            n = 4;
          else if (opc >= 0x46 && opc <= 0xA6)
            n = 6;
          else
            return false;
      }
    }
    // Checked before the bytes are copied, so a cut-off instruction is reported and not read past
    // the end.
    if (n > left) return false;
    out.push_back({opc, uint32_t(at), std::vector<uint8_t>(p, p + n)});
    at += 8 + n;
  }
  return true;
}

}  // namespace ulvo::wasm
