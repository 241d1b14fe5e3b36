/*
 * Keeps compiled shaders under a 128-bit key in two tiers, a map in memory and a folder of files.
 * A lookup tries memory first, then the file, and puts a file's bytes into memory for the next
 * call. A store fills both tiers. The lock covers the map and its running total but not the file
 * work, so threads can read and write files at the same time. File trouble never reaches the
 * caller as an error; it shows as a miss.
 */
#include "rive/renderer/d3d/shader_cache.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace rive::gpu {

std::atomic<uint64_t> g_backendCounters[kBackendCounterCount];

namespace {

// Hashed into each key, so raising it makes the entries written before unreachable.
constexpr uint32_t kKeyFormatVersion = 47;
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

inline uint64_t splitMixStep(uint64_t x, uint8_t b) {
  x = x + b + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Both lanes run over the same byte string, fed in pieces.
struct KeyHasher {
  uint64_t lo = kFnvBasis;
  uint64_t hi;
  // Seeding with the source length tells apart inputs whose joined bytes are equal but are split
  // differently between source and entry name.
  explicit KeyHasher(uint64_t length) : hi(length ^ 0x243F6A8885A308D3ull) {}
  void add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
      lo = (lo ^ p[i]) * kFnvPrime;
      hi = splitMixStep(hi, p[i]);
    }
  }
  void addU32(uint32_t v) {
    // The bytes are laid out low first by hand, so the key does not depend on the machine's byte
    // order.
    uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    add(le, 4);
  }
};

bool isCompleteContainer(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 32 || memcmp(bytes.data(), "DXBC", 4) != 0) return false;
  // Bytes 24 to 27 of a DXBC header hold the container's total size, low byte first. Comparing it
  // with the file's size rejects a truncated file.
  uint32_t total =
      uint32_t(bytes[24]) | uint32_t(bytes[25]) << 8 | uint32_t(bytes[26]) << 16 | uint32_t(bytes[27]) << 24;
  return total == bytes.size();
}

}  // namespace

uint64_t splitMixHash(const void* bytes, size_t length, uint64_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) seed = splitMixStep(seed, p[i]);
  return seed;
}

ShaderCacheKey makeShaderCacheKey(const void* source, size_t length, const char* entry, const char* target,
                                  uint32_t flags) {
  KeyHasher h(length);
  h.add(source, length);
  // The terminating zero is hashed too, so the pairs "ab", "c" and "a", "bc" give different byte
  // strings.
  h.add(entry, strlen(entry) + 1);
  h.add(target, strlen(target) + 1);
  h.addU32(flags);
  h.addU32(kKeyFormatVersion);
  return {h.lo, h.hi};
}

OreShaderCache& OreShaderCache::instance() {
  static OreShaderCache cache;
  return cache;
}

OreShaderCache::OreShaderCache() {
  const char* setting = getenv("ULVO_ORE_SHADER_CACHE");
  if (setting && strcmp(setting, "0") == 0) {
    m_enabled = false;
    return;
  }
  if (setting && *setting) {
    m_folder = setting;
  } else if (const char* local = getenv("LOCALAPPDATA")) {
    m_folder = std::filesystem::path(local) / "UlvoStudio" / "ore-shader-cache";
  }
  if (m_folder.empty()) return;
  std::error_code ec;
  // create_directories returns false for a folder that already exists, hence the second test. An
  // empty m_folder turns off the file tier while the memory tier goes on working.
  bool created = std::filesystem::create_directories(m_folder, ec);
  if (!created && !std::filesystem::is_directory(m_folder, ec)) m_folder.clear();
}

uint64_t OreShaderCache::memoryTotal() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_total;
}

ShaderBytes OreShaderCache::lookup(const ShaderCacheKey& key) {
  if (!m_enabled) return {};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_memory.find(key);
    if (it != m_memory.end()) {
      addBackendCounter(BackendCounter::shaderCacheMemoryHits);
      return it->second;
    }
  }
  ShaderBytes bytes = readFile(key);
  if (!bytes) return {};
  addBackendCounter(BackendCounter::shaderCacheFileHits);
  insertMemory(key, bytes);
  return bytes;
}

void OreShaderCache::insertMemory(const ShaderCacheKey& key, ShaderBytes bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Dropping everything at once keeps the bookkeeping to one running total.
  if (m_total + bytes->size() > kMemoryBudget) {
    m_memory.clear();
    m_total = 0;
  }
  const uint64_t size = bytes->size();
  // emplace keeps an entry that is already there, and then the total must not grow. An entry
  // larger than the whole budget is still kept, after everything else has been dropped.
  if (m_memory.emplace(key, std::move(bytes)).second) m_total += size;
}

void OreShaderCache::store(const ShaderCacheKey& key, const void* data, size_t length) {
  if (!m_enabled || !data || length == 0) return;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                            static_cast<const uint8_t*>(data) + length);
  insertMemory(key, bytes);
  writeFile(key, *bytes);
}

std::filesystem::path OreShaderCache::filePath(const ShaderCacheKey& key) const {
  char name[48];
  snprintf(name, sizeof(name), "%016llx%016llx.dxbc", static_cast<unsigned long long>(key.lo),
           static_cast<unsigned long long>(key.hi));
  return m_folder / name;
}

ShaderBytes OreShaderCache::readFile(const ShaderCacheKey& key) {
  if (m_folder.empty()) return {};
  std::ifstream in(filePath(key), std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !isCompleteContainer(bytes)) return {};
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void OreShaderCache::writeFile(const ShaderCacheKey& key, const std::vector<uint8_t>& bytes) {
  if (m_folder.empty()) return;
  const std::filesystem::path path = filePath(key);
  std::error_code ec;
  // symlink_status does not follow links, so a link at this path counts as existing even if its
  // target is missing.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
  std::ostringstream tempName;
  // Process and thread ids keep concurrent writers off each other's temporary file. The rename
  // then puts the finished file under its real name, so readers do not find it half written.
  tempName << path.string() << ".tmp" << getpid() << "_" << gettid();
  const std::filesystem::path temp = tempName.str();
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const bool good = bool(out);
  out.close();
  // Closing flushes the buffered bytes and can fail itself, so the stream is tested again before
  // the rename.
  if (good && out) {
    std::filesystem::rename(temp, path, ec);
    if (!ec) return;
  }
  std::filesystem::remove(temp, ec);
}

}  // namespace rive::gpu
