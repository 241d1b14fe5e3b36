// Shader model 6 compilation through the DirectX shader compiler.
#include "rive/renderer/ore/d3d12/ore_dxc.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"

#include <shlobj.h>
#include <wrl/client.h>

#include <chrono>
#include <cstring>

namespace rive::ore {

using Microsoft::WRL::ComPtr;

// The library is looked up once per process and the result is kept, including a failed one. The
// module is never unloaded, so the returned function pointer stays valid.
DxcCreateInstanceProc loadDxcompiler() {
  static const DxcCreateInstanceProc proc = [] {
    HMODULE module = LoadLibraryW(L"dxcompiler.dll");
    FARPROC proc = module ? GetProcAddress(module, "DxcCreateInstance") : nullptr;
    // A FARPROC is cast through void*, as for any symbol of unknown type.
    return proc ? reinterpret_cast<DxcCreateInstanceProc>(reinterpret_cast<void*>(proc)) : nullptr;
  }();
  return proc;
}

// Folds the compiler's version and commit count into one number for the shader cache key, so bytes
// built by a different compiler are not picked up. If a query fails, the tag is built from what
// was learned so far.
uint32_t dxcVersionTag() {
  static const uint32_t tag = [] {
    uint32_t t = 0xD0C50001u;
    DxcCreateInstanceProc create = loadDxcompiler();
    ComPtr<IDxcCompiler3> compiler;
    if (!create ||
        FAILED(create(CLSID_DxcCompiler, __uuidof(IDxcCompiler3), reinterpret_cast<void**>(compiler.GetAddressOf()))))
      return t;
    ComPtr<IDxcVersionInfo> info;
    UINT32 major = 0, minor = 0;
    if (FAILED(compiler.As(&info)) || FAILED(info->GetVersion(&major, &minor))) return t;
    // Version 1.7, for example, gives 0x00010007 ^ 0xD0C50001 = 0xD0C40006.
    t = (major << 16) ^ minor ^ 0xD0C50001u;
    ComPtr<IDxcVersionInfo2> info2;
    UINT32 commits = 0;
    char* hash = nullptr;
    if (FAILED(compiler.As(&info2)) || FAILED(info2->GetCommitInfo(&commits, &hash))) return t;
    t ^= commits * 0x9E3779B1u;
    // The commit text is not used, but the caller of GetCommitInfo owns it and has to free it.
    CoTaskMemFree(hash);
    return t;
  }();
  return tag;
}

// Returns true with the compiled bytes in output, from the cache or a fresh compile. On failure
// output is left as it was and error, if given, receives the reason.
bool compileWithDxc(const std::string& source, const char* entry, const wchar_t* target, std::vector<uint8_t>* output,
                    std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  DxcCreateInstanceProc create = loadDxcompiler();
  // The compiler is needed even for a cached shader, because its version is part of the key.
  if (!create) return fail("dxcompiler.dll was not found");
  std::string narrowTarget;
  for (const wchar_t* c = target; *c; ++c) narrowTarget += char(*c);
  gpu::OreShaderCache& cache = gpu::OreShaderCache::instance();
  const gpu::ShaderCacheKey key =
      gpu::makeShaderCacheKey(source.data(), source.size(), entry, narrowTarget.c_str(), dxcVersionTag());
  if (gpu::ShaderBytes cached = cache.lookup(key)) {
    *output = *cached;
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  // The destructor does the counting, so each return below is measured, failed compiles included.
  // Cache hits have already returned and are not counted.
  struct Count {
    std::chrono::steady_clock::time_point start;
    ~Count() {
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      gpu::addBackendCounter(gpu::BackendCounter::shaderCompiles);
      gpu::addBackendCounter(gpu::BackendCounter::shaderCompileMicroseconds, uint64_t(micros));
    }
  } count{start};
  ComPtr<IDxcCompiler3> compiler;
  if (FAILED(create(CLSID_DxcCompiler, __uuidof(IDxcCompiler3), reinterpret_cast<void**>(compiler.GetAddressOf()))))
    return fail("DxcCreateInstance failed");
  std::wstring wideEntry(entry, entry + strlen(entry));
  // The 5 passed to Compile has to match the number of entries here.
  LPCWSTR arguments[] = {L"-E", wideEntry.c_str(), L"-T", target, L"-O3"};
  const DxcBuffer buffer{source.data(), source.size(), DXC_CP_UTF8};
  ComPtr<IDxcResult> result;
  HRESULT status = E_FAIL;
  const HRESULT hr = compiler->Compile(&buffer, arguments, 5, nullptr, __uuidof(IDxcResult),
                                       reinterpret_cast<void**>(result.GetAddressOf()));
  // Two results are checked: hr says whether the call itself worked, status whether the source
  // compiled. A syntax error usually shows up only in the second.
  if (FAILED(hr) || !result || FAILED(result->GetStatus(&status)) || FAILED(status)) {
    ComPtr<IDxcBlobUtf8> errors;
    if (result &&
        SUCCEEDED(result->GetOutput(DXC_OUT_ERRORS, __uuidof(IDxcBlobUtf8),
                                    reinterpret_cast<void**>(errors.GetAddressOf()), nullptr)) &&
        errors && errors->GetStringLength() > 0)
      return fail(std::string(errors->GetStringPointer(), errors->GetStringLength()));
    return fail("DXC failed");
  }
  ComPtr<IDxcBlob> object;
  result->GetOutput(DXC_OUT_OBJECT, __uuidof(IDxcBlob), reinterpret_cast<void**>(object.GetAddressOf()), nullptr);
  if (!object || object->GetBufferSize() == 0) return fail("DXC produced no object");
  const auto* bytes = static_cast<const uint8_t*>(object->GetBufferPointer());
  output->assign(bytes, bytes + object->GetBufferSize());
  // Only a non-empty object gets this far, so failures are never cached and are tried again on the
  // next call.
  cache.store(key, output->data(), output->size());
  return true;
}

}  // namespace rive::ore
