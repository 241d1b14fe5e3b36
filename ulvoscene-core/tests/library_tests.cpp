// The shared library exports only UlvoScene_ functions of the table, and of
// those only the ones whose bodies exist.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "export_table.h"

namespace {

// Names of the functions the library defines in its dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 0; s < count; ++s) {
      const Elf64_Sym& symbol = symbols[s];
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name == 0) continue;
      names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(SharedLibrary, ExportsOnlyTheBuiltUlvoSceneFunctions) {
  std::set<std::string> exported = definedDynamicSymbols(ULVOSCENE_CORE_LIBRARY);
  ASSERT_FALSE(exported.empty());
  for (const std::string& name : exported) {
    ASSERT_EQ(name.rfind("UlvoScene_", 0), 0u) << name;
    EXPECT_NE(ulvo::findExport(name.substr(10)), nullptr) << name;
  }
  // A sample of the built exports, from the engine's life cycle to the codecs.
  for (const char* built :
       {"UlvoScene_CreateEngine", "UlvoScene_CreateEngineOnDevice", "UlvoScene_DestroyEngine",
        "UlvoScene_DebugThrowBadAlloc", "UlvoScene_DebugLeakedEngines", "UlvoScene_DebugUnscopedAsyncTasks",
        "UlvoScene_LoadRiv", "UlvoScene_Render", "UlvoScene_ReadPixels", "UlvoScene_AdvanceHeld",
        "UlvoScene_FrameStats", "UlvoScene_TextOutlines", "UlvoScene_EncodeBC7", "UlvoScene_MeshoptDecode",
        "UlvoScene_LiveStartClip", "UlvoScene_AudioRead", "UlvoScene_ArtboardTexture"})
    EXPECT_EQ(exported.count(built), 1u) << built;
}

}  // namespace
