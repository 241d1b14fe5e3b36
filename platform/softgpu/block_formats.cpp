// BC6H and BC7 decoding, written from the published block layouts.
#include "block_formats.h"

#include <bit>
#include <utility>
#include <cstring>

namespace softgpu {
namespace {

// Two-subset partitions: bit i is the subset of texel i. BC6H uses the first 32.
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Three-subset partitions: bits 2i..2i+1 are the subset of texel i.
constexpr uint32_t kPartitions3[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254};

// Anchor texel of subset 1 of two-subset partitions, and of subsets 1 and 2 of
// three-subset partitions (subset 0's anchor is always texel 0).
constexpr uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
                                  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
                                  2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
// Each entry must be a texel of subset 1, and the matching one in kAnchor3b a texel of subset 2.
// Partition 0 has 3 and 15 here, and 0xAA685050 holds 1 for texel 3 and 2 for texel 15.
constexpr uint8_t kAnchor3a[64] = {3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
                                   6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
                                   15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
constexpr uint8_t kAnchor3b[64] = {15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
                                   15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
                                   3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Interpolation weights in 64ths for 2-, 3- and 4-bit indices.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
// An entry and its mirror add up to 64, such as 18 and 46, so swapping the endpoints and inverting
// the index gives the same result.
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Any width other than 2 or 3 is taken as 4, and the index must fit the width. An anchor's
// shortened index always does.
uint32_t weight(uint32_t bits, uint32_t index) {
  return bits == 2 ? kWeights2[index] : bits == 3 ? kWeights3[index] : kWeights4[index];
}

// The block as a 128-bit little-endian number.
struct Bits {
  // Copying bytes straight into the two words gives this number on a little-endian host.
  uint64_t lo = 0, hi = 0;
  explicit Bits(const uint8_t* b) {
    memcpy(&lo, b, 8);
    memcpy(&hi, b + 8, 8);
  }
  uint32_t bit(uint32_t pos) const { return uint32_t((pos < 64 ? lo >> pos : hi >> (pos - 64)) & 1); }
  // n <= 32 bits from pos.
  uint32_t get(uint32_t pos, uint32_t n) const {
    // Fields that a mode lacks are read with width 0 and must come out as zero.
    if (n == 0) return 0;
    uint64_t v;
    if (pos >= 64) {
      v = hi >> (pos - 64);
    } else {
      v = lo >> pos;
      // A field may cross the middle: with pos 60 and n 8, the low word gives four bits and the
      // high word, shifted left by 4, the rest. As n is at most 32, pos is above 32 here and the
      // shift stays below 64.
      if (pos + n > 64) v |= hi << (64 - pos);
    }
    return uint32_t(v & ((uint64_t(1) << n) - 1));
  }
};

// Where texel t's index starts in an index stream of `bits` bits per texel,
// anchors one bit shorter.
uint32_t indexOffset(uint32_t subsets, uint32_t partition, uint32_t t, uint32_t bits) {
  // Every anchor before the texel saves one bit. With 3-bit indices and two subsets, partition 17
  // has anchors 0 and 2, so texel 5 starts at 15 - 2 = 13.
  uint32_t at = 0;
  for (uint32_t k = 0; k < t; ++k) at += bits - (blockAnchor(subsets, partition, k) ? 1 : 0);
  return at;
}

// Field widths of one mode, where 0 means that the field is absent. endpointPBits stands for one
// extra low bit per endpoint, sharedPBits for one per subset that both its endpoints use.
struct Bc7Mode {
  uint8_t subsets, partitionBits, rotationBits, selectorBits, colourBits, alphaBits, endpointPBits, sharedPBits,
      indexBits, index2Bits;
};
// The row number is the mode number. The widths must fill the block exactly: mode 6 has 7 mode
// bits, 56 endpoint bits, 2 extra bits and 63 index bits, 128 in all.
constexpr Bc7Mode kBc7Modes[8] = {{3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
                                  {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
                                  {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
                                  {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

// Widens an n-bit endpoint to 8 bits by repeating its high bits.
uint32_t expand8(uint32_t v, uint32_t n) { return n >= 8 ? v : (v << (8 - n)) | (v >> (2 * n - 8)); }

// BC6H endpoint fields: endpoint * 3 + channel (endpoints w, x, y, z as 0..3).
enum : uint8_t { R0, G0, B0, R1, G1, B1, R2, G2, B2, R3, G3, B3 };

// A run of block bits: field bits from `first` to `last` (either direction) in
// consecutive block bits, lowest block bit first.
struct Run {
  // With first greater than last the field's bits are stored from high to low, as in {R0, 11, 10}.
  uint8_t field, first, last;
};

// deltaBits gives the widths of red, green and blue for every endpoint after the first. In
// transformed modes those endpoints are stored as signed differences from the first one, otherwise
// as plain values.
struct Bc6Mode {
  uint8_t code, modeBits, endpointBits, deltaBits[3];
  bool transformed;
  uint8_t subsets;
  Run runs[24];
  uint8_t runCount;
};

// Shorthand for a run of a single bit.
#define ONE(f, b) \
  { f, b, b }
// In each row the mode bits and runs together cover 77 bits for two subsets and 65 for one.
// runCount must match the list, because an unused entry is all zero and would read as a run for
// bit 0 of R0.
constexpr Bc6Mode kBc6Modes[14] = {
    {0x00,
     2,
     10,
     {5, 5, 5},
     true,
     2,
     {ONE(G2, 4),
      ONE(B2, 4),
      ONE(B3, 4),
      {R0, 0, 9},
      {G0, 0, 9},
      {B0, 0, 9},
      {R1, 0, 4},
      ONE(G3, 4),
      {G2, 0, 3},
      {G1, 0, 4},
      ONE(B3, 0),
      {G3, 0, 3},
      {B1, 0, 4},
      ONE(B3, 1),
      {B2, 0, 3},
      {R2, 0, 4},
      ONE(B3, 2),
      {R3, 0, 4},
      ONE(B3, 3)},
     19},
    {0x01,
     2,
     7,
     {6, 6, 6},
     true,
     2,
     {ONE(G2, 5), ONE(G3, 4), ONE(G3, 5), {R0, 0, 6}, ONE(B3, 0), ONE(B3, 1), ONE(B2, 4), {G0, 0, 6},
      ONE(B2, 5), ONE(B3, 2), ONE(G2, 4), {B0, 0, 6}, ONE(B3, 3), ONE(B3, 5), ONE(B3, 4), {R1, 0, 5},
      {G2, 0, 3}, {G1, 0, 5}, {G3, 0, 3}, {B1, 0, 5}, {B2, 0, 3}, {R2, 0, 5}, {R3, 0, 5}},
     23},
    {0x02,
     5,
     11,
     {5, 4, 4},
     true,
     2,
     {{R0, 0, 9},
      {G0, 0, 9},
      {B0, 0, 9},
      {R1, 0, 4},
      ONE(R0, 10),
      {G2, 0, 3},
      {G1, 0, 3},
      ONE(G0, 10),
      ONE(B3, 0),
      {G3, 0, 3},
      {B1, 0, 3},
      ONE(B0, 10),
      ONE(B3, 1),
      {B2, 0, 3},
      {R2, 0, 4},
      ONE(B3, 2),
      {R3, 0, 4},
      ONE(B3, 3)},
     18},
    {0x06,
     5,
     11,
     {4, 5, 4},
     true,
     2,
     {{R0, 0, 9}, {G0, 0, 9},  {B0, 0, 9}, {R1, 0, 3}, ONE(R0, 10), ONE(G3, 4), {G2, 0, 3},
      {G1, 0, 4}, ONE(G0, 10), {G3, 0, 3}, {B1, 0, 3}, ONE(B0, 10), ONE(B3, 1), {B2, 0, 3},
      {R2, 0, 3}, ONE(B3, 0),  ONE(B3, 2), {R3, 0, 3}, ONE(G2, 4),  ONE(B3, 3)},
     20},
    {0x0A,
     5,
     11,
     {4, 4, 5},
     true,
     2,
     {{R0, 0, 9}, {G0, 0, 9},  {B0, 0, 9}, {R1, 0, 3}, ONE(R0, 10), ONE(B2, 4),  {G2, 0, 3},
      {G1, 0, 3}, ONE(G0, 10), ONE(B3, 0), {G3, 0, 3}, {B1, 0, 4},  ONE(B0, 10), {B2, 0, 3},
      {R2, 0, 3}, ONE(B3, 1),  ONE(B3, 2), {R3, 0, 3}, ONE(B3, 4),  ONE(B3, 3)},
     20},
    {0x0E,
     5,
     9,
     {5, 5, 5},
     true,
     2,
     {{R0, 0, 8},
      ONE(B2, 4),
      {G0, 0, 8},
      ONE(G2, 4),
      {B0, 0, 8},
      ONE(B3, 4),
      {R1, 0, 4},
      ONE(G3, 4),
      {G2, 0, 3},
      {G1, 0, 4},
      ONE(B3, 0),
      {G3, 0, 3},
      {B1, 0, 4},
      ONE(B3, 1),
      {B2, 0, 3},
      {R2, 0, 4},
      ONE(B3, 2),
      {R3, 0, 4},
      ONE(B3, 3)},
     19},
    {0x12,
     5,
     8,
     {6, 5, 5},
     true,
     2,
     {{R0, 0, 7},
      ONE(G3, 4),
      ONE(B2, 4),
      {G0, 0, 7},
      ONE(B3, 2),
      ONE(G2, 4),
      {B0, 0, 7},
      ONE(B3, 3),
      ONE(B3, 4),
      {R1, 0, 5},
      {G2, 0, 3},
      {G1, 0, 4},
      ONE(B3, 0),
      {G3, 0, 3},
      {B1, 0, 4},
      ONE(B3, 1),
      {B2, 0, 3},
      {R2, 0, 5},
      {R3, 0, 5}},
     19},
    {0x16,
     5,
     8,
     {5, 6, 5},
     true,
     2,
     {{R0, 0, 7}, ONE(B3, 0), ONE(B2, 4), {G0, 0, 7}, ONE(G2, 5), ONE(G2, 4), {B0, 0, 7},
      ONE(G3, 5), ONE(B3, 4), {R1, 0, 4}, ONE(G3, 4), {G2, 0, 3}, {G1, 0, 5}, {G3, 0, 3},
      {B1, 0, 4}, ONE(B3, 1), {B2, 0, 3}, {R2, 0, 4}, ONE(B3, 2), {R3, 0, 4}, ONE(B3, 3)},
     21},
    {0x1A,
     5,
     8,
     {5, 5, 6},
     true,
     2,
     {{R0, 0, 7}, ONE(B3, 1), ONE(B2, 4), {G0, 0, 7}, ONE(B2, 5), ONE(G2, 4), {B0, 0, 7},
      ONE(B3, 5), ONE(B3, 4), {R1, 0, 4}, ONE(G3, 4), {G2, 0, 3}, {G1, 0, 4}, ONE(B3, 0),
      {G3, 0, 3}, {B1, 0, 5}, {B2, 0, 3}, {R2, 0, 4}, ONE(B3, 2), {R3, 0, 4}, ONE(B3, 3)},
     21},
    {0x1E,
     5,
     6,
     {6, 6, 6},
     false,
     2,
     {{R0, 0, 5}, ONE(G3, 4), ONE(B3, 0), ONE(B3, 1), ONE(B2, 4), {G0, 0, 5}, ONE(G2, 5), ONE(B2, 5),
      ONE(B3, 2), ONE(G2, 4), {B0, 0, 5}, ONE(G3, 5), ONE(B3, 3), ONE(B3, 5), ONE(B3, 4), {R1, 0, 5},
      {G2, 0, 3}, {G1, 0, 5}, {G3, 0, 3}, {B1, 0, 5}, {B2, 0, 3}, {R2, 0, 5}, {R3, 0, 5}},
     23},
    {0x03, 5, 10, {10, 10, 10}, false, 1, {{R0, 0, 9}, {G0, 0, 9}, {B0, 0, 9}, {R1, 0, 9}, {G1, 0, 9}, {B1, 0, 9}}, 6},
    {0x07,
     5,
     11,
     {9, 9, 9},
     true,
     1,
     {{R0, 0, 9}, {G0, 0, 9}, {B0, 0, 9}, {R1, 0, 8}, ONE(R0, 10), {G1, 0, 8}, ONE(G0, 10), {B1, 0, 8}, ONE(B0, 10)},
     9},
    // The high bits of the base endpoint of the last two modes are stored in
    // reverse order.
    {0x0B,
     5,
     12,
     {8, 8, 8},
     true,
     1,
     {{R0, 0, 9}, {G0, 0, 9}, {B0, 0, 9}, {R1, 0, 7}, {R0, 11, 10}, {G1, 0, 7}, {G0, 11, 10}, {B1, 0, 7}, {B0, 11, 10}},
     9},
    {0x0F,
     5,
     16,
     {4, 4, 4},
     true,
     1,
     {{R0, 0, 9}, {G0, 0, 9}, {B0, 0, 9}, {R1, 0, 3}, {R0, 15, 10}, {G1, 0, 3}, {G0, 15, 10}, {B1, 0, 3}, {B0, 15, 10}},
     9},
};
#undef ONE

// Moves the field's top bit to the sign position and back: 0x1F in 5 bits gives -1 and 0x0F gives
// 15. Higher bits of v are dropped on the way.
int32_t signExtend(uint32_t v, uint32_t bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

// Endpoint component to the 16-bit range the interpolation works in.
int32_t unquantize(int32_t c, uint32_t bits, bool isSigned) {
  if (!isSigned) {
    // From 15 bits up the value is used as it stands.
    if (bits >= 15 || c == 0) return c;
    // The largest code is mapped by hand so that it reaches the very top. With 10 bits, 1023 gives
    // 65535, while 512 takes the line below and gives 32800.
    if (c == (1 << bits) - 1) return 0xFFFF;
    return ((c << 16) + 0x8000) >> bits;
  }
  if (bits >= 16) return c;
  const bool negative = c < 0;
  int32_t m = negative ? -c : c;
  // The same idea on the magnitude: with 10 bits, 511 gives 0x7FFF and 256 gives 16416. The most
  // negative code, -512, has no positive twin and is held at the same limit.
  if (m != 0) m = m >= (1 << (bits - 1)) - 1 ? 0x7FFF : ((m << 15) + 0x4000) >> (bits - 1);
  return negative ? -m : m;
}

// Interpolated value to half-float bits: scaled by 31/64 (unsigned) or 31/32
// (signed magnitude), so that the largest value is the largest finite half.
uint16_t finishUnquantize(int32_t v, bool isSigned) {
  // 0xFFFF x 31 / 64 gives 31743, which is 0x7BFF.
  if (!isSigned) return uint16_t((v * 31) >> 6);
  // Half floats keep the sign apart from the magnitude, so the value is scaled as a positive
  // number and the sign bit added.
  if (v < 0) return uint16_t(0x8000 | (((-v) * 31) >> 5));
  return uint16_t((v * 31) >> 5);
}

}  // namespace

// The mask keeps any partition number inside the tables. Partition 0 of two subsets is 0xCCCC, so
// in each row of four texels the last two belong to subset 1.
uint32_t blockSubset(uint32_t subsets, uint32_t partition, uint32_t texel) {
  if (subsets == 2) return (kPartitions2[partition & 63] >> texel) & 1;
  if (subsets == 3) return (kPartitions3[partition & 63] >> (2 * texel)) & 3;
  return 0;
}

// An anchor's index is stored without its top bit, which is zero. Both index offsets and index
// widths depend on this answer.
bool blockAnchor(uint32_t subsets, uint32_t partition, uint32_t texel) {
  if (texel == 0) return true;
  if (subsets == 2) return texel == kAnchor2[partition & 63];
  if (subsets == 3) return texel == kAnchor3a[partition & 63] || texel == kAnchor3b[partition & 63];
  return false;
}

// Decodes a single texel straight from the block and keeps nothing between calls. The fields are
// read in stored order, since the position of each depends on the widths before it.
void decodeBc7Texel(const uint8_t* block, uint32_t texel, uint8_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  // A zero first byte holds no mode bit. Such a block gives zero in all four channels, alpha
  // included.
  if (block[0] == 0) return;
  // The mode is the number of zero bits below the first set bit: 0x40 is mode 6, and its fields
  // start at bit 7.
  const uint32_t mode = uint32_t(std::countr_zero(block[0]));
  const Bc7Mode& m = kBc7Modes[mode];
  const Bits bits(block);
  uint32_t at = mode + 1;
  auto read = [&](uint32_t n) {
    uint32_t v = bits.get(at, n);
    at += n;
    return v;
  };
  const uint32_t partition = read(m.partitionBits);
  const uint32_t rotation = read(m.rotationBits);
  const uint32_t selector = read(m.selectorBits);
  // Only the endpoints of this texel's subset are needed, but all are read to
  // find the bits that follow.
  const uint32_t subset = blockSubset(m.subsets, partition, texel);
  uint32_t ep[2][4] = {};
  const uint32_t channels = m.alphaBits ? 4 : 3;
  // The stored order is by channel first: red of every endpoint in every subset, then green, blue
  // and alpha.
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (uint32_t e = 0; e < 2; ++e) {
        uint32_t v = read(c < 3 ? m.colourBits : m.alphaBits);
        if (s == subset) ep[e][c] = v;
      }
  uint32_t p[2] = {0, 0};
  if (m.endpointPBits) {
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (uint32_t e = 0; e < 2; ++e) {
        uint32_t v = read(1);
        if (s == subset) p[e] = v;
      }
  } else if (m.sharedPBits) {
    for (uint32_t s = 0; s < m.subsets; ++s) {
      uint32_t v = read(1);
      if (s == subset) p[0] = p[1] = v;
    }
  }
  // The extra bit goes in below the stored bits and so makes the endpoint one bit wider.
  const uint32_t pBit = (m.endpointPBits || m.sharedPBits) ? 1 : 0;
  for (uint32_t e = 0; e < 2; ++e)
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t n = (c < 3 ? m.colourBits : m.alphaBits) + pBit;
      // In mode 1 six stored bits and the extra one make seven: 0x41 becomes 0x83. No mode gives
      // fewer than five bits here, so the shift inside expand8 stays positive.
      ep[e][c] = expand8(pBit ? (ep[e][c] << 1) | p[e] : ep[e][c], n);
    }
  // Modes without alpha are opaque.
  if (!m.alphaBits) ep[0][3] = ep[1][3] = 255;
  // Primary indices, then (modes 4 and 5) secondary indices of one subset.
  const uint32_t primary = at;
  const uint32_t i1 = bits.get(primary + indexOffset(m.subsets, partition, texel, m.indexBits),
                               m.indexBits - (blockAnchor(m.subsets, partition, texel) ? 1 : 0));
  // With one index stream, colour and alpha share the index.
  uint32_t colourIndex = i1, colourBits = m.indexBits, alphaIndex = i1, alphaBits = m.indexBits;
  if (m.index2Bits) {
    // Modes with a second stream have one subset and so one anchor, which makes the first stream
    // one bit short. In mode 4 it starts at bit 50 and takes 31 bits; the second one runs from 81
    // to the end.
    const uint32_t secondary = primary + 16 * m.indexBits - 1;
    const uint32_t i2 = bits.get(secondary + indexOffset(1, 0, texel, m.index2Bits), m.index2Bits - (texel == 0));
    // The selector chooses which of the two streams drives colour; the other one drives alpha.
    if (selector) {
      colourIndex = i2, colourBits = m.index2Bits;
    } else {
      alphaIndex = i2, alphaBits = m.index2Bits;
    }
  }
  const uint32_t wc = weight(colourBits, colourIndex), wa = weight(alphaBits, alphaIndex);
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t w = c < 3 ? wc : wa;
    // Adding 32 rounds to the nearest before the division by 64: endpoints 0 and 255 with weight
    // 21 give 84.
    out[c] = uint8_t(((64 - w) * ep[0][c] + w * ep[1][c] + 32) >> 6);
  }
  // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes last because endpoints
  // and indices belong to the channels as stored.
  if (rotation) std::swap(out[3], out[rotation - 1]);
}

// Yields half-float bits for three channels. isSigned must match the texture's format, as the
// block itself does not tell.
void decodeBc6hTexel(const uint8_t* block, uint32_t texel, bool isSigned, uint16_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  const Bits bits(block);
  const Bc6Mode* m = nullptr;
  // Low bits 0 and 1 are complete two-bit modes. With 2 or 3 there, the mode takes five bits.
  const uint32_t two = bits.get(0, 2), five = bits.get(0, 5);
  for (const Bc6Mode& candidate : kBc6Modes)
    if ((candidate.modeBits == 2 && two < 2 && candidate.code == two) ||
        (candidate.modeBits == 5 && two >= 2 && candidate.code == five))
      m = &candidate;
  // A five-bit code without a row, such as 0x13, leaves the texel at zero.
  if (!m) return;  // reserved
  int32_t e[12] = {};
  uint32_t at = m->modeBits;
  for (uint32_t r = 0; r < m->runCount; ++r) {
    const Run& run = m->runs[r];
    const int step = run.last >= run.first ? 1 : -1;
    for (int b = run.first;; b += step) {
      e[run.field] |= int32_t(bits.bit(at++) << b);
      // Tested after the bit is taken, so the last one is included and a run of one bit ends at
      // once.
      if (b == run.last) break;
    }
  }
  const uint32_t partition = m->subsets == 2 ? bits.get(at, 5) : 0;
  const uint32_t indexBits = m->subsets == 2 ? 3 : 4;
  // The runs end at bit 77 and five partition bits lead to 82, where 46 index bits fill the block.
  // With one subset, 63 bits follow from 65.
  const uint32_t indexStart = m->subsets == 2 ? 82 : 65;
  const uint32_t eb = m->endpointBits, mask = (1u << eb) - 1;
  const uint32_t endpoints = 2 * m->subsets;
  if (isSigned)
    for (int c = 0; c < 3; ++c) e[c] = signExtend(uint32_t(e[c]), eb);
  for (uint32_t i = 1; i < endpoints; ++i)
    for (uint32_t c = 0; c < 3; ++c) {
      int32_t& v = e[i * 3 + c];
      // The sum wraps within the endpoint's width: with 10 bits, a base of 1020 and a difference
      // of 5 give 1. The difference is signed even in the unsigned format.
      if (m->transformed) v = int32_t((uint32_t(e[c]) + uint32_t(signExtend(uint32_t(v), m->deltaBits[c]))) & mask);
      // The mask has cleared the upper bits, so the sign is restored after the addition. Endpoints
      // stored as plain values need the same step.
      if (isSigned) v = signExtend(uint32_t(v), eb);
    }
  const uint32_t subset = blockSubset(m->subsets, partition, texel);
  const bool anchor = blockAnchor(m->subsets, partition, texel);
  const uint32_t index =
      bits.get(indexStart + indexOffset(m->subsets, partition, texel, indexBits), indexBits - (anchor ? 1 : 0));
  const int32_t w = int32_t(weight(indexBits, index));
  for (uint32_t c = 0; c < 3; ++c) {
    // Each subset owns two endpoints in a row, six components: subset 0 uses e[0] to e[5] and
    // subset 1 e[6] to e[11].
    const int32_t a = unquantize(e[subset * 6 + c], eb, isSigned);
    const int32_t b = unquantize(e[subset * 6 + 3 + c], eb, isSigned);
    // The blend happens on the widened integers and only its result becomes half-float bits.
    out[c] = finishUnquantize(((64 - w) * a + w * b + 32) >> 6, isSigned);
  }
}

}  // namespace softgpu
