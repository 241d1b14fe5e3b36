// The layout of prepared code, shared by code preparation and the interpreter.
//
// An instruction is the 8-byte address of its handler followed directly by
// its operands, unaligned: slots are signed 16-bit cell indices from the
// frame's local pointer (negative ones address the function's constant cells
// below it), immediates are 32 bits, branch targets 8-byte absolute addresses
// of an instruction in the same function. Two-operand instructions list the
// right-hand (top of stack) operand's slot first, then the left, then the
// result slot, so the result slot is always the last 2 bytes.
//
// Opcodes below are indices into the handler table. WebAssembly opcodes keep
// their own number; the preparation's own instructions use numbers that no
// WebAssembly instruction uses. 0xF8 to 0xFA stay free.
#pragma once

#include <cstdint>
#include <vector>

namespace ulvo::wasm::op {

// Control
constexpr uint8_t Unreachable = 0x00;   // {}
constexpr uint8_t If = 0x04;            // {cond, else target, end target}
constexpr uint8_t Else = 0x05;          // {target}: jump over the else part
constexpr uint8_t Br = 0x0C;            // {u32 cells, cells x (src, dst), target}
constexpr uint8_t BrIf = 0x0D;          // {cond, u32 cells, cells x (src, dst), target}
constexpr uint8_t BrTable = 0x0E;       // {index, u32 count, u32 cells, (count+1) x (cells x (src, dst), target)}
constexpr uint8_t Return = 0x0F;        // {u16 cells, cells x src}
constexpr uint8_t Call = 0x10;          // {u32 func, u16 cells, cells x arg slot, result slot}
constexpr uint8_t CallIndirect = 0x11;  // {u32 type id, u32 table, elem slot, u16 cells, cells x arg, result slot}
constexpr uint8_t Select32 = 0x1B;      // {cond, second, first, result}
constexpr uint8_t Select64 = 0x1C;
constexpr uint8_t GlobalGet32 = 0x23;  // {u32 global, result}
constexpr uint8_t GlobalSet32 = 0x24;  // {u32 global, value}
constexpr uint8_t TableGet = 0x25;     // {u32 table, index, result}
constexpr uint8_t TableSet = 0x26;     // {u32 table, value, index}
// Loads {u32 offset, address, result}; stores {u32 offset, value, address}.
constexpr uint8_t MemorySize = 0x3F;  // {result}
constexpr uint8_t MemoryGrow = 0x40;  // {delta, result}
constexpr uint8_t I32Const = 0x41;    // {u32, result}: only when the constant area is full
constexpr uint8_t I64Const = 0x42;    // {u64, result}
// Numeric: unary {operand, result}, binary {right, left, result}.
constexpr uint8_t RefNull = 0xD0;    // {result}
constexpr uint8_t RefIsNull = 0xD1;  // {operand, result}
constexpr uint8_t RefFunc = 0xD2;    // {u32 func, result}
constexpr uint8_t Copy32 = 0xD3;     // {src, dst}
constexpr uint8_t Copy64 = 0xD4;
constexpr uint8_t Copy128 = 0xD5;
constexpr uint8_t Select128 = 0xD6;
constexpr uint8_t GlobalGet64 = 0xD7;
constexpr uint8_t GlobalGet128 = 0xD8;
constexpr uint8_t GlobalSet64 = 0xD9;
constexpr uint8_t GlobalSet128 = 0xDA;
constexpr uint8_t V128Const = 0xDB;  // {16 bytes, result}: only when the constant area is full
// Branches to a label that takes no values: no count, no moves. Each makes the budget check.
constexpr uint8_t BrNoVal = 0xE3;    // {target}
constexpr uint8_t BrIfNoVal = 0xE4;  // {cond, target}: jumps when cond != 0
constexpr uint8_t BrIfEqz = 0xE5;    // {value, target}: jumps when value == 0
// A 32-bit comparison and the branch on its result: {right, left, target}, no result cell.
constexpr uint8_t BrIfI32Eq = 0xE6;
constexpr uint8_t BrIfI32Ne = 0xE7;
constexpr uint8_t BrIfI32LtS = 0xE8;
constexpr uint8_t BrIfI32LtU = 0xE9;
constexpr uint8_t BrIfI32GtS = 0xEA;
constexpr uint8_t BrIfI32GtU = 0xEB;
constexpr uint8_t BrIfI32LeS = 0xEC;
constexpr uint8_t BrIfI32LeU = 0xED;
constexpr uint8_t BrIfI32GeS = 0xEE;
constexpr uint8_t BrIfI32GeU = 0xEF;
// Two operations whose intermediate result is never stored. Shift counts are taken modulo 32.
constexpr uint8_t I32ShlAdd = 0xF0;     // {count, value, addend, result}: (value << count) + addend
constexpr uint8_t I32ShrUAnd = 0xF1;    // {count, value, mask, result}: (value >> count) & mask
constexpr uint8_t I32AndAdd = 0xF2;     // {first, second, addend, result}: (first & second) + addend
constexpr uint8_t I32AddShrU = 0xF3;    // {first, second, count, result}: (first + second) >> count
constexpr uint8_t I32AndShl = 0xF4;     // {first, second, count, result}: (first & second) << count
constexpr uint8_t I32AddLoad = 0xF5;    // {first, second, u32 offset, result}: load32(first + second + offset)
constexpr uint8_t I32LoadShrU = 0xF6;   // {u32 offset, address, count, result}: load32(address + offset) >> count
constexpr uint8_t I32Load8UShl = 0xF7;  // {u32 offset, address, count, result}: load8_u(address + offset) << count
constexpr uint8_t Misc = 0xFC;          // {u8 sub-opcode, operands}
// SIMD instructions begin with the SIMD table's handler and carry no opcode byte.

}  // namespace ulvo::wasm::op

namespace ulvo::wasm {

// The highest slot that code may address.
constexpr int32_t kMaxSlot = 32765;
// Constant cells per function; further constants become instructions.
constexpr uint32_t kMaxConstCells = 8192;

struct Function;

// One instruction of prepared code, for tests and tools that inspect it:
// the handler table index (0xFD00 | opcode for SIMD instructions), its offset
// in the function's code and its operand bytes.
struct PreparedOp {
  uint16_t opcode;
  uint32_t offset;
  std::vector<uint8_t> operands;
};
// Decodes a function's prepared code; false when a handler address is not
// in either table or an instruction runs past the end.
bool decodePreparedCode(const Function& f, std::vector<PreparedOp>& out);

}  // namespace ulvo::wasm
