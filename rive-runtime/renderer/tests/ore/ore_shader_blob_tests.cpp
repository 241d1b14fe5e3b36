// The shader blobs that scene files carry: refused and accepted binding
// tables, reflection with and without pair sections, and cut name blobs.
#include "ore_test_support.hpp"

#include <gtest/gtest.h>

namespace rive::ore::testing {
namespace {

TEST(OreBindingTable, RefusesMalformedBlobsAndLeavesTheTableEmpty) {
  const std::vector<uint8_t> good = bindingTableBlob({{0, 1, 0, 1, 2, 0xFFFF, 0xFFFF, 0, 0, 0, 64}}, {{0, 7}});
  struct Case {
    const char* what;
    size_t offset;  // byte to change (or the size to cut to, for "cut")
    uint8_t value;
    bool cut;
  } cases[] = {
      {"shorter than the header", 11, 0, true},     {"version not 3", 0, 2, false},
      {"second byte not 2", 1, 3, false},           {"entry size below 14", 2, 13, false},
      {"hash records below 9 bytes", 8, 8, false},  {"cut inside the hash records", good.size() - 1, 0, true},
      {"cut inside the entries", 12 + 17, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = good;
    if (c.cut)
      blob.resize(c.offset);
    else
      blob[c.offset] = c.value;
    BindingTable table;
    table.entries.resize(3);  // stale contents go
    EXPECT_FALSE(parseShaderBindingTable(blob.data(), blob.size(), &table)) << c.what;
    EXPECT_TRUE(table.entries.empty() && table.groupHashes.empty()) << c.what;
  }
  BindingTable table;
  EXPECT_TRUE(parseShaderBindingTable(good.data(), good.size(), &table));
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].slot[0], 2);
  EXPECT_EQ(table.entries[0].uniformBlockSize, 64u);
  ASSERT_EQ(table.groupHashes.size(), 1u);
  EXPECT_EQ(table.groupHashes[0].hash, 7u);
}

TEST(OreBindingTable, EntrySizeDecidesTheUniformBlockSizeAndExtraBytesAreSkipped) {
  for (uint16_t size : {14, 18, 24}) {
    auto blob =
        bindingTableBlob({{0, 3, 0, 3, 0, 0, 0xFFFF, 0, 0, 0, 48}, {0, 1, 3, 2, 0xFFFF, 5, 0xFFFF, 2, 1, 1}}, {}, size);
    // A zero record size is fine while there are no hash records.
    blob[8] = 0;
    BindingTable table;
    ASSERT_TRUE(parseShaderBindingTable(blob.data(), blob.size(), &table)) << size;
    ASSERT_EQ(table.entries.size(), 2u);
    // Sorted by (group, binding).
    EXPECT_EQ(table.entries[0].binding, 1);
    EXPECT_EQ(table.entries[0].slot[1], 5);
    EXPECT_EQ(table.entries[0].textureDimension, 2);
    EXPECT_TRUE(table.entries[0].multisampled);
    EXPECT_EQ(table.entries[1].uniformBlockSize, size >= 18 ? 48u : 0u) << size;
  }
}

TEST(OreReflection, EntryPointsPairSectionsAndLookUp) {
  const TextureSamplerPair p{0, 1, 0, 2};
  std::vector<EntryPoint> eps;
  // One entry point answers every name.
  auto one = reflectionBlob({{1, "fs_main", {key(0, 1), key(1, 4)}, {}}});
  ASSERT_TRUE(parseShaderReflectionBlob(one.data(), one.size(), &eps));
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_EQ(eps[0].usedBindings, (std::vector<uint16_t>{0x0001, 0x0104}));
  ModuleBlobs blobs{bindingTableBlob({}), one, {}, {}};
  FakeModule single(blobs.desc());
  EXPECT_EQ(single.findEntryPoint("anything"), &single.entryPoints()[0]);
  EXPECT_EQ(single.findEntryPoint(nullptr), &single.entryPoints()[0]);

  // Two entry points: names must match; a null name finds nothing.
  blobs.reflection = reflectionBlob({{0, "vs", {}, {p}}, {1, "fs", {}, {}}}, true);
  FakeModule two(blobs.desc());
  EXPECT_EQ(two.findEntryPoint("fs"), &two.entryPoints()[1]);
  EXPECT_EQ(two.findEntryPoint("main"), nullptr);
  EXPECT_EQ(two.findEntryPoint(nullptr), nullptr);
  EXPECT_TRUE(two.entryPoints()[0].hasOwnPairs);
  EXPECT_EQ(two.entryPoints()[0].pairs.size(), 1u);
  EXPECT_TRUE(two.entryPoints()[1].hasOwnPairs);

  // A pair section whose count differs from n, or whose pairs are cut, is ignored whole.
  auto wrongCount = reflectionBlob({{0, "vs", {}, {p}}, {1, "fs", {}, {}}}, true);
  wrongCount[wrongCount.size() - 7] = 3;  // the section's count byte
  ASSERT_TRUE(parseShaderReflectionBlob(wrongCount.data(), wrongCount.size(), &eps));
  EXPECT_FALSE(eps[0].hasOwnPairs || eps[1].hasOwnPairs);
  auto cutPairs = reflectionBlob({{0, "vs", {}, {}}, {1, "fs", {}, {p}}}, true);
  cutPairs.pop_back();
  ASSERT_TRUE(parseShaderReflectionBlob(cutPairs.data(), cutPairs.size(), &eps));
  EXPECT_FALSE(eps[0].hasOwnPairs || eps[1].hasOwnPairs);

  // An entry point cut short empties the list.
  auto cut = reflectionBlob({{0, "vs", {key(0, 1)}, {}}, {1, "fs", {key(0, 2)}, {}}});
  cut.pop_back();
  EXPECT_FALSE(parseShaderReflectionBlob(cut.data(), cut.size(), &eps));
  EXPECT_TRUE(eps.empty());
  EXPECT_FALSE(parseShaderReflectionBlob(nullptr, 0, &eps));
}

TEST(OreBindingNames, ACutRecordKeepsTheOnesBefore) {
  std::vector<uint8_t> blob = {1};
  put16(blob, 3);
  for (const char* name : {"colors", "tex", "samp"}) {
    blob.insert(blob.end(), {0, uint8_t(blob.size())});
    put16(blob, uint32_t(strlen(name)));
    blob.insert(blob.end(), name, name + strlen(name));
  }
  blob.pop_back();
  std::vector<BindingName> names;
  EXPECT_FALSE(parseBindingNames(blob.data(), blob.size(), &names));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].name, "tex");
  EXPECT_FALSE(parseBindingNames(blob.data(), 2, &names));
  EXPECT_EQ(names.size(), 2u);
}

TEST(OreShaderModule, DescriptorPairsIgnoreATrailingRemainder) {
  ModuleBlobs blobs{bindingTableBlob({}), {}, {0, 1, 0, 2, 0, 3, 0}, {}};
  FakeModule module(blobs.desc());
  ASSERT_EQ(module.pairs().size(), 1u);
  EXPECT_EQ(module.pairs()[0].samplerBinding, 2);
  EXPECT_TRUE(module.entryPoints().empty());
}

}  // namespace
}  // namespace rive::ore::testing
