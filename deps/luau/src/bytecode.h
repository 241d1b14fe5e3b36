// Numbers of the Luau bytecode format shared by the compiler, the loader and
// the VM: opcodes, instruction fields, constant tags, proto flags, builtins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace luau {

using Instruction = uint32_t;

// Fixes the numbering and word layout that the code writing a chunk and the code reading it must
// agree on. An instruction is 32 bits: the opcode in the low byte, then three byte operands, or
// one byte and a signed 16-bit operand, or one signed 24-bit operand. The insn functions unpack
// what the make functions pack. Opcode values come from position, so inserting or reordering
// entries renumbers those after them. Some opcodes own a second raw word, which opHasAux reports
// to code that walks instructions.
enum Op : uint8_t {
  OP_NOP,
  OP_BREAK,
  OP_LOADNIL,
  OP_LOADB,
  OP_LOADN,
  OP_LOADK,
  OP_MOVE,
  OP_GETGLOBAL,
  OP_SETGLOBAL,
  OP_GETUPVAL,
  OP_SETUPVAL,
  OP_CLOSEUPVALS,
  OP_GETIMPORT,
  OP_GETTABLE,
  OP_SETTABLE,
  OP_GETTABLEKS,
  OP_SETTABLEKS,
  OP_GETTABLEN,
  OP_SETTABLEN,
  OP_NEWCLOSURE,
  OP_NAMECALL,
  OP_CALL,
  OP_RETURN,
  OP_JUMP,
  OP_JUMPBACK,
  OP_JUMPIF,
  OP_JUMPIFNOT,
  OP_JUMPIFEQ,
  OP_JUMPIFLE,
  OP_JUMPIFLT,
  OP_JUMPIFNOTEQ,
  OP_JUMPIFNOTLE,
  OP_JUMPIFNOTLT,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_ADDK,
  OP_SUBK,
  OP_MULK,
  OP_DIVK,
  OP_MODK,
  OP_POWK,
  OP_AND,
  OP_OR,
  OP_ANDK,
  OP_ORK,
  OP_CONCAT,
  OP_NOT,
  OP_MINUS,
  OP_LENGTH,
  OP_NEWTABLE,
  OP_DUPTABLE,
  OP_SETLIST,
  OP_FORNPREP,
  OP_FORNLOOP,
  OP_FORGLOOP,
  OP_FORGPREP_INEXT,
  OP_FASTCALL3,
  OP_FORGPREP_NEXT,
  OP_NATIVECALL,
  OP_GETVARARGS,
  OP_DUPCLOSURE,
  OP_PREPVARARGS,
  OP_LOADKX,
  OP_JUMPX,
  OP_FASTCALL,
  OP_COVERAGE,
  OP_CAPTURE,
  OP_SUBRK,
  OP_DIVRK,
  OP_FASTCALL1,
  OP_FASTCALL2,
  OP_FASTCALL2K,
  OP_FORGPREP,
  OP_JUMPXEQKNIL,
  OP_JUMPXEQKB,
  OP_JUMPXEQKN,
  OP_JUMPXEQKS,
  OP_IDIV,
  OP_IDIVK,
  OP_GETUDATAKS,
  OP_SETUDATAKS,
  OP_NAMECALLUDATA,
  OP_NEWCLASSMEMBER,
  OP_CALLFB,
  OP_CMPPROTO,
  OP_FASTPCALL,
  OP_NEWCLASS,
  OP__COUNT
};

inline int insnOp(Instruction i) { return int(i & 0xff); }
inline int insnA(Instruction i) { return int((i >> 8) & 0xff); }
inline int insnB(Instruction i) { return int((i >> 16) & 0xff); }
inline int insnC(Instruction i) { return int((i >> 24) & 0xff); }
// The signed cast makes the shift carry the sign down: 0xFFFE0000 gives -2, where an unsigned
// shift would give 65534.
inline int insnD(Instruction i) { return int(int32_t(i) >> 16); }
inline int insnE(Instruction i) { return int(int32_t(i) >> 8); }

// Operands are not masked, so each must already lie in 0..255; passing 256 as b would set the
// lowest bit of c.
inline Instruction makeABC(int op, int a, int b, int c) {
  return uint32_t(op) | (uint32_t(a) << 8) | (uint32_t(b) << 16) | (uint32_t(c) << 24);
}
// Keeps the low 16 bits of d, so -1 is stored as 0xFFFF and insnD reads it back. A value outside
// -32768..32767 would come back as another number, so callers check the range first.
inline Instruction makeAD(int op, int a, int d) {
  return uint32_t(op) | (uint32_t(a) << 8) | (uint32_t(uint16_t(d)) << 16);
}
// The shift drops the top 8 bits of e: -2 is kept as 0xFFFFFE and insnE restores the sign.
inline Instruction makeE(int op, int e) { return uint32_t(op) | (uint32_t(e) << 8); }

// Whether an opcode is followed by an AUX word.
inline bool opHasAux(int op) {
  // An AUX word is data whose low byte can look like any opcode, so a walker that misses one
  // decodes data as code. An opcode that gains or loses its AUX must change here and where it is
  // emitted.
  switch (op) {
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
    case OP_GETIMPORT:
    case OP_GETTABLEKS:
    case OP_SETTABLEKS:
    case OP_NAMECALL:
    case OP_JUMPIFEQ:
    case OP_JUMPIFLE:
    case OP_JUMPIFLT:
    case OP_JUMPIFNOTEQ:
    case OP_JUMPIFNOTLE:
    case OP_JUMPIFNOTLT:
    case OP_NEWTABLE:
    case OP_SETLIST:
    case OP_FORGLOOP:
    case OP_LOADKX:
    case OP_FASTCALL2:
    case OP_FASTCALL2K:
    case OP_FASTCALL3:
    case OP_JUMPXEQKNIL:
    case OP_JUMPXEQKB:
    case OP_JUMPXEQKN:
    case OP_JUMPXEQKS:
    case OP_GETUDATAKS:
    case OP_SETUDATAKS:
    case OP_NAMECALLUDATA:
    case OP_NEWCLASSMEMBER:
    case OP_CALLFB:
    case OP_CMPPROTO:
    case OP_NEWCLASS:
      return true;
    default:
      return false;
  }
}

// The byte written before each constant's payload; it alone tells a reader how many bytes follow,
// so the values are part of the format.
enum ConstantTag : uint8_t {
  LBC_CONSTANT_NIL,
  LBC_CONSTANT_BOOLEAN,
  LBC_CONSTANT_NUMBER,
  LBC_CONSTANT_STRING,
  LBC_CONSTANT_IMPORT,
  LBC_CONSTANT_TABLE,
  LBC_CONSTANT_CLOSURE,
  LBC_CONSTANT_VECTOR,
  LBC_CONSTANT_TABLE_WITH_CONSTANTS,
  LBC_CONSTANT_INTEGER,
  LBC_CONSTANT_CLASS_SHAPE,
  LBC_CONSTANT_VECTOR_DOUBLE,
};

constexpr int kBytecodeVersionMin = 3;
constexpr int kBytecodeVersionMax = 14;
// The two target numbers become the first two bytes of a compiled chunk.
constexpr int kBytecodeVersionTarget = 9;
constexpr int kTypesVersionTarget = 3;

// Separate bits, so several flags can be combined in the one flags byte of a proto.
enum ProtoFlag : uint8_t {
  LPF_NATIVE_MODULE = 1,
  LPF_NATIVE_COLD = 2,
  LPF_NATIVE_FUNCTION = 4,
  LPF_INLINABLE = 8,
  LPF_USES_EXPORT = 16,
};

// Operand A of CAPTURE: copy a register's value, share the register itself, or pass on an upvalue
// the enclosing function already has.
enum CaptureType { LCT_VAL, LCT_REF, LCT_UPVAL };

// Builtin ids of the FASTCALL family (only those the compiler emits or the VM serves).
enum Builtin {
  // Zero, so a lookup can return it to mean that no builtin applies. Ids travel in the 8-bit A
  // operand and must stay below 256.
  LBF_NONE,
  LBF_ASSERT,
  LBF_MATH_ABS,
  LBF_MATH_ACOS,
  LBF_MATH_ASIN,
  LBF_MATH_ATAN2,
  LBF_MATH_ATAN,
  LBF_MATH_CEIL,
  LBF_MATH_COSH,
  LBF_MATH_COS,
  LBF_MATH_DEG,
  LBF_MATH_EXP,
  LBF_MATH_FLOOR,
  LBF_MATH_FMOD,
  LBF_MATH_FREXP,
  LBF_MATH_LDEXP,
  LBF_MATH_LOG10,
  LBF_MATH_LOG,
  LBF_MATH_MAX,
  LBF_MATH_MIN,
  LBF_MATH_MODF,
  LBF_MATH_POW,
  LBF_MATH_RAD,
  LBF_MATH_SINH,
  LBF_MATH_SIN,
  LBF_MATH_SQRT,
  LBF_MATH_TANH,
  LBF_MATH_TAN,
  LBF_BIT32_ARSHIFT,
  LBF_BIT32_BAND,
  LBF_BIT32_BNOT,
  LBF_BIT32_BOR,
  LBF_BIT32_BXOR,
  LBF_BIT32_BTEST,
  LBF_BIT32_EXTRACT,
  LBF_BIT32_LROTATE,
  LBF_BIT32_LSHIFT,
  LBF_BIT32_REPLACE,
  LBF_BIT32_RROTATE,
  LBF_BIT32_RSHIFT,
  LBF_TYPE,
  LBF_STRING_BYTE,
  LBF_STRING_CHAR,
  LBF_STRING_LEN,
  LBF_TYPEOF,
  LBF_STRING_SUB,
  LBF_MATH_CLAMP,
  LBF_MATH_SIGN,
  LBF_MATH_ROUND,
  LBF_RAWSET,
  LBF_RAWGET,
  LBF_RAWEQUAL,
  LBF_TABLE_INSERT,
  LBF_TABLE_UNPACK,
  LBF_VECTOR,
  LBF_BIT32_COUNTLZ,
  LBF_BIT32_COUNTRZ,
  LBF_SELECT_VARARG,
  LBF_RAWLEN,
  LBF_BIT32_EXTRACTK,
  LBF_GETMETATABLE,
  LBF_SETMETATABLE,
  LBF_TONUMBER,
  LBF_TOSTRING,
  LBF_BIT32_BYTESWAP,
  LBF_BUFFER_READI8,
  LBF_BUFFER_READU8,
  LBF_BUFFER_WRITEU8,
  LBF_BUFFER_READI16,
  LBF_BUFFER_READU16,
  LBF_BUFFER_WRITEU16,
  LBF_BUFFER_READI32,
  LBF_BUFFER_READU32,
  LBF_BUFFER_WRITEU32,
  LBF_BUFFER_READF32,
  LBF_BUFFER_WRITEF32,
  LBF_BUFFER_READF64,
  LBF_BUFFER_WRITEF64,
  LBF_VECTOR_MAGNITUDE,
  LBF_VECTOR_NORMALIZE,
  LBF_VECTOR_CROSS,
  LBF_VECTOR_DOT,
  LBF_VECTOR_FLOOR,
  LBF_VECTOR_CEIL,
  LBF_VECTOR_ABS,
  LBF_VECTOR_SIGN,
  LBF_VECTOR_CLAMP,
  LBF_VECTOR_MIN,
  LBF_VECTOR_MAX,
  LBF_MATH_LERP,
  LBF_VECTOR_LERP,
  LBF_MATH_ISNAN,
  LBF_MATH_ISINF,
  LBF_MATH_ISFINITE,
};

// The hash the compiler puts in slot hints; any value is correct.
inline uint32_t slotHash(const char* s, size_t l) {
  // Seeding with the length makes the empty string hash to 0.
  uint32_t h = uint32_t(l);
  // Runs from the last byte to the first. For "a", h starts at 1 and becomes 1 ^ (32 + 0 + 97) =
  // 128.
  for (size_t i = l; i > 0; --i) h ^= (h << 5) + (h >> 2) + uint8_t(s[i - 1]);
  return h;
}

}  // namespace luau
