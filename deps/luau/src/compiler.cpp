// Compiler from the syntax tree to a Luau bytecode chunk (version 9, type-info
// version 3). Registers are allocated as a stack; every expression is compiled
// into a target register, conditions into jump lists. At optimisation level 1
// it folds numeric constants, reads unassigned globals through GETIMPORT and
// shares closures without upvalues through DUPCLOSURE.
#include "Luau/Compiler.h"
#include "ast.h"
#ifdef LUAU_HOST_UNWIND
#include "core.h"
#endif
#include "bytecode.h"
#include "luacode.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace luau {

namespace {

// Turns a parsed script into a bytecode string in one walk over the tree. Each function gets its
// own FuncState, into which statements and expressions append instruction words, source lines and
// constants; jumps only record a target index at first. When a body is done, layoutJumps fixes the
// final positions and encodeProto serialises the function, nested functions before the one that
// contains them. The string table and the proto list are shared by the whole chunk and are written
// out last. Errors end the compilation through fail and come back to the caller as a chunk that
// starts with a zero byte.
struct CompileError {
  int line;
  std::string message;
};

// One entry of a function's constant table. The tag decides which of the other fields carries
// meaning; the rest keep their defaults and are not written.
struct Constant {
  explicit Constant(uint8_t t) : tag(t) {}
  uint8_t tag;
  double number = 0;
  int stringId = 0;  // string table index (1-based)
  // The packed path that tryImport builds, with the number of names in the top two bits and 10
  // bits for each name's constant index.
  uint32_t import = 0;
  // Chunk-wide proto id, not an index into the function's list of children.
  int proto = -1;
  std::vector<int> keys;  // table template
  bool boolean = false;
};

// A finished function in serialised form. Its position in the protos vector is the id other
// functions refer to it by.
struct ProtoOut {
  std::vector<uint8_t> bytes;
};

// Jumps leaving or continuing a loop are emitted before their destination exists, so their
// positions are collected here and patched once the loop's end is known. Nested loops stack up in
// FuncState::loops, and break and continue use the innermost.
struct LoopInfo {
  std::vector<int> breaks;
  std::vector<int> continues;
  size_t localsMark;          // active locals when the loop body starts
  bool untilVisible = false;  // repeat: the condition still sees the body's locals
};

// Working state of the function being compiled. code, lines and jumpTo grow together, one entry
// per word including AUX words, so a single index addresses all three.
struct FuncState {
  Function* ast = nullptr;
  FuncState* parent = nullptr;
  std::vector<Instruction> code;
  std::vector<int> lines;
  std::vector<int> jumpTo;  // per word: the target pc of a jump, or -1; offsets are encoded by layoutJumps
  std::vector<Constant> k;
  // These maps let a value that is used repeatedly share one constant. They belong to the
  // function, since constant indices mean nothing outside it.
  std::map<double, int> numberK;
  std::map<int, int> stringK;
  std::map<uint32_t, int> importK;
  std::map<int, int> closureK;
  // NEWCLOSURE names a child by its position in this list, not by the proto id stored there.
  std::vector<int> children;  // proto ids
  // First unused register. Temporaries are released by setting this back to an earlier value, so
  // the most recent allocations go first.
  int freeReg = 0;
  // Highest register count reached so far, written out as the function's stack size. Code that
  // writes registers without going through allocReg has to raise it by hand.
  int maxStack = 0;
  std::unordered_map<Local*, int> regOf;
  std::vector<Local*> active;  // locals in scope, in declaration order
  std::vector<LoopInfo> loops;
};

class Compiler {
 public:
  Compiler(ParseResult& pr, int optLevel, const Luau::CompileOptions& options)
      : parse(pr), opt(optLevel), debug(options.debugLevel) {
    // A global the script assigns anywhere must be looked up at run time, so this set blocks
    // imports, builtin calls and the specialised loop preparations for it.
    for (auto& g : pr.assignedGlobals) assigned.insert(g);
    // globals the host may change are read each time, never through imports
    for (const char* const* g = options.mutableGlobals; g && *g; g++) assigned.insert(*g);
    for (const char* const* b = options.disabledBuiltins; b && *b; b++) disabledBuiltins.insert(*b);
    // Stored in the form in which builtinId spells call names, so the two can be compared
    // directly.
    if (options.vectorCtor)
      vectorCtor = options.vectorLib ? std::string(options.vectorLib) + "." + options.vectorCtor : options.vectorCtor;
  }

  std::string run() {
    // Compilation comes before any output because it fills the string and proto tables. Nested
    // functions are finished first, so the main function gets the highest id.
    int mainId = compileFunction(parse.main, nullptr);
    std::string out;
    out.push_back(char(kBytecodeVersionTarget));
    out.push_back(char(kTypesVersionTarget));
    writeVarint(out, uint32_t(strings.size()));
    for (auto& s : strings) {
      writeVarint(out, uint32_t(s.size()));
      out += s;
    }
    out.push_back(0);  // empty userdata type map
    writeVarint(out, uint32_t(protos.size()));
    for (auto& p : protos) out.append(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    // The loader learns from this last number which proto to start with.
    writeVarint(out, uint32_t(mainId));
    return out;
  }

 private:
  ParseResult& parse;
  int opt, debug;
  std::set<std::string> assigned;
  std::set<std::string> disabledBuiltins;                 // "name" or "lib.name"
  std::string vectorCtor;                                 // the host's vector constructor, "name" or "lib.name"
  std::unordered_map<Local*, std::string> libraryLocals;  // never-written locals bound to a global
  std::vector<std::string> strings;
  std::unordered_map<std::string, int> stringIds;
  std::vector<ProtoOut> protos;
  FuncState* fs = nullptr;
  // Source line of the construct being compiled. emit stamps it on each word and fail reports it,
  // so it has to be set before emitting and set again after subexpressions that may have moved it.
  int line = 1;

  template <typename T>
  static void writeVarint(T& out, uint32_t v) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
    // 0x02. The test at the end makes zero still produce one byte.
    do {
      uint8_t b = v & 127;
      v >>= 7;
      if (v) b |= 128;
      out.push_back(char(b));
    } while (v);
  }

  int stringId(const std::string& s) {
    auto it = stringIds.find(s);
    if (it != stringIds.end()) return it->second;
    strings.push_back(s);
    // The size after the push makes ids start at 1, which leaves 0 free to mean that a function
    // has no name.
    int id = int(strings.size());
    stringIds[s] = id;
    return id;
  }

#ifdef LUAU_HOST_UNWIND
  // This build unwinds through the runtime's protected call instead of a C++ exception; compile
  // picks the pending error up afterwards.
  [[noreturn]] void fail(const std::string& msg) { raiseSyntaxError(line, msg); }
#else
  [[noreturn]] void fail(const std::string& msg) { throw CompileError{line, msg}; }
#endif

  // code emission

  int emit(Instruction i) {
    fs->code.push_back(i);
    fs->lines.push_back(line);
    // -1 marks a word without a jump target. Every word gets an entry, or the three vectors would
    // drift apart.
    fs->jumpTo.push_back(-1);
    return int(fs->code.size()) - 1;
  }
  void emitABC(int op, int a, int b, int c) { emit(makeABC(op, a, b, c)); }
  void emitAD(int op, int a, int d) { emit(makeAD(op, a, d)); }
  void emitAux(uint32_t aux) { emit(aux); }
  // Index of the next word before layout. Final positions can differ, because layoutJumps may
  // insert words.
  int pc() const { return int(fs->code.size()); }

  // Records that the jump at 'at' lands on 'target'; the offset is written once the layout is final.
  void patchJump(int at, int target) { fs->jumpTo[size_t(at)] = target; }
  // Makes the jumps land on whatever instruction is emitted next, so it must be called directly
  // before that code.
  void patchHere(const std::vector<int>& jumps) {
    for (int j : jumps) patchJump(j, pc());
  }
  void emitJumpBack(int target) {
    // The offset stays 0 until layoutJumps writes it from the recorded target.
    int at = emit(makeAD(OP_JUMPBACK, 0, 0));
    patchJump(at, target);
  }

  // registers

  int allocReg(int n = 1) {
    // Returns the first of n consecutive registers. With freeReg at 253 a request for 2 succeeds
    // and one for 3 fails, which keeps register numbers within a byte operand.
    int r = fs->freeReg;
    if (r + n > 255)
      fail("Out of registers when trying to allocate " + std::to_string(n) + " registers: exceeded limit 255");
    fs->freeReg += n;
    if (fs->freeReg > fs->maxStack) fs->maxStack = fs->freeReg;
    return r;
  }

  void pushLocal(Local* l, int reg) {
    if (fs->active.size() >= 200)
      fail("Out of local registers when trying to allocate " + l->name + ": exceeded limit 200");
    // From here on the name resolves to this register. Callers that must evaluate an initialiser
    // in the old scope push the local only afterwards.
    fs->regOf[l] = reg;
    fs->active.push_back(l);
  }

  // Closes REF-captured locals declared after 'mark' (when any).
  void closeLocals(size_t mark) {
    // Only locals that are both captured and written are shared by reference, so others need no
    // closing. Nothing is removed from scope, which lets break and return emit the close while the
    // code after them still sees the locals.
    for (size_t i = mark; i < fs->active.size(); i++) {
      Local* l = fs->active[i];
      if (l->captured && l->written) {
        // Names the register of the first local past the mark, not of the captured one, so a
        // single instruction covers all registers from there up.
        emitABC(OP_CLOSEUPVALS, fs->regOf[fs->active[mark]], 0, 0);
        return;
      }
    }
  }
  void popLocals(size_t mark) {
    // Forgets the register assignments only. Closing must come first, since closeLocals looks
    // registers up here, and the caller gives the registers back.
    for (size_t i = mark; i < fs->active.size(); i++) fs->regOf.erase(fs->active[i]);
    fs->active.resize(mark);
  }

  // constants

  int addK(Constant c) {
    // Appends without looking for an equal entry; sharing is left to the callers.
    fs->k.push_back(std::move(c));
    if (fs->k.size() > (1u << 23)) fail("Exceeded constant limit; simplify the code to compile");
    return int(fs->k.size()) - 1;
  }
  int numberK(double v) {
    // -0 and NaN need their own entries; key by bits
    double key;
    uint64_t bits;
    memcpy(&bits, &v, 8);
    memcpy(&key, &bits, 8);
    // These values cannot use the map: -0 compares equal to 0 and would share its entry, and NaN
    // has no place in the map's ordering. They are found by comparing the stored bits instead.
    if (v != v || (v == 0 && std::signbit(v))) {
      for (size_t i = 0; i < fs->k.size(); i++)
        if (fs->k[i].tag == LBC_CONSTANT_NUMBER && memcmp(&fs->k[i].number, &v, 8) == 0) return int(i);
      Constant c(LBC_CONSTANT_NUMBER);
      c.number = v;
      return addK(c);
    }
    auto it = fs->numberK.find(key);
    if (it != fs->numberK.end()) return it->second;
    Constant c(LBC_CONSTANT_NUMBER);
    c.number = v;
    int id = addK(c);
    fs->numberK[key] = id;
    return id;
  }
  int stringK(const std::string& s) {
    // Two levels: the text gets one id for the whole chunk, and each function then has its own
    // constant pointing to that id.
    int sid = stringId(s);
    auto it = fs->stringK.find(sid);
    if (it != fs->stringK.end()) return it->second;
    Constant c(LBC_CONSTANT_STRING);
    c.stringId = sid;
    int id = addK(c);
    fs->stringK[sid] = id;
    return id;
  }
  int boolK(bool b) {
    for (size_t i = 0; i < fs->k.size(); i++)
      if (fs->k[i].tag == LBC_CONSTANT_BOOLEAN && fs->k[i].boolean == b) return int(i);
    Constant c(LBC_CONSTANT_BOOLEAN);
    c.boolean = b;
    return addK(c);
  }
  int nilK() {
    for (size_t i = 0; i < fs->k.size(); i++)
      if (fs->k[i].tag == LBC_CONSTANT_NIL) return int(i);
    return addK(Constant(LBC_CONSTANT_NIL));
  }

  // functions

  int compileFunction(Function* f, FuncState* parent) {
    // The state lives on this call's C++ stack while fs points to it. Functions nest by recursion,
    // so the enclosing function's state and line are saved here and restored at the end.
    FuncState state;
    state.ast = f;
    state.parent = parent;
    FuncState* saved = fs;
    int savedLine = line;
    fs = &state;
    line = f->line ? f->line : 1;

    // Must be the first instruction; A is the number of fixed parameters, with self included.
    if (f->vararg) emitABC(OP_PREPVARARGS, int(f->params.size()) + (f->self ? 1 : 0), 0, 0);
    // Arguments arrive in the first registers, so self takes register 0 and the parameters follow
    // in order before anything else is allocated.
    if (f->self) pushLocal(f->self, allocReg());
    for (Local* p : f->params) pushLocal(p, allocReg());

    compileBlockBody(f->body);
    // a body ending in return needs no implicit one
    if (f->body->body.empty() || f->body->body.back()->kind != StatKind::Return) {
      line = f->body->endLine;
      // Parameters and top-level locals that closures share must be detached before the frame goes
      // away.
      closeLocals(0);
      // B is the number of returned values plus one, so 1 returns nothing.
      emitABC(OP_RETURN, 0, 1, 0);
    }
    // Has to run before encodeProto, which writes out whatever offsets the instructions hold.
    layoutJumps(state);

    // The id is taken after the body has been compiled, so functions nested in it already hold
    // smaller ids.
    int id = int(protos.size());
    protos.push_back({});
    f->protoId = id;
    protos[id].bytes = encodeProto(state, f);
    fs = saved;
    line = savedLine;
    return id;
  }

  static bool fitsD(int offset) { return offset >= -32768 && offset <= 32767; }

  // Writes every jump offset. A JUMP or JUMPBACK that does not fit D becomes a JUMPX; any other jump that does
  // not fit gets a trampoline in front of it: JUMP +1 hops over a JUMPX to the real target, and the jump itself
  // lands on that JUMPX with offset -2. Trampolines only move code, so the layout is repeated until no new
  // one is needed. Jumps to an instruction with a trampoline land on the trampoline's first word.
  void layoutJumps(FuncState& st) {
    // Works in two stages: first decide which jumps need a trampoline and where each word ends up,
    // then copy the words to new vectors with their final offsets.
    size_t n = st.code.size();
    std::vector<uint8_t> tramp(n, 0);
    // Maps an old index to its final position. The extra slot at the end holds the total length,
    // so a target just past the last word resolves too.
    std::vector<int> at(n + 1);
    // Inserted words can push another jump out of range, hence the repetition. Marks are set and
    // not cleared, so the loop ends after at most as many changes as there are words.
    for (bool changed = true; changed;) {
      changed = false;
      int p = 0;
      for (size_t i = 0; i < n; i++) {
        at[i] = p;
        // A trampoline adds two words ahead of the jump, so that entry takes three.
        p += tramp[i] ? 3 : 1;
      }
      at[n] = p;
      for (size_t i = 0; i < n; i++) {
        int t = st.jumpTo[i];
        int op = insnOp(st.code[i]);
        // JUMP and JUMPBACK can turn into JUMPX in place without growing. AUX words have target -1
        // and are passed over here as well.
        if (t < 0 || tramp[i] || op == OP_JUMP || op == OP_JUMPBACK) continue;
        if (!fitsD(at[size_t(t)] - (at[i] + 1))) tramp[i] = 1, changed = true;
      }
    }
    std::vector<Instruction> code;
    std::vector<int> lines;
    code.reserve(size_t(at[n]));
    lines.reserve(size_t(at[n]));
    auto longOffset = [&](int from, int to) {
      // Offsets count from the word after the jump. JUMPX holds a signed 24-bit value, so the
      // range is -8388608 to 8388607.
      int offset = to - (from + 1);
      if (offset < -(1 << 23) || offset >= (1 << 23))
        fail("Exceeded jump distance limit; simplify the code to compile");
      return offset;
    };
    bool isAux = false;  // AUX words are data and pass through unchanged
    for (size_t i = 0; i < n; i++) {
      Instruction insn = st.code[i];
      int t = st.jumpTo[i];
      int op = insnOp(insn);
      if (isAux) {
        isAux = false;
        code.push_back(insn);
        lines.push_back(st.lines[i]);
        continue;
      }
      isAux = opHasAux(op);
      // With a trampoline the instruction itself sits two words after its mapped position, and its
      // own offset is measured from there.
      int self = at[i] + (tramp[i] ? 2 : 0);
      // Keeps the line right in case longOffset fails.
      line = st.lines[i];
      if (tramp[i]) {
        // For a trampoline at 100: the JUMP at 100 goes to 102, where the original instruction now
        // is; that instruction's -2 leads from 103 back to 101, where the JUMPX goes to the real
        // target. Code falling in from above therefore still reaches the test.
        code.push_back(makeAD(OP_JUMP, 0, 1));
        code.push_back(makeE(OP_JUMPX, longOffset(at[i] + 1, at[size_t(t)])));
        lines.push_back(st.lines[i]);
        lines.push_back(st.lines[i]);
        insn = (insn & 0xffff) | (uint32_t(uint16_t(-2)) << 16);
      } else if (t >= 0) {
        int offset = at[size_t(t)] - (self + 1);
        // Only JUMP and JUMPBACK can fail this check, since other jumps that did not fit were
        // given a trampoline above.
        if (fitsD(offset))
          insn = (insn & 0xffff) | (uint32_t(uint16_t(offset)) << 16);
        else
          insn = makeE(OP_JUMPX, longOffset(self, at[size_t(t)]));
      } else if ((op == OP_LOADB && insnC(insn) > 0) || op == OP_FASTCALL || op == OP_FASTCALL1 || op == OP_FASTCALL2 ||
                 op == OP_FASTCALL2K || op == OP_FASTCALL3) {
        // the skipped words never hold a trampoline, but the distance is recomputed to keep that local
        int c = at[i + 1 + size_t(insnC(insn))] - (self + 1);
        // Only the C byte is replaced; opcode, A and B stay as emitted.
        insn = (insn & 0x00ffffffu) | (uint32_t(c) << 24);
      }
      code.push_back(insn);
      lines.push_back(st.lines[i]);
    }
    st.code = std::move(code);
    st.lines = std::move(lines);
  }

  std::vector<uint8_t> encodeProto(FuncState& st, Function* f) {
    std::vector<uint8_t> b;
    int nparams = int(f->params.size()) + (f->self ? 1 : 0);
    // At least one register, because a bare return names register 0 even in a function that uses
    // none.
    b.push_back(uint8_t(st.maxStack < 1 ? 1 : st.maxStack));
    b.push_back(uint8_t(nparams));
    b.push_back(uint8_t(f->upvals.size()));
    b.push_back(f->vararg ? 1 : 0);
    uint8_t flags = 0;
    // A main function without loops runs its code once per call, so it is marked as a poor
    // candidate for native code.
    if (f == parse.main && !f->hasLoops) flags |= LPF_NATIVE_COLD;
    b.push_back(flags);
    writeVarint(b, 0);  // no type info
    writeVarint(b, uint32_t(st.code.size()));
    // Words go out lowest byte first, which makes the chunk independent of the host's byte order.
    for (Instruction i : st.code)
      for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(i >> s));
    writeVarint(b, uint32_t(st.k.size()));
    for (auto& c : st.k) {
      b.push_back(c.tag);
      switch (c.tag) {
        case LBC_CONSTANT_NIL:
          break;
        case LBC_CONSTANT_BOOLEAN:
          b.push_back(c.boolean ? 1 : 0);
          break;
        case LBC_CONSTANT_NUMBER: {
          uint64_t bits;
          // Copies the exact bits, so -0, infinities and NaN survive unchanged.
          memcpy(&bits, &c.number, 8);
          for (int s = 0; s < 64; s += 8) b.push_back(uint8_t(bits >> s));
          break;
        }
        case LBC_CONSTANT_STRING:
          writeVarint(b, uint32_t(c.stringId));
          break;
        case LBC_CONSTANT_IMPORT:
          // Fixed four bytes rather than a varint, with the same packed value that GETIMPORT
          // carries in its AUX.
          for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(c.import >> s));
          break;
        case LBC_CONSTANT_TABLE:
          writeVarint(b, uint32_t(c.keys.size()));
          for (int key : c.keys) writeVarint(b, uint32_t(key));
          break;
        case LBC_CONSTANT_CLOSURE:
          writeVarint(b, uint32_t(c.proto));
          break;
      }
    }
    writeVarint(b, uint32_t(st.children.size()));
    // Written in the order of children, since the operand of NEWCLOSURE counts positions in this
    // list.
    for (int c : st.children) writeVarint(b, uint32_t(c));
    writeVarint(b, uint32_t(f->line ? f->line : 1));
    // May add a new string, which is one reason why run writes the string table only after all
    // functions are encoded.
    writeVarint(b, f->debugname.empty() || debug < 1 ? 0 : uint32_t(stringId(f->debugname)));
    if (debug >= 1) {
      b.push_back(1);
      // one interval per 256 words keeps every offset within a byte when lines are close; fall back to
      // smaller intervals until every interval spans at most 255 lines
      int gap = 24;
      // Starts with one interval of 2^24 words and halves it until the lines inside each interval
      // differ by no more than 255. At gap 0 an interval is a single word, so the search ends.
      for (;; gap--) {
        bool ok = true;
        size_t n = st.lines.size();
        for (size_t start = 0; start < n && ok; start += (size_t(1) << gap)) {
          int lo = INT32_MAX, hi = INT32_MIN;
          for (size_t i = start; i < n && i < start + (size_t(1) << gap); i++)
            lo = std::min(lo, st.lines[i]), hi = std::max(hi, st.lines[i]);
          ok = hi - lo <= 255;
        }
        if (ok || gap == 0) break;
      }
      b.push_back(uint8_t(gap));
      size_t n = st.lines.size();
      // Rounds up: 300 words with a gap of 8 give (299 >> 8) + 1 = 2 intervals.
      size_t intervals = n == 0 ? 0 : ((n - 1) >> gap) + 1;
      std::vector<int> bases(intervals);
      for (size_t k = 0; k < intervals; k++) {
        int lo = INT32_MAX;
        for (size_t i = k << gap; i < n && i < ((k + 1) << gap); i++) lo = std::min(lo, st.lines[i]);
        // The lowest line of the interval is the base, so offsets from it are not negative and fit
        // in a byte.
        bases[k] = lo;
      }
      uint8_t prev = 0;
      for (size_t i = 0; i < n; i++) {
        uint8_t off = uint8_t(st.lines[i] - bases[i >> gap]);
        // Stores the difference from the previous offset modulo 256: offsets 5 and then 3 give the
        // byte 254, and adding with wraparound brings 3 back. prev carries over from one interval
        // to the next.
        b.push_back(uint8_t(off - prev));
        prev = off;
      }
      int prevBase = 0;
      for (int base : bases) {
        // Bases are also stored as differences, the first from 0. Going to a lower line wraps in
        // 32 bits and unwraps on reading.
        uint32_t d = uint32_t(base - prevBase);
        for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(d >> s));
        prevBase = base;
      }
    } else
      b.push_back(0);
    b.push_back(0);  // no debug info
    return b;
  }

  // blocks and statements

  void compileBlockBody(Block* b) {
    // Leaves the block's locals in scope and their registers taken. The caller ends the scope,
    // which compileRepeat delays until its condition is compiled.
    for (Stat* s : b->body) compileStat(s);
  }

  void compileBlock(Block* b) {
    size_t mark = fs->active.size();
    int reg = fs->freeReg;
    compileBlockBody(b);
    line = b->endLine;
    // Order matters: closing needs the register map that popLocals erases, and the registers are
    // free for reuse only after both.
    closeLocals(mark);
    popLocals(mark);
    fs->freeReg = reg;
  }

  void compileStat(Stat* s) {
    line = s->line;
    // Most statements give back all registers they took. Local declarations return early from the
    // switch, since their variables live on in those registers.
    int reg = fs->freeReg;
    switch (s->kind) {
      case StatKind::Block:
        compileBlock(static_cast<Block*>(s));
        break;
      case StatKind::If:
        compileIf(static_cast<StatIf*>(s));
        break;
      case StatKind::While:
        compileWhile(static_cast<StatWhile*>(s));
        break;
      case StatKind::Repeat:
        compileRepeat(static_cast<StatRepeat*>(s));
        break;
      case StatKind::Break: {
        LoopInfo& loop = fs->loops.back();
        // Closes the locals declared since the mark on this path only; the code after the break
        // keeps them in scope.
        closeLocals(loop.localsMark);
        loop.breaks.push_back(emit(makeAD(OP_JUMP, 0, 0)));
        break;
      }
      case StatKind::Continue: {
        LoopInfo& loop = fs->loops.back();
        // in repeat-until the condition closes them after it ran
        if (!loop.untilVisible) closeLocals(loop.localsMark);
        loop.continues.push_back(emit(makeAD(OP_JUMP, 0, 0)));
        break;
      }
      case StatKind::Return:
        compileReturn(static_cast<StatReturn*>(s));
        break;
      case StatKind::Expr: {
        Expr* e = static_cast<StatExpr*>(s)->expr;
        // The register only serves as the place for the call; zero results are requested.
        compileCall(static_cast<ExprCall*>(e), allocReg(), 0, false);
        break;
      }
      case StatKind::Local:
        compileLocal(static_cast<StatLocal*>(s));
        return;  // keeps its registers
      case StatKind::LocalFunction: {
        auto* lf = static_cast<StatLocalFunction*>(s);
        int r = allocReg();
        // A function that refers to its own name is captured by reference, so the closure sees the
        // register's content even though it is created before the local is filled. Setting written
        // has to come before compileClosure, which reads it to choose the capture kind.
        if (lf->var->captured) lf->var->written = lf->var->written || capturesItself(lf->func->func, lf->var);
        // Pushed before the closure is compiled, unlike a plain local, so the capture can find the
        // register.
        pushLocal(lf->var, r);
        compileClosure(lf->func, r);
        return;
      }
      case StatKind::For:
        compileFor(static_cast<StatFor*>(s));
        break;
      case StatKind::ForIn:
        compileForIn(static_cast<StatForIn*>(s));
        break;
      case StatKind::Assign:
        compileAssign(static_cast<StatAssign*>(s));
        break;
      case StatKind::CompoundAssign:
        compileCompound(static_cast<StatCompoundAssign*>(s));
        break;
      case StatKind::Function: {
        auto* sf = static_cast<StatFunction*>(s);
        int r = allocReg();
        compileClosure(sf->func, r);
        // The target's object is evaluated only now, after the closure exists in its register.
        storeTo(sf->target, r);
        break;
      }
    }
    fs->freeReg = reg;
  }

  static bool capturesItself(Function* f, Local* l) {
    for (Local* u : f->upvals)
      if (u == l) return true;
    return false;
  }

  void compileIf(StatIf* s) {
    std::vector<int> elseJumps;
    // Asks for jumps when the condition is false, so a true condition falls straight into the then
    // part.
    compileCond(s->cond, false, elseJumps);
    compileBlock(s->thenBody);
    if (s->elseBody) {
      int skip = emit(makeAD(OP_JUMP, 0, 0));
      patchHere(elseJumps);
      // The else part can be a block or another if, so it goes through the general dispatcher.
      compileStat(s->elseBody);
      patchJump(skip, pc());
    } else
      patchHere(elseJumps);
  }

  void compileWhile(StatWhile* s) {
    // Taken before the condition, so each round tests it again.
    int start = pc();
    std::vector<int> exits;
    compileCond(s->cond, false, exits);
    fs->loops.push_back({{}, {}, fs->active.size()});
    compileBlock(s->body);
    LoopInfo loop = std::move(fs->loops.back());
    fs->loops.pop_back();
    line = s->line;
    // continue lands on the jump back and so reaches the condition; exits and breaks land behind
    // it.
    patchHere(loop.continues);
    emitJumpBack(start);
    patchHere(exits);
    patchHere(loop.breaks);
  }

  void compileRepeat(StatRepeat* s) {
    int start = pc();
    size_t mark = fs->active.size();
    int reg = fs->freeReg;
    fs->loops.push_back({{}, {}, mark, true});
    // Compiled without compileBlock, so the body's locals are still in scope when the condition is
    // compiled.
    compileBlockBody(s->body);
    LoopInfo loop = std::move(fs->loops.back());
    fs->loops.pop_back();
    // A continue goes on to the condition, not to the start of the body.
    patchHere(loop.continues);
    line = s->cond->line;
    bool needClose = false;
    // Decides whether some local of the body is shared by reference with a closure.
    for (size_t i = mark; i < fs->active.size(); i++) needClose |= fs->active[i]->captured && fs->active[i]->written;
    if (needClose) {
      // The condition may read those locals, so its value is computed first, then they are closed,
      // and only then comes the branch. One close thereby serves both the next round and the exit.
      int r = compileExprAuto(s->cond);
      closeLocals(mark);
      int j = emit(makeAD(OP_JUMPIFNOT, r, 0));
      patchJump(j, start);
      fs->code[j] = (fs->code[j] & ~0xffu) | OP_JUMPIFNOT;
    } else {
      std::vector<int> back;
      compileCond(s->cond, false, back);
      for (int j : back) patchJump(j, start);
    }
    popLocals(mark);
    fs->freeReg = reg;
    patchHere(loop.breaks);
  }

  void compileReturn(StatReturn* s) {
    size_t n = s->list.size();
    // A local can be returned from its own register, without a copy. Upvalues have no register and
    // take the general path.
    if (n == 1 && s->list[0]->kind == ExprKind::Local && !static_cast<ExprLocal*>(s->list[0])->upvalue) {
      closeLocals(0);
      emitABC(OP_RETURN, fs->regOf[static_cast<ExprLocal*>(s->list[0])->local], 2, 0);
      return;
    }
    // a bare return names register 0, which every function has, as the implicit one does
    int base = n == 0 ? 0 : fs->freeReg;
    // When the last value is a call or varargs, the number of results is known only at run time.
    bool multret = n > 0 && isMultRet(s->list.back());
    // The count is stored plus one in the 8-bit B operand, so 254 is the largest that fits.
    if (n > 254) fail("Exceeded return count limit; simplify the code to compile");
    for (size_t i = 0; i < n; i++) {
      int r = allocReg();
      if (i + 1 == n && multret)
        compileMulti(s->list[i], r, -1);
      else
        compileExpr(s->list[i], r);
    }
    // Closing waits until the values have been computed, because they may call closures that still
    // change the locals.
    closeLocals(0);
    // Two plain values give B = 3; B = 0 means everything from base up to the current top.
    emitABC(OP_RETURN, base, multret ? 0 : int(n) + 1, 0);
  }

  // A parenthesised call has kind Group and is not matched, so (f()) yields exactly one value.
  static bool isMultRet(Expr* e) { return e->kind == ExprKind::Call || e->kind == ExprKind::Varargs; }

  // Compiles a list of expressions into 'count' consecutive registers at base (already allocated).
  void compileExprList(const std::vector<Expr*>& list, int base, int count) {
    size_t n = list.size();
    for (size_t i = 0; i < n; i++) {
      if (int(i) < count) {
        // The last call or varargs fills all remaining slots: for three targets and the list x,
        // f() it is asked for two values at base + 1. With as many values as targets, the ordinary
        // path takes one from it.
        if (i + 1 == n && isMultRet(list[i]) && count > int(n)) {
          compileMulti(list[i], base + int(i), count - int(i));
          return;
        }
        compileExpr(list[i], base + int(i));
      } else {
        // extra values are evaluated for their effects
        int r = allocReg();
        if (list[i]->kind == ExprKind::Call)
          compileCall(static_cast<ExprCall*>(list[i]), r, 0, false);
        else
          compileExpr(list[i], r);
        // Each surplus value reuses the same scratch register.
        fs->freeReg = r;
      }
    }
    // Targets that no expression covers become nil; an empty list sets them all.
    for (int i = int(n); i < count; i++) emitABC(OP_LOADNIL, base + i, 0, 0);
  }

  void compileLocal(StatLocal* s) {
    int count = int(s->vars.size());
    // single local with a function value takes its name
    if (count == 1 && s->values.size() == 1 && s->values[0]->kind == ExprKind::Function) {
      // The name is set before the function is compiled, since encodeProto writes it.
      auto* ef = static_cast<ExprFunction*>(s->values[0]);
      if (ef->func->debugname.empty()) ef->func->debugname = s->vars[0]->name;
    }
    // Registers are reserved first and the names pushed only after the values, so in 'local x = x'
    // the right side still means the outer x.
    int base = allocReg(count);
    compileExprList(s->values, base, count);
    // Drops temporaries but keeps the variables' registers beyond the end of the statement.
    fs->freeReg = base + count;
    for (int i = 0; i < count; i++) pushLocal(s->vars[i], base + i);
    // 'local m = math': calls through m can be builtins as long as neither name is reassigned
    for (size_t i = 0; i < s->values.size() && i < s->vars.size(); i++)
      if (s->values[i]->kind == ExprKind::Global && !s->vars[i]->written)
        libraryLocals[s->vars[i]] = static_cast<ExprGlobal*>(s->values[i])->name;
  }

  void compileFor(StatFor* s) {
    // Three consecutive registers hold the loop's state: limit, step and index.
    int base = allocReg(3);
    compileExpr(s->to, base);
    if (s->step)
      compileExpr(s->step, base + 1);
    else
      emitAD(OP_LOADN, base + 1, 1);
    compileExpr(s->from, base + 2);
    // coerce order: the VM checks limit, step and index in FORNPREP
    int prep = emit(makeAD(OP_FORNPREP, base, 0));
    // Taken before the possible MOVE below, so a written variable gets a fresh copy of the index
    // in each round.
    int bodyStart = pc();
    size_t mark = fs->active.size();
    int varReg = base + 2;
    // If the body assigns the variable, it works on a copy; otherwise the assignment would change
    // the index that FORNLOOP counts with.
    if (s->var->written) {
      varReg = allocReg();
      emitABC(OP_MOVE, varReg, base + 2, 0);
    }
    pushLocal(s->var, varReg);
    fs->loops.push_back({{}, {}, fs->active.size()});
    compileBlock(s->body);
    LoopInfo loop = std::move(fs->loops.back());
    fs->loops.pop_back();
    // continue lands before the close, so a captured variable is detached in each round and
    // closures of different rounds do not share it.
    patchHere(loop.continues);
    closeLocals(mark);
    popLocals(mark);
    line = s->line;
    int back = emit(makeAD(OP_FORNLOOP, base, 0));
    patchJump(back, bodyStart);
    // When the range is empty, FORNPREP jumps behind FORNLOOP and the body does not run.
    patchJump(prep, pc());
    patchHere(loop.breaks);
  }

  void compileForIn(StatForIn* s) {
    // The generator, the state and the control value, followed by the registers that receive each
    // round's values.
    int base = allocReg(3);
    int nvars = int(s->vars.size());
    // pairs(t) / ipairs(t) / next, t get the specialised preparations
    int prepOp = OP_FORGPREP;
    if (opt >= 1 && s->values.size() == 1 && s->values[0]->kind == ExprKind::Call) {
      auto* c = static_cast<ExprCall*>(s->values[0]);
      if (!c->self && c->args.size() == 1 && c->func->kind == ExprKind::Global &&
          !assigned.count(static_cast<ExprGlobal*>(c->func)->name)) {
        const std::string& n = static_cast<ExprGlobal*>(c->func)->name;
        if (n == "pairs")
          prepOp = OP_FORGPREP_NEXT;
        else if (n == "ipairs")
          prepOp = OP_FORGPREP_INEXT;
      }
    } else if (opt >= 1 && s->values.size() == 2 && s->values[0]->kind == ExprKind::Global &&
               static_cast<ExprGlobal*>(s->values[0])->name == "next" && !assigned.count("next"))
      prepOp = OP_FORGPREP_NEXT;
    // Fills exactly three registers: one call can supply all of them, and missing values become
    // nil.
    compileExprList(s->values, base, 3);
    fs->freeReg = base + 3;
    // At least two registers are reserved even for a single variable.
    int varBase = allocReg(std::max(nvars, 2));
    int prep = emit(makeAD(prepOp, base, 0));
    int bodyStart = pc();
    size_t mark = fs->active.size();
    for (int i = 0; i < nvars; i++) {
      Local* v = s->vars[i];
      int r = varBase + i;
      // As in the numeric loop, a variable that the body assigns lives in a copy, which the MOVE
      // at the start of the body renews each round.
      if (v->written) {
        r = allocReg();
        emitABC(OP_MOVE, r, varBase + i, 0);
      }
      pushLocal(v, r);
    }
    fs->loops.push_back({{}, {}, fs->active.size()});
    compileBlock(s->body);
    LoopInfo loop = std::move(fs->loops.back());
    fs->loops.pop_back();
    patchHere(loop.continues);
    closeLocals(mark);
    popLocals(mark);
    line = s->line;
    // The preparation jumps to FORGLOOP, not into the body, so the first round gets its values
    // from the same instruction as later ones, and an empty iteration ends there.
    patchJump(prep, pc());
    int loopAt = emit(makeAD(OP_FORGLOOP, base, 0));
    // The low bits hold the number of variables and the top bit marks the ipairs form: two
    // variables over ipairs give 0x80000002.
    emitAux(uint32_t(nvars) | (prepOp == OP_FORGPREP_INEXT ? 0x80000000u : 0));
    patchJump(loopAt, bodyStart);
    patchHere(loop.breaks);
  }

  // An assignment target with its object and key already in registers.
  struct LValue {
    // The three Index kinds correspond to three forms of table access: a constant string key, a
    // key in a register, and a small integer placed in the instruction.
    enum Kind { Local, Upvalue, Global, IndexName, IndexExpr, IndexNumber } kind;
    int reg = 0;    // Local: its register; Index*: the object
    int index = 0;  // Upvalue index, key register, constant or number
    std::string name;
  };

  LValue compileLValue(Expr* e) {
    // Evaluates the object and the key but neither reads nor writes the target. A compound
    // assignment can therefore load and store through one result without evaluating them twice.
    LValue lv;
    switch (e->kind) {
      case ExprKind::Local: {
        auto* l = static_cast<ExprLocal*>(e);
        if (l->upvalue) {
          lv.kind = LValue::Upvalue;
          lv.index = upvalIndex(l->local);
        } else {
          lv.kind = LValue::Local;
          lv.reg = fs->regOf[l->local];
        }
        return lv;
      }
      case ExprKind::Global:
        lv.kind = LValue::Global;
        lv.name = static_cast<ExprGlobal*>(e)->name;
        return lv;
      case ExprKind::IndexName: {
        auto* ix = static_cast<ExprIndexName*>(e);
        lv.kind = LValue::IndexName;
        // Can be a local's own register rather than a copy, which is why compileAssign checks for
        // that.
        lv.reg = compileExprAuto(ix->object);
        lv.name = ix->name;
        return lv;
      }
      case ExprKind::IndexExpr: {
        auto* ix = static_cast<ExprIndexExpr*>(e);
        lv.reg = compileExprAuto(ix->object);
        double n;
        // Integer keys 1 to 256 are stored less one, so t[256] still fits a byte as 255. Key 0 and
        // fractions take the general path.
        if (constNumber(ix->index, n) && n >= 1 && n <= 256 && n == std::floor(n)) {
          lv.kind = LValue::IndexNumber;
          lv.index = int(n) - 1;
          return lv;
        }
        if (ix->index->kind == ExprKind::String) {
          // t["x"] is treated exactly like t.x.
          lv.kind = LValue::IndexName;
          lv.name = static_cast<ExprString*>(ix->index)->value;
          return lv;
        }
        lv.kind = LValue::IndexExpr;
        lv.index = compileExprAuto(ix->index);
        return lv;
      }
      default:
        fail("Assigned expression must be a variable or a field");
    }
  }

  void storeLValue(const LValue& lv, int src) {
    switch (lv.kind) {
      case LValue::Local:
        // Nothing to do when the value was already built in the local's register.
        if (lv.reg != src) emitABC(OP_MOVE, lv.reg, src, 0);
        break;
      case LValue::Upvalue:
        emitABC(OP_SETUPVAL, src, lv.index, 0);
        break;
      case LValue::Global: {
        int k = stringK(lv.name);
        // C carries a hash hint cut to eight bits; the AUX word that follows carries the constant
        // index of the name.
        emitABC(OP_SETGLOBAL, src, 0, int(slotHash(lv.name.data(), lv.name.size()) & 0xff));
        emitAux(uint32_t(k));
        break;
      }
      case LValue::IndexName: {
        int k = stringK(lv.name);
        emitABC(OP_SETTABLEKS, src, lv.reg, int(slotHash(lv.name.data(), lv.name.size()) & 0xff));
        emitAux(uint32_t(k));
        break;
      }
      case LValue::IndexNumber:
        emitABC(OP_SETTABLEN, src, lv.reg, lv.index);
        break;
      case LValue::IndexExpr:
        emitABC(OP_SETTABLE, src, lv.reg, lv.index);
        break;
    }
  }

  void storeTo(Expr* target, int src) {
    LValue lv = compileLValue(target);
    storeLValue(lv, src);
  }

  void nameFunctionValue(Expr* target, Expr* value) {
    if (value->kind != ExprKind::Function) return;
    auto* f = static_cast<ExprFunction*>(value)->func;
    // The first name given stays, so a function that already has one is not renamed by an
    // assignment.
    if (!f->debugname.empty()) return;
    if (target->kind == ExprKind::Global)
      f->debugname = static_cast<ExprGlobal*>(target)->name;
    else if (target->kind == ExprKind::Local)
      f->debugname = static_cast<ExprLocal*>(target)->local->name;
    else if (target->kind == ExprKind::IndexName)
      f->debugname = static_cast<ExprIndexName*>(target)->name;
  }

  void compileAssign(StatAssign* s) {
    if (s->vars.size() == 1 && s->values.size() == 1) {
      nameFunctionValue(s->vars[0], s->values[0]);
      Expr* v = s->vars[0];
      if (v->kind == ExprKind::Local && !static_cast<ExprLocal*>(v)->upvalue) {
        // The value is built right in the local's register. This holds up because the expression
        // forms whose parts could still read the old value, such as and/or, tables and calls,
        // build theirs in a temporary.
        compileExpr(s->values[0], fs->regOf[static_cast<ExprLocal*>(v)->local]);
        return;
      }
      LValue lv = compileLValue(v);
      // The object and key already have their registers, so they are evaluated before the value.
      int r = compileExprAuto(s->values[0]);
      storeLValue(lv, r);
      return;
    }
    // objects and keys are evaluated before any assignment happens, so locals among them are copied
    std::vector<LValue> lvs;
    for (Expr* v : s->vars) {
      LValue lv = compileLValue(v);
      if (lv.kind == LValue::IndexName || lv.kind == LValue::IndexNumber || lv.kind == LValue::IndexExpr) {
        // A register below localTop belongs to a variable that this same statement may overwrite.
        // In 'i, t[i] = i + 1, 20' the key must remain the old i.
        if (lv.reg < localTop()) {
          int r = allocReg();
          emitABC(OP_MOVE, r, lv.reg, 0);
          lv.reg = r;
        }
        if (lv.kind == LValue::IndexExpr && lv.index < localTop()) {
          int r = allocReg();
          emitABC(OP_MOVE, r, lv.index, 0);
          lv.index = r;
        }
      }
      lvs.push_back(lv);
    }
    int count = int(s->vars.size());
    int base = allocReg(count);
    compileExprList(s->values, base, count);
    // All values sit in temporaries before the first store, so 'a, b = b, a' swaps.
    for (int i = 0; i < count; i++) storeLValue(lvs[i], base + i);
  }

  int arithOp(BinOp op, bool k) {
    switch (op) {
      case BinOp::Add:
        return k ? OP_ADDK : OP_ADD;
      case BinOp::Sub:
        return k ? OP_SUBK : OP_SUB;
      case BinOp::Mul:
        return k ? OP_MULK : OP_MUL;
      case BinOp::Div:
        return k ? OP_DIVK : OP_DIV;
      case BinOp::IDiv:
        return k ? OP_IDIVK : OP_IDIV;
      case BinOp::Mod:
        return k ? OP_MODK : OP_MOD;
      case BinOp::Pow:
        return k ? OP_POWK : OP_POW;
      default:
        // Not an arithmetic operator; callers handle concatenation and comparisons before they
        // ask.
        return -1;
    }
  }

  void compileCompound(StatCompoundAssign* s) {
    // Evaluated once and used for both the read and the write, so a call inside the index runs a
    // single time.
    LValue lv = compileLValue(s->var);
    // read the current value
    int cur;
    // For a local the arithmetic works in place and needs no store afterwards.
    if (lv.kind == LValue::Local)
      cur = lv.reg;
    else {
      cur = allocReg();
      loadLValue(lv, cur);
    }
    if (s->op == BinOp::Concat) {
      int base = allocReg(2);
      // CONCAT takes a run of consecutive registers, so the current value is copied next to the
      // operand.
      emitABC(OP_MOVE, base, cur, 0);
      compileExpr(s->value, base + 1);
      emitABC(OP_CONCAT, cur, base, base + 1);
    } else {
      double n;
      if (constNumber(s->value, n)) {
        int k = numberK(n);
        // The constant index must fit the 8-bit C operand; beyond 255 the number is loaded into a
        // register.
        if (k <= 255)
          emitABC(arithOp(s->op, true), cur, cur, k);
        else {
          int r = compileExprAuto(s->value);
          emitABC(arithOp(s->op, false), cur, cur, r);
        }
      } else {
        int r = compileExprAuto(s->value);
        emitABC(arithOp(s->op, false), cur, cur, r);
      }
    }
    if (lv.kind != LValue::Local) storeLValue(lv, cur);
  }

  void loadLValue(const LValue& lv, int target) {
    switch (lv.kind) {
      case LValue::Local:
        emitABC(OP_MOVE, target, lv.reg, 0);
        break;
      case LValue::Upvalue:
        emitABC(OP_GETUPVAL, target, lv.index, 0);
        break;
      case LValue::Global: {
        int k = stringK(lv.name);
        // Read by name on each execution, not through an import, because this statement also
        // changes the global.
        emitABC(OP_GETGLOBAL, target, 0, int(slotHash(lv.name.data(), lv.name.size()) & 0xff));
        emitAux(uint32_t(k));
        break;
      }
      case LValue::IndexName: {
        int k = stringK(lv.name);
        emitABC(OP_GETTABLEKS, target, lv.reg, int(slotHash(lv.name.data(), lv.name.size()) & 0xff));
        emitAux(uint32_t(k));
        break;
      }
      case LValue::IndexNumber:
        emitABC(OP_GETTABLEN, target, lv.reg, lv.index);
        break;
      case LValue::IndexExpr:
        emitABC(OP_GETTABLE, target, lv.reg, lv.index);
        break;
    }
  }

  // expressions

  int upvalIndex(Local* l) {
    // The index is the position in the function's upvalue list. compileClosure emits its captures
    // in the same order, and the two must stay in step.
    auto& ups = fs->ast->upvals;
    for (size_t i = 0; i < ups.size(); i++)
      if (ups[i] == l) return int(i);
    fail("internal error: upvalue not found");
  }

  bool constNumber(Expr* e, double& out) {
    // At level 0 only a literal counts as constant. out means something only when the result is
    // true, since a failed attempt can leave it unset.
    if (opt < 1 && e->kind != ExprKind::Number) return false;
    switch (e->kind) {
      case ExprKind::Number:
        out = static_cast<ExprNumber*>(e)->value;
        return true;
      case ExprKind::Group:
        return constNumber(static_cast<ExprGroup*>(e)->expr, out);
      case ExprKind::Unary: {
        auto* u = static_cast<ExprUnary*>(e);
        double v;
        if (u->op == UnOp::Minus && constNumber(u->expr, v)) {
          out = -v;
          return true;
        }
        return false;
      }
      case ExprKind::Binary: {
        auto* b = static_cast<ExprBinary*>(e);
        double x, y;
        // Both sides must be constant. Division by zero folds too and gives an infinity or NaN,
        // which numberK can store.
        if (!constNumber(b->left, x) || !constNumber(b->right, y)) return false;
        switch (b->op) {
          case BinOp::Add:
            out = x + y;
            return true;
          case BinOp::Sub:
            out = x - y;
            return true;
          case BinOp::Mul:
            out = x * y;
            return true;
          case BinOp::Div:
            out = x / y;
            return true;
          case BinOp::IDiv:
            out = std::floor(x / y);
            return true;
          case BinOp::Mod:
            // The result takes the sign of the divisor: for -5 % 3 the floor is -2, giving -5 + 6
            // = 1.
            out = x - std::floor(x / y) * y;
            return true;
          // squares fold as the VM computes them, exactly rounded, where pow() may be an ulp off
          case BinOp::Pow:
            out = y == 2 ? x * x : std::pow(x, y);
            return true;
          default:
            return false;
        }
      }
      default:
        return false;
    }
  }

  void loadNumber(double v, int target) {
    // Whole numbers in the signed 16-bit range go into the instruction itself. -0 is excluded
    // because conversion to int would lose its sign, and NaN fails the comparisons.
    if (v >= -32768 && v <= 32767 && v == std::floor(v) && !(v == 0 && std::signbit(v)))
      emitAD(OP_LOADN, target, int(v));
    else
      loadK(numberK(v), target);
  }

  void loadK(int k, int target) {
    // LOADK has a signed 16-bit index; larger ones travel in the AUX word of LOADKX.
    if (k <= 32767)
      emitAD(OP_LOADK, target, k);
    else {
      emitABC(OP_LOADKX, target, 0, 0);
      emitAux(uint32_t(k));
    }
  }

  // Returns a register holding the value: a local's own register, or a new temporary.
  int compileExprAuto(Expr* e) {
    // The result may be a live variable, so callers may read the register but must not use it as
    // scratch space.
    if (e->kind == ExprKind::Local && !static_cast<ExprLocal*>(e)->upvalue)
      return fs->regOf[static_cast<ExprLocal*>(e)->local];
    if (e->kind == ExprKind::Group) return compileExprAuto(static_cast<ExprGroup*>(e)->expr);
    int r = allocReg();
    compileExpr(e, r);
    return r;
  }

  // Reads a global through an import when the script never assigns it.
  bool tryImport(Expr* e, int target) {
    if (opt < 1) return false;
    std::vector<std::string> path;
    Expr* cur = e;
    // Gathers the names from right to left, inserting each in front, until it meets the root.
    while (cur->kind == ExprKind::IndexName && path.size() < 3) {
      path.insert(path.begin(), static_cast<ExprIndexName*>(cur)->name);
      cur = static_cast<ExprIndexName*>(cur)->object;
    }
    // A path holds the root and at most two more names. For a.b.c.d this fails, and the caller
    // then compiles a.b.c as the object, which can be an import itself.
    if (cur->kind != ExprKind::Global || path.size() > 2) return false;
    const std::string& root = static_cast<ExprGlobal*>(cur)->name;
    if (assigned.count(root)) return false;
    path.insert(path.begin(), root);
    int ids[3] = {0, 0, 0};
    for (size_t i = 0; i < path.size(); i++) {
      ids[i] = stringK(path[i]);
      // Each name has only 10 bits in the packed id. On failure nothing has been emitted, so the
      // caller can go on with the ordinary lookup.
      if (ids[i] >= 1024) return false;
    }
    // With 'math' as constant 4 and 'floor' as constant 5, math.floor packs to 2 << 30 | 4 << 20 |
    // 5 << 10 = 0x80401400.
    uint32_t id =
        (uint32_t(path.size()) << 30) | (uint32_t(ids[0]) << 20) | (uint32_t(ids[1]) << 10) | uint32_t(ids[2]);
    int k;
    auto it = fs->importK.find(id);
    if (it != fs->importK.end())
      k = it->second;
    else {
      Constant c(LBC_CONSTANT_IMPORT);
      c.import = id;
      k = addK(c);
      fs->importK[id] = k;
    }
    // The index has to fit the signed 16-bit operand of GETIMPORT.
    if (k > 32767) return false;
    emitAD(OP_GETIMPORT, target, k);
    emitAux(id);
    return true;
  }

  void compileExpr(Expr* e, int target) {
    int savedLine = line;
    line = e->line;
    // The contract for all cases: the value ends up in target, and the free register and the
    // current line are the same after the call as before it.
    int reg = fs->freeReg;
    double n;
    switch (e->kind) {
      case ExprKind::Nil:
        emitABC(OP_LOADNIL, target, 0, 0);
        break;
      case ExprKind::True:
        emitABC(OP_LOADB, target, 1, 0);
        break;
      case ExprKind::False:
        emitABC(OP_LOADB, target, 0, 0);
        break;
      case ExprKind::Number:
        loadNumber(static_cast<ExprNumber*>(e)->value, target);
        break;
      case ExprKind::String:
        loadK(stringK(static_cast<ExprString*>(e)->value), target);
        break;
      case ExprKind::Varargs:
        // B is the wanted count plus one, so 2 takes exactly one value.
        emitABC(OP_GETVARARGS, target, 2, 0);
        break;
      case ExprKind::Local: {
        auto* l = static_cast<ExprLocal*>(e);
        if (l->upvalue)
          emitABC(OP_GETUPVAL, target, upvalIndex(l->local), 0);
        else if (fs->regOf[l->local] != target)
          emitABC(OP_MOVE, target, fs->regOf[l->local], 0);
        break;
      }
      case ExprKind::Global: {
        if (tryImport(e, target)) break;
        const std::string& name = static_cast<ExprGlobal*>(e)->name;
        emitABC(OP_GETGLOBAL, target, 0, int(slotHash(name.data(), name.size()) & 0xff));
        emitAux(uint32_t(stringK(name)));
        break;
      }
      case ExprKind::IndexName: {
        if (tryImport(e, target)) break;
        auto* ix = static_cast<ExprIndexName*>(e);
        int obj = compileExprAuto(ix->object);
        // A long chain can span lines, so the access is recorded on the line of its own name.
        line = ix->nameLine;
        emitABC(OP_GETTABLEKS, target, obj, int(slotHash(ix->name.data(), ix->name.size()) & 0xff));
        emitAux(uint32_t(stringK(ix->name)));
        break;
      }
      case ExprKind::IndexExpr: {
        auto* ix = static_cast<ExprIndexExpr*>(e);
        int obj = compileExprAuto(ix->object);
        // The same key ranges as in compileLValue, so reads and writes of a field use matching
        // instruction forms.
        if (constNumber(ix->index, n) && n >= 1 && n <= 256 && n == std::floor(n))
          emitABC(OP_GETTABLEN, target, obj, int(n) - 1);
        else if (ix->index->kind == ExprKind::String) {
          const std::string& name = static_cast<ExprString*>(ix->index)->value;
          emitABC(OP_GETTABLEKS, target, obj, int(slotHash(name.data(), name.size()) & 0xff));
          emitAux(uint32_t(stringK(name)));
        } else {
          int key = compileExprAuto(ix->index);
          emitABC(OP_GETTABLE, target, obj, key);
        }
        break;
      }
      case ExprKind::Call:
        compileCall(static_cast<ExprCall*>(e), target, 1, false);
        break;
      case ExprKind::Function:
        compileClosure(static_cast<ExprFunction*>(e), target);
        break;
      case ExprKind::Table:
        compileTable(static_cast<ExprTable*>(e), target);
        break;
      case ExprKind::Group:
        compileExpr(static_cast<ExprGroup*>(e)->expr, target);
        break;
      case ExprKind::Unary: {
        if (constNumber(e, n)) {
          loadNumber(n, target);
          break;
        }
        auto* u = static_cast<ExprUnary*>(e);
        int r = compileExprAuto(u->expr);
        // The operand may lie on another line; the operator is recorded on its own.
        line = e->line;
        emitABC(u->op == UnOp::Minus ? OP_MINUS : u->op == UnOp::Not ? OP_NOT : OP_LENGTH, target, r, 0);
        break;
      }
      case ExprKind::Binary:
        compileBinary(static_cast<ExprBinary*>(e), target);
        break;
      case ExprKind::IfElse: {
        auto* ie = static_cast<ExprIfElse*>(e);
        std::vector<int> elseJumps;
        compileCond(ie->cond, false, elseJumps);
        compileExpr(ie->thenExpr, target);
        int skip = emit(makeAD(OP_JUMP, 0, 0));
        patchHere(elseJumps);
        // Only one of the two branches runs, so the second reuses the registers of the first.
        fs->freeReg = reg;
        compileExpr(ie->elseExpr, target);
        patchJump(skip, pc());
        break;
      }
      case ExprKind::Interp:
        compileInterp(static_cast<ExprInterp*>(e), target);
        break;
    }
    fs->freeReg = reg;
    line = savedLine;
  }

  void compileInterp(ExprInterp* e, int target) {
    std::string fmt;
    for (size_t i = 0; i < e->strings.size(); i++) {
      for (char c : e->strings[i]) {
        if (c == '%') fmt.push_back('%');
        fmt.push_back(c);
      }
      if (i < e->exprs.size()) fmt += "%*";
    }
    if (e->exprs.empty()) {
      loadK(stringK(fmt), target);
      return;
    }
    // Layout of the call: base receives the method, base + 1 holds the format string as self, and
    // the values follow.
    int base = allocReg(2 + int(e->exprs.size()));
    loadK(stringK(fmt), base + 1);
    for (size_t i = 0; i < e->exprs.size(); i++) compileExpr(e->exprs[i], base + 2 + int(i));
    // Emitted after the values, so no other method call comes between NAMECALL and its CALL.
    emitABC(OP_NAMECALL, base, base + 1, int(slotHash("format", 6) & 0xff));
    emitAux(uint32_t(stringK("format")));
    // B counts the string and the values plus one: two values give 4. C = 2 asks for one result.
    emitABC(OP_CALL, base, 2 + int(e->exprs.size()), 2);
    if (target != base) emitABC(OP_MOVE, target, base, 0);
  }

  void compileBinary(ExprBinary* b, int target) {
    double n;
    switch (b->op) {
      case BinOp::Add:
      case BinOp::Sub:
      case BinOp::Mul:
      case BinOp::Div:
      case BinOp::IDiv:
      case BinOp::Mod:
      case BinOp::Pow: {
        if (constNumber(b, n)) {
          loadNumber(n, target);
          return;
        }
        double kv;
        // A constant right operand goes into the instruction by its index if that is at most 255;
        // otherwise the general form below loads it into a register.
        if (constNumber(b->right, kv)) {
          int k = numberK(kv);
          if (k <= 255) {
            int l = compileExprAuto(b->left);
            line = b->line;
            emitABC(arithOp(b->op, true), target, l, k);
            return;
          }
        }
        // Only subtraction and division have a form with the constant on the left; here B is the
        // constant index and C the register.
        if ((b->op == BinOp::Sub || b->op == BinOp::Div) && constNumber(b->left, kv)) {
          int k = numberK(kv);
          if (k <= 255) {
            int r = compileExprAuto(b->right);
            line = b->line;
            emitABC(b->op == BinOp::Sub ? OP_SUBRK : OP_DIVRK, target, k, r);
            return;
          }
        }
        int l = compileExprAuto(b->left);
        int r = compileExprAuto(b->right);
        // Compiling the operands can move the line, and an error in the operation should name the
        // operator's line.
        line = b->line;
        emitABC(arithOp(b->op, false), target, l, r);
        return;
      }
      case BinOp::Concat: {
        // flatten a .. b .. c into one CONCAT over consecutive registers
        std::vector<Expr*> parts;
        flattenConcat(b, parts);
        int base = allocReg(int(parts.size()));
        for (size_t i = 0; i < parts.size(); i++) compileExpr(parts[i], base + int(i));
        line = b->line;
        // Names the first and the last register: three parts from register 5 on give 5 and 7.
        emitABC(OP_CONCAT, target, base, base + int(parts.size()) - 1);
        return;
      }
      case BinOp::And:
      case BinOp::Or: {
        bool isAnd = b->op == BinOp::And;
        // a local target may be read by the right side, so the value is built in a temporary
        int t = target >= localTop() ? target : allocReg();
        compileExpr(b->left, t);
        // The left value is already in t when the jump is taken, so it becomes the result;
        // otherwise the right side overwrites it.
        int j = emit(makeAD(isAnd ? OP_JUMPIFNOT : OP_JUMPIF, t, 0));
        compileExpr(b->right, t);
        patchJump(j, pc());
        if (t != target) emitABC(OP_MOVE, target, t, 0);
        return;
      }
      default: {
        // comparison as a value
        std::vector<int> trueJumps;
        compileCond(b, true, trueJumps);
        // Falling through means the comparison was false. C = 1 makes this LOADB skip the next
        // one, which is where the true jumps land.
        emitABC(OP_LOADB, target, 0, 1);
        patchHere(trueJumps);
        emitABC(OP_LOADB, target, 1, 0);
        return;
      }
    }
  }

  void flattenConcat(Expr* e, std::vector<Expr*>& parts) {
    // Visits the left side before the right, so the parts keep their source order. A parenthesised
    // concatenation stays one part.
    if (e->kind == ExprKind::Binary && static_cast<ExprBinary*>(e)->op == BinOp::Concat) {
      flattenConcat(static_cast<ExprBinary*>(e)->left, parts);
      flattenConcat(static_cast<ExprBinary*>(e)->right, parts);
    } else
      parts.push_back(e);
  }

  // Emits code that jumps (appending to 'jumps') when the truth of e equals 'when'; falls through otherwise.
  void compileCond(Expr* e, bool when, std::vector<int>& jumps) {
    int reg = fs->freeReg;
    int savedLine = line;
    line = e->line;
    switch (e->kind) {
      case ExprKind::Nil:
      case ExprKind::False:
        // The outcome is known, so this is either an unconditional jump or no code at all.
        if (!when) jumps.push_back(emit(makeAD(OP_JUMP, 0, 0)));
        break;
      case ExprKind::True:
      case ExprKind::Number:
      case ExprKind::String:
        // Numbers and strings are true in Lua, including 0 and the empty string.
        if (when) jumps.push_back(emit(makeAD(OP_JUMP, 0, 0)));
        break;
      case ExprKind::Group:
        compileCond(static_cast<ExprGroup*>(e)->expr, when, jumps);
        break;
      case ExprKind::Unary:
        if (static_cast<ExprUnary*>(e)->op == UnOp::Not) {
          // Negation costs no instruction; the sense of the jump is reversed instead.
          compileCond(static_cast<ExprUnary*>(e)->expr, !when, jumps);
          break;
        }
        condValue(e, when, jumps);
        break;
      case ExprKind::Binary: {
        auto* b = static_cast<ExprBinary*>(e);
        switch (b->op) {
          case BinOp::And:
            // To jump on false, either side may jump. To jump on true, a false left side has to
            // hop over the test of the right side, hence the separate skip list.
            if (!when) {
              compileCond(b->left, false, jumps);
              compileCond(b->right, false, jumps);
            } else {
              std::vector<int> skip;
              compileCond(b->left, false, skip);
              compileCond(b->right, true, jumps);
              patchHere(skip);
            }
            break;
          case BinOp::Or:
            // The mirror image of 'and': a true side decides at once, and jumping on false needs
            // the skip list.
            if (when) {
              compileCond(b->left, true, jumps);
              compileCond(b->right, true, jumps);
            } else {
              std::vector<int> skip;
              compileCond(b->left, true, skip);
              compileCond(b->right, false, jumps);
              patchHere(skip);
            }
            break;
          case BinOp::Eq:
          case BinOp::Ne:
          case BinOp::Lt:
          case BinOp::Le:
          case BinOp::Gt:
          case BinOp::Ge:
            compileCompare(b, when, jumps);
            break;
          default:
            condValue(e, when, jumps);
            break;
        }
        break;
      }
      default:
        condValue(e, when, jumps);
        break;
    }
    // The conditions leave no value behind, so their temporaries are free again.
    fs->freeReg = reg;
    line = savedLine;
  }

  void condValue(Expr* e, bool when, std::vector<int>& jumps) {
    int r = compileExprAuto(e);
    jumps.push_back(emit(makeAD(when ? OP_JUMPIF : OP_JUMPIFNOT, r, 0)));
  }

  void compileCompare(ExprBinary* b, bool when, std::vector<int>& jumps) {
    bool eq = b->op == BinOp::Eq || b->op == BinOp::Ne;
    if (eq) {
      // For == with when false both sides differ and negate is true; for ~= with when false it is
      // false, so the jump is taken on equality.
      bool negate = (b->op == BinOp::Ne) != !when;  // jump on inequality
      Expr* l = b->left;
      Expr* r = b->right;
      // Equality is symmetric, so a constant on the left can change places to use the constant
      // forms.
      if (isConstForEq(l) && !isConstForEq(r)) std::swap(l, r);
      if (isConstForEq(r)) {
        int a = compileExprAuto(l);
        line = b->line;
        // The top bit of the AUX word inverts the test; the lower bits hold the boolean or the
        // constant index.
        uint32_t notBit = negate ? 0x80000000u : 0;
        double n;
        if (r->kind == ExprKind::Nil) {
          jumps.push_back(emit(makeAD(OP_JUMPXEQKNIL, a, 0)));
          emitAux(notBit);
        } else if (r->kind == ExprKind::True || r->kind == ExprKind::False) {
          jumps.push_back(emit(makeAD(OP_JUMPXEQKB, a, 0)));
          emitAux(notBit | (r->kind == ExprKind::True ? 1 : 0));
        } else if (r->kind == ExprKind::String) {
          int k = stringK(static_cast<ExprString*>(r)->value);
          jumps.push_back(emit(makeAD(OP_JUMPXEQKS, a, 0)));
          emitAux(notBit | uint32_t(k));
        } else if (constNumber(r, n)) {
          int k = numberK(n);
          jumps.push_back(emit(makeAD(OP_JUMPXEQKN, a, 0)));
          emitAux(notBit | uint32_t(k));
        }
        return;
      }
      int a = compileExprAuto(l);
      int c = compileExprAuto(r);
      line = b->line;
      jumps.push_back(emit(makeAD(negate ? OP_JUMPIFNOTEQ : OP_JUMPIFEQ, a, 0)));
      // The jump's own word has A and the distance, so the second register goes into the AUX word.
      emitAux(uint32_t(c));
      return;
    }
    int a = compileExprAuto(b->left);
    int c = compileExprAuto(b->right);
    line = b->line;
    int op;
    switch (b->op) {
      case BinOp::Lt:
        // The negated case has its own opcode rather than a swapped comparison: with NaN, not (a <
        // b) is true while a >= b is false.
        op = when ? OP_JUMPIFLT : OP_JUMPIFNOTLT;
        break;
      case BinOp::Le:
        op = when ? OP_JUMPIFLE : OP_JUMPIFNOTLE;
        break;
      case BinOp::Gt:
        op = when ? OP_JUMPIFLT : OP_JUMPIFNOTLT;
        // a > b is tested as b < a. The registers are swapped after both operands were evaluated,
        // so the evaluation order stays that of the source.
        std::swap(a, c);
        break;
      default:
        op = when ? OP_JUMPIFLE : OP_JUMPIFNOTLE;
        std::swap(a, c);
        break;
    }
    jumps.push_back(emit(makeAD(op, a, 0)));
    emitAux(uint32_t(c));
  }

  bool isConstForEq(Expr* e) {
    double n;
    if (e->kind == ExprKind::Nil || e->kind == ExprKind::True || e->kind == ExprKind::False) return true;
    // Asking has a side effect: the string or number is entered as a constant of the function.
    if (e->kind == ExprKind::String) return stringK(static_cast<ExprString*>(e)->value) < (1 << 24);
    if (constNumber(e, n)) return numberK(n) < (1 << 24);
    return false;
  }

  // Compiles a call or varargs producing 'count' values at target (-1: all, leaving top set).
  void compileMulti(Expr* e, int target, int count) {
    if (e->kind == ExprKind::Varargs) {
      line = e->line;
      // Three wanted values give B = 4; B = 0 takes all and leaves the count to the next
      // instruction.
      emitABC(OP_GETVARARGS, target, count < 0 ? 0 : count + 1, 0);
      if (count > 0) fs->freeReg = std::max(fs->freeReg, target + count);
      // Values are written past the allocated registers, so the stack size is raised here. With an
      // open count only one register can be accounted for.
      if (target + std::max(count, 1) > fs->maxStack) fs->maxStack = target + std::max(count, 1);
      return;
    }
    compileCall(static_cast<ExprCall*>(e), target, count, count < 0);
  }

  // Calls put the function and arguments at the top of the register stack.
  void compileCall(ExprCall* c, int target, int nresults, bool multret) {
    int savedLine = line;
    int reg = fs->freeReg;
    // call in place when nothing live sits at or above the result registers
    int base;
    // With target 5, first free register 6 and one result, 5 + 1 >= 6 holds and the call runs at 5
    // without a copy. A target that is a live variable, or that has temporaries above its results,
    // gets a separate base.
    if (target >= localTop() && target + std::max(nresults, 1) >= reg) {
      base = target;
      fs->freeReg = base + 1;
      if (fs->freeReg > fs->maxStack) fs->maxStack = fs->freeReg;
    } else
      base = allocReg();
    int nargs = int(c->args.size());
    bool selfCall = c->self;
    int selfObject = -1;
    if (selfCall) {
      // the object now, its NAMECALL after the arguments: NAMECALL must directly precede its
      // CALL, since a method call among the arguments would replace the recorded method name
      auto* ix = static_cast<ExprIndexName*>(c->func);
      // An object that is not a local lands in base + 1, the self slot; a local stays in its own
      // register and NAMECALL puts it into the slot.
      selfObject = compileExprAuto(ix->object);
      allocReg();  // self slot at base+1
      fs->freeReg = base + 2;
    } else if (int bfid = builtinId(c, nresults, multret); bfid > 0) {
      // arguments first, then the guarded builtin, then the ordinary call as its fallback
      fs->freeReg = base + 1;
      // builtinId turns down calls without arguments, so there is a last one to look at.
      bool varargs = isMultRet(c->args.back());
      for (int i = 0; i < nargs; i++) {
        int r = allocReg();
        if (i + 1 == nargs && varargs && bfid != LBF_SELECT_VARARG)
          compileMulti(c->args[i], r, -1);
        else if (i + 1 == nargs && bfid == LBF_SELECT_VARARG)
          fs->freeReg = r;  // GETVARARGS follows the builtin, in the fallback
        else
          compileExpr(c->args[i], r);
      }
      line = c->line;
      int fc;
      if (bfid == LBF_SELECT_VARARG)
        fc = emit(makeABC(OP_FASTCALL1, bfid, base + 1, 0));
      else if (bfid == LBF_BIT32_EXTRACTK) {
        // Field and width were checked by builtinId and are packed into one number: field 4 and
        // width 8 give 4 + 32 * 7 = 228.
        double f = 0, w = 0;
        constNumber(c->args[1], f);
        constNumber(c->args[2], w);
        fc = emit(makeABC(OP_FASTCALL2K, bfid, base + 1, 0));
        emitAux(uint32_t(numberK(f + 32 * (w - 1))));
      } else
        fc = emit(makeABC(OP_FASTCALL, bfid, 0, 0));
      // Loaded after the builtin instruction, so this lookup is skipped when the builtin handles
      // the call.
      compileExpr(c->func, base);
      if (bfid == LBF_SELECT_VARARG) {
        emitABC(OP_GETVARARGS, base + 2, 0, 0);
        varargs = true;
        if (base + 3 > fs->maxStack) fs->maxStack = base + 3;
      }
      // Number of words between the builtin instruction and the CALL. A GETIMPORT with its AUX in
      // between gives 2.
      int skip = pc() - (fc + 1);
      if (skip <= 255)
        fs->code[size_t(fc)] = (fs->code[size_t(fc)] & 0x00ffffffu) | (uint32_t(skip) << 24);
      else {
        // too far for C: the call alone (NOP is the all-zero word)
        if (opHasAux(insnOp(fs->code[size_t(fc)]))) fs->code[size_t(fc) + 1] = 0;
        fs->code[size_t(fc)] = 0;
      }
      emitCall(base, varargs ? 0 : nargs + 1, target, nresults, multret, reg);
      line = savedLine;
      return;
    } else
      compileExpr(c->func, base);
    int argBase = base + (selfCall ? 2 : 1);
    // Arguments must start right after the function, or after self, so temporaries above that
    // point are dropped.
    fs->freeReg = argBase;
    bool varargs = nargs > 0 && isMultRet(c->args.back());
    for (int i = 0; i < nargs; i++) {
      int r = allocReg();
      if (i + 1 == nargs && varargs)
        compileMulti(c->args[i], r, -1);
      else
        compileExpr(c->args[i], r);
    }
    if (selfCall) {
      auto* ix = static_cast<ExprIndexName*>(c->func);
      line = ix->nameLine;
      emitABC(OP_NAMECALL, base, selfObject, int(slotHash(ix->name.data(), ix->name.size()) & 0xff));
      emitAux(uint32_t(stringK(ix->name)));
    }
    line = c->line;
    // B counts the arguments and self plus one: obj:m(x) gives 3. With an open last argument it is
    // 0 and the top decides.
    emitCall(base, varargs ? 0 : nargs + (selfCall ? 2 : 1), target, nresults, multret, reg);
    line = savedLine;
  }

  // CALL at base with operand B, then its results moved to target unless the
  // call was placed there; reg is the first free register before the call.
  void emitCall(int base, int b, int target, int nresults, bool multret, int reg) {
    // C is the number of results plus one, or 0 to keep them all.
    emitABC(OP_CALL, base, b, multret ? 0 : nresults + 1);
    // Results are written from base upward and can reach beyond the arguments, so the stack size
    // must cover them.
    if (base + std::max(nresults, 1) > fs->maxStack) fs->maxStack = base + std::max(nresults, 1);
    if (!multret && nresults > 0 && base != target)
      for (int i = 0; i < nresults; i++) emitABC(OP_MOVE, target + i, base + i, 0);
    fs->freeReg = reg;
    // Results that stay in place are still needed, so their registers are not handed out again.
    if (nresults > 0 && !multret && base == target) fs->freeReg = std::max(reg, target + nresults);
  }

  // The builtin id for a call of an unassigned global or library function, else 0. Calls through a name the
  // script assigns, a disabled name, or any call in a script that reaches for its environment stay plain.
  int builtinId(ExprCall* c, int nresults, bool multret) {
    // Calls with self or without arguments are not treated as builtins either.
    if (opt < 1 || c->self || c->args.empty() || parse.usesFenv) return 0;
    std::string name;
    if (c->func->kind == ExprKind::Global)
      name = static_cast<ExprGlobal*>(c->func)->name;
    else if (c->func->kind == ExprKind::IndexName) {
      auto* ix = static_cast<ExprIndexName*>(c->func);
      std::string lib;
      if (ix->object->kind == ExprKind::Global)
        lib = static_cast<ExprGlobal*>(ix->object)->name;
      else if (ix->object->kind == ExprKind::Local) {
        // Finds names such as m after 'local m = math', so m.floor(x) is looked up as math.floor.
        auto it = libraryLocals.find(static_cast<ExprLocal*>(ix->object)->local);
        if (it == libraryLocals.end()) return 0;
        lib = it->second;
      } else
        return 0;
      if (assigned.count(lib)) return 0;
      name = lib + "." + ix->name;
    } else
      return 0;
    if ((c->func->kind == ExprKind::Global && assigned.count(name)) || disabledBuiltins.count(name)) return 0;
    size_t nargs = c->args.size();
    bool varargs = isMultRet(c->args.back());
    if (name == vectorCtor) return LBF_VECTOR;
    if (name == "select") {
      // select(n, ...) for one value; the builtin reads the extra arguments from the frame
      bool ok =
          nargs == 2 && c->args[1]->kind == ExprKind::Varargs && !multret && nresults == 1 && !isMultRet(c->args[0]);
      return ok ? LBF_SELECT_VARARG : 0;
    }
    // Only the appending form with two arguments qualifies; an open last argument could turn it
    // into three.
    if (name == "table.insert") return nargs == 2 && !varargs ? LBF_TABLE_INSERT : 0;
    if (name == "bit32.extract" && nargs == 3 && !varargs) {
      double f, w;
      // The packed form needs whole constants that stay within 32 bits. Otherwise the name falls
      // through to the table below and uses the general builtin.
      if (constNumber(c->args[1], f) && constNumber(c->args[2], w) && f == std::floor(f) && w == std::floor(w) &&
          f >= 0 && w > 0 && f + w <= 32)
        return LBF_BIT32_EXTRACTK;
    }
    // Signed and unsigned buffer writes share an id because the stored low bits are the same
    // either way; reads differ, since they have to extend the sign or not.
    static const std::unordered_map<std::string, int> kBuiltins = {
        {"assert", LBF_ASSERT},
        {"type", LBF_TYPE},
        {"typeof", LBF_TYPEOF},
        {"rawset", LBF_RAWSET},
        {"rawget", LBF_RAWGET},
        {"rawequal", LBF_RAWEQUAL},
        {"rawlen", LBF_RAWLEN},
        {"unpack", LBF_TABLE_UNPACK},
        {"getmetatable", LBF_GETMETATABLE},
        {"setmetatable", LBF_SETMETATABLE},
        {"tonumber", LBF_TONUMBER},
        {"tostring", LBF_TOSTRING},
        {"math.abs", LBF_MATH_ABS},
        {"math.acos", LBF_MATH_ACOS},
        {"math.asin", LBF_MATH_ASIN},
        {"math.atan2", LBF_MATH_ATAN2},
        {"math.atan", LBF_MATH_ATAN},
        {"math.ceil", LBF_MATH_CEIL},
        {"math.cosh", LBF_MATH_COSH},
        {"math.cos", LBF_MATH_COS},
        {"math.deg", LBF_MATH_DEG},
        {"math.exp", LBF_MATH_EXP},
        {"math.floor", LBF_MATH_FLOOR},
        {"math.fmod", LBF_MATH_FMOD},
        {"math.frexp", LBF_MATH_FREXP},
        {"math.ldexp", LBF_MATH_LDEXP},
        {"math.log10", LBF_MATH_LOG10},
        {"math.log", LBF_MATH_LOG},
        {"math.max", LBF_MATH_MAX},
        {"math.min", LBF_MATH_MIN},
        {"math.modf", LBF_MATH_MODF},
        {"math.pow", LBF_MATH_POW},
        {"math.rad", LBF_MATH_RAD},
        {"math.sinh", LBF_MATH_SINH},
        {"math.sin", LBF_MATH_SIN},
        {"math.sqrt", LBF_MATH_SQRT},
        {"math.tanh", LBF_MATH_TANH},
        {"math.tan", LBF_MATH_TAN},
        {"math.clamp", LBF_MATH_CLAMP},
        {"math.sign", LBF_MATH_SIGN},
        {"math.round", LBF_MATH_ROUND},
        {"math.lerp", LBF_MATH_LERP},
        {"math.isnan", LBF_MATH_ISNAN},
        {"math.isinf", LBF_MATH_ISINF},
        {"math.isfinite", LBF_MATH_ISFINITE},
        {"bit32.arshift", LBF_BIT32_ARSHIFT},
        {"bit32.band", LBF_BIT32_BAND},
        {"bit32.bnot", LBF_BIT32_BNOT},
        {"bit32.bor", LBF_BIT32_BOR},
        {"bit32.bxor", LBF_BIT32_BXOR},
        {"bit32.btest", LBF_BIT32_BTEST},
        {"bit32.extract", LBF_BIT32_EXTRACT},
        {"bit32.lrotate", LBF_BIT32_LROTATE},
        {"bit32.lshift", LBF_BIT32_LSHIFT},
        {"bit32.replace", LBF_BIT32_REPLACE},
        {"bit32.rrotate", LBF_BIT32_RROTATE},
        {"bit32.rshift", LBF_BIT32_RSHIFT},
        {"bit32.countlz", LBF_BIT32_COUNTLZ},
        {"bit32.countrz", LBF_BIT32_COUNTRZ},
        {"bit32.byteswap", LBF_BIT32_BYTESWAP},
        {"string.byte", LBF_STRING_BYTE},
        {"string.char", LBF_STRING_CHAR},
        {"string.len", LBF_STRING_LEN},
        {"string.sub", LBF_STRING_SUB},
        {"table.unpack", LBF_TABLE_UNPACK},
        {"vector.create", LBF_VECTOR},
        {"vector.magnitude", LBF_VECTOR_MAGNITUDE},
        {"vector.normalize", LBF_VECTOR_NORMALIZE},
        {"vector.cross", LBF_VECTOR_CROSS},
        {"vector.dot", LBF_VECTOR_DOT},
        {"vector.floor", LBF_VECTOR_FLOOR},
        {"vector.ceil", LBF_VECTOR_CEIL},
        {"vector.abs", LBF_VECTOR_ABS},
        {"vector.sign", LBF_VECTOR_SIGN},
        {"vector.clamp", LBF_VECTOR_CLAMP},
        {"vector.min", LBF_VECTOR_MIN},
        {"vector.max", LBF_VECTOR_MAX},
        {"vector.lerp", LBF_VECTOR_LERP},
        {"buffer.readi8", LBF_BUFFER_READI8},
        {"buffer.readu8", LBF_BUFFER_READU8},
        {"buffer.writei8", LBF_BUFFER_WRITEU8},
        {"buffer.writeu8", LBF_BUFFER_WRITEU8},
        {"buffer.readi16", LBF_BUFFER_READI16},
        {"buffer.readu16", LBF_BUFFER_READU16},
        {"buffer.writei16", LBF_BUFFER_WRITEU16},
        {"buffer.writeu16", LBF_BUFFER_WRITEU16},
        {"buffer.readi32", LBF_BUFFER_READI32},
        {"buffer.readu32", LBF_BUFFER_READU32},
        {"buffer.writei32", LBF_BUFFER_WRITEU32},
        {"buffer.writeu32", LBF_BUFFER_WRITEU32},
        {"buffer.readf32", LBF_BUFFER_READF32},
        {"buffer.writef32", LBF_BUFFER_WRITEF32},
        {"buffer.readf64", LBF_BUFFER_READF64},
        {"buffer.writef64", LBF_BUFFER_WRITEF64},
    };
    auto it = kBuiltins.find(name);
    return it == kBuiltins.end() ? 0 : it->second;
  }

  bool isTopTemp(int r) const { return r >= localTop(); }

  int localTop() const {
    // One past the highest register held by a variable in scope, so registers from here up are
    // temporaries. It is computed afresh on each call, which keeps it right after scopes end.
    int top = 0;
    for (Local* l : fs->active) top = std::max(top, fs->regOf.at(l) + 1);
    return top;
  }

  void compileClosure(ExprFunction* e, int target) {
    Function* f = e->func;
    // Compiles the whole nested function at once. fs points to the enclosing function again when
    // it returns, and the code below appends to that one.
    int id = compileFunction(f, fs);
    line = e->line;
    fs->children.push_back(id);
    int childIndex = int(fs->children.size()) - 1;
    if (childIndex > 32767) fail("Exceeded closure limit; simplify the code to compile");
    if (f->upvals.size() > 200)
      fail("Out of upvalue registers when trying to allocate " + f->upvals[200]->name + ": exceeded limit 200");
    // Without upvalues all instances behave alike and one closure can be shared. A script that
    // touches function environments could tell them apart, so it gets new ones.
    if (opt >= 1 && f->upvals.empty() && !parse.usesFenv) {
      Constant c(LBC_CONSTANT_CLOSURE);
      c.proto = id;
      int k = addK(c);
      if (k <= 32767) {
        emitAD(OP_DUPCLOSURE, target, k);
        return;
      }
    }
    // The captures below belong to this instruction and must follow it directly, one for each
    // upvalue.
    emitAD(OP_NEWCLOSURE, target, childIndex);
    for (Local* u : f->upvals) {
      // A variable of the current function is captured from its register, by value if it is never
      // assigned again. A variable from further out is passed on from the current function's own
      // upvalues.
      if (u->owner == fs->ast)
        emitABC(OP_CAPTURE, u->written ? LCT_REF : LCT_VAL, fs->regOf[u], 0);
      else
        emitABC(OP_CAPTURE, LCT_UPVAL, upvalIndex(u), 0);
    }
  }

  void compileTable(ExprTable* t, int target) {
    int arrayCount = 0, hashCount = 0;
    for (auto& it : t->items) (it.kind == TableItem::List ? arrayCount : hashCount)++;
    bool lastMulti = !t->items.empty() && t->items.back().kind == TableItem::List && isMultRet(t->items.back().value);
    int hashBits = 0;
    // B is the rounded-up power of two plus one, with 0 for no hash part: three keys need four
    // slots, so log is 2 and B is 3.
    if (hashCount > 0) {
      int log = 0;
      while ((1 << log) < hashCount) log++;
      hashBits = log + 1;
    }
    int reg = fs->freeReg;
    // build into a temporary when target is a live local that items might read
    int tab = target;
    if (!isTopTemp(target) || target < reg - 1)
      tab = allocReg();
    else if (target >= reg)
      allocReg(target - reg + 1);
    emitABC(OP_NEWTABLE, tab, hashBits, 0);
    // A size hint for the array part. An open last item is left out because its count is unknown.
    emitAux(uint32_t(lastMulti ? arrayCount - 1 : arrayCount));
    // Limits how many registers a long list occupies at one time.
    const int kBatch = 16;
    int batchBase = -1, batchCount = 0, index = 1;
    auto flush = [&](bool multi) {
      if (batchCount == 0 && !multi) return;
      // Twenty items produce two SETLISTs: one from index 1 with C = 17 and one from index 17 with
      // C = 5. C = 0 stores everything up to the top.
      emitABC(OP_SETLIST, tab, batchBase, multi ? 0 : batchCount + 1);
      emitAux(uint32_t(index));
      index += batchCount;
      // The stored values are no longer needed, so the next batch starts in the same registers.
      fs->freeReg = batchBase;
      batchCount = 0;
      batchBase = -1;
    };
    for (size_t i = 0; i < t->items.size(); i++) {
      auto& it = t->items[i];
      line = it.value->line;
      if (it.kind == TableItem::List) {
        // The batch starts at the first free register only now, since keyed items before it may
        // have used temporaries there.
        if (batchBase < 0) batchBase = fs->freeReg;
        int r = allocReg();
        // Only the very last item expands; a call earlier in the list gives one value.
        if (i + 1 == t->items.size() && isMultRet(it.value)) {
          compileMulti(it.value, r, -1);
          flush(true);
          continue;
        }
        compileExpr(it.value, r);
        batchCount++;
        if (batchCount == kBatch) flush(false);
        continue;
      }
      // Keyed items may stand between list items. Restoring the free register keeps the waiting
      // batch intact and its next value directly behind it.
      int save = fs->freeReg;
      if (it.kind == TableItem::Record) {
        const std::string& name = static_cast<ExprString*>(it.key)->value;
        int v = compileExprAuto(it.value);
        emitABC(OP_SETTABLEKS, v, tab, int(slotHash(name.data(), name.size()) & 0xff));
        emitAux(uint32_t(stringK(name)));
      } else {
        double n;
        if (constNumber(it.key, n) && n >= 1 && n <= 256 && n == std::floor(n)) {
          int v = compileExprAuto(it.value);
          emitABC(OP_SETTABLEN, v, tab, int(n) - 1);
        } else if (it.key->kind == ExprKind::String) {
          const std::string& name = static_cast<ExprString*>(it.key)->value;
          int v = compileExprAuto(it.value);
          emitABC(OP_SETTABLEKS, v, tab, int(slotHash(name.data(), name.size()) & 0xff));
          emitAux(uint32_t(stringK(name)));
        } else {
          int k = compileExprAuto(it.key);
          int v = compileExprAuto(it.value);
          emitABC(OP_SETTABLE, v, tab, k);
        }
      }
      fs->freeReg = save;
    }
    // Stores the list items left over from an incomplete batch.
    flush(false);
    if (tab != target) emitABC(OP_MOVE, target, tab, 0);
    fs->freeReg = reg;
  }
};

}  // namespace

}  // namespace luau

namespace Luau {

std::string compile(const std::string& source, const CompileOptions& options, const ParseOptions&, BytecodeEncoder*) {
  using namespace luau;
  int opt = options.optimizationLevel;
  // a "--!optimize N" hot comment overrides the level
  size_t pos = source.find("--!optimize ");
  // Counts only at the start of a line, and only the first occurrence is examined. The prefix is
  // 12 characters long; one digit is read and limited to 2.
  if (pos != std::string::npos && (pos == 0 || source[pos - 1] == '\n') && pos + 12 < source.size() &&
      isdigit((unsigned char)source[pos + 12]))
    opt = std::min(2, source[pos + 12] - '0');
#ifdef LUAU_HOST_UNWIND
  // what the unwound parse and compile had allocated is not freed
  std::string bytecode;
  auto run = [&] {
    // Declared before the compiler, which keeps a reference to it, so it also outlives it.
    ParseResult pr;
    parse(source.data(), source.size(), pr);
    Compiler c(pr, opt, options);
    // Stored in the outer variable so the result remains after the protected call has ended.
    bytecode = c.run();
  };
  if (luaD_protect(nullptr, run) == 0) return bytecode;
  SyntaxError& e = pendingSyntaxError();
  // An error is returned as a zero byte followed by text like ':3: message'. A valid chunk starts
  // with its version number, so the first byte tells the two apart.
  return std::string(1, '\0') + ":" + std::to_string(e.line) + ": " + e.message;
#else
  try {
    ParseResult pr;
    parse(source.data(), source.size(), pr);
    Compiler c(pr, opt, options);
    return c.run();
  } catch (SyntaxError& e) {
    // Errors from parsing and from fail are different types but give the same text format.
    return std::string(1, '\0') + ":" + std::to_string(e.line) + ": " + e.message;
  } catch (CompileError& e) {
    return std::string(1, '\0') + ":" + std::to_string(e.line) + ": " + e.message;
  }
#endif
}

}  // namespace Luau

extern "C" char* luau_compile(const char* source, size_t size, lua_CompileOptions* options, size_t* outsize) {
  Luau::CompileOptions opts;
  // With a null pointer the defaults of Luau::CompileOptions stay in force.
  if (options) {
    opts.optimizationLevel = options->optimizationLevel;
    opts.debugLevel = options->debugLevel;
    opts.mutableGlobals = options->mutableGlobals;
    opts.disabledBuiltins = options->disabledBuiltins;
    opts.vectorLib = options->vectorLib;
    opts.vectorCtor = options->vectorCtor;
  }
  std::string result = Luau::compile(std::string(source, size), opts);
  // The caller owns this block and releases it with free. It is not terminated and can contain
  // zero bytes, so the length has to come from outsize.
  char* out = static_cast<char*>(malloc(result.size()));
  // On failed allocation outsize is left untouched.
  if (!out) return nullptr;
  memcpy(out, result.data(), result.size());
  *outsize = result.size();
  return out;
}
