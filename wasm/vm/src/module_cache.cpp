// The process module cache and the ahead-of-time cache folder.
#include "module_cache.h"

#include "fnv1a.h"
#include "natives.h"
#include "wasm_scripting_vm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace rive {

namespace {

// Owns one loaded runtime module together with the buffer it was loaded from. WAMR may keep
// pointers into that buffer, so the bytes have to live as long as the module. The destructor body
// unloads the module first, and the members, bytes included, are destroyed after it.
struct SharedWasmModule {
  std::vector<uint8_t> bytes;  // what the runtime loaded from
  wasm_module_t module = nullptr;
  uint8_t engineMode = 0;
  uint64_t lastUse = 0;
  ~SharedWasmModule() {
    if (module) wasm_runtime_unload(module);
  }
};

// Maps a key to its shared module. The key is the plain hash of the bytes for an interpreted
// module, and the hash XORed with a per-mode constant for a compiled one, so the variants of one
// script do not collide. The mutex guards the map, the counter and the lastUse stamps.
struct WasmModuleCache {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::shared_ptr<SharedWasmModule>> map;
  uint64_t useCounter = 0;

  static WasmModuleCache& instance() {
    static WasmModuleCache* cache = new WasmModuleCache;  // never freed
    return *cache;
  }

  // The aliasing constructor makes a pointer to the runtime module that shares the entry's
  // reference count. A module in use by a VM therefore raises use_count() on the entry, which is
  // what trim() looks at.
  static WasmModuleRef refOf(const std::shared_ptr<SharedWasmModule>& entry) {
    return WasmModuleRef(entry, entry->module);
  }

  // On a miss engineMode is left as the caller set it; on a hit it becomes the mode the entry was
  // loaded with.
  WasmModuleRef find(uint64_t key, uint8_t& engineMode) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = map.find(key);
    if (it == map.end()) return nullptr;
    it->second->lastUse = ++useCounter;
    engineMode = it->second->engineMode;
    return refOf(it->second);
  }

  // With the mutex held: moves all but the 8 most recent idle entries out.
  void trim(std::vector<std::shared_ptr<SharedWasmModule>>& evicted) {
    std::vector<std::pair<uint64_t, uint64_t>> idle;  // last use, key
    for (auto& [key, entry] : map)
      if (entry.use_count() == 1) idle.push_back({entry->lastUse, key});
    // A count of 1 means that the map alone holds the entry. No new reference to it can appear
    // meanwhile, because one would have to be made from the map under this mutex.
    if (idle.size() <= 8) return;
    std::sort(idle.begin(), idle.end());
    // The oldest stamps sort first, so with 10 idle entries the indexes 0 and 1 go and the 8
    // newest stay.
    for (size_t i = 0; i + 8 < idle.size(); ++i) {
      auto it = map.find(idle[i].second);
      // The pointer moves to the caller's vector so that the unload happens after the caller has
      // dropped the mutex.
      evicted.push_back(std::move(it->second));
      map.erase(it);
    }
  }
};

std::once_flag gRuntimeOnce;
// Stays false when either the runtime start or the registration of the natives fails; call_once
// does not try again.
bool gRuntimeReady = false;

void enlargeMemoryErrorCallback(uint32_t pages, uint64_t currentBytes, uint32_t, enlarge_memory_error_reason_t reason,
                                wasm_module_inst_t, wasm_exec_env_t env, void*) {
  reportMemoryGrowthFailure(pages, currentBytes, reason == MAX_SIZE_REACHED ? 1 : 0, env);
}

// Pads the hash to 16 hex digits, so hash 0xab with ".aot" gives "<folder>/00000000000000ab.aot".
std::string cachePath(const char* folder, uint64_t hash, const char* extension) {
  char name[32], path[1024];
  std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(hash), extension);
  std::snprintf(path, sizeof path, "%s/%s", folder, name);
  return path;
}

// False means that the file could not be opened. An empty file still returns true with no bytes,
// and is then left to the runtime to refuse.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The bytes are not const because WAMR's loader may write into the buffer. The error text is set
// on failure alone.
wasm_module_t runtimeLoad(std::vector<uint8_t>& bytes, std::string& error) {
  char buffer[256] = {};
  wasm_module_t m = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), buffer, sizeof buffer);
  if (!m) error = buffer;
  return m;
}

// Inserts a loaded module under the key; the first entry of a key wins a race.
WasmModuleRef insert(uint64_t key, std::vector<uint8_t> bytes, wasm_module_t module, uint8_t& engineMode) {
  auto entry = std::make_shared<SharedWasmModule>();
  entry->bytes = std::move(bytes);
  entry->module = module;
  entry->engineMode = engineMode;
  // Declared outside the locked block, so trimmed modules are unloaded when the function returns,
  // after the mutex is free.
  std::vector<std::shared_ptr<SharedWasmModule>> evicted;
  WasmModuleRef out;
  {
    WasmModuleCache& cache = WasmModuleCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Loading runs without the mutex, so two threads can load the same script. The later one finds
    // the key taken, adopts the existing entry and its mode, and gives up its own module.
    auto [it, inserted] = cache.map.try_emplace(key, entry);
    it->second->lastUse = ++cache.useCounter;
    engineMode = it->second->engineMode;
    out = WasmModuleCache::refOf(it->second);
    // The reference in out already exists at this point, so the entry just added is not idle and
    // cannot be trimmed.
    if (inserted) cache.trim(evicted);
  }
  entry.reset();  // a losing entry is unloaded here, outside the mutex
  return out;
}

}  // namespace

bool startWasmRuntime() {
  std::call_once(gRuntimeOnce, [] {
    RuntimeInitArgs args;
    std::memset(&args, 0, sizeof args);
    args.mem_alloc_type = Alloc_With_System_Allocator;
    if (!wasm_runtime_full_init(&args)) return;
    wasm_runtime_set_enlarge_mem_error_callback(enlargeMemoryErrorCallback, nullptr);
    gRuntimeReady = registerWasmNatives();
  });
  return gRuntimeReady;
}

uint64_t wasmModuleHash(Span<const uint8_t> bytes) { return ulvo::text::fnv1a64(bytes.data(), bytes.size()); }

std::string wasmEngineModeName(uint8_t mode, const std::string& note) {
  switch (mode) {
    case 0:
      return note.empty() ? "interp" : "interp, " + note;
    case 1:
      return "aot -O0";
    case 2:
      return "aot -O3";
    default:
      return "unknown";
  }
}

// Always fails here. loadWasmModule ignores the result and uses the error text as the note, giving
// "interp, no aot compiler in this build".
bool compileAotInBuild(uint64_t, Span<const uint8_t>, bool, std::string& artifactPath, std::string& errorText) {
  artifactPath.clear();
  errorText = "no aot compiler in this build";
  return false;
}

WasmModuleRef loadWasmModule(Span<const uint8_t> bytes, uint8_t& engineMode, std::string& engineNote,
                             std::string& errorText) {
  if (!startWasmRuntime()) {
    errorText = "wamr runtime init failed";
    return nullptr;
  }
  const uint64_t hash = wasmModuleHash(bytes);
  engineMode = 0;
  WasmModuleCache& cache = WasmModuleCache::instance();

  const char* folder = std::getenv("RIVE_WASM_AOT_CACHE");
  std::string aotPath;
  bool artifact = false;
  if (folder) {
    aotPath = cachePath(folder, hash, ".aot");
    // The error_code overload does not throw; a folder that cannot be examined counts as having no
    // artifact.
    std::error_code ec;
    artifact = std::filesystem::exists(aotPath, ec);
    if (!artifact) {
      std::string dumpPath = cachePath(folder, hash, ".wasm");
      if (!std::filesystem::exists(dumpPath, ec)) {
        if (FILE* f = std::fopen(dumpPath.c_str(), "wb")) {
          std::fwrite(bytes.data(), 1, bytes.size(), f);
          std::fclose(f);
          std::fprintf(stderr, "wasm aot: dumped %s for wamrc\n", dumpPath.c_str());
        }
      }
    }
  }

  const char* sync = std::getenv("RIVE_WASM_AOT_SYNC");
  const bool syncInterp = sync && std::strcmp(sync, "interp") == 0;
  // Anything but "o0", including an unset variable, selects the -O3 key.
  const bool optimize = !(sync && std::strcmp(sync, "o0") == 0);
  uint64_t key = hash;
  if (artifact) {
    key = hash ^ kAotO3KeyXor;
  } else if (syncInterp) {
    engineNote = "RIVE_WASM_AOT_SYNC=interp";
  } else {
    // A compiled module can still be cached after its artifact file has gone, so this lookup comes
    // before the compile step and the interpreted key.
    if (WasmModuleRef hit = cache.find(hash ^ (optimize ? kAotO3KeyXor : kAotO0KeyXor), engineMode)) {
      engineNote.clear();
      return hit;
    }
    std::string path, error;
    compileAotInBuild(hash, bytes, optimize, path, error);
    engineNote = error;
  }

  if (WasmModuleRef hit = cache.find(key, engineMode)) {
    if (engineMode != 0) engineNote.clear();
    return hit;
  }

  std::vector<uint8_t> loadBytes;
  std::string runtimeError;
  wasm_module_t module = nullptr;
  if (artifact) {
    // Reached on a cache miss alone, so an artifact whose module is still cached is not read from
    // disk again.
    if (readWholeFile(aotPath, loadBytes)) {
      std::fprintf(stderr, "wasm aot: loaded %s (%zu bytes)\n", aotPath.c_str(), loadBytes.size());
      engineMode = 2;
      module = runtimeLoad(loadBytes, runtimeError);
    } else {
      runtimeError = "cannot read the artifact";
    }
    if (!module) {
      std::fprintf(stderr, "wasm aot: %s rejected (%s); falling back\n", aotPath.c_str(), runtimeError.c_str());
      engineMode = 0;
      engineNote = "aot artifact rejected, " + runtimeError;
      std::error_code ec;
      std::filesystem::remove(aotPath, ec);
      // Back to the plain hash before the lookup and the insert below; otherwise the interpreted
      // module would be stored under the -O3 key.
      key = hash;
      if (WasmModuleRef hit = cache.find(key, engineMode)) return hit;
    }
  }
  if (!module) {
    // The runtime module needs a buffer that outlives the caller's span, so the bytes are copied.
    // This also replaces the contents of a rejected artifact.
    loadBytes.assign(bytes.begin(), bytes.end());
    module = runtimeLoad(loadBytes, runtimeError);
    if (!module) {
      errorText = runtimeError;
      return nullptr;
    }
  }
  // Moving the vector keeps its heap block in place, so pointers the module holds into the bytes
  // stay valid.
  WasmModuleRef out = insert(key, std::move(loadBytes), module, engineMode);
  if (engineMode != 0) engineNote.clear();
  return out;
}

bool wasmModuleCacheHas(uint64_t key) {
  WasmModuleCache& cache = WasmModuleCache::instance();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.map.count(key) != 0;
}

size_t wasmModuleCacheSize() {
  WasmModuleCache& cache = WasmModuleCache::instance();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.map.size();
}

}  // namespace rive
