// The shader sections of a scene file's shader bundle as both script GPU front
// ends read them: the entry tables (entries with their own code, or entries
// sharing one code blob), the binding table, the reflection blob built for the
// entries one module serves, and the walk that turns an asset's section for a
// device's backend kind into shader module descriptions. The bundle is
// outside input: every length is checked against the section's end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rive/renderer/ore/ore_shader_module.hpp"
#include "rive/renderer/ore/ore_types.hpp"

namespace rive {

class ShaderAsset;

struct ParsedShaderEntry {
  uint8_t stage = 0;              // 0 vertex, 1 fragment, 2 compute
  std::string name;               // what scripts select the entry by
  std::string entryPoint;         // the function the device compiles
  const uint8_t* code = nullptr;  // into the section; only in tables whose entries carry code
  uint32_t codeLength = 0;
};

// Entry tables: u8 count, then per entry u8 stage (0 to 2), u16 name length and
// name, u16 entry-point length and entry point, and (with code) u32 code length
// and code; the shared form ends with one u32 code length and the code. False
// at the first field that does not fit (the entries read so far stay).
bool parseShaderEntriesWithCode(const uint8_t* bytes, size_t length, std::vector<ParsedShaderEntry>* entries);
bool parseShaderEntriesSharedCode(const uint8_t* bytes, size_t length, std::vector<ParsedShaderEntry>* entries,
                                  const uint8_t** code, uint32_t* codeLength);

// The asset's binding table as bytes (4-byte records); empty when the bundle
// was not read.
std::vector<uint8_t> readShaderAssetBindings(const ShaderAsset& asset);

// The reflection blob of the entries [first, first + count), each under its
// entry point's name; empty when an entry has no reflection record (by stage
// and entry name) or the blob cannot hold them.
std::vector<uint8_t> buildShaderBindingLayouts(const std::vector<ore::EntryPoint>& records,
                                               const std::vector<ParsedShaderEntry>& entries, size_t first,
                                               size_t count);

// One module's description and the entries it serves. The description's
// pointers stay valid during the call only.
using ShaderModuleCollector = std::function<bool(const ore::ShaderModuleDesc& desc, size_t first, size_t count,
                                                 const std::vector<ParsedShaderEntry>& entries)>;

// Walks the asset's entries for a backend kind (the bundle entry of that key):
// one module per entry for the kinds whose entries carry code (1 and 3; on
// Direct3D, kind 3, the entry's HLSL is the module's source with its entry
// point), else one shared module. The descriptions carry the binding table and
// the reflection blob of their entries; the module descriptor has no field for
// a kind's companion section or per-stage section, so those are not read. False
// when the asset has no code section for the kind or its entry table does not
// parse; a collector that refuses stops the walk (the walk still answers true).
bool forEachShaderEntry(uint8_t backendKind, const ShaderAsset& asset, const ShaderModuleCollector& collect);

}  // namespace rive
