// Shader-model-5 compilation through the shader cache, for both Direct3D contexts.
#include "rive/renderer/ore/ore_hlsl.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"

#include <d3dcompiler.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace rive::ore {

namespace {
// Goes into both the cache key and D3DCompile. Keep the two on this one constant, or bytecode
// could be stored under flags it was not built with.
constexpr UINT kCompileFlags = 0x8800;  // optimisation level 3 and strictness
}  // namespace

// A cache hit fills code and returns before the compiler or the counters are touched. On failure
// code is left as it was, and nothing is stored, so the same source is compiled again on the next
// call.
bool compileOreHlsl(const std::string& source, const char* entry, const char* target, std::vector<uint8_t>* code,
                    std::string* failure) {
  gpu::OreShaderCache& cache = gpu::OreShaderCache::instance();
  const gpu::ShaderCacheKey key = gpu::makeShaderCacheKey(source.data(), source.size(), entry, target, kCompileFlags);
  if (gpu::ShaderBytes cached = cache.lookup(key)) {
    *code = *cached;
    return true;
  }
  Microsoft::WRL::ComPtr<ID3DBlob> blob, log;
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr =
      D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, entry, target, kCompileFlags, 0, &blob, &log);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // Counted before the result is checked, so failed compiles and their time are included.
  gpu::addBackendCounter(gpu::BackendCounter::shaderCompiles);
  gpu::addBackendCounter(gpu::BackendCounter::shaderCompileMicroseconds, uint64_t(micros));
  if (FAILED(hr) || !blob) {
    if (failure) {
      char result[16];
      // Eight hex digits and the terminator fit easily in the 16 bytes.
      snprintf(result, sizeof result, "%08x", unsigned(hr));
      // The log may hold a terminating zero within its size, so the text is cut at the first zero
      // and never read past the buffer.
      const auto* text = log ? static_cast<const char*>(log->GetBufferPointer()) : nullptr;
      *failure = std::string("D3DCompile failed (entry=") + entry + " target=" + target + " hr=0x" + result + "): ";
      *failure +=
          text && log->GetBufferSize() ? std::string(text, strnlen(text, log->GetBufferSize())) : "(no error log)";
    }
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
  code->assign(bytes, bytes + blob->GetBufferSize());
  cache.store(key, code->data(), code->size());
  return true;
}

}  // namespace rive::ore
