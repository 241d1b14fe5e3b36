// The shader bundle's entry tables, binding table and per-module reflection,
// and the walk from an asset's sections to shader module descriptions.
#include "rive/scripting/shader_sections.hpp"

#include <cstring>

#include "rive/assets/shader_asset.hpp"

namespace rive {

namespace {

// A cursor over borrowed bytes. `at` must stay within `length`: `has` subtracts instead of adding,
// so a huge `n` from the data cannot wrap round, but the subtraction itself would wrap if `at` ran
// past the end.
struct Reader {
  const uint8_t* bytes;
  size_t length;
  size_t at = 0;
  bool has(size_t n) const { return n <= length - at; }
  // Lowest byte first: 0x34 0x12 reads as 0x1234. There is no bounds check here, so call
  // `has(width)` first; `width` can be 4 at most.
  uint32_t le(size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t(bytes[at + i]) << (8 * i);
    at += width;
    return v;
  }
  // A two-byte length, then that many bytes with no terminator. On failure the cursor may already
  // stand past the length, so give up on the reader.
  bool text(std::string* out) {
    if (!has(2)) return false;
    const uint32_t n = le(2);
    if (!has(n)) return false;
    out->assign(reinterpret_cast<const char*>(bytes + at), n);
    at += n;
    return true;
  }
};

// Reads a one-byte count and then the entries; the caller must have made sure that there is at
// least one byte. On false, `entries` may hold those read so far.
bool readEntries(Reader& in, std::vector<ParsedShaderEntry>* entries, bool withCode) {
  const uint32_t count = in.le(1);
  entries->clear();
  entries->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ParsedShaderEntry e;
    // The stage byte and the two length bytes of the name.
    if (!in.has(3)) return false;
    e.stage = uint8_t(in.le(1));
    if (e.stage > 2) return false;
    if (!in.text(&e.name) || !in.text(&e.entryPoint)) return false;
    if (withCode) {
      if (!in.has(4)) return false;
      e.codeLength = in.le(4);
      if (!in.has(e.codeLength)) return false;
      // Points into the input, which must outlive the entries.
      e.code = in.bytes + in.at;
      in.at += e.codeLength;
    }
    entries->push_back(std::move(e));
  }
  return true;
}

}  // namespace

bool parseShaderEntriesWithCode(const uint8_t* bytes, size_t length, std::vector<ParsedShaderEntry>* entries) {
  if (!bytes || length == 0 || !entries) return false;
  Reader in{bytes, length};
  return readEntries(in, entries, true);
}

// Here the entries carry no code; one length-prefixed block for all of them follows the table.
// `code` and `codeLength` are written only on success.
bool parseShaderEntriesSharedCode(const uint8_t* bytes, size_t length, std::vector<ParsedShaderEntry>* entries,
                                  const uint8_t** code, uint32_t* codeLength) {
  if (!bytes || length == 0 || !entries || !code || !codeLength) return false;
  Reader in{bytes, length};
  if (!readEntries(in, entries, false) || !in.has(4)) return false;
  const uint32_t n = in.le(4);
  if (!in.has(n)) return false;
  *code = bytes + in.at;
  *codeLength = n;
  return true;
}

// The records are joined with nothing between them.
std::vector<uint8_t> readShaderAssetBindings(const ShaderAsset& asset) {
  std::vector<uint8_t> bytes;
  for (const auto& record : asset.bindingTable()) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

// Packs the reflection of `count` entries from `first` into one blob, or returns an empty one if
// it cannot describe them all.
std::vector<uint8_t> buildShaderBindingLayouts(const std::vector<ore::EntryPoint>& records,
                                               const std::vector<ParsedShaderEntry>& entries, size_t first,
                                               size_t count) {
  std::vector<ore::EntryPoint> chosen;
  for (size_t i = first; i < first + count && i < entries.size(); ++i) {
    const ore::EntryPoint* found = nullptr;
    for (const ore::EntryPoint& r : records)
      if (r.stage == entries[i].stage && r.name == entries[i].name) {
        found = &r;
        break;
      }
    // One entry without a record voids the whole blob.
    if (!found) return {};
    chosen.push_back(*found);
    // Records are found by the entry's name, but the blob carries the entry point's name.
    chosen.back().name = entries[i].entryPoint;
  }
  if (chosen.empty() || chosen.size() >= 256) return {};
  // For one entry named "main" with two used bindings the first part takes 1 + 1 + 2 + 4 + 1 + 4 =
  // 13 bytes; a single texture and sampler pair adds 1 + 1 + 4 = 6.
  std::vector<uint8_t> blob = {uint8_t(chosen.size())};
  bool words = true;
  for (const ore::EntryPoint& r : chosen) {
    if (r.usedBindings.size() >= 256 || r.name.size() > 65535) return {};
    blob.push_back(r.stage);
    blob.push_back(uint8_t(r.name.size()));
    blob.push_back(uint8_t(r.name.size() >> 8));
    blob.insert(blob.end(), r.name.begin(), r.name.end());
    blob.push_back(uint8_t(r.usedBindings.size()));
    // Keys go high byte first, unlike the name length above.
    for (uint16_t key : r.usedBindings) blob.insert(blob.end(), {uint8_t(key >> 8), uint8_t(key)});
    // The pair part is written for all entries or for none.
    words = words && r.hasOwnPairs && r.pairs.size() < 256;
  }
  const size_t firstPart = blob.size();
  if (words) {
    blob.push_back(uint8_t(chosen.size()));
    for (const ore::EntryPoint& r : chosen) {
      blob.push_back(uint8_t(r.pairs.size()));
      for (const ore::TextureSamplerPair& p : r.pairs)
        blob.insert(blob.end(), {p.textureGroup, p.textureBinding, p.samplerGroup, p.samplerBinding});
    }
  }
  // Drops the optional pair part and keeps the first.
  if (blob.size() > 65535) blob.resize(firstPart);
  return blob;
}

bool forEachShaderEntry(uint8_t backendKind, const ShaderAsset& asset, const ShaderModuleCollector& collect) {
  const Span<const uint8_t> section = asset.findEntry(backendKind);
  if (section.size() == 0) return false;
  const std::vector<uint8_t> bindings = readShaderAssetBindings(asset);
  std::vector<ore::EntryPoint> reflection;
  const Span<const uint8_t> reflectionBlob = asset.perEntryBindings();
  // Unreadable reflection is not an error: with no records the modules simply get a null
  // `reflection`.
  if (reflectionBlob.size())
    if (!ore::parseShaderReflectionBlob(reflectionBlob.data(), reflectionBlob.size(), &reflection)) reflection.clear();

  ore::ShaderModuleDesc common;
  // Points into a local vector, so a collector must take what it needs before it returns.
  common.bindingTable = bindings.empty() ? nullptr : bindings.data();
  common.bindingTableSize = static_cast<uint32_t>(bindings.size());
  common.stage = ore::ShaderStage(0);  // a shared module serves every stage
  std::vector<ParsedShaderEntry> entries;
  // These two kinds store code per entry and give one module each; the others share one module.
  if (backendKind == 1 || backendKind == 3) {
    if (!parseShaderEntriesWithCode(section.data(), section.size(), &entries)) return false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ParsedShaderEntry& e = entries[i];
      ore::ShaderModuleDesc desc = common;
      // Shifted by one because 0 stands for a shared module.
      desc.stage = ore::ShaderStage(e.stage + 1);
      if (backendKind == 3) {
        // Direct3D: the entry's HLSL and its entry point.
        desc.source = reinterpret_cast<const char*>(e.code);
        desc.sourceSize = e.codeLength;
        desc.entryPoint = e.entryPoint.c_str();
      } else {
        desc.code = e.code;
        desc.codeSize = e.codeLength;
      }
      const std::vector<uint8_t> layouts = buildShaderBindingLayouts(reflection, entries, i, 1);
      desc.reflection = layouts.empty() ? nullptr : layouts.data();
      desc.reflectionSize = static_cast<uint32_t>(layouts.size());
      // A collector that returns false stops the walk, yet the result is still true, since the
      // section was read.
      if (!collect(desc, i, 1, entries)) break;
    }
    return true;
  }
  const uint8_t* code = nullptr;
  uint32_t codeLength = 0;
  if (!parseShaderEntriesSharedCode(section.data(), section.size(), &entries, &code, &codeLength)) return false;
  ore::ShaderModuleDesc desc = common;
  desc.code = code;
  desc.codeSize = codeLength;
  const std::vector<uint8_t> layouts = buildShaderBindingLayouts(reflection, entries, 0, entries.size());
  desc.reflection = layouts.empty() ? nullptr : layouts.data();
  desc.reflectionSize = static_cast<uint32_t>(layouts.size());
  collect(desc, 0, entries.size(), entries);
  return true;
}

}  // namespace rive
