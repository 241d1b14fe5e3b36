// Shader bundles for tests, built field by field: the RSTB container (keyed
// entries, side sections, then the data the entries point into) and the entry
// tables of a code section (per entry a stage, a name, an entry point and,
// with code, the code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rive/assets/shader_asset.hpp"

namespace rivetest {

struct Bundle {
  std::vector<uint8_t> bytes;
  Bundle(uint8_t entries, uint8_t sections, uint32_t magic = rive::ShaderAsset::kMagic, uint16_t version = 4) {
    u32(magic).u16(version);
    bytes.push_back(entries);
    bytes.push_back(sections);
  }
  Bundle& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Bundle& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bundle& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Bundle& entry(uint8_t key, uint32_t offset, uint32_t length) { return u8(key).u32(offset).u32(length); }
  Bundle& section(uint8_t type, const std::vector<uint8_t>& payload) {
    u8(type).u16(uint16_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  // The binding table section: the table as a count of 4-byte records.
  Bundle& bindingTable(const std::vector<uint8_t>& table) {
    std::vector<uint8_t> records = {uint8_t((table.size() + 3) / 4)};
    records.insert(records.end(), table.begin(), table.end());
    records.resize(1 + 4 * size_t(records[0]), 0);
    return section(1, records);
  }
  Bundle& data(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
};

struct EntryTable {
  std::vector<uint8_t> bytes;
  explicit EntryTable(uint8_t count) { bytes.push_back(count); }
  EntryTable& text(const std::string& t) {
    bytes.push_back(uint8_t(t.size()));
    bytes.push_back(uint8_t(t.size() >> 8));
    bytes.insert(bytes.end(), t.begin(), t.end());
    return *this;
  }
  EntryTable& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  EntryTable& entry(uint8_t stage, const std::string& name, const std::string& point) {
    bytes.push_back(stage);
    return text(name).text(point);
  }
  EntryTable& code(const std::string& c) {
    u32(uint32_t(c.size()));
    bytes.insert(bytes.end(), c.begin(), c.end());
    return *this;
  }
};

}  // namespace rivetest
