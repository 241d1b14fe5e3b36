// Readers of one property value by field type, as the generated deserializers
// call them.
#pragma once
#include "rive/core/binary_reader.hpp"

namespace rive {
struct CoreUintType {
  static constexpr int id = 0;
  static uint32_t deserialize(BinaryReader& reader) { return reader.readVarUint32(); }
};
struct CoreStringType {
  static constexpr int id = 1;
  static std::string deserialize(BinaryReader& reader) { return reader.readString(); }
  // What a string kept in an absent block reads as.
  static const std::string& empty() {
    static const std::string none;
    return none;
  }
};
struct CoreBytesType {
  static constexpr int id = 1;
  static std::vector<uint8_t> deserialize(BinaryReader& reader) { return reader.readBytes(); }
};
struct CoreDoubleType {
  static constexpr int id = 2;
  static float deserialize(BinaryReader& reader) { return reader.readFloat32(); }
};
struct CoreColorType {
  static constexpr int id = 3;
  static uint32_t deserialize(BinaryReader& reader) { return reader.readUint32(); }
};
struct CoreBoolType {
  static constexpr int id = 4;
  // Exactly 1 is true; every other byte reads false.
  static bool deserialize(BinaryReader& reader) { return reader.readByte() == 1; }
};
}  // namespace rive
