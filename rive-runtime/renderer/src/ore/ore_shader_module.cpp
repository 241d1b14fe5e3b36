// The binding-table, binding-name and reflection blobs of shader modules.
#include "rive/renderer/ore/ore_shader_module.hpp"

#include <algorithm>
#include <cstring>

namespace rive::ore {

namespace {
// Decodes the byte blobs that come with a shader module and answers lookups on the result.
// loadBindings runs the three parsers and unpacks the module-wide texture-sampler pairs;
// findEntryPoint and pairsOf then read what was stored. Numbers are assembled byte by byte, so a
// blob needs no alignment and the host's byte order does not matter. Each parser checks the
// remaining size before it reads.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
}  // namespace

// The pointer leads into the entries vector, so parsing into the table again invalidates it.
const BindingEntry* BindingTable::find(uint32_t group, uint32_t binding) const {
  for (const BindingEntry& e : entries)
    if (e.group == group && e.binding == binding) return &e;
  return nullptr;
}

const GroupHash* BindingTable::findHash(uint32_t group) const {
  for (const GroupHash& h : groupHashes)
    if (h.group == group) return &h;
  return nullptr;
}

// Clears the table before any check, so a refused blob leaves it empty. The layout is a 12 byte
// header, then the entries, then the group hashes, with both record sizes given in the header.
bool parseShaderBindingTable(const uint8_t* bytes, size_t size, BindingTable* table) {
  table->entries.clear();
  table->groupHashes.clear();
  if (!bytes || size < 12 || bytes[0] != 3 || bytes[1] != 2) return false;
  const uint32_t entrySize = le16(bytes + 2);
  const uint64_t count = le32(bytes + 4);
  const uint32_t hashSize = le16(bytes + 8);
  const uint32_t hashCount = le16(bytes + 10);
  // 14 bytes reach up to the multisampled flag; 9 are a group byte and a 64-bit hash.
  if (entrySize < 14 || (hashCount > 0 && hashSize < 9)) return false;
  // Computed in 64 bits so that a huge count cannot wrap. Two entries of 18 bytes and one hash of
  // 9 need 12 + 36 + 9 = 57 bytes.
  if (size < 12 + entrySize * count + uint64_t(hashSize) * hashCount) return false;
  table->entries.reserve(size_t(count));
  const uint8_t* p = bytes + 12;
  // Stepping by the stated entrySize skips trailing fields that are not read here.
  for (uint64_t i = 0; i < count; ++i, p += entrySize) {
    BindingEntry e;
    e.group = p[0];
    e.binding = p[1];
    e.kind = p[2];
    e.stageMask = p[3];
    e.reserved = p[4];
    e.slot[0] = le16(p + 5);
    e.slot[1] = le16(p + 7);
    e.slot[2] = le16(p + 9);
    e.textureDimension = p[11];
    e.sampleType = p[12];
    e.multisampled = p[13] != 0;
    // Entries shorter than 18 bytes do not carry this field and get 0.
    e.uniformBlockSize = entrySize >= 18 ? le32(p + 14) : 0;
    table->entries.push_back(e);
  }
  for (uint32_t i = 0; i < hashCount; ++i, p += hashSize) table->groupHashes.push_back({p[0], le64(p + 1)});
  std::stable_sort(table->entries.begin(), table->entries.end(),
                   [](const BindingEntry& a, const BindingEntry& b) { return a.key() < b.key(); });
  return true;
}

// Appends to names without clearing it, and names read before a cut stay there although the result
// is false. Each record is two bytes, a 16-bit length and the text, so a 5 byte name takes 9
// bytes.
bool parseBindingNames(const uint8_t* bytes, size_t size, std::vector<BindingName>* names) {
  if (!bytes || size < 3 || bytes[0] != 1) return false;
  const uint32_t count = le16(bytes + 1);
  size_t at = 3;
  uint32_t read = 0;
  while (read < count && size - at >= 4) {
    const uint32_t length = le16(bytes + at + 2);
    if (size - at - 4 < length) break;
    names->push_back({bytes[at], bytes[at + 1], std::string(reinterpret_cast<const char*>(bytes + at + 4), length)});
    at += 4 + length;
    ++read;
  }
  return read == count;
}

// Each entry point is a stage byte, a 16-bit name length, the name, a count and two bytes per used
// binding. "main" with two bindings takes 3 + 4 + 1 + 4 = 12 bytes. If any is cut short, the whole
// list is dropped.
bool parseShaderReflectionBlob(const uint8_t* bytes, size_t size, std::vector<EntryPoint>* entryPoints) {
  entryPoints->clear();
  if (!bytes || size == 0) return false;
  const uint32_t n = bytes[0];
  entryPoints->reserve(n);
  size_t at = 1;
  auto remaining = [&] { return size - at; };
  for (uint32_t i = 0; i < n; ++i) {
    if (remaining() < 3) break;
    EntryPoint ep;
    ep.stage = bytes[at];
    const uint32_t nameLength = le16(bytes + at + 1);
    at += 3;
    if (remaining() < nameLength) break;
    ep.name.assign(reinterpret_cast<const char*>(bytes + at), nameLength);
    at += nameLength;
    if (remaining() < 1) break;
    const uint32_t used = bytes[at++];
    if (remaining() < 2 * size_t(used)) break;
    // The high byte comes first here, unlike in le16.
    for (uint32_t k = 0; k < used; ++k, at += 2) ep.usedBindings.push_back(uint16_t(bytes[at] << 8 | bytes[at + 1]));
    entryPoints->push_back(std::move(ep));
  }
  if (entryPoints->size() < n) {
    entryPoints->clear();
    return false;
  }
  // The pair section is optional and opens by repeating n. If it is absent or cut short the parse
  // still succeeds, and pairsOf falls back to the module's pairs.
  if (remaining() > 0 && bytes[at] == n) {
    // All entry points' pairs must fit, or none is taken.
    std::vector<std::vector<TextureSamplerPair>> pairs(n);
    size_t p = at + 1;
    bool fits = true;
    for (uint32_t i = 0; i < n && fits; ++i) {
      if (size - p < 1) {
        fits = false;
        break;
      }
      const uint32_t count = bytes[p++];
      if (size - p < 4 * size_t(count)) {
        fits = false;
        break;
      }
      for (uint32_t k = 0; k < count; ++k, p += 4)
        pairs[i].push_back({bytes[p], bytes[p + 1], bytes[p + 2], bytes[p + 3]});
    }
    if (fits) {
      for (uint32_t i = 0; i < n; ++i) {
        (*entryPoints)[i].pairs = std::move(pairs[i]);
        (*entryPoints)[i].hasOwnPairs = true;
      }
    }
  }
  return true;
}

// A lone entry point answers to any name, even null; only with several must the name match.
const EntryPoint* ShaderModule::findEntryPoint(const char* name) const {
  if (m_entryPoints.size() == 1) return &m_entryPoints[0];
  if (!name) return nullptr;
  for (const EntryPoint& ep : m_entryPoints)
    if (ep.name == name) return &ep;
  return nullptr;
}

// hasOwnPairs tells an entry point that uses no pairs, which yields an empty list, from one whose
// pairs were not given.
const std::vector<TextureSamplerPair>& ShaderModule::pairsOf(const char* entryName) const {
  const EntryPoint* ep = findEntryPoint(entryName);
  return ep && ep->hasOwnPairs ? ep->pairs : m_pairs;
}

// Parse failures are not reported to the caller; a refused table or reflection blob just leaves
// its list empty.
void ShaderModule::loadBindings(const ShaderModuleDesc& desc) {
  parseShaderBindingTable(desc.bindingTable, desc.bindingTableSize, &m_table);
  parseBindingNames(desc.bindingNames, desc.bindingNamesSize, &m_names);
  m_pairs.clear();
  if (desc.pairs)
    for (uint32_t i = 0; i + 4 <= desc.pairsSize; i += 4)
      m_pairs.push_back({desc.pairs[i], desc.pairs[i + 1], desc.pairs[i + 2], desc.pairs[i + 3]});
  parseShaderReflectionBlob(desc.reflection, desc.reflectionSize, &m_entryPoints);
}

}  // namespace rive::ore
