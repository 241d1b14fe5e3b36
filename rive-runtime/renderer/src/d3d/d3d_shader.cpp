/*
 * Builds the HLSL text for one stage of a draw and turns it into bytecode. assembleShaderSource
 * writes the defines that select the variant, then the library chunks that read them.
 * compileD3DShader uses that text both as the compiler's input and as part of the cache key, so a
 * cached blob is found only for identical text. On a miss it compiles, counts the work and stores
 * the result; a compile that fails or leaves a message ends the process.
 */
#include "rive/renderer/d3d/d3d_shader.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"
#include "shader_chunks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace rive::gpu {

UnreachableHandler g_unreachableHandler = nullptr;

// With a handler installed the process ends here even if the handler returns; with none, control
// goes back to the caller.
void unreachable(const char* file, int line) {
  if (g_unreachableHandler) {
    g_unreachableHandler(file, line, "unreachable reached");
    abort();
  }
}

namespace {

constexpr uint32_t kCompileFlags = D3DCOMPILE_ENABLE_STRICTNESS;
// Any mode other than these two takes the atomic branch when the chunks are chosen.
constexpr uint32_t kInterlockRasterOrdering = 0;
constexpr uint32_t kInterlockMsaa = 4;

void define(std::string& s, const char* name) { (s += "#define ") += name, s += '\n'; }
// Unlike define, gives the macro the value 1, so it can be used in an #if expression as well as
// tested with #ifdef.
void defineOne(std::string& s, const char* name) { (s += "#define ") += name, s += " 1\n"; }
void chunk(std::string& s, const char* text) { s += text, s += '\n'; }

}  // namespace

// Takes a single bit, not a mask: a combination such as 3 gives nullptr.
const char* shaderFeatureDefineName(uint32_t featureBit) {
  switch (featureBit) {
    case 1:
      return "N";  // clip ids
    case 2:
      return "AB";  // clip rectangles
    case 4:
      return "H";  // advanced blend modes
    case 8:
      return "IB";  // feathering
    case 16:
      return "GB";  // images
    case 32:
      return "AD";  // even-odd fill
    case 64:
      return "DD";  // nested clipping
    case 128:
      return "GC";  // HSL blend modes
    case 256:
      return "OB";  // dithering
    case 512:
      return "LE";  // paint type 4
    default:
      return nullptr;
  }
}

// The order of the appends matters twice: a define acts only on the text after it, and any change
// to the text, even a swap of two defines, gives the shader a different cache key.
std::string assembleShaderSource(uint8_t drawType, uint32_t shaderFeatures, uint32_t interlockMode,
                                 uint32_t shaderMiscFlags, const D3DBackendCapabilities& capabilities,
                                 const char* stageDefine) {
  std::string s;
  s.reserve(64 * 1024);
  define(s, stageDefine);
  // Features 5, for example, write N and H, each as 1. The loop stops at 512, the last bit that
  // has a name, so defineOne never gets a null pointer; higher bits are ignored.
  for (uint32_t bit = 1; bit <= 512; bit <<= 1)
    if (shaderFeatures & bit) defineOne(s, shaderFeatureDefineName(bit));
  // Needs both the device's support and the mode; a device with raster ordering gets no DF in the
  // other modes.
  if (capabilities.rasterOrdering && interlockMode == kInterlockRasterOrdering) define(s, "DF");
  if (capabilities.typedUAVLoadStore) define(s, "SC");
  if (capabilities.min16Precision) define(s, "CF");
  if (shaderMiscFlags & 0x1) define(s, "R");
  if (shaderMiscFlags & 0x200) {
    define(s, "ID");
    if (!capabilities.isDirect3D12) s += "#define VE 2\n";
  }
  if (interlockMode == kInterlockMsaa) {
    define(s, "CB");
    if (shaderFeatures & 0x2) define(s, "PD");
    // Misc flag 0x1 switches this off: features 0x4 alone write RB, but together with that flag
    // the source gets R and no RB.
    if ((shaderFeatures & 0x4) && !(shaderMiscFlags & 0x1)) {
      defineOne(s, "RB");
      if (capabilities.isDirect3D12) define(s, "DST_PLANE");
    }
  }
  if (shaderMiscFlags & 0x2) defineOne(s, "DE");
  switch (drawType) {
    case 0:
    case 1:
    case 2:
      define(s, "SD");
      break;
    case 3:
      define(s, "EB");
      break;
    case 4:
      defineOne(s, "FB");
      break;
    case 5:
      define(s, "TE"), define(s, "VC");
      break;
    case 6:
      define(s, "TE"), define(s, "NB");
      break;
    case 19:
    case 20:
      defineOne(s, "ED"), define(s, "JE"), define(s, "SD");
      break;
    case 21:
      defineOne(s, "FD"), define(s, "JE"), define(s, "SD");
      break;
    case 22:
      break;
    case 23:
      unreachable("pipeline_manager", __LINE__);
      break;
    case 24:
      define(s, "NF"), define(s, "YC");
      break;
    default:
      // Types 7 to 18 share one pair of defines; 19 to 21 add their own to the same pair above.
      // Types over 24 get none.
      if (drawType >= 7 && drawType <= 18) define(s, "JE"), define(s, "SD");
      break;
  }
  // Defines the keyword as nothing, so every later unorm in the chunks disappears. It has to come
  // before the first chunk.
  if (shaderMiscFlags & 0x800) s += "#define unorm\n";
  chunk(s, chunks::constants);
  chunk(s, chunks::hlsl_prelude);
  chunk(s, chunks::flush_uniforms);
  chunk(s, chunks::common);
  if (shaderFeatures & 0x4) chunk(s, chunks::advanced_blend);
  // Types above 24 end with the shared chunks and skip the choice by interlock mode.
  if (drawType > 24) return s;
  // Each mode accepts its own range of draw types. Raster ordering has chunks for 0 to 6 and MSAA
  // for 3, 4 and 6 to 22, so a new type needs a branch in each mode that draws it.
  if (interlockMode == kInterlockRasterOrdering) {
    if (drawType <= 3) {
      chunk(s, chunks::draw_common), chunk(s, chunks::paint), chunk(s, chunks::path_draw);
      chunk(s, chunks::path_fragment);
    } else if (drawType == 4) {
      chunk(s, chunks::draw_common), chunk(s, chunks::paint), chunk(s, chunks::path_draw);
      chunk(s, chunks::atlas_mesh_fragment);
    } else if (drawType == 5 || drawType == 6) {
      // The render context also draws image rectangles in this mode.
      chunk(s, chunks::image_mesh_vertex), chunk(s, chunks::atlas_mesh_fragment);
    } else {
      unreachable("pipeline_manager", __LINE__);
    }
  } else if (interlockMode == kInterlockMsaa) {
    if (drawType == 3 || drawType == 4) {
      chunk(s, chunks::draw_common), chunk(s, chunks::paint), chunk(s, chunks::path_draw);
      chunk(s, chunks::msaa_fragment);
    } else if (drawType == 6) {
      chunk(s, chunks::image_mesh_vertex), chunk(s, chunks::msaa_fragment);
    } else if (drawType >= 7 && drawType <= 21) {
      chunk(s, chunks::draw_common), chunk(s, chunks::paint), chunk(s, chunks::msaa_path);
    } else if (drawType == 22) {
      chunk(s, chunks::msaa_clip_reset);
    } else {
      unreachable("pipeline_manager", __LINE__);
    }
  } else {
    // The atomic draw chunk takes its vertex stages from the path draw and
    // image mesh chunks.
    define(s, "ATOMIC_DRAW");
    chunk(s, chunks::draw_common), chunk(s, chunks::paint);
    if (drawType <= 4) chunk(s, chunks::path_draw);
    if (drawType == 5 || drawType == 6) chunk(s, chunks::image_mesh_vertex);
    chunk(s, chunks::atomic_draw);
  }
  return s;
}

// Numbers from 1, as the compiler does, so that a line named in its messages can be found in the
// assembled text. The 16 byte buffer holds even a ten-digit number with its bar, space and
// terminator.
std::string numberedShaderListing(const std::string& source, const char* errors) {
  std::string out = "Errors or warnings compiling shader.\n";
  std::istringstream in(source);
  std::string line;
  char number[16];
  for (int n = 1; std::getline(in, line); ++n) {
    snprintf(number, sizeof(number), "%4i| ", n);
    (out += number) += line, out += '\n';
  }
  (out += errors) += '\n';
  return out;
}

// Returns only with a blob filled from the cache or by the compiler; the failures below abort, so
// there is no result to check.
void compileD3DShader(Microsoft::WRL::ComPtr<ID3DBlob>& blob, uint8_t drawType, uint32_t shaderFeatures,
                      uint32_t interlockMode, uint32_t shaderMiscFlags, const D3DBackendCapabilities& capabilities,
                      const char* target) {
  const char* stage = target[0] == 'v' ? "BB" : target[0] == 'p' ? "DB" : "<unknown>";
  const std::string source =
      assembleShaderSource(drawType, shaderFeatures, interlockMode, shaderMiscFlags, capabilities, stage);
  OreShaderCache& cache = OreShaderCache::instance();
  // The capabilities are not passed to the key because they show in the source as defines. Entry
  // point, target and flags do not appear in the text and are added separately.
  const ShaderCacheKey key = makeShaderCacheKey(source.data(), source.size(), "main", target, kCompileFlags);
  if (ShaderBytes cached = cache.lookup(key)) {
    blob.Reset();
    // If the blob cannot be created, control falls through to a normal compile.
    if (SUCCEEDED(D3DCreateBlob(cached->size(), blob.GetAddressOf()))) {
      memcpy(blob->GetBufferPointer(), cached->data(), cached->size());
      return;
    }
  }
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  // GetAddressOf does not release what the pointer holds, so it must be empty before the compiler
  // writes to it.
  blob.Reset();
  const auto start = std::chrono::steady_clock::now();
  HRESULT hr = D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, "main", target, kCompileFlags, 0,
                          blob.GetAddressOf(), errors.GetAddressOf());
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  addBackendCounter(BackendCounter::shaderCompiles);
  addBackendCounter(BackendCounter::shaderCompileMicroseconds, uint64_t(micros));
  // A warning is as fatal as an error here, even when hr reports success.
  if (errors && errors->GetBufferSize() > 0) {
    std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    // The message buffer may count its terminating null; the text is cut at the first one so that
    // none is left inside the string.
    text.resize(strnlen(text.c_str(), text.size()));
    fputs(numberedShaderListing(source, text.c_str()).c_str(), stderr);
    fflush(stderr);
    abort();
  }
  if (FAILED(hr)) {
    fputs("Failed to compile shader.\n", stderr);
    fflush(stderr);
    abort();
  }
  // Stored only after the checks above, so neither the memory cache nor the file gets the output
  // of a failed compile. Both are given the same copy of the bytes, which does not depend on the
  // caller's blob.
  if (cache.enabled() && blob->GetBufferSize() > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(blob->GetBufferPointer());
    auto bytes = std::make_shared<const std::vector<uint8_t>>(p, p + blob->GetBufferSize());
    cache.insertMemory(key, bytes);
    cache.writeFile(key, *bytes);
  }
}

}  // namespace rive::gpu
