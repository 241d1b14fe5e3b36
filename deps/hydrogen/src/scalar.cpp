// Bitwise long division: a few microseconds per reduction, which the
// signature's one or two reductions per call easily afford.
#include "scalar.h"

namespace hydro {
namespace {
// Both entry points load their input into a 512-bit number and share one reduction, which shifts
// it bit by bit into a remainder and subtracts L when needed. The range tests work directly on the
// bytes and reduce nothing.
constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

struct Wide {
  uint32_t w[16] = {};
};

uint32_t word(const uint8_t* bytes, int i) {
  return uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
         uint32_t(bytes[4 * i + 3]) << 24;
}

// r (9 words, below 2L) is compared with and reduced by L.
bool atLeastOrder(const uint32_t r[9]) {
  if (r[8] != 0) return true;
  for (int i = 7; i >= 0; --i) {
    const uint32_t l = word(kOrder, i);
    if (r[i] != l) return r[i] > l;
  }
  return true;
}

void subtractOrder(uint32_t r[9]) {
  int64_t borrow = 0;
  for (int i = 0; i < 9; ++i) {
    const int64_t d = int64_t(r[i]) - (i < 8 ? word(kOrder, i) : 0) - borrow;
    // A negative difference wraps to the right 32-bit word and borrows one from the next: 0 - 1
    // stores 0xffffffff.
    borrow = d < 0;
    r[i] = static_cast<uint32_t>(d);
  }
}

void reduce(uint8_t out[32], const Wide& n) {
  uint32_t r[9] = {};
  for (int bit = 511; bit >= 0; --bit) {
    for (int i = 8; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 31);
    r[0] = (r[0] << 1) | ((n.w[bit / 32] >> (bit % 32)) & 1);
    // The remainder was at most L - 1, so after the shift it is at most 2L - 1 and one subtraction
    // is enough. Equality must subtract too, or L would not reduce to 0.
    if (atLeastOrder(r)) subtractOrder(r);
  }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(r[i] >> (8 * j));
}
}  // namespace

void scReduce64(uint8_t out[32], const uint8_t in[64]) {
  Wide n;
  for (int i = 0; i < 16; ++i) n.w[i] = word(in, i);
  reduce(out, n);
}

void scMulAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  uint64_t acc[17] = {};
  for (int i = 0; i < 8; ++i) acc[i] = word(c, i);
  for (int i = 0; i < 8; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 8; ++j) {
      // This cannot overflow: with n = 2^32 - 1 the largest sum is n * n + 2n = 2^64 - 1.
      const uint64_t t = acc[i + j] + uint64_t(word(a, i)) * word(b, j) + carry;
      acc[i + j] = t & 0xffffffffu;
      carry = t >> 32;
    }
    for (int k = i + 8; carry != 0 && k < 17; ++k) {
      const uint64_t t = acc[k] + carry;
      acc[k] = t & 0xffffffffu;
      carry = t >> 32;
    }
  }
  Wide n;
  // Sixteen words hold a * b + c for any 32-byte inputs, since the largest result is (2^256 - 1) *
  // 2^256.
  for (int i = 0; i < 16; ++i) n.w[i] = static_cast<uint32_t>(acc[i]);
  reduce(out, n);
}

bool scIsCanonical(const uint8_t s[32]) {
  for (int i = 31; i >= 0; --i)
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  // All bytes equal means s is L itself, which is out of range.
  return false;
}

// Looks at the bytes only, so L counts as nonzero although it is 0 modulo L.
bool scIsZero(const uint8_t s[32]) {
  uint8_t any = 0;
  for (int i = 0; i < 32; ++i) any |= s[i];
  return any == 0;
}
}  // namespace hydro
