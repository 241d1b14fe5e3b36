// The process-wide cache of compiled shaders, shared by the renderer's Direct3D
// backends and the GPU resource interface: compiled bytes in memory under a
// 64 MiB budget, and one file per shader in a folder that outlives the process,
// so that later runs and other processes skip the compiler.
//
// The folder is ULVO_ORE_SHADER_CACHE (exactly "0" turns the whole cache off),
// else UlvoStudio/ore-shader-cache under LOCALAPPDATA. Files are named by the
// key, written once through a temporary file and a rename, and accepted only as
// a complete container ("DXBC", total size at byte 24 equal to the length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace rive::gpu {

struct ShaderCacheKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const ShaderCacheKey& a, const ShaderCacheKey& b) { return a.lo == b.lo && a.hi == b.hi; }
};

// FNV-1a 64 (lo) and a SplitMix-style byte hash (hi) over the source, the entry
// point and target with their NULs, the flags and a format version.
ShaderCacheKey makeShaderCacheKey(const void* source, size_t length, const char* entry, const char* target,
                                  uint32_t flags);

// The byte hash behind the key's upper lane, shared with the Direct3D 12
// pipeline library's names; no bytes give the seed.
uint64_t splitMixHash(const void* bytes, size_t length, uint64_t seed);

using ShaderBytes = std::shared_ptr<const std::vector<uint8_t>>;

class OreShaderCache {
 public:
  static constexpr uint64_t kMemoryBudget = 0x4000000;

  static OreShaderCache& instance();

  // Builds a cache from the environment as instance() does; tests make their own.
  OreShaderCache();

  ShaderBytes lookup(const ShaderCacheKey& key);
  void store(const ShaderCacheKey& key, const void* data, size_t length);
  void insertMemory(const ShaderCacheKey& key, ShaderBytes bytes);
  void writeFile(const ShaderCacheKey& key, const std::vector<uint8_t>& bytes);
  ShaderBytes readFile(const ShaderCacheKey& key);
  std::filesystem::path filePath(const ShaderCacheKey& key) const;

  const std::filesystem::path& folder() const { return m_folder; }
  bool enabled() const { return m_enabled; }
  uint64_t memoryTotal();

 private:
  struct KeyHash {
    size_t operator()(const ShaderCacheKey& k) const { return size_t(k.lo ^ (k.hi * 0x9E3779B97F4A7C15ull)); }
  };

  bool m_enabled = true;
  std::filesystem::path m_folder;
  std::mutex m_lock;
  std::unordered_map<ShaderCacheKey, ShaderBytes, KeyHash> m_memory;
  uint64_t m_total = 0;
};

}  // namespace rive::gpu
