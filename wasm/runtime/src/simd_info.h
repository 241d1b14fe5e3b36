// Shapes of the SIMD instructions (opcode after the 0xFD prefix), for
// validation and code preparation.
#pragma once

#include <cstdint>

namespace ulvo::wasm::simd {

// Classifies a SIMD opcode by the operands it pops, the value it pushes and the immediates that
// follow it in the bytecode. info() maps the opcode to an Info record, and its shape tells the
// caller which of the other three fields carry meaning. Lookup is a pure switch with no shared
// state, so it can be called from several threads and in any order. A caller should test for None
// before it uses the rest of the record.
enum Shape : uint8_t {
  None,       // unassigned
  Load,       // memarg; [i32] -> v128
  Store,      // memarg; [i32 v128] -> []
  LoadLane,   // memarg, lane; [i32 v128] -> v128
  StoreLane,  // memarg, lane; [i32 v128] -> []
  Const,      // 16 bytes; [] -> v128
  Shuffle,    // 16 lane bytes; [v128 v128] -> v128
  Splat,      // [scalar] -> v128
  Extract,    // lane; [v128] -> scalar
  Replace,    // lane; [v128 scalar] -> v128
  Unary,      // [v128] -> v128
  Binary,     // [v128 v128] -> v128
  Ternary,    // [v128 v128 v128] -> v128
  Test,       // [v128] -> i32
  Shift,      // [v128 i32] -> v128
};

// info() fills this by position, and the last three fields share one type, so reordering them
// would still compile and silently swap values. Fields that the shape does not use are 0.
struct Info {
  Shape shape;
  uint8_t scalar;  // value type of Splat, Extract and Replace (0x7F i32 ...)
  // A lane immediate is valid from 0 to lanes - 1, so 16 allows 0 to 15. Shuffle leaves this 0
  // although lane bytes follow it.
  uint8_t lanes;   // lane count of lane immediates
  // The access is 2^align bytes wide: 3 means 8 bytes. A 0 is also a real value, for one-byte
  // accesses, so decide by shape whether it applies.
  uint8_t align;   // natural alignment exponent of memory forms
};

inline Info info(uint32_t op) {
  constexpr uint8_t i32 = 0x7F, i64 = 0x7E, f32 = 0x7D, f64 = 0x7C;
  switch (op) {
    case 0x00:
      return {Load, 0, 0, 4};
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
      // The widening loads read 8 bytes and extend them to 16, so their natural alignment is 2^3
      // and not that of a full vector.
      return {Load, 0, 0, 3};
    // From here to 0x0A a single element of 1, 2, 4 or 8 bytes is read and repeated in all lanes,
    // hence the exponents 0 to 3.
    case 0x07:
      return {Load, 0, 0, 0};
    case 0x08:
      return {Load, 0, 0, 1};
    case 0x09:
      return {Load, 0, 0, 2};
    case 0x0A:
      return {Load, 0, 0, 3};
    case 0x0B:
      return {Store, 0, 0, 4};
    case 0x0C:
      return {Const, 0, 0, 0};
    case 0x0D:
      return {Shuffle, 0, 0, 0};
    case 0x0E:
      return {Binary, 0, 0, 0};
    case 0x0F:
    case 0x10:
    case 0x11:
      // Lanes of 8 and 16 bits also take an i32, since wasm has no narrower value type.
      return {Splat, i32, 0, 0};
    case 0x12:
      return {Splat, i64, 0, 0};
    case 0x13:
      return {Splat, f32, 0, 0};
    case 0x14:
      return {Splat, f64, 0, 0};
    case 0x15:
    case 0x16:
      return {Extract, i32, 16, 0};
    case 0x17:
      return {Replace, i32, 16, 0};
    case 0x18:
    case 0x19:
      return {Extract, i32, 8, 0};
    case 0x1A:
      return {Replace, i32, 8, 0};
    case 0x1B:
      return {Extract, i32, 4, 0};
    case 0x1C:
      return {Replace, i32, 4, 0};
    case 0x1D:
      return {Extract, i64, 2, 0};
    case 0x1E:
      return {Replace, i64, 2, 0};
    case 0x1F:
      return {Extract, f32, 4, 0};
    case 0x20:
      return {Replace, f32, 4, 0};
    case 0x21:
      return {Extract, f64, 2, 0};
    case 0x22:
      return {Replace, f64, 2, 0};
    case 0x4D:
      return {Unary, 0, 0, 0};
    // Bitselect is the one opcode here with three vector operands.
    case 0x52:
      return {Ternary, 0, 0, 0};
    case 0x53:
      return {Test, 0, 0, 0};
    // In the lane forms lane count times access width is 16 bytes: 8 lanes with exponent 1 give 8
    // * 2.
    case 0x54:
      return {LoadLane, 0, 16, 0};
    case 0x55:
      return {LoadLane, 0, 8, 1};
    case 0x56:
      return {LoadLane, 0, 4, 2};
    case 0x57:
      return {LoadLane, 0, 2, 3};
    case 0x58:
      return {StoreLane, 0, 16, 0};
    case 0x59:
      return {StoreLane, 0, 8, 1};
    case 0x5A:
      return {StoreLane, 0, 4, 2};
    case 0x5B:
      return {StoreLane, 0, 2, 3};
    case 0x5C:
      return {Load, 0, 0, 2};
    case 0x5D:
      return {Load, 0, 0, 3};
    case 0x5E:
    case 0x5F:
      return {Unary, 0, 0, 0};
    case 0x60:
    case 0x61:
    case 0x62:
      return {Unary, 0, 0, 0};
    case 0x63:
    case 0x64:
      return {Test, 0, 0, 0};
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
      return {Unary, 0, 0, 0};
    case 0x6B:
    case 0x6C:
    case 0x6D:
      return {Shift, 0, 0, 0};
    case 0x74:
    case 0x75:
    case 0x7A:
      return {Unary, 0, 0, 0};
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F:
      return {Unary, 0, 0, 0};
    case 0x80:
    case 0x81:
      return {Unary, 0, 0, 0};
    case 0x83:
    case 0x84:
      return {Test, 0, 0, 0};
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
      return {Unary, 0, 0, 0};
    case 0x8B:
    case 0x8C:
    case 0x8D:
      return {Shift, 0, 0, 0};
    case 0x94:
      return {Unary, 0, 0, 0};
    case 0xA0:
    case 0xA1:
      return {Unary, 0, 0, 0};
    case 0xA3:
    case 0xA4:
      return {Test, 0, 0, 0};
    case 0xA7:
    case 0xA8:
    case 0xA9:
    case 0xAA:
      return {Unary, 0, 0, 0};
    case 0xAB:
    case 0xAC:
    case 0xAD:
      return {Shift, 0, 0, 0};
    case 0xC0:
    case 0xC1:
      return {Unary, 0, 0, 0};
    case 0xC3:
    case 0xC4:
      return {Test, 0, 0, 0};
    case 0xC7:
    case 0xC8:
    case 0xC9:
    case 0xCA:
      return {Unary, 0, 0, 0};
    case 0xCB:
    case 0xCC:
    case 0xCD:
      return {Shift, 0, 0, 0};
    case 0xE0:
    case 0xE1:
    case 0xE3:
      return {Unary, 0, 0, 0};
    case 0xEC:
    case 0xED:
    case 0xEF:
      return {Unary, 0, 0, 0};
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
      return {Unary, 0, 0, 0};
    // Unassigned opcodes below 0x100.
    case 0x9A:
    case 0xA2:
    case 0xA5:
    case 0xA6:
    case 0xAF:
    case 0xB0:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xBB:
    case 0xC2:
    case 0xC5:
    case 0xC6:
    case 0xCF:
    case 0xD0:
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xE2:
    case 0xEE:
      return {None, 0, 0, 0};
    // Anything not listed below 0x100 counts as Binary: 0x23 has no case and lands here. An
    // unassigned opcode must therefore be listed above, or validation would see it as a
    // two-operand instruction.
    default:
      return op < 0x100 ? Info{Binary, 0, 0, 0} : Info{None, 0, 0, 0};
  }
}

}  // namespace ulvo::wasm::simd
