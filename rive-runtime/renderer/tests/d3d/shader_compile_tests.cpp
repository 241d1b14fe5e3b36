#include "rive/renderer/async_pipeline_manager.hpp"
#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d/d3d_shader.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"
#include "rive/renderer/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace rive::gpu;

namespace {

constexpr uint32_t kRasterOrdering = 0, kMsaa = 4;

D3DBackendCapabilities softGpuCapabilities() {
  D3DBackendCapabilities c;
  c.rasterOrdering = true;
  c.typedUAVLoadStore = true;
  return c;
}

// Each test runs in a process of its own: the cache is set before first use.
class ShaderCompileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

size_t countLines(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ShaderAssembly, FeatureBitsAndStagesChangeOnlyTheirDefineLines) {
  const D3DBackendCapabilities caps = softGpuCapabilities();
  std::string without = assembleShaderSource(0, 0x100, kRasterOrdering, 0, caps, "DB");
  std::string with = assembleShaderSource(0, 0x101, kRasterOrdering, 0, caps, "DB");
  ASSERT_EQ(with.size(), without.size() + std::string("#define N 1\n").size());
  EXPECT_EQ(with.rfind("#define DB\n#define N 1\n#define OB 1\n", 0), 0u);
  EXPECT_NE(makeShaderCacheKey(with.data(), with.size(), "main", "ps_5_0", 2048),
            makeShaderCacheKey(without.data(), without.size(), "main", "ps_5_0", 2048));

  std::string vertex = assembleShaderSource(0, 0x101, kRasterOrdering, 0, caps, "BB");
  EXPECT_EQ(vertex.rfind("#define BB\n", 0), 0u);
  EXPECT_EQ(vertex.substr(vertex.find('\n')), with.substr(with.find('\n')));
}

TEST(ShaderAssembly, CapabilitiesModesAndDrawTypesAddTheirDefines) {
  D3DBackendCapabilities caps = softGpuCapabilities();
  caps.min16Precision = true;
  std::string ro = assembleShaderSource(0, 0, kRasterOrdering, 0x1 | 0x200 | 0x800, caps, "DB");
  for (const char* line : {"#define DF\n", "#define SC\n", "#define CF\n", "#define R\n", "#define ID\n",
                           "#define VE 2\n", "#define SD\n", "#define unorm\n"})
    EXPECT_EQ(countLines(ro, line), 1u) << line;
  // Raster ordering is only asked for in its own mode; msaa adds its defines.
  std::string msaa = assembleShaderSource(19, 0x6, kMsaa, 0, caps, "DB");
  EXPECT_EQ(countLines(msaa, "#define DF\n"), 0u);
  for (const char* line : {"#define CB\n", "#define PD\n", "#define RB 1\n", "#define ED 1\n", "#define JE\n"})
    EXPECT_EQ(countLines(msaa, line), 1u) << line;
  caps.isDirect3D12 = true;
  EXPECT_EQ(countLines(assembleShaderSource(0, 0, kRasterOrdering, 0x200, caps, "DB"), "#define VE 2\n"), 0u);
}

// Every pipeline the raster-ordering mode can ask for, at the full feature set
// of its draw type, compiles for both stages.
TEST_F(ShaderCompileTest, EveryRasterOrderingDrawTypeCompilesWithAllItsFeatures) {
  const D3DBackendCapabilities caps = softGpuCapabilities();
  for (uint8_t drawType : {0, 1, 2, 3, 4, 6}) {
    PipelineRequest request{drawType, ShaderFeatures::all, kRasterOrdering, 0};
    uint32_t features = fullShaderFeatures(request, nullptr);
    Microsoft::WRL::ComPtr<ID3DBlob> vs, ps;
    compileD3DShader(vs, drawType, features & kVertexShaderFeatureMask, kRasterOrdering, 0, caps, "vs_5_0");
    compileD3DShader(ps, drawType, features, kRasterOrdering, ShaderMiscFlags::rasterOrderedNonZero, caps, "ps_5_0");
    EXPECT_GT(vs->GetBufferSize(), 32u) << int(drawType);
    EXPECT_GT(ps->GetBufferSize(), 32u) << int(drawType);
  }
}

// The same for the depth-stencil (msaa) mode's draw types, with its frame
// feature mask, with and without the shader blend modes' destination read.
TEST_F(ShaderCompileTest, EveryMsaaDrawTypeCompilesWithAllItsFeatures) {
  const D3DBackendCapabilities caps = softGpuCapabilities();
  constexpr uint32_t kMsaaFeatures = 0x396;
  for (uint8_t drawType : {3, 4, 6, 7, 10, 14, 15, 16, 19, 20, 21, 22}) {
    for (uint32_t misc : {0u, ShaderMiscFlags::fixedFunctionColorOutput}) {
      PipelineRequest request{drawType, kMsaaFeatures, kMsaa, misc};
      uint32_t features = fullShaderFeatures(request, nullptr) & kMsaaFeatures;
      Microsoft::WRL::ComPtr<ID3DBlob> vs, ps;
      compileD3DShader(vs, drawType, features & kVertexShaderFeatureMask, kMsaa, 0, caps, "vs_5_0");
      compileD3DShader(ps, drawType, features, kMsaa, misc, caps, "ps_5_0");
      EXPECT_GT(vs->GetBufferSize(), 32u) << int(drawType);
      EXPECT_GT(ps->GetBufferSize(), 32u) << int(drawType);
    }
  }
}

TEST_F(ShaderCompileTest, EachCompileIsCounted) {
  const uint64_t compiles = backendCounter(BackendCounter::shaderCompiles);
  Microsoft::WRL::ComPtr<ID3DBlob> blob;
  compileD3DShader(blob, 3, 0, kRasterOrdering, 0, softGpuCapabilities(), "vs_5_0");
  compileD3DShader(blob, 3, 0, kRasterOrdering, 0, softGpuCapabilities(), "vs_5_0");
  EXPECT_EQ(backendCounter(BackendCounter::shaderCompiles), compiles + 2);  // the cache is off
  EXPECT_GT(backendCounter(BackendCounter::shaderCompileMicroseconds), 0u);
}

namespace {

// One shader compiled twice with the cache in a fresh folder: what the second
// compile did, on stderr.
void reportASecondCompile() {
  auto dir = std::filesystem::temp_directory_path() / ("rive-compile-cache-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  setenv("ULVO_ORE_SHADER_CACHE", dir.c_str(), 1);
  Microsoft::WRL::ComPtr<ID3DBlob> first, second;
  compileD3DShader(first, 3, 0, kRasterOrdering, 0, softGpuCapabilities(), "ps_5_0");
  const uint64_t compiles = backendCounter(BackendCounter::shaderCompiles);
  const uint64_t micros = backendCounter(BackendCounter::shaderCompileMicroseconds);
  compileD3DShader(second, 3, 0, kRasterOrdering, 0, softGpuCapabilities(), "ps_5_0");
  std::error_code ec;
  const auto files = std::distance(std::filesystem::directory_iterator(dir, ec), std::filesystem::directory_iterator());
  const bool same = first && second && first->GetBufferSize() == second->GetBufferSize() &&
                    memcmp(first->GetBufferPointer(), second->GetBufferPointer(), first->GetBufferSize()) == 0;
  fprintf(stderr, "compiles %llu, microseconds %s, same bytes %d, files %lld\n",
          static_cast<unsigned long long>(backendCounter(BackendCounter::shaderCompiles) - compiles),
          backendCounter(BackendCounter::shaderCompileMicroseconds) == micros ? "unchanged" : "changed", int(same),
          static_cast<long long>(files));
  std::filesystem::remove_all(dir);
}

}  // namespace

// The cache reads its folder setting once per process, and earlier tests of
// this program may have switched it off: the check runs in a child started
// afresh (not forked), whose first use of the cache sees the folder it sets.
TEST(ShaderCompileCache, AHitCompilesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reportASecondCompile();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "compiles 0, microseconds unchanged, same bytes 1, files 1\n");
}

TEST(ShaderListing, NumbersEveryLineOfTheSourceBeforeTheErrors) {
  EXPECT_EQ(numberedShaderListing("a\nbb\n", "e(1): error"),
            "Errors or warnings compiling shader.\n   1| a\n   2| bb\ne(1): error\n");
}

TEST_F(ShaderCompileTest, AShaderThatDoesNotCompileEndsTheProcessWithItsListing) {
  // The msaa mode has no draw chunks for the initialize step: its text has no main.
  EXPECT_DEATH(
      {
        Microsoft::WRL::ComPtr<ID3DBlob> blob;
        compileD3DShader(blob, 23, 0, kMsaa, 0, softGpuCapabilities(), "ps_5_0");
      },
      "Errors or warnings compiling shader\\.\n   1\\| #define DB\n   2\\| #define SC\n   3\\| #define "
      "CB\n(.|\n)*main");
}
