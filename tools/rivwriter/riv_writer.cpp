/*
 * Builds a Rive file in memory by appending to one byte vector, m_bytes. The constructor writes
 * the header, then object() opens a record with its type key, the property methods append key and
 * value, and end() closes the record with a zero. Bytes come out in call order, so each object()
 * needs its end() before the next record starts.
 */
#include "rivwriter/riv_writer.hpp"
#include <cstring>

namespace rivwriter {
void writeVarUint(std::vector<uint8_t>& out, uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02. Testing at the bottom lets zero still write one byte.
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

static void writeU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Writer::Writer(uint32_t major, uint32_t minor, uint32_t fileId, std::vector<std::pair<uint32_t, TocKind>> toc) {
  m_bytes = {'R', 'I', 'V', 'E'};
  writeVarUint(m_bytes, major);
  writeVarUint(m_bytes, minor);
  writeVarUint(m_bytes, fileId);
  for (const auto& entry : toc) writeVarUint(m_bytes, entry.first);
  // Zero ends the key list, so no entry may use 0 as its key.
  writeVarUint(m_bytes, 0);
  uint32_t word = 0;
  for (size_t i = 0; i < toc.size(); i++) {
    // Each kind takes two bits and must stay below 4, or it spills into its neighbour's. Kinds 1,
    // 2, 3 pack to 0x39.
    word |= static_cast<uint32_t>(toc[i].second) << ((i % 4) * 2);
    // A word is written after four entries or at the last one: five entries give two words, an
    // empty table none.
    if (i % 4 == 3 || i + 1 == toc.size()) {
      writeU32(m_bytes, word);
      word = 0;
    }
  }
}

Writer& Writer::object(uint64_t typeKey) { return varuint(typeKey); }

Writer& Writer::uintProp(uint16_t key, uint64_t value) {
  writeVarUint(m_bytes, key);
  writeVarUint(m_bytes, value);
  return *this;
}

Writer& Writer::zigzagProp(uint16_t key, int32_t value) {
  // Folds the sign into the lowest bit so that small negatives stay short: -1 becomes 1, 1 becomes
  // 2, -2 becomes 3.
  const uint32_t v = (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31);
  return uintProp(key, v);
}

Writer& Writer::doubleProp(uint16_t key, float value) {
  writeVarUint(m_bytes, key);
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  writeU32(m_bytes, bits);
  return *this;
}

Writer& Writer::colorProp(uint16_t key, uint32_t value) {
  writeVarUint(m_bytes, key);
  writeU32(m_bytes, value);
  return *this;
}

Writer& Writer::boolProp(uint16_t key, bool value) { return byteProp(key, value ? 1 : 0); }

Writer& Writer::byteProp(uint16_t key, uint8_t value) {
  writeVarUint(m_bytes, key);
  m_bytes.push_back(value);
  return *this;
}

Writer& Writer::stringProp(uint16_t key, const std::string& value) {
  return bytesProp(key, std::vector<uint8_t>(value.begin(), value.end()));
}

Writer& Writer::bytesProp(uint16_t key, const std::vector<uint8_t>& value) {
  writeVarUint(m_bytes, key);
  // The length counts bytes and no terminator follows, so embedded zeros are kept.
  writeVarUint(m_bytes, value.size());
  m_bytes.insert(m_bytes.end(), value.begin(), value.end());
  return *this;
}

Writer& Writer::end() { return varuint(0); }

Writer& Writer::varuint(uint64_t value) {
  writeVarUint(m_bytes, value);
  return *this;
}

Writer& Writer::raw(std::initializer_list<uint8_t> bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

Writer& Writer::raw(const std::vector<uint8_t>& bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}
}  // namespace rivwriter
