/*
 * Exercises a shader cache that keeps compiled bytecode in memory and as one file per key in a
 * folder. The folder comes from an environment variable, so the fixture's tests set that variable
 * first and make an OreShaderCache afterwards; a second cache object begins with empty memory and
 * has to read the files. Lookups are told apart by process-wide counters, compared as differences.
 * The key tests need no folder and check how the hash is built.
 */
#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

using namespace rive::gpu;

namespace {

// A minimal complete container of n bytes: "DXBC", the total size at byte 24.
std::vector<uint8_t> container(size_t n, uint8_t fill = 7) {
  // n must be at least 28, because the size field fills bytes 24 to 27.
  std::vector<uint8_t> bytes(n, fill);
  memcpy(bytes.data(), "DXBC", 4);
  // Little-endian whatever the host: n = 300 gives 0x2C, 0x01, 0, 0.
  for (int i = 0; i < 4; ++i) bytes[24 + i] = uint8_t(n >> (8 * i));
  return bytes;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. m_had tells a
    // variable that was unset from one that was set but empty, so the destructor can restore
    // either state.
    if (const char* old = getenv(name)) m_old = old, m_had = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { m_had ? setenv(m_name.c_str(), m_old.c_str(), 1) : unsetenv(m_name.c_str()); }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

class ShaderCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder. The folder is only named and cleared here, not created, so a test that finds it
    // knows the cache made it.
    m_dir = std::filesystem::temp_directory_path() / ("rive-shader-cache-" + std::to_string(getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

const ShaderCacheKey kKey = makeShaderCacheKey("abc", 3, "main", "ps_5_0", 2048);

}  // namespace

TEST(ShaderCacheKey, NamesAFileOf32HexDigitsAndEveryInputByteChangesBothLanes) {
  OreShaderCache cache;
  std::string name = cache.filePath(kKey).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}\\.dxbc"))) << name;

  // Each variant changes one input: a source byte, the source length, the entry name, the target
  // or the flags.
  const ShaderCacheKey variants[] = {
      makeShaderCacheKey("abd", 3, "main", "ps_5_0", 2048),  makeShaderCacheKey("ab", 2, "main", "ps_5_0", 2048),
      makeShaderCacheKey("abc", 3, "mainx", "ps_5_0", 2048), makeShaderCacheKey("abc", 3, "main", "vs_5_0", 2048),
      makeShaderCacheKey("abc", 3, "main", "ps_5_0", 2049),
  };
  for (const ShaderCacheKey& k : variants) {
    EXPECT_NE(k.lo, kKey.lo);
    EXPECT_NE(k.hi, kKey.hi);
  }
}

TEST(ShaderCacheKey, LowLaneIsFnv1aOverSourceEntryTargetFlagsAndVersion) {
  // FNV-1a 64 computed here over "x", "e\0", "t\0", flags 1 LE, 47 LE.
  const uint8_t bytes[] = {'x', 'e', 0, 't', 0, 1, 0, 0, 0, 47, 0, 0, 0};
  // The FNV offset basis; the product below wraps modulo 2^64, which unsigned arithmetic
  // guarantees. The source goes in without a terminator, the two names with theirs.
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  EXPECT_EQ(makeShaderCacheKey("x", 1, "e", "t", 1).lo, h);
  // With no bytes to mix in, the seed comes back unchanged.
  EXPECT_EQ(splitMixHash(nullptr, 0, 1234), 1234u);
}

TEST_F(ShaderCacheTest, ZeroTurnsTheCacheOffAndCreatesNoFolder) {
  ScopedEnv env("ULVO_ORE_SHADER_CACHE", "0");
  OreShaderCache cache;
  EXPECT_FALSE(cache.enabled());
  EXPECT_TRUE(cache.folder().empty());
  auto bytes = container(64);
  // A store on a disabled cache must not reach the memory half either, or the lookup below would
  // find it.
  cache.store(kKey, bytes.data(), bytes.size());
  EXPECT_EQ(cache.lookup(kKey), nullptr);
}

TEST_F(ShaderCacheTest, AnyOtherValueIsTheFolderAndEmptyFallsBackToLocalAppData) {
  {
    // Only the exact text "0" disables the cache, so a path ending in "00" is still a folder.
    ScopedEnv env("ULVO_ORE_SHADER_CACHE", (m_dir / "00").c_str());
    OreShaderCache cache;
    EXPECT_EQ(cache.folder(), m_dir / "00");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "00"));
  }
  {
    ScopedEnv env("ULVO_ORE_SHADER_CACHE", "");
    ScopedEnv local("LOCALAPPDATA", m_dir.c_str());
    OreShaderCache cache;
    EXPECT_EQ(cache.folder(), m_dir / "UlvoStudio" / "ore-shader-cache");
  }
}

TEST_F(ShaderCacheTest, StoredShadersComeBackFromMemoryThenFromTheFolderInANewProcess) {
  ScopedEnv env("ULVO_ORE_SHADER_CACHE", m_dir.c_str());
  auto bytes = container(100);
  {
    OreShaderCache cache;
    cache.store(kKey, bytes.data(), bytes.size());
    uint64_t memoryHits = backendCounter(BackendCounter::shaderCacheMemoryHits);
    ASSERT_NE(cache.lookup(kKey), nullptr);
    EXPECT_EQ(backendCounter(BackendCounter::shaderCacheMemoryHits), memoryHits + 1);
    EXPECT_TRUE(std::filesystem::exists(cache.filePath(kKey)));
  }
  // Its memory is empty, so a hit can only come from the file.
  OreShaderCache fresh;  // stands for a later run
  uint64_t fileHits = backendCounter(BackendCounter::shaderCacheFileHits);
  ShaderBytes found = fresh.lookup(kKey);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, bytes);
  EXPECT_EQ(backendCounter(BackendCounter::shaderCacheFileHits), fileHits + 1);
  // Nothing but the final file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(ShaderCacheTest, DamagedFilesAreMissesAndAreLeftAlone) {
  ScopedEnv env("ULVO_ORE_SHADER_CACHE", m_dir.c_str());
  OreShaderCache cache;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> wrongMagic = container(64);
  wrongMagic[0] = 'X';
  std::vector<uint8_t> wrongSize = container(64);
  // The file holds 64 bytes but its header claims 63.
  wrongSize[24] = 63;
  std::vector<uint8_t> truncated = container(64);
  // The header still says 64 while only 40 bytes remain.
  truncated.resize(40);
  // The 31-byte case has a correct tag and size field, so its length alone, one short of the
  // 32-byte DXBC header, must reject it.
  const Case cases[] = {{"31 bytes", std::vector<uint8_t>(container(31))},
                        {"not DXBC", wrongMagic},
                        {"size field differs", wrongSize},
                        {"truncated", truncated}};
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the lookup.
    std::ofstream(cache.filePath(kKey), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    EXPECT_EQ(cache.lookup(kKey), nullptr) << c.what;
    EXPECT_EQ(std::filesystem::file_size(cache.filePath(kKey)), c.bytes.size()) << c.what;
  }
}

TEST_F(ShaderCacheTest, AFolderThatIsAFileLeavesOnlyTheMemoryHalf) {
  std::filesystem::create_directories(m_dir);
  std::ofstream(m_dir / "file") << "x";
  ScopedEnv env("ULVO_ORE_SHADER_CACHE", (m_dir / "file").c_str());
  OreShaderCache cache;
  EXPECT_TRUE(cache.enabled());
  // Enabled with an empty folder path means memory only.
  EXPECT_TRUE(cache.folder().empty());
  auto bytes = container(40);
  cache.store(kKey, bytes.data(), bytes.size());
  EXPECT_NE(cache.lookup(kKey), nullptr);
}

TEST_F(ShaderCacheTest, AnInsertPastTheBudgetEmptiesMemoryFirstAndAKeyIsStoredOnce) {
  ScopedEnv env("ULVO_ORE_SHADER_CACHE", m_dir.c_str());
  OreShaderCache cache;
  auto big = std::make_shared<const std::vector<uint8_t>>(60u << 20);
  auto five = std::make_shared<const std::vector<uint8_t>>(5u << 20);
  cache.insertMemory({1, 1}, big);
  EXPECT_EQ(cache.memoryTotal(), 60u << 20);
  // 60 MiB plus 5 MiB is over the budget, so the first entry is dropped and the total is 5 MiB,
  // not 65.
  cache.insertMemory({2, 2}, five);
  EXPECT_EQ(cache.memoryTotal(), 5u << 20);

  auto first = container(48, 1), second = container(48, 2);
  cache.store(kKey, first.data(), first.size());
  // The second store under the same key changes neither memory nor the file; the fill bytes 1 and
  // 2 show which one survived.
  cache.store(kKey, second.data(), second.size());
  EXPECT_EQ(*cache.lookup(kKey), first);
  OreShaderCache fresh;
  EXPECT_EQ(*fresh.lookup(kKey), first);
}
