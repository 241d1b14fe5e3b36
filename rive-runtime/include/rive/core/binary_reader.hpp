// Reads the little-endian primitives of a scene file. A failing read never
// throws or returns an error: it sets the overflow flag, answers a neutral
// value, and the importer checks the flag after each property key.
#pragma once
#include "rive/span.hpp"
#include <cstdint>
#include <string>
#include <vector>

namespace rive {
class BinaryReader {
 public:
  explicit BinaryReader(Span<const uint8_t> bytes);

  bool didOverflow() const { return m_overflowed; }
  bool reachedEnd() const { return m_position == m_bytes.size(); }
  size_t position() const { return m_position; }
  size_t length() const { return m_bytes.size(); }
  // Marks the reader as failed, for callers that find a value out of range.
  void overflow();

  // LEB128 up to 64 bits; more than ten bytes or a truncated varint overflows.
  uint64_t readVarUint64();
  // Unsigned varint that must fit 32 bits; wider overflows and gives 0.
  uint32_t readVarUint32();
  // Zigzag-coded signed 32-bit value (for the signed property keys).
  int32_t readZigZagInt();
  float readFloat32();
  uint32_t readUint32();
  uint8_t readByte();
  std::string readString();
  std::vector<uint8_t> readBytes();
  // Bytes without copying: valid as long as the file's bytes are.
  Span<const uint8_t> readBytesSpan();

 private:
  Span<const uint8_t> m_bytes;
  size_t m_position = 0;
  bool m_overflowed = false;
};
}  // namespace rive
