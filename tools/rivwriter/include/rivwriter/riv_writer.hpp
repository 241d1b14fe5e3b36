// rivwriter: builds .riv files byte by byte for tests, so a test can make
// exactly the file it needs, well formed or deliberately damaged.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace rivwriter {
// Field kinds of the header's property table of contents.
enum class TocKind : uint8_t { Uint = 0, String = 1, Double = 2, Color = 3 };

class Writer {
 public:
  // Writes "RIVE", the versions, the file id and the table of contents.
  explicit Writer(uint32_t major = 7, uint32_t minor = 0, uint32_t fileId = 0,
                  std::vector<std::pair<uint32_t, TocKind>> toc = {});

  // An object record: the type key, then properties, then end().
  Writer& object(uint64_t typeKey);
  Writer& uintProp(uint16_t key, uint64_t value);
  Writer& zigzagProp(uint16_t key, int32_t value);
  Writer& doubleProp(uint16_t key, float value);
  Writer& colorProp(uint16_t key, uint32_t value);
  Writer& boolProp(uint16_t key, bool value);
  Writer& byteProp(uint16_t key, uint8_t value);
  Writer& stringProp(uint16_t key, const std::string& value);
  Writer& bytesProp(uint16_t key, const std::vector<uint8_t>& value);
  Writer& end();

  // Raw pieces for damaged files.
  Writer& varuint(uint64_t value);
  Writer& raw(std::initializer_list<uint8_t> bytes);
  Writer& raw(const std::vector<uint8_t>& bytes);

  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

void writeVarUint(std::vector<uint8_t>& out, uint64_t value);
}  // namespace rivwriter
