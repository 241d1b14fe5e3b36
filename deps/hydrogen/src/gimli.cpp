// The Gimli permutation and the sponge over it, from the Gimli paper
// (Bernstein et al., CHES 2017) and its Gimli-Hash.
#include "hydrogen.h"

#include <algorithm>

namespace hydro {
namespace {
constexpr size_t kRate = 16;

uint32_t rotate(uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); }
}  // namespace

void gimli(uint32_t state[12]) {
  for (uint32_t round = 24; round > 0; --round) {
    for (int column = 0; column < 4; ++column) {
      const uint32_t x = rotate(state[column], 24);
      const uint32_t y = rotate(state[4 + column], 9);
      const uint32_t z = state[8 + column];
      state[8 + column] = x ^ (z << 1) ^ ((y & z) << 2);
      state[4 + column] = y ^ x ^ ((x | z) << 1);
      state[column] = z ^ y ^ ((x & y) << 3);
    }
    if ((round & 3) == 0) {  // small swap, then the round constant
      std::swap(state[0], state[1]);
      std::swap(state[2], state[3]);
      state[0] ^= 0x9e377900u ^ round;
    } else if ((round & 3) == 2) {  // big swap
      std::swap(state[0], state[2]);
      std::swap(state[1], state[3]);
    }
  }
}

GimliHash::GimliHash() = default;

GimliHash::GimliHash(const char ctx[hydro_hash_CONTEXTBYTES], uint8_t role, size_t outLength) {
  uint8_t block[kRate] = {};
  std::copy(ctx, ctx + hydro_hash_CONTEXTBYTES, block);
  block[8] = role;
  for (int i = 0; i < 4; ++i) block[9 + i] = static_cast<uint8_t>(outLength >> (8 * i));
  update(block, sizeof block);
}

// The state's bytes are its words in little-endian order.
void GimliHash::absorbByte(uint8_t value) {
  m_state[m_offset / 4] ^= uint32_t(value) << (8 * (m_offset % 4));
  if (++m_offset == kRate) {
    gimli(m_state);
    m_offset = 0;
  }
}

void GimliHash::update(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) absorbByte(bytes[i]);
}

void GimliHash::finish(uint8_t* out, size_t length) {
  // Gimli-Hash's padding: 0x1f after the message, 0x80 in the last rate byte.
  m_state[m_offset / 4] ^= 0x1fu << (8 * (m_offset % 4));
  m_state[3] ^= 0x80u << 24;
  gimli(m_state);
  for (size_t i = 0; i < length; ++i) {
    if (i > 0 && i % kRate == 0) gimli(m_state);
    out[i] = static_cast<uint8_t>(m_state[(i % kRate) / 4] >> (8 * (i % 4)));
  }
}
}  // namespace hydro
