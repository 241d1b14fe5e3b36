// Shader modules and the blobs that describe their bindings: the binding table
// (what each binding is and where each stage's code finds it), the binding
// names, the reflection blob (entry points and the bindings each one uses) and
// the texture-sampler pairs. The blobs travel in the scene file's shader
// bundles, so they are outside input: the parsers refuse what does not fit and
// never read past the end.
#pragma once

#include "rive/renderer/ore/ore_resource.hpp"

#include <string>
#include <vector>

namespace rive::ore {

constexpr uint16_t kNoSlot = 0xFFFF;

// One binding of a binding table.
struct BindingEntry {
  uint8_t group = 0;
  uint8_t binding = 0;
  uint8_t kind = 0;       // BindingKind
  uint8_t stageMask = 0;  // bit 0 vertex, 1 fragment, 2 compute
  uint8_t reserved = 0;
  uint16_t slot[3] = {kNoSlot, kNoSlot, kNoSlot};  // native slot per stage (vertex, fragment, compute)
  uint8_t textureDimension = 0;                    // 0 none, 2 "2d", 3 "2d array", 4 "cube", 5 "cube array", 6 "3d"
  uint8_t sampleType = 0;                          // 0 none, 1 float, 2 unfilterable float, 3 depth, 4 sint, 5 uint
  bool multisampled = false;
  uint32_t uniformBlockSize = 0;

  uint16_t key() const { return uint16_t(group << 8 | binding); }
};

struct GroupHash {
  uint8_t group = 0;
  uint64_t hash = 0;
};

// Entries sorted by (group, binding), and the hashes of the groups' automatic layouts.
struct BindingTable {
  std::vector<BindingEntry> entries;
  std::vector<GroupHash> groupHashes;

  const BindingEntry* find(uint32_t group, uint32_t binding) const;
  const GroupHash* findHash(uint32_t group) const;
};

struct BindingName {
  uint8_t group = 0;
  uint8_t binding = 0;
  std::string name;
};

// Says that the code samples the texture with the sampler.
struct TextureSamplerPair {
  uint8_t textureGroup = 0;
  uint8_t textureBinding = 0;
  uint8_t samplerGroup = 0;
  uint8_t samplerBinding = 0;
};

struct EntryPoint {
  uint8_t stage = 0;  // 0 vertex, 1 fragment, 2 compute
  std::string name;
  std::vector<uint16_t> usedBindings;  // (group << 8) | binding, in blob order
  std::vector<TextureSamplerPair> pairs;
  bool hasOwnPairs = false;
};

// False for a refused blob, which leaves the table empty.
bool parseShaderBindingTable(const uint8_t* bytes, size_t size, BindingTable* table);
// Appends; true when every announced record was read.
bool parseBindingNames(const uint8_t* bytes, size_t size, std::vector<BindingName>* names);
// True when every announced entry point was read.
bool parseShaderReflectionBlob(const uint8_t* bytes, size_t size, std::vector<EntryPoint>* entryPoints);

class ShaderModule : public Resource {
 public:
  const BindingTable& bindingTable() const { return m_table; }
  const std::vector<BindingName>& bindingNames() const { return m_names; }
  const std::vector<TextureSamplerPair>& pairs() const { return m_pairs; }
  const std::vector<EntryPoint>& entryPoints() const { return m_entryPoints; }
  // A single entry point answers every name; otherwise the first of that name.
  const EntryPoint* findEntryPoint(const char* name) const;
  // The pairs of the named entry point when it has its own, else the module's.
  const std::vector<TextureSamplerPair>& pairsOf(const char* entryName) const;

 protected:
  explicit ShaderModule(rcp<gpu::GPUResourceManager> manager) : Resource(std::move(manager), 0) {}
  // Parses the descriptor's blobs; malformed blobs leave their parts empty.
  void loadBindings(const ShaderModuleDesc& desc);

  BindingTable m_table;
  std::vector<BindingName> m_names;
  std::vector<TextureSamplerPair> m_pairs;
  std::vector<EntryPoint> m_entryPoints;
};

}  // namespace rive::ore
