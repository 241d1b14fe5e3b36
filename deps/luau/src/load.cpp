// The bytecode loader: reads a chunk of versions 3..14 (and 100), checks every
// length, index and operand against the bounds the VM relies on, and refuses
// anything else with a message. Nothing is run.
#include "bytecode.h"
#include "core.h"

#include <cstdio>
#include <string>
#include <vector>

namespace luau {

namespace {

// A refusal of the loader: its message, raised as an error of this status and
// caught by luau_load (an error, so that it unwinds the same way everywhere).
constexpr int kLoadRefused = -1;
// One string shared by all loads. The throw carries only a status, so the text waits here until
// luau_load copies it out, and a later refusal overwrites it.
std::string& loadErrorText() {
  static std::string text;
  return text;
}
[[noreturn]] void refuse(std::string message) {
  loadErrorText() = std::move(message);
  luaD_throw(nullptr, kLoadRefused);
}

// A cursor over the bytes from p up to end. Reads test what is left before moving p, and since it
// is a plain pair of pointers, a copy can be narrowed to a sub-range without touching the
// original.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;

  [[noreturn]] void truncated() { refuse("truncated bytecode"); }

  uint8_t u8() {
    if (p >= end) truncated();
    return *p++;
  }
  // LEB128 of at most 64 bits: the tenth byte may carry only the top bit, and a value
  // that does not fit is refused rather than cut, as the scene reader does.
  uint64_t varint64() {
    uint64_t r = 0;
    for (int shift = 0;; shift += 7) {
      if (shift > 63) refuse("malformed varint");
      uint8_t b = u8();
      uint64_t bits = b & 127;
      // At shift 63 only one bit of the result is left, so a larger payload would lose bits.
      if (shift == 63 && bits > 1) refuse("malformed varint");
      // Low groups come first: the bytes 0xAC 0x02 give 44, then 2 << 7 = 256, together 300.
      r |= bits << shift;
      if (!(b & 128)) return r;
    }
  }
  uint32_t varint() {
    uint64_t r = varint64();
    if (r > 0xffffffffu) refuse("malformed varint");
    return uint32_t(r);
  }
  void bytes(void* out, size_t n) {
    // Comparing n with the remaining length, rather than p + n with end, avoids forming a pointer
    // past the buffer for a huge n.
    if (size_t(end - p) < n) truncated();
    memcpy(out, p, n);
    p += n;
  }
  uint32_t u32() {
    uint32_t v;
    bytes(&v, 4);
    return v;
  }
  void skip(size_t n) {
    if (size_t(end - p) < n) truncated();
    p += n;
  }
  // a count of items each at least 'minsize' bytes long, checked against what is left
  uint32_t count(size_t minsize) {
    uint32_t n = varint();
    // The product is taken in 64 bits so it cannot wrap. With 10 bytes left and items of 4, a
    // count of 3 needs 12 and is refused, which keeps a tiny input from causing a huge allocation.
    if (minsize && uint64_t(n) * minsize > uint64_t(end - p)) truncated();
    return n;
  }
};

// The index is whatever helps locate the fault: a pc, a constant, a function or a string id,
// depending on the caller. A negative one is left out of the message.
[[noreturn]] void bad(const char* what, int index = -1) {
  char buf[128];
  if (index >= 0)
    snprintf(buf, sizeof(buf), "malformed bytecode: %s at %d", what, index);
  else
    snprintf(buf, sizeof(buf), "malformed bytecode: %s", what);
  refuse(buf);
}

// Operand kinds of the verifier: what each field of an instruction refers to.
enum Kind : uint8_t {
  K_NONE,
  K_REG,
  K_KANY,
  K_KNUM,
  K_KSTR,
  // Only the index range is tested for this kind, since the value depends on what the globals held
  // at load time.
  K_KIMPORT,
  K_KTABLE,
  K_KCLOSURE,
  K_UPVAL,
  K_PROTO,
  // An offset counted from the word after the instruction.
  K_JUMP,
  // A plain number that the generic check ignores. Where it has limits or hides packed indexes,
  // the second switch in verify handles it.
  K_IMM
};

// Fields left out of an initializer stay K_NONE and go unchecked. The order is a, b, c, d, aux; d
// overlays the bits of b and c, so a spec names either d or those two.
struct OpSpec {
  Kind a = K_NONE, b = K_NONE, c = K_NONE, d = K_NONE, aux = K_NONE;
};

// Covers what can be judged one field at a time. Register ranges, packed aux words and the 24-bit
// jump need several fields or other decoding and are finished in verify, so a new opcode may need
// an entry in both places.
OpSpec specOf(int op) {
  switch (op) {
    case OP_NOP:
    case OP_COVERAGE:
      return {};
    case OP_LOADNIL:
      return {K_REG};
    case OP_LOADB:
      return {K_REG, K_IMM, K_IMM};
    case OP_LOADN:
      return {K_REG, K_NONE, K_NONE, K_IMM};
    case OP_LOADK:
      return {K_REG, K_NONE, K_NONE, K_KANY};
    case OP_MOVE:
      return {K_REG, K_REG};
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
      return {K_REG, K_NONE, K_IMM, K_NONE, K_KSTR};
    case OP_GETUPVAL:
    case OP_SETUPVAL:
      return {K_REG, K_UPVAL};
    case OP_CLOSEUPVALS:
      return {K_REG};
    case OP_GETIMPORT:
      return {K_REG, K_NONE, K_NONE, K_KIMPORT, K_IMM};
    case OP_GETTABLE:
    case OP_SETTABLE:
      return {K_REG, K_REG, K_REG};
    case OP_GETTABLEKS:
    case OP_SETTABLEKS:
    case OP_NAMECALL:
      return {K_REG, K_REG, K_IMM, K_NONE, K_KSTR};
    case OP_GETTABLEN:
    case OP_SETTABLEN:
      return {K_REG, K_REG, K_IMM};
    case OP_NEWCLOSURE:
      return {K_REG, K_NONE, K_NONE, K_PROTO};
    case OP_CALL:
      return {K_REG, K_IMM, K_IMM};
    case OP_RETURN:
      return {K_REG, K_IMM};
    case OP_JUMP:
    case OP_JUMPBACK:
      return {K_NONE, K_NONE, K_NONE, K_JUMP};
    case OP_JUMPIF:
    case OP_JUMPIFNOT:
      return {K_REG, K_NONE, K_NONE, K_JUMP};
    case OP_JUMPIFEQ:
    case OP_JUMPIFLE:
    case OP_JUMPIFLT:
    case OP_JUMPIFNOTEQ:
    case OP_JUMPIFNOTLE:
    case OP_JUMPIFNOTLT:
      return {K_REG, K_NONE, K_NONE, K_JUMP, K_REG};
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
    case OP_IDIV:
    case OP_AND:
    case OP_OR:
      return {K_REG, K_REG, K_REG};
    case OP_ADDK:
    case OP_SUBK:
    case OP_MULK:
    case OP_DIVK:
    case OP_MODK:
    case OP_POWK:
    case OP_IDIVK:
      return {K_REG, K_REG, K_KNUM};
    case OP_ANDK:
    case OP_ORK:
      return {K_REG, K_REG, K_KANY};
    case OP_SUBRK:
    case OP_DIVRK:
      // The operands are reversed here: the constant is on the left in b and the register in c.
      return {K_REG, K_KNUM, K_REG};
    case OP_CONCAT:
      return {K_REG, K_REG, K_REG};
    case OP_NOT:
    case OP_MINUS:
    case OP_LENGTH:
      return {K_REG, K_REG};
    case OP_NEWTABLE:
      return {K_REG, K_IMM, K_NONE, K_NONE, K_IMM};
    case OP_DUPTABLE:
      return {K_REG, K_NONE, K_NONE, K_KTABLE};
    case OP_SETLIST:
      return {K_REG, K_REG, K_IMM, K_NONE, K_IMM};
    case OP_FORNPREP:
    case OP_FORNLOOP:
    case OP_FORGPREP:
    case OP_FORGPREP_NEXT:
    case OP_FORGPREP_INEXT:
      return {K_REG, K_NONE, K_NONE, K_JUMP};
    case OP_FORGLOOP:
      return {K_REG, K_NONE, K_NONE, K_JUMP, K_IMM};
    case OP_GETVARARGS:
      return {K_REG, K_IMM};
    case OP_DUPCLOSURE:
      return {K_REG, K_NONE, K_NONE, K_KCLOSURE};
    case OP_PREPVARARGS:
      return {K_IMM};
    case OP_LOADKX:
      // The constant index takes the whole aux word, for constants that do not fit in d.
      return {K_REG, K_NONE, K_NONE, K_NONE, K_KANY};
    case OP_JUMPX:
      return {};
    case OP_FASTCALL:
      return {K_IMM, K_NONE, K_IMM};
    case OP_FASTCALL1:
      return {K_IMM, K_REG, K_IMM};
    case OP_FASTCALL2:
      return {K_IMM, K_REG, K_IMM, K_NONE, K_REG};
    case OP_FASTCALL2K:
      return {K_IMM, K_REG, K_IMM, K_NONE, K_KANY};
    case OP_FASTCALL3:
      // The aux word packs two registers, which verify unpacks itself.
      return {K_IMM, K_REG, K_IMM, K_NONE, K_IMM};
    case OP_JUMPXEQKNIL:
    case OP_JUMPXEQKB:
      return {K_REG, K_NONE, K_NONE, K_JUMP, K_IMM};
    case OP_JUMPXEQKN:
      // The aux word mixes a constant index with flag bits, so it cannot be checked as a plain
      // constant here.
      return {K_REG, K_NONE, K_NONE, K_JUMP, K_IMM};
    case OP_JUMPXEQKS:
      return {K_REG, K_NONE, K_NONE, K_JUMP, K_IMM};
    case OP_CALLFB:
      return {K_REG, K_IMM, K_IMM, K_NONE, K_IMM};
    case OP_CMPPROTO:
      return {K_REG, K_NONE, K_NONE, K_JUMP, K_IMM};
    case OP_FASTPCALL:
      return {K_IMM, K_IMM, K_IMM};
    default:
      return {};  // the rest are refused or checked by hand
  }
}

struct Loader {
  lua_State* L;
  int version;
  // References in the file count from 1, so string id 1 is element 0; see sref.
  std::vector<TString*> strings;
  // In file order, so an element's position is the function's id. Functions may refer only to
  // lower ids.
  std::vector<Proto*> protos;
  TString* source;
  // The environment given to the closures built as constants.
  Table* env;

  // Id 0 means "no string": it yields null for optional names and is refused where a string is
  // required.
  TString* sref(Reader& r, bool required) {
    uint32_t id = r.varint();
    if (id == 0) {
      if (required) bad("string reference is empty");
      return nullptr;
    }
    if (id > strings.size()) bad("string reference out of range", int(id));
    return strings[id - 1];
  }

  // Runs at the end of readProto, because it needs the finished constants, child functions and
  // upvalue count of p.
  void verify(Proto* p, int self) {
    int n = p->sizecode;
    if (n == 0) bad("empty function", self);
    // One walk, one stepping rule: an instruction is its word, its aux word when it has one and, after
    // NEWCLOSURE and DUPCLOSURE, one CAPTURE word per upvalue of the child. The VM steps the same way, so
    // only the first word of each instruction is a start; jumps and fast calls, which may point forward,
    // are checked against the starts once the walk is done.
    std::vector<uint8_t> starts(size_t(n), 0);
    std::vector<std::pair<int, int>> jumps;  // (target, pc of the jump)
    std::vector<int> fastCalls;              // pc of each fast call
    // Start of the latest instruction, kept for the fall-off check at the end.
    int last = 0;
    auto reg = [&](int r, int pc) {
      if (r >= p->maxstacksize) bad("register out of range", pc);
    };
    auto kidx = [&](int i, int pc) {
      // The negative test matters: d is signed, and a large aux word turns negative when cast to
      // int.
      if (i < 0 || i >= p->sizek) bad("constant out of range", pc);
      return &p->k[i];
    };
    // Only records the target; a forward one cannot be judged until the walk has marked its word.
    auto target = [&](int t, int pc) { jumps.emplace_back(t, pc); };
    for (int pc = 0; pc < n;) {
      starts[size_t(pc)] = 1;
      last = pc;
      uint32_t insn = p->code[pc];
      int op = insnOp(insn);
      // A CAPTURE seen here is a stray one, since those that belong to a closure are stepped over
      // together with it.
      if (op >= OP__COUNT || op == OP_BREAK || op == OP_NATIVECALL || op == OP_CAPTURE || op == OP_GETUDATAKS ||
          op == OP_SETUDATAKS || op == OP_NAMECALLUDATA || op == OP_NEWCLASS || op == OP_NEWCLASSMEMBER)
        bad("unsupported opcode", pc);
      int len = opHasAux(op) ? 2 : 1;
      // Must come before the aux word is read, which would otherwise lie past the array for a
      // two-word instruction at the end.
      if (pc + len > n) bad("instruction runs past the end", self);
      uint32_t aux = len == 2 ? p->code[pc + 1] : 0;
      OpSpec s = specOf(op);
      int a = insnA(insn), b = insnB(insn), c = insnC(insn), d = insnD(insn);
      auto check = [&](Kind kind, int v) {
        switch (kind) {
          case K_REG:
            reg(v, pc);
            break;
          case K_KANY:
            kidx(v, pc);
            break;
          case K_KNUM:
            if (!ttisnumber(kidx(v, pc))) bad("constant is not a number", pc);
            break;
          case K_KSTR:
            if (!ttisstring(kidx(v, pc))) bad("constant is not a string", pc);
            break;
          case K_KIMPORT:
            kidx(v, pc);
            break;  // import constants may resolve to anything
          case K_KTABLE:
            if (!ttistable(kidx(v, pc))) bad("constant is not a table", pc);
            break;
          case K_KCLOSURE:
            if (!ttisfunction(kidx(v, pc))) bad("constant is not a closure", pc);
            break;
          case K_UPVAL:
            if (v >= p->nups) bad("upvalue out of range", pc);
            break;
          case K_PROTO:
            if (v < 0 || v >= p->sizep) bad("child function out of range", pc);
            break;
          case K_JUMP:
            // A jump at pc 10 with offset -4 lands on 10 + 1 - 4 = 7.
            target(pc + 1 + v, pc);
            break;
          default:
            break;
        }
      };
      check(s.a, a);
      check(s.b, b);
      check(s.c, c);
      check(s.d, d);
      check(s.aux, int(aux));
      switch (op) {
        case OP_LOADB:
          // A nonzero c makes LOADB skip forward, so it is a jump as well and its landing place
          // has to be an instruction start.
          if (c) target(pc + 1 + c, pc);
          break;
        case OP_JUMPX:
          target(pc + 1 + insnE(insn), pc);
          break;
        case OP_GETIMPORT: {
          // The top two bits hold the path length and three 10-bit fields the constant indexes.
          // For a path of 2 with indexes 5 and 7, aux is 2<<30 | 5<<20 | 7<<10; the loop below
          // stops after two, so the unused third field is not checked.
          int count = int(aux >> 30);
          if (count == 0) bad("malformed import", pc);
          int ids[3] = {int(aux >> 20) & 1023, int(aux >> 10) & 1023, int(aux) & 1023};
          for (int i = 0; i < count; i++)
            if (!ttisstring(kidx(ids[i], pc))) bad("import name is not a string", pc);
          break;
        }
        case OP_NAMECALL:
          // NAMECALL fills two registers: the method in a and the object in a + 1.
          reg(a + 1, pc);
          break;
        case OP_CALL:
        case OP_CALLFB:
          // b is the argument count plus one, with 0 meaning "up to the top". For a = 3 and b = 3
          // the function is in 3 and its arguments in 4 and 5, so 5 is checked.
          if (b > 0) reg(a + b - 1, pc);
          // c is the result count plus one and the results start at a itself: a = 3 and c = 3 fill
          // 3 and 4. With c of 0 or 1 there is no fixed result register to test.
          if (c > 1) reg(a + c - 2, pc);
          break;
        case OP_RETURN:
          // b - 1 values start at a, so the last is a + b - 2. Here 0 means "up to the top" and 1
          // means no values.
          if (b > 1) reg(a + b - 2, pc);
          break;
        case OP_GETVARARGS:
          if (b > 1) reg(a + b - 2, pc);
          break;
        case OP_CONCAT:
          // The operands are the registers b through c. Both ends passed the register check, so
          // only their order is left to test.
          if (b > c) bad("concat range", pc);
          break;
        case OP_SETLIST:
          // c - 1 values are taken from b onward; 0 means "up to the top".
          if (c > 1) reg(b + c - 2, pc);
          break;
        case OP_FORNPREP:
        case OP_FORNLOOP:
          // A numeric loop keeps its limit, step and index in three registers starting at a.
          reg(a + 2, pc);
          break;
        case OP_FORGPREP:
        case OP_FORGPREP_NEXT:
        case OP_FORGPREP_INEXT:
          // A generic loop keeps its generator, state and control value in three registers
          // starting at a.
          reg(a + 2, pc);
          break;
        case OP_FORGLOOP:
          if ((aux & 0xff) == 0) bad("generic for without variables", pc);
          // The loop variables follow the three control registers. Room for at least two is
          // demanded, so a = 2 with one variable checks register 6, not 5.
          reg(a + 2 + std::max(2, int(aux & 0xff)), pc);
          break;
        case OP_JUMPXEQKN:
          // The constant index is the low 24 bits of aux; the rest is masked off.
          if (!ttisnumber(kidx(int(aux & 0xffffff), pc))) bad("constant is not a number", pc);
          break;
        case OP_JUMPXEQKS:
          if (!ttisstring(kidx(int(aux & 0xffffff), pc))) bad("constant is not a string", pc);
          break;
        case OP_FASTCALL3:
          // The second and third arguments are registers in the two low bytes of aux; the first is
          // in b and was checked by the spec.
          reg(int(aux & 0xff), pc);
          reg(int((aux >> 8) & 0xff), pc);
          break;
        case OP_PREPVARARGS:
          // Together with the check after the walk, a vararg function has this instruction exactly
          // once, at its start, and other functions never do.
          if (pc != 0 || !p->is_vararg || a != p->numparams) bad("misplaced PREPVARARGS", pc);
          break;
        case OP_NEWCLOSURE:
        case OP_DUPCLOSURE: {
          // d was checked above as a child function or a closure constant.
          Proto* child = op == OP_NEWCLOSURE ? p->p[d] : clvalue(&p->k[d])->l.p;
          for (int i = 0; i < child->nups; i++) {
            // The closure instructions have no aux word, so their captures start right at pc + 1.
            int cp = pc + 1 + i;
            if (cp >= n || insnOp(p->code[cp]) != OP_CAPTURE) bad("missing capture", pc);
            uint32_t cap = p->code[cp];
            int type = insnA(cap);
            // Value captures are accepted for both instructions, reference captures only for
            // NEWCLOSURE. In either case b names a register of the enclosing function.
            if (type == LCT_VAL || (type == LCT_REF && op == OP_NEWCLOSURE))
              reg(insnB(cap), cp);
            else if (type == LCT_UPVAL) {
              // Here b names an upvalue of the enclosing function p, not of the child.
              if (insnB(cap) >= p->nups) bad("upvalue out of range", cp);
            } else
              bad("bad capture", cp);
          }
          // Stepping over the captures keeps them from being marked as starts, so no jump can land
          // on one. With two captures at pc 4 the length becomes 3 and the walk resumes at 7.
          len += child->nups;
          break;
        }
        default:
          break;
      }
      if (op == OP_FASTCALL || op == OP_FASTCALL1 || op == OP_FASTCALL2 || op == OP_FASTCALL2K || op == OP_FASTCALL3 ||
          op == OP_FASTPCALL)
        fastCalls.push_back(pc);
      pc += len;
    }
    // Being inside the code is not enough: a target on an aux word or a capture would run data as
    // an instruction.
    for (auto [t, pc] : jumps)
      if (t < 0 || t >= n || !starts[size_t(t)]) bad("jump target out of range", pc);
    for (int pc : fastCalls) {
      // c counts the words between the fast call and the ordinary call it stands in for, which is
      // the fallback and must therefore really be there.
      int callpc = pc + 1 + insnC(p->code[pc]);
      if (callpc >= n || !starts[size_t(callpc)] ||
          (insnOp(p->code[callpc]) != OP_CALL && insnOp(p->code[callpc]) != OP_CALLFB))
        bad("fast call without its call", pc);
      reg(insnA(p->code[callpc]) + 1, pc);
    }
    if (p->is_vararg && insnOp(p->code[0]) != OP_PREPVARARGS) bad("vararg function without PREPVARARGS", self);
    // execution must not run off the end
    int lastop = insnOp(p->code[last]);
    // Conditional jumps do not qualify, since they can fall through to the word after the end. The
    // test uses the last instruction start because the last word itself may be an aux word or a
    // capture.
    if (lastop != OP_RETURN && lastop != OP_JUMP && lastop != OP_JUMPBACK && lastop != OP_JUMPX)
      bad("function does not end with a return or jump", self);
  }

  // Resolves an import path through the thread's globals, swallowing errors (nil then).
  void resolveImport(uint32_t id, Proto* p, int upto, TValue* out) {
    // Set first, so that each early return below leaves nil as the answer.
    setnilvalue(out);
    // Without globals marked safe, lookups done now might not match those at run time, so nothing
    // is resolved early.
    if (!L->gt || !L->gt->safeenv) return;
    int count = int(id >> 30);
    int ids[3] = {int(id >> 20) & 1023, int(id >> 10) & 1023, int(id) & 1023};
    if (count == 0) bad("malformed import");
    TValue cur;
    sethvalue(&cur, L->gt);
    for (int i = 0; i < count; i++) {
      if (ids[i] >= upto || !ttisstring(&p->k[ids[i]])) bad("import refers to a later or non-string constant");
      // An earlier name led to something that cannot be indexed, so the import stays nil.
      if (!ttistable(&cur)) return;
      // A raw lookup that runs no metamethods. For the path math.max the first round moves from
      // the globals to the math table and the second to the function.
      const TValue* v = luaH_getstr(hvalue(&cur), tsvalue(&p->k[ids[i]]));
      if (ttisnil(v) && hvalue(&cur)->metatable) return;  // a metamethod could answer; leave it to run time
      cur = *v;
    }
    *out = cur;
  }

  // Reads one function in file order, field by field, then verifies it. The order of the reads is
  // the format itself, so none can be moved. The caller passes a copy of its Reader, because the
  // end may be narrowed here.
  Proto* readProto(Reader& r, int self) {
    const uint8_t* recordEnd = nullptr;
    if (version >= 12) {
      uint32_t size = r.varint();
      if (size > uint32_t(r.end - r.p)) r.truncated();
      recordEnd = r.p + size;
      r.end = recordEnd;  // reads stay inside the record
    }
    Proto* p = luaF_newproto(L);
    // Added before its body is read, which puts it at position self. The id checks against self
    // keep the body from referring to the unfinished function.
    protos.push_back(p);
    p->source = source;
    p->bytecodeid = self;
    p->maxstacksize = r.u8();
    p->numparams = r.u8();
    p->nups = r.u8();
    p->is_vararg = r.u8() != 0;
    if (p->numparams > p->maxstacksize) bad("more parameters than registers", self);
    if (version >= 4) {
      p->flags = r.u8();
      uint32_t typesize = r.varint();
      // The type information is stepped over, not interpreted.
      r.skip(typesize);
    }
    uint32_t sizecode = r.count(4);
    p->code = luaM_newarray<uint32_t>(L, int(sizecode));
    p->sizecode = int(sizecode);
    for (uint32_t i = 0; i < sizecode; i++) p->code[i] = r.u32();
    uint32_t sizek = r.count(1);
    p->k = luaM_newarray<TValue>(L, int(sizek));
    p->sizek = int(sizek);
    // The slots must hold valid values before any constant is read, as that can allocate or be
    // refused halfway. The nil tag also relies on this and writes nothing.
    for (uint32_t i = 0; i < sizek; i++) setnilvalue(&p->k[i]);
    // Ascending order matters: imports and table templates refer to constants with lower indexes,
    // which are complete by then.
    for (uint32_t j = 0; j < sizek; j++) readConstant(r, p, int(j), self);
    uint32_t sizep = r.count(1);
    p->p = luaM_newarray<Proto*>(L, int(sizep));
    p->sizep = int(sizep);
    // Null first, so that a refusal in the next loop leaves no uninitialized pointers in the
    // function.
    for (uint32_t i = 0; i < sizep; i++) p->p[i] = nullptr;
    for (uint32_t i = 0; i < sizep; i++) {
      uint32_t id = r.varint();
      // Children must come earlier in the file, so they are already verified and functions cannot
      // contain each other in a cycle.
      if (id >= uint32_t(self)) bad("child function index out of range", int(id));
      p->p[i] = protos[id];
    }
    p->linedefined = int(r.varint());
    p->debugname = sref(r, false);
    if (r.u8()) {
      int gap = r.u8();
      if (gap > 24) bad("line gap too large", self);
      p->linegaplog2 = gap;
      // One absolute line per 2^gap instructions, rounded up: 10 instructions with gap 3 give (9
      // >> 3) + 1 = 2. Zero is handled apart because sizecode - 1 would wrap.
      int intervals = sizecode == 0 ? 0 : int(((sizecode - 1) >> gap) + 1);
      // Covers both arrays before either is allocated: one byte per instruction and four per
      // interval.
      if (size_t(r.end - r.p) < sizecode + size_t(intervals) * 4) r.truncated();
      p->lineinfo = luaM_newarray<uint8_t>(L, int(sizecode));
      p->sizelineinfo = int(sizecode);
      uint8_t last = 0;
      for (uint32_t i = 0; i < sizecode; i++) {
        // The bytes are differences that add up modulo 256: 250 followed by 10 gives 4.
        last = uint8_t(last + r.u8());
        p->lineinfo[i] = last;
      }
      p->abslineinfo = luaM_newarray<int>(L, intervals);
      p->sizeabslineinfo = intervals;
      uint32_t lastline = 0;
      for (int i = 0; i < intervals; i++) {
        // Also differences; the unsigned sum lets a negative one wrap to the right line.
        lastline += r.u32();
        p->abslineinfo[i] = int(lastline);
      }
    }
    if (r.u8()) {
      // An entry takes at least four bytes: three varints and a register byte.
      uint32_t nloc = r.count(4);
      p->locvars = luaM_newarray<LocVar>(L, int(nloc));
      p->sizelocvars = int(nloc);
      // Blank entries first, since a bad name reference in the next loop can stop the load
      // partway.
      for (uint32_t i = 0; i < nloc; i++) p->locvars[i] = LocVar{nullptr, 0, 0, 0};
      for (uint32_t i = 0; i < nloc; i++) {
        p->locvars[i].varname = sref(r, true);
        p->locvars[i].startpc = int(r.varint());
        p->locvars[i].endpc = int(r.varint());
        p->locvars[i].reg = r.u8();
      }
      uint32_t nup = r.count(1);
      if (nup != p->nups) bad("upvalue name count mismatch", self);
      p->upvalues = luaM_newarray<TString*>(L, int(nup));
      p->sizeupvalues = int(nup);
      for (uint32_t i = 0; i < nup; i++) p->upvalues[i] = nullptr;
      for (uint32_t i = 0; i < nup; i++) p->upvalues[i] = sref(r, false);
    }
    if (version >= 11) {
      // Two-part entries that are read only to get past them; nothing is kept.
      uint32_t nfb = r.count(2);
      for (uint32_t i = 0; i < nfb; i++) {
        r.u8();
        r.varint();
      }
    }
    if (version >= 12) {
      if (p->flags & LPF_INLINABLE) r.varint64();
      // Jumps to the declared end of the record, so trailing fields unknown to this reader are
      // skipped and the next function starts at the right place.
      r.p = recordEnd;
    }
    verify(p, self);
    return p;
  }

  void readConstant(Reader& r, Proto* p, int j, int self) {
    TValue* o = &p->k[j];
    uint8_t tag = r.u8();
    switch (tag) {
      case LBC_CONSTANT_NIL:
        break;
      case LBC_CONSTANT_BOOLEAN:
        setbvalue(o, r.u8() != 0);
        break;
      case LBC_CONSTANT_NUMBER: {
        double d;
        r.bytes(&d, 8);
        setnvalue(o, d);
        break;
      }
      case LBC_CONSTANT_STRING:
        setsvalue(o, sref(r, true));
        break;
      case LBC_CONSTANT_IMPORT: {
        uint32_t id = r.u32();
        int count = int(id >> 30);
        int ids[3] = {int(id >> 20) & 1023, int(id >> 10) & 1023, int(id) & 1023};
        if (count == 0) bad("malformed import", j);
        for (int i = 0; i < count; i++)
          if (ids[i] >= j || !ttisstring(&p->k[ids[i]])) bad("import refers to a later or non-string constant", j);
        // The names were checked just above to be strings at lower indexes. The result may be nil,
        // which is accepted as the constant's value.
        resolveImport(id, p, j, o);
        break;
      }
      case LBC_CONSTANT_TABLE:
      case LBC_CONSTANT_TABLE_WITH_CONSTANTS: {
        uint32_t n = r.count(1);
        Table* t = luaH_new(L, 0, int(n));
        sethvalue(o, t);
        // Keys whose template value is nil. They go in with a placeholder and are cleared only
        // after the last insertion, because a key holding nil counts as free and could be lost
        // when the table grows.
        std::vector<std::pair<int, int>> nilKeys;
        for (uint32_t i = 0; i < n; i++) {
          uint32_t key = r.varint();
          // -1 stands for "no value given": the key gets the placeholder 0 and the template only
          // fixes the table's shape.
          int32_t value = -1;
          if (tag == LBC_CONSTANT_TABLE_WITH_CONSTANTS) value = int32_t(r.u32());
          if (key >= uint32_t(j) || ttisnil(&p->k[key])) bad("table template key out of range", j);
          if (value >= j || value < -1) bad("table template value out of range", j);
          const TValue* k = &p->k[key];
          // NaN is the only number unequal to itself, and it cannot be a table key.
          if (ttisnumber(k) && nvalue(k) != nvalue(k)) bad("table template key is NaN", j);
          TValue* slot = luaH_set(L, t, k);
          if (value >= 0 && !ttisnil(&p->k[value]))
            *slot = p->k[value];
          else if (value >= 0) {
            setnvalue(slot, 0);
            nilKeys.push_back({int(key), value});
          } else
            setnvalue(slot, 0);
        }
        for (auto& nk : nilKeys) setnilvalue(luaH_set(L, t, &p->k[nk.first]));
        break;
      }
      case LBC_CONSTANT_CLOSURE: {
        uint32_t id = r.varint();
        if (id >= uint32_t(self)) bad("closure constant out of range", j);
        Proto* cp = protos[id];
        Closure* cl = luaF_newLclosure(L, cp->nups, env, cp);
        // Marks a closure whose upvalues are not filled in yet; one without upvalues is complete
        // as it stands.
        cl->preload = cp->nups > 0;
        setclvalue(o, cl);
        break;
      }
      case LBC_CONSTANT_VECTOR: {
        float v[4];
        // Four floats are stored but the VM's vectors have three components, so the last is read
        // and dropped.
        r.bytes(v, 16);
        setvvalue(o, v[0], v[1], v[2]);
        break;
      }
      case LBC_CONSTANT_VECTOR_DOUBLE: {
        double v[4];
        r.bytes(v, 32);
        setvvalue(o, float(v[0]), float(v[1]), float(v[2]));
        break;
      }
      case LBC_CONSTANT_INTEGER: {
        uint8_t neg = r.u8();
        uint64_t mag = r.varint64();
        // Stored as sign and magnitude. Negating in unsigned arithmetic keeps a magnitude of 2^63
        // well defined, where negating the signed value would overflow.
        setl64value(o, neg ? int64_t(0 - mag) : int64_t(mag));
        break;
      }
      case LBC_CONSTANT_CLASS_SHAPE: {
        // classes are not supported by this VM; the shape is read and left nil
        r.varint();
        uint32_t props = r.varint();
        uint32_t methods = r.varint();
        // The sum is taken in 64 bits so it cannot wrap, and a count larger than the data ends in
        // the truncation error.
        for (uint64_t i = 0; i < uint64_t(props) + methods; i++) r.varint();
        break;
      }
      default:
        // The length of an unknown constant is not known either, so it cannot be skipped.
        bad("unknown constant tag", j);
    }
  }
};

void pushchunkmsg(lua_State* L, const char* chunkname, const char* msg) {
  char chunkid[LUA_IDSIZE];
  luaO_chunkid(chunkid, sizeof(chunkid), chunkname, strlen(chunkname));
  lua_pushfstring(L, "%s%s", chunkid, msg);
}

}  // namespace

}  // namespace luau

using namespace luau;

// Returns 0 with the main closure pushed, or 1 with a message pushed. Checks that need no reading
// come first; the rest runs under luaD_protect, so a refusal deep in the Loader comes back here as
// a status.
int luau_load(lua_State* L, const char* chunkname, const char* data, size_t size, int env) {
  if (!chunkname) chunkname = "?";
  if (size == 0 || !data) {
    pushchunkmsg(L, chunkname, ": truncated bytecode");
    return 1;
  }
  uint8_t version = uint8_t(data[0]);
  // Version 0 marks a failed compilation: the remaining bytes are the error text, copied because
  // they need not end in a zero byte.
  if (version == 0) {
    std::string msg(data + 1, size - 1);
    pushchunkmsg(L, chunkname, msg.c_str());
    return 1;
  }
  // Version 100 passes every "version >= n" test in the Loader, so it is read with the layout of
  // the newest version.
  if (!((version >= kBytecodeVersionMin && version <= kBytecodeVersionMax) || version == 100)) {
    char buf[96];
    snprintf(buf, sizeof(buf), ": bytecode version mismatch (expected [%d..%d], got %d)", kBytecodeVersionMin,
             kBytecodeVersionMax, version);
    pushchunkmsg(L, chunkname, buf);
    return 1;
  }
  Loader ld;
  ld.L = L;
  ld.version = version;
  Table* envt = L->gt;
  if (env != 0) {
    TValue* e = index2addr(L, env);
    // An env that is not a table is ignored and the thread's globals are used.
    if (ttistable(e)) envt = hvalue(e);
  }
  ld.env = envt;
  std::string error;
  int status = 0;
  // Set when read has already pushed its own message, so the error handling below must not push a
  // second one.
  bool versionRefused = false;
  auto read = [&] {
    // Starts after the version byte, which was handled above.
    Reader r{reinterpret_cast<const uint8_t*>(data) + 1, reinterpret_cast<const uint8_t*>(data) + size};
    int typesversion = 0;
    if (version >= 4) {
      typesversion = r.u8();
      if (typesversion < 1 || typesversion > 3) {
        char buf[96];
        snprintf(buf, sizeof(buf), ": bytecode type version mismatch (expected [1..3], got %d)", typesversion);
        pushchunkmsg(L, chunkname, buf);
        versionRefused = true;
        return;
      }
    }
    uint32_t nstrings = r.count(1);
    ld.strings.reserve(nstrings);
    ld.source = luaS_new(L, chunkname);
    ld.strings.clear();
    for (uint32_t i = 0; i < nstrings; i++) {
      uint32_t len = r.varint();
      if (len > uint32_t(r.end - r.p)) r.truncated();
      ld.strings.push_back(luaS_newlstr(L, reinterpret_cast<const char*>(r.p), len));
      r.p += len;
    }
    if (typesversion == 3) {
      // Pairs of an index byte and a string reference, ended by a 0 byte. The references are
      // checked but not kept.
      for (;;) {
        uint8_t index = r.u8();
        if (index == 0) break;
        ld.sref(r, true);
      }
    }
    uint32_t nprotos = r.count(4);
    for (uint32_t i = 0; i < nprotos; i++) {
      // Reading a function may pull in the end of its Reader, so it works on a copy and only the
      // position is taken back.
      Reader pr = r;
      ld.readProto(pr, int(i));
      r.p = pr.p;
    }
    uint32_t mainid = r.varint();
    // Also refuses a file without functions, since no id is below 0.
    if (mainid >= nprotos) bad("main function index out of range");
    Proto* main = ld.protos[mainid];
    // No enclosing function exists to supply them, and the closure below is made with none.
    if (main->nups != 0) bad("main function has upvalues");
    Closure* cl = luaF_newLclosure(L, 0, envt, main);
    luaD_checkstack(L, 1);
    setclvalue(L->top, cl);
    L->top++;
  };
  int thrown = luaD_protect(L, read);
  // Must precede the status tests: read returned normally here, so the load would otherwise count
  // as a success.
  if (versionRefused) return 1;
  if (thrown == kLoadRefused) {
    error = loadErrorText();
    status = 1;
  } else if (thrown) {
    error = "not enough memory";
    status = thrown == LUA_ERRMEM ? 2 : 1;
    if (thrown != LUA_ERRMEM) L->top--;  // a message was pushed; replaced below
  }
  if (status == 2) {
    // The fixed text carries no chunk name, unlike the other failures.
    lua_pushstring(L, "not enough memory");
    return 1;
  }
  if (status) {
    // The refusal text has no prefix of its own, so the result reads like "name: truncated
    // bytecode".
    pushchunkmsg(L, chunkname, (": " + error).c_str());
    return 1;
  }
  return 0;
}
