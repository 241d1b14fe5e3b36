/*
 * Decodes little-endian numbers, varints and length-prefixed bytes from a span it does not own.
 * Each read checks the remaining bytes first and advances m_position. A failed read calls
 * overflow(), after which further reads return zero or empty, so a caller can read several values
 * and check for failure once. Spans returned point into the input and live no longer than it does.
 */
#include "rive/core/binary_reader.hpp"
#include <cstring>

namespace rive {
BinaryReader::BinaryReader(Span<const uint8_t> bytes) : m_bytes(bytes) {}

void BinaryReader::overflow() {
  m_overflowed = true;
  // Moving to the end keeps size - position at 0, so later length checks fail as well.
  m_position = m_bytes.size();
}

// Seven bits per byte, lowest first, with the high bit meaning more follow: AC 02 gives 44 + (2 <<
// 7) = 300.
uint64_t BinaryReader::readVarUint64() {
  if (m_overflowed) return 0;
  uint64_t result = 0;
  unsigned shift = 0;
  while (true) {
    if (m_position >= m_bytes.size() || shift >= 64) {
      overflow();
      return 0;
    }
    const uint8_t byte = m_bytes[m_position++];
    const uint64_t bits = byte & 0x7F;
    // The tenth byte may only carry the top bit of 64.
    if (shift == 63 && bits > 1) {
      overflow();
      return 0;
    }
    result |= bits << shift;
    if ((byte & 0x80) == 0) return result;
    shift += 7;
  }
}

uint32_t BinaryReader::readVarUint32() {
  const uint64_t value = readVarUint64();
  // A value too wide fails the whole reader rather than being truncated.
  if (value > 0xFFFFFFFFull) {
    overflow();
    return 0;
  }
  return static_cast<uint32_t>(value);
}

int32_t BinaryReader::readZigZagInt() {
  const uint32_t v = readVarUint32();
  // Unfolds the sign from the lowest bit: 0, 1, 2, 3 become 0, -1, 1, -2.
  return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u)));
}

float BinaryReader::readFloat32() {
  if (m_overflowed || m_bytes.size() - m_position < 4) {
    overflow();
    return 0.0f;
  }
  uint32_t bits = static_cast<uint32_t>(m_bytes[m_position]) | static_cast<uint32_t>(m_bytes[m_position + 1]) << 8 |
                  static_cast<uint32_t>(m_bytes[m_position + 2]) << 16 |
                  static_cast<uint32_t>(m_bytes[m_position + 3]) << 24;
  m_position += 4;
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t BinaryReader::readUint32() {
  if (m_overflowed || m_bytes.size() - m_position < 4) {
    overflow();
    return 0;
  }
  uint32_t value = static_cast<uint32_t>(m_bytes[m_position]) | static_cast<uint32_t>(m_bytes[m_position + 1]) << 8 |
                   static_cast<uint32_t>(m_bytes[m_position + 2]) << 16 |
                   static_cast<uint32_t>(m_bytes[m_position + 3]) << 24;
  m_position += 4;
  return value;
}

uint8_t BinaryReader::readByte() {
  if (m_overflowed || m_position >= m_bytes.size()) {
    overflow();
    return 0;
  }
  return m_bytes[m_position++];
}

Span<const uint8_t> BinaryReader::readBytesSpan() {
  const uint64_t length = readVarUint64();
  if (m_overflowed) return {};
  // Compared as 64 bits against what is left, so a huge length cannot wrap the position or survive
  // the cast below.
  if (length > m_bytes.size() - m_position) {
    overflow();
    return {};
  }
  Span<const uint8_t> result(m_bytes.data() + m_position, static_cast<size_t>(length));
  m_position += static_cast<size_t>(length);
  return result;
}

std::string BinaryReader::readString() {
  const Span<const uint8_t> bytes = readBytesSpan();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> BinaryReader::readBytes() {
  const Span<const uint8_t> bytes = readBytesSpan();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
}  // namespace rive
