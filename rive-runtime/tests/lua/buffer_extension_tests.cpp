// The host's additions to Luau's `buffer` library, as tables of expressions
// with what they print or the error they raise. Half-precision bit patterns
// are worked out by hand from IEEE 754 binary16.
#include <gtest/gtest.h>

#include "script_support.hpp"

namespace rive::test {
namespace {
// f16bits(x): the binary16 bits that writef16 stores for x, in hex.
// conv(dstFormat, srcFormat, write, read): converts one element written by `write`
// through buffer.convert and reads the result back with `read`.
constexpr const char* kPrelude = R"(
local function f16bits(x) local b = buffer.create(2) buffer.writef16(b, 0, x) return string.format('%04X', buffer.readu16(b, 0)) end
local function f16of(bits) local b = buffer.create(2) buffer.writeu16(b, 0, bits) return buffer.readf16(b, 0) end
local function fromf32(format, x, read)
    local src = buffer.create(4) buffer.writef32(src, 0, x)
    local dst = buffer.create(4)
    buffer.convert(dst, 0, format, src, 0, 'f32', 1)
    return read(dst, 0)
end
local function tof32(format, write, x)
    local src = buffer.create(4) write(src, 0, x)
    local dst = buffer.create(4)
    buffer.convert(dst, 0, 'f32', src, 0, format, 1)
    return buffer.readf32(dst, 0)
end
)";

// Around each rounding boundary the rows pair a value just under or over it with the tie itself.
// At the top, 65504 is the largest finite half and its neighbours are 32 apart, so 65519 falls
// short of the midpoint 65520 and stays 7BFF, while 65520 is a tie whose even side is infinity. At
// the bottom, 2^-25 is halfway between 0 and the smallest subnormal 0001 and goes to the even 0,
// and a value slightly larger gives 0001. A negative underflow keeps its sign: 8000, not 0000.
TEST(BufferExtension, HalfPrecisionRoundsToNearestEven) {
  // The 0/0 row accepts either sign, because the sign of a computed NaN differs between
  // processors; the second NaN row relies on NaN being unequal to itself. 0x03FF is the largest
  // subnormal, 1023 steps of 2^-24. In the bounds rows a four-byte buffer has room for a two-byte
  // value at offset 2 but not at 3, where one byte would lie outside.
  const PrintCase cases[] = {
      {"f16bits(1)", "3C00"},
      {"f16bits(-2)", "C000"},
      {"f16bits(65504)", "7BFF"},
      {"f16bits(65519)", "7BFF"},
      {"f16bits(65520)", "7C00"},
      {"f16bits(-1e9)", "FC00"},
      {"f16bits(2^-24)", "0001"},
      {"f16bits(2^-25)", "0000"},
      {"f16bits(2^-25 * 1.0001)", "0001"},
      {"f16bits(2^-26)", "0000"},
      {"f16bits(-2^-30)", "8000"},
      {"f16bits(2^-14)", "0400"},
      {"f16bits(1 + 2^-11)", "3C00"},      // a tie, to the even 1.0
      {"f16bits(1 + 3 * 2^-11)", "3C02"},  // a tie, to the even 1 + 2^-9
      {"f16bits(math.huge)", "7C00"},
      {"f16bits(0/0):sub(1, 2) == '7E' or f16bits(0/0):sub(1, 2) == 'FE'", "true"},
      {"f16of(0x0001) == 2^-24", "true"},
      {"f16of(0x03FF) == 1023 * 2^-24", "true"},
      {"f16of(0x7BFF)", "65504"},
      {"f16of(0xC000)", "-2"},
      {"f16of(0x7C00)", "inf"},
      {"f16of(0x7E00) ~= f16of(0x7E00)", "true"},
      {"buffer.readf16(buffer.create(4), 2)", "0"},
      {"buffer.readf16(buffer.create(4), 3)", "buffer access out of bounds"},
      {"buffer.writef16(buffer.create(4), 3, 1)", "buffer access out of bounds"},
      {"buffer.readf16(buffer.create(4), -1)", "buffer access out of bounds"},
      {"buffer.readf16('x', 0)", "invalid argument #1 to 'buffer.readf16' (buffer expected, got string)"},
      {"buffer.writef16(buffer.create(4), 0, 'one')",
       "invalid argument #3 to 'buffer.writef16' (number expected, got string)"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// Both helpers keep one side of the conversion as f32, so an input to fromf32 is rounded to single
// precision before buffer.convert sees it. That decides the large u32 row: floats near 2^32 are
// 512 apart, so 2^32 + 7 is stored as 2^32, whose low 32 bits are 0.
TEST(BufferExtension, ConvertReadsAndWritesEachFormat) {
  // Normalised formats clamp and then round: 0.5 * 255 = 127.5 gives 128, and 0.5 * 127 = 63.5
  // gives 64. Signed ones scale by 127, so -1 is stored as -127 (byte 129), and the extra code
  // -128 also reads back as -1. Plain integer formats truncate and wrap instead: 300.7 becomes 300
  // - 256 = 44, and 70000 - 65536 = 4464. The 0.1 row compares with another float round trip,
  // since the double 0.1 has no exact f32.
  const PrintCase cases[] = {
      {"tof32('u8norm', buffer.writeu8, 255)", "1"},
      {"fromf32('u8norm', 1.5, buffer.readu8)", "255"},
      {"fromf32('u8norm', -0.5, buffer.readu8)", "0"},
      {"fromf32('u8norm', 0.5, buffer.readu8)", "128"},
      {"fromf32('i8norm', -1, buffer.readu8)", "129"},
      {"fromf32('i8norm', -2, buffer.readu8)", "129"},
      {"fromf32('i8norm', 0.5, buffer.readi8)", "64"},
      {"tof32('i8norm', buffer.writei8, -128)", "-1"},
      {"fromf32('u8', 300.7, buffer.readu8)", "44"},
      {"fromf32('u8', -1, buffer.readu8)", "255"},
      {"fromf32('u16', 70000, buffer.readu16)", "4464"},
      {"fromf32('u16norm', 1, buffer.readu16)", "65535"},
      {"fromf32('i16norm', -1, buffer.readi16)", "-32767"},
      {"tof32('i16norm', buffer.writei16, -32768)", "-1"},
      {"fromf32('u32', 4294967296 + 7, buffer.readu32)", "0"},
      {"fromf32('u32', 123456, buffer.readu32)", "123456"},
      {"fromf32('f16', 65520, buffer.readu16)", "31744"},
      {"tof32('f16', buffer.writeu16, 0x3C00)", "1"},
      {"fromf32('f32', 0.1, buffer.readf32) == buffer.readf32((function() local b = buffer.create(4) "
       "buffer.writef32(b, 0, 0.1) return b end)(), 0)",
       "true"},
      {"buffer.convert(buffer.create(4), 0, 'f64', buffer.create(4), 0, 'f32', 1)", "unknown buffer format 'f64'"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// A rejected call must leave all 16 destination bytes at zero, which is how buffer.create makes
// them, so an error raised after a partial write would show as "false" behind the message. The
// gsub strips the chunk name and line from the error, which keeps the expected texts independent
// of where the call stands in the script.
TEST(BufferExtension, ConvertChecksStridesAndBoundsBeforeWriting) {
  // check(call): the error text, and whether the destination stayed zero.
  const char* prelude = R"(
local dst = buffer.create(16)
local src = buffer.create(16)
for i = 0, 3 do buffer.writef32(src, i * 4, i + 1) end
local function untouched() for i = 0, 15 do if buffer.readu8(dst, i) ~= 0 then return false end end return true end
local function check(f) local ok, e = pcall(f) return tostring(e):gsub('^[^:]*:%d+: ', '') .. ' ' .. tostring(untouched()) end
)";
  // The arguments after the two buffers' offsets and formats are count, components, dstStride and
  // srcStride. Two f32 components need 8 bytes, so a stride of 4 on either side is refused. Four
  // floats from offset 4 would end at byte 20 of 16. A count of 0 does not excuse 0 components. In
  // the strided row, the source rows (1,2) and (3,4) land at bytes 0, 1 and 4, 5, giving "1234".
  const PrintCase cases[] = {
      {"check(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', -1) end)", "count must be non-negative true"},
      {"check(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', 1, 0) end)",
       "components must be at least 1 true"},
      {"check(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', 1, 1, -4) end)",
       "stride must be non-negative true"},
      {"check(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', 2, 2, 8, 4) end)",
       "srcStride must be >= components * element size true"},
      {"check(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', 2, 2, 4, 8) end)",
       "dstStride must be >= components * element size true"},
      {"check(function() buffer.convert(dst, 4, 'f32', src, 0, 'f32', 4) end)", "buffer access out of bounds true"},
      {"check(function() buffer.convert(dst, -1, 'u8', src, 0, 'u8', 1) end)", "buffer access out of bounds true"},
      {"check(function() buffer.convert(dst, 0, 'u8', src, 0, 'u8', 1, 2^30) end)", "buffer access out of bounds true"},
      {"check(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', 0, 0) end)",
       "components must be at least 1 true"},
      // A source stride of 0 broadcasts one row into four.
      {"(function() buffer.convert(dst, 0, 'f32', src, 4, 'f32', 4, 1, 4, 0) "
       "return buffer.readf32(dst, 0) .. buffer.readf32(dst, 12) end)()",
       "22"},
      // Strided rows with two components, through the general path.
      {"(function() buffer.convert(dst, 0, 'u8', src, 0, 'f32', 2, 2, 4, 8) "
       "return buffer.readu8(dst, 0) .. buffer.readu8(dst, 1) .. buffer.readu8(dst, 4) .. buffer.readu8(dst, 5) end)()",
       "1234"},
      // A destination stride of 0: the last row stays.
      {"(function() buffer.convert(dst, 0, 'f32', src, 0, 'f32', 4, 1, 0) return buffer.readf32(dst, 0) end)()", "4"},
  };
  expectPrinted(prelude, std::begin(cases), std::end(cases));
}

// The argument order differs from buffer.convert: each offset is followed by its own stride, and
// the element size and count come last. Negative sizes and counts, strides shorter than an
// element, and ranges past either buffer are errors.
TEST(BufferExtension, StridedCopyChecksThenCopies) {
  // Each source byte holds its offset plus one, so a printed value tells which source byte it came
  // from: 7 can only be offset 6. The expected zeros in the later rows also require that each row
  // starts with a fresh destination.
  const char* prelude = R"(
local dst = buffer.create(8)
local src = buffer.create(8)
for i = 0, 7 do buffer.writeu8(src, i, i + 1) end
local function bytes(b) local t = {} for i = 0, buffer.len(b) - 1 do t[#t + 1] = buffer.readu8(b, i) end return table.concat(t, ',') end
)";
  // In the first row, two-byte elements at source offsets 0 and 4 are packed together as 1,2,5,6.
  // Empty copies are accepted at every offset up to and including the end, 8, and with a count of
  // 0 a stride below the element size is no error. With strides of 2^31 - 1 the third element ends
  // at 2 * (2^31 - 1) + 1 = 4294967295, which does not fit a signed 32-bit integer, so the range
  // check must compute it more widely.
  const PrintCase cases[] = {
      {"(function() buffer.stridedcopy(dst, 0, 2, src, 0, 4, 2, 2) return bytes(dst) end)()", "1,2,5,6,0,0,0,0"},
      {"(function() buffer.stridedcopy(dst, 1, 3, src, 6, 1, 1, 2) return bytes(dst) end)()", "0,7,0,0,8,0,0,0"},
      {"(function() for o = 0, 8 do buffer.stridedcopy(dst, o, 0, src, 8 - o, 0, 0, 5) end return bytes(dst) end)()",
       "0,0,0,0,0,0,0,0"},
      {"buffer.stridedcopy(dst, 0, 1, src, 0, 1, -1, 1)", "elementSize must be non-negative"},
      {"buffer.stridedcopy(dst, 0, 1, src, 0, 1, 1, -1)", "count must be non-negative"},
      {"(function() buffer.stridedcopy(dst, 0, 1, src, 0, 1, 2, 0) return bytes(dst) end)()", "0,0,0,0,0,0,0,0"},
      {"buffer.stridedcopy(dst, 0, 4, src, 0, 1, 2, 2)", "stride must be >= elementSize"},
      {"buffer.stridedcopy(dst, 0, 1, src, 0, 4, 2, 2)", "stride must be >= elementSize"},
      {"buffer.stridedcopy(dst, 0, 4, src, 0, 4, 4, 3)", "buffer access out of bounds"},
      {"buffer.stridedcopy(dst, 5, 4, src, 0, 4, 4, 1)", "buffer access out of bounds"},
      {"buffer.stridedcopy(dst, 0, 2^31 - 1, src, 0, 2^31 - 1, 1, 3)", "buffer access out of bounds"},
      {"buffer.stridedcopy(dst, 0, 1, src, 0, 1, 1, 'x')",
       "invalid argument #8 to 'buffer.stridedcopy' (number expected, got string)"},
  };
  expectPrinted(prelude, std::begin(cases), std::end(cases));
}
}  // namespace
}  // namespace rive::test
