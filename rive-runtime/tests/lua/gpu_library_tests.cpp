// The Luau GPU library over the Direct3D 11 stand-in: its constructors,
// methods and fields as tables of expressions with what they print or the
// error they raise, the Context's feature methods, what a written buffer holds
// on the device, and the budget that stops a script from taking the device's
// memory.
#include <gtest/gtest.h>

#include "../../renderer/tests/d3d11/d3d11_test_support.hpp"
#include "../../renderer/tests/ore/ore_test_support.hpp"
#include "../../src/lua/gpu/lua_gpu.hpp"
#include "../../src/lua/lua_assets.hpp"
#include "lua.h"
#include "rive/factory.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/scripting/pass_bind_state.hpp"
#include "../fill_shader_bundle.hpp"
#include "../shader_bundle_support.hpp"
#include "../test_support.hpp"
#include "rive/assets/shader_asset.hpp"
#include "rive/file.hpp"
#include "rivwriter/asset_signer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
// Pipelines compile their shaders inside the script's call; on a loaded
// machine that can take longer than a scene script's usual budget.
constexpr int32_t kShaderTimeLimitMs = 10000;
using Microsoft::WRL::ComPtr;

// A soft-GPU Direct3D 11 device and the render context over it, the factory the scripts see.
class GpuScripts : public ::testing::Test {
 protected:
  // Each step here asserts, and a fatal failure in SetUp keeps googletest from running the test
  // body, so the tests can use the device, the immediate context and the render context without
  // checking them again. The order matters: the render context is made over a device that must
  // already exist, and its ore context comes with it.
  void SetUp() override {
    // Set before the render context is made, so the value is in place for whatever reads it while
    // the context is built. The last argument, 1, overwrites a value already in the environment.
    // Nothing restores the old value, so it holds for the rest of the test process.
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    // The list offered to Direct3D has this one level in it, so creation either gives an 11.1
    // device or fails the assertion; there is no fallback to a lower level. That is why the
    // parameter that would report the level obtained can be null.
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                nullptr, &immediate),
              S_OK);
    // The render context shares the fixture's device and immediate context instead of making its
    // own. The readbacks in the tests go through these same two pointers, so they are issued on
    // the context the drawing used and can copy its textures and buffers.
    renderContext = gpu::RenderContextD3DImpl::makeContextOnDevice(device, immediate);
    ASSERT_NE(renderContext, nullptr);
    ASSERT_NE(renderContext->oreContext(), nullptr);
  }

  // Lends the pointer and keeps ownership in the fixture. The script hosts that take it are locals
  // of the test bodies, so they are gone before the fixture's members are released.
  Factory* factory() { return renderContext.get(); }

  // The texture view on top of `L`'s stack holds `texels` texels, each `rgba`.
  void expectViewTexels(lua_State* L, size_t texels, std::vector<uint8_t> rgba) {
    // The tagged lookup gives null when the value on top is of another type or there is none, so
    // the assertion reports a script that returned the wrong thing. A fatal failure here leaves
    // this helper alone; the calling test goes on after it.
    auto* record = static_cast<lua::ScriptedGPUTextureView*>(lua_touserdatatagged(L, -1, lua::kGPUTextureView));
    ASSERT_NE(record, nullptr);
    // Both downcasts are unchecked. They hold because the textures read through this helper were
    // made by the Direct3D 11 ore context, directly or through the recorder that forwards to it. A
    // view from a fake device must not be passed here.
    auto* native = static_cast<ID3D11Texture2D*>(static_cast<ore::TextureD3D11*>(record->view->texture())->native());
    const std::vector<gpu::testing::Rgba> pixels = gpu::testing::readTexels(device.Get(), immediate.Get(), native);
    // The count is asserted before the colours are compared, so a texture of the wrong size, or an
    // empty readback, fails instead of passing with fewer comparisons. A 4 by 2 canvas must give 8
    // texels.
    ASSERT_EQ(pixels.size(), texels);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const gpu::testing::Rgba& p = pixels[i];
      EXPECT_EQ((std::vector<uint8_t>{p.r, p.g, p.b, p.a}), rgba) << i;
    }
  }

  // The order of these members is the order of their lifetimes: they are destroyed in reverse, so
  // the render context goes first and the immediate context and device it was built on are
  // released after it.
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> immediate;
  std::unique_ptr<gpu::RenderContext> renderContext;
};

// A factory whose device has not been attached yet, so its features are unknown.
class UnattachedFactory : public Factory {
 public:
  // The flag is cleared in the constructor, before a script host sees the factory, so no script
  // call can run while the features still count as known. The same flag is cleared in the middle
  // of a test in the compute pipeline cases.
  UnattachedFactory() { device.known = false; }
  ore::Context* oreContext() override { return &device; }
  ore::testing::FakeContext device;
};

// Like expectPrinted, with each expression evaluated in a function given a
// `Context` (as `context`) for a test object.
// `owner` (when given) is the scripted object whose Context the expressions get.
void expectPrintedWithContext(const PrintCase* begin, const PrintCase* end, Factory* factory,
                              ScriptedObject* owner = nullptr) {
  // Each case gets its own script host, so Lua values, prints and errors from one expression
  // cannot leak into the next. The factory, and `owner` when given, are shared by the cases, so
  // what an expression changes in the device stays changed for those after it.
  for (const PrintCase* c = begin; c != end; ++c) {
    ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, factory);
    // Canvases are backed at once on a render context set on the scripting context.
    if (factory != nullptr) host.context().renderContext = factory->renderContext();
    TestScriptedObject test;
    // The plain test object is made in either case and stands behind the Context when no owner is
    // given. Cases that look up shaders need an owner whose file() returns a file with assets.
    ScriptedObject& object = owner != nullptr ? *owner : test;
    lua_State* L = host.vm().state();
    // The expression becomes the argument of print inside a function, because the Context is
    // handed over as a parameter and is not a global. An expression with several results prints
    // them separated by tabs, which is why some expected texts contain \t.
    const std::string chunk = compileLuau(std::string("return function(context) print(") + c->expression + ") end");
    // Evaluating the module leaves the function it returns on top of the stack. The Context pushed
    // next lands above it as the one argument, which is the layout callScript needs for a count of
    // 1.
    ASSERT_TRUE(
        host.vm().evaluateModule("test", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, "test"));
    lua::pushContext(L, &object);
    // The status is not looked at: an expression that raised never reaches print, so whether
    // something was printed or an error was recorded decides the case below.
    host.context().callScript(L, &object, 1, 0);
    lua_settop(L, 0);
    // The last print is the one compared, because the runtime may print before the expression's
    // own result does. Asking for a feature that is refused prints a "not granted" line first, and
    // the expected "0" comes after it.
    if (!host.prints().empty()) {
      EXPECT_EQ(host.prints().back(), c->printed) << c->expression;
      continue;
    }
    // A call that raised with a render pass or canvas frame open also reports closing it.
    std::vector<std::string> errors = host.errors();
    // The order of the two is fixed by how they arise: the expression's own error is recorded
    // first, and the report about the open pass or frame follows when the call is wound up. So the
    // second is matched by its prefix and dropped, and a second error of another kind still fails
    // the count below.
    if (errors.size() == 2 &&
        (errors[1].rfind("GPU render pass left open", 0) == 0 || errors[1].rfind("Canvas frame left open", 0) == 0))
      errors.pop_back();
    ASSERT_EQ(errors.size(), 1u) << c->expression;
    const std::string error = errors[0];
    // Cuts the position off the front, up to the first colon followed by a space. "test:1: invalid
    // Filter: cubic" becomes "invalid Filter: cubic": the colon after "test" has no space behind
    // it, and the later one is left alone. An error without such a colon is compared whole.
    const size_t colon = error.find(": ");
    EXPECT_EQ(error.substr(colon == std::string::npos ? 0 : colon + 2), c->printed) << c->expression;
  }
}

TEST_F(GpuScripts, BufferConstructorChecksItsTable) {
  // The sizes probe the edges of a 32-bit byte count: 4294967296 is 2^32, one past the largest,
  // and 0/0 is NaN, which fails ordinary range comparisons. The string '16' is refused even though
  // Lua could turn it into a number, while a numeric usage is quoted as '2' in the message about
  // names.
  const PrintCase cases[] = {
      {"GPUBuffer.new({size = 16, usage = 'vertex'}).size", "16"},
      {"GPUBuffer.new({size = 4, usage = {'index'}, label = 'ix'}).size", "4"},
      {"GPUBuffer.new({size = 8, usage = 'uniform', data = buffer.create(8), immutable = true}).size", "8"},
      {"GPUBuffer.new({usage = 'vertex'})", "GPUBuffer.new: 'size' is required (bytes)"},
      {"GPUBuffer.new({size = '16', usage = 'vertex'})", "GPUBuffer.new: 'size' is required (bytes)"},
      {"GPUBuffer.new({size = 16.5, usage = 'vertex'})",
       "GPUBuffer.new: 'size' must be a positive integer number of bytes"},
      {"GPUBuffer.new({size = 0, usage = 'vertex'})",
       "GPUBuffer.new: 'size' must be a positive integer number of bytes"},
      {"GPUBuffer.new({size = 4294967296, usage = 'vertex'})",
       "GPUBuffer.new: 'size' must be a positive integer number of bytes"},
      {"GPUBuffer.new({size = 0/0, usage = 'vertex'})",
       "GPUBuffer.new: 'size' must be a positive integer number of bytes"},
      {"GPUBuffer.new({size = 16})", "GPUBuffer.new: 'usage' is required (a string or array of strings)"},
      {"GPUBuffer.new({size = 16, usage = {'vertex', 'index'}})",
       "GPUBuffer.new: usage array must hold exactly one value; multiple usages are not yet supported"},
      {"GPUBuffer.new({size = 16, usage = {}})",
       "GPUBuffer.new: usage array must hold exactly one value; multiple usages are not yet supported"},
      {"GPUBuffer.new({size = 16, usage = {true}})", "GPUBuffer.new: usage array must hold strings"},
      {"GPUBuffer.new({size = 16, usage = 'texture'})",
       "invalid BufferUsage 'texture' (expected 'vertex', 'index', 'uniform' or 'storage')"},
      {"GPUBuffer.new({size = 16, usage = 2})",
       "invalid BufferUsage '2' (expected 'vertex', 'index', 'uniform' or 'storage')"},
      {"GPUBuffer.new({size = 16, usage = 'vertex', data = 'bytes'})", "GPUBuffer.new: 'data' must be a Luau buffer"},
      {"GPUBuffer.new({size = 16, usage = 'vertex', data = buffer.create(8)})",
       "GPUBuffer.new: data length (8) must equal size (16)"},
      {"GPUBuffer.new({size = 16, usage = 'vertex', immutable = true})",
       "GPUBuffer.new: immutable=true requires 'data' (the GPU buffer is GPU-only after creation)"},
      {"GPUBuffer.new({size = 16, usage = 'storage'})",
       "GPUBuffer.new: makeBuffer: storage buffers are not supported on Direct3D 11 (Direct3D 12 only)"},
      {"GPUBuffer.new(16)", "invalid argument #1 to 'new' (table expected, got number)"},
  };
  // The constructors ask for a GPU context before they look at their table, so the cases need the
  // fixture's factory. Without one the same calls answer "GPU context not initialized".
  expectPrinted("", std::begin(cases), std::end(cases), factory());
}

TEST_F(GpuScripts, BufferWriteChecksRangesAndNames) {
  // The two sizes make the sums in the cases easy to follow: a destination of 16 bytes and a
  // source of 4. The arguments of write are the source, the destination offset, the source offset
  // and the byte count.
  const char* prelude =
      "local b = GPUBuffer.new({size = 16, usage = 'vertex'})\n"
      "local four = buffer.create(4)\n";
  // Offset 12 plus 4 bytes ends exactly at 16 and is accepted, while 14 plus 4 is 18 and refused.
  // A count of -1 arrives as 4294967295. Offset 4294967295 plus 4 must be summed in more than 32
  // bits: wrapped, it would be 3 and pass for a range inside the buffer. The `or 'ok'` gives print
  // a value, as write returns none.
  const PrintCase cases[] = {
      {"b:write(four, 12) or 'ok'", "ok"},
      {"b:write(four, 0, 4) or 'ok'", "ok"},  // a zero-length update
      {"b:write(four, 0, 2, 2) or 'ok'", "ok"},
      {"b:write(four, 0, 5)", "GPUBuffer:write: srcOffset(5) exceeds source buffer size(4)"},
      {"b:write(four, 0, 2, 4)", "GPUBuffer:write: srcOffset(2) + byteLength(4) exceeds source buffer size(4)"},
      {"b:write(four, 0, 0, -1)",
       "GPUBuffer:write: srcOffset(0) + byteLength(4294967295) exceeds source buffer size(4)"},
      {"b:write(four, 14)", "GPUBuffer:write: offset(14) + size(4) = 18 exceeds buffer size(16)"},
      {"b:write(four, 4294967295)",
       "GPUBuffer:write: offset(4294967295) + size(4) = 4294967299 exceeds buffer size(16)"},
      {"b:write('four')", "invalid argument #2 (buffer expected, got string)"},
      {"GPUBuffer.new({size = 4, usage = 'vertex', data = four, immutable = true}):write(four)",
       "GPUBuffer:write: buffer was created with immutable=true; its contents are fixed at construction"},
      {"b:read()", "read is not a valid method of GPUBuffer"},
      {"b.length", "'length' is not a valid index of GPUBuffer"},
  };
  expectPrinted(prelude, std::begin(cases), std::end(cases), factory());
}

TEST_F(GpuScripts, WrittenBytesReachTheDevice) {
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, factory());
  // The source holds 10 to 17, so each byte tells its own index. The destination starts from a new
  // Luau buffer, which is zero-filled; that makes the untouched bytes comparable, and a write that
  // went too far or to the wrong offset would show.
  const std::string chunk = compileLuau(
      "local src = buffer.create(8)\n"
      "for i = 0, 7 do buffer.writeu8(src, i, 10 + i) end\n"
      "local b = GPUBuffer.new({size = 8, usage = 'vertex', data = buffer.create(8)})\n"
      "b:write(src, 2, 5, 3)\n"
      "return {b = b}");
  lua_State* L = host.vm().state();
  ASSERT_TRUE(host.vm().evaluateModule("test", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, "test"));
  // The module returned a table, so no callScript is needed: the field is read straight from the
  // result. The table stays on the stack below the buffer until lua_settop, which keeps the record
  // from being collected while its native buffer is read.
  lua_getfield(L, -1, "b");
  auto* record = static_cast<lua::ScriptedGPUBuffer*>(lua_touserdatatagged(L, -1, lua::kGPUBuffer));
  ASSERT_NE(record, nullptr);
  // The unchecked cast holds because this host was given the Direct3D 11 factory, so the ore
  // buffer behind the record is that backend's.
  ID3D11Buffer* native = static_cast<ore::BufferD3D11*>(record->buffer.get())->native();
  // Source bytes 5..7 (15, 16, 17) at offset 2; the rest stays zero.
  EXPECT_EQ(gpu::testing::readBufferBytes(device.Get(), immediate.Get(), native),
            (std::vector<uint8_t>{0, 0, 15, 16, 17, 0, 0, 0}));
  lua_settop(L, 0);
}

TEST_F(GpuScripts, TextureConstructorFieldsAndViews) {
  // The limits follow from sizes and the device. A 4 by 4 texture has mips of 4, 2 and 1, so 3 is
  // the most it can have and 4 is refused. With 3 levels, a view of 3 mips from level 1 would
  // cover [1, 4) and run one past the end. Three samples fail as no power of two, eight as more
  // than the 4 this device reports.
  const PrintCase cases[] = {
      {"(function() local t = GPUTexture.new({width = 4, height = 2}) return t.width .. 'x' .. t.height .. ' ' .. "
       "t.format end)()",
       "4x2 rgba8unorm"},
      {"GPUTexture.new({width = 4, height = 4, format = 'bc7-rgba-unorm'}).format", "rgba8unorm"},
      {"GPUTexture.new({width = 4, height = 4, format = 'rgb10a2unorm'}).format", "rgb10a2unorm"},
      {"GPUTexture.new({width = 4, height = 0})", "GPUTexture requires width and height"},
      {"GPUTexture.new({height = 4})", "GPUTexture requires width and height"},
      {"GPUTexture.new({width = 4, height = 4, format = 'rgb8'})", "invalid TextureFormat: rgb8"},
      {"GPUTexture.new({width = 4, height = 4, format = 'rg32float'})", "invalid TextureFormat: rg32float"},
      {"GPUTexture.new({width = 4, height = 4, type = 'volume'})", "invalid TextureType: volume"},
      {"GPUTexture.new({width = 4, height = 4, sampleCount = 3})", "sampleCount must be a power of two (got 3)"},
      {"GPUTexture.new({width = 4, height = 4, sampleCount = 8})",
       "sampleCount 8 exceeds device maximum of 4; query features().maxSamples before creating MSAA textures"},
      {"GPUTexture.new({width = 4, height = 4, format = 'rgba16float', renderTarget = true})",
       "GPUTexture.new: float format rgba16float as a renderTarget requires the colorBufferHalfFloat feature, "
       "which the active backend does not support"},
      {"GPUTexture.new({width = 4, height = 4, format = 'rgba16float'}).format", "rgba16float"},
      {"GPUTexture.new({width = 4, height = 4, format = 'rgba32float', renderTarget = true}).format", "rgba32float"},
      {"GPUTexture.new({width = 16385, height = 4})",
       "GPUTexture.new: 16385x4x1 exceeds the device's largest texture of its type (16384)"},
      {"GPUTexture.new({width = 4, height = 4, mipmaps = 4})", "GPUTexture.new: mipmaps must be 1-3 for 4x4 (got 4)"},
      {"GPUTexture.new({width = 4, height = 4, type = '2d-array', layers = 0})",
       "GPUTexture.new: layers must be 1-2048 (got 0)"},
      {"GPUTexture.new({width = 4, height = 4}).depth", "'depth' is not a valid index of GPUTexture"},
      {"GPUTexture.new({width = 4, height = 4}):resize()", "resize is not a valid method of GPUTexture"},
      {"GPUTexture.new({width = 4, height = 4}):view().format", "rgba8unorm"},
      {"GPUTexture.new({width = 4, height = 4, format = 'r8unorm'}):view({dimension = 'sphere'}).format", "r8unorm"},
      {"GPUTexture.new({width = 4, height = 4}):view({baseMipLevel = 1})",
       "GPUTexture:view: makeTextureView: baseMipLevel 1 exceeds 1 levels"},
      {"GPUTexture.new({width = 4, height = 4, mipmaps = 3}):view({baseMipLevel = 1, mipCount = 3})",
       "GPUTexture:view: makeTextureView: mip range [1, 4) exceeds 3 levels"},
      {"GPUTexture.new({width = 4, height = 4}):view().size", "'size' is not a valid index of GPUTextureView"},
  };
  expectPrinted("", std::begin(cases), std::end(cases), factory());
}

TEST_F(GpuScripts, TextureUploadIsCheckedAgainstTheTexture) {
  // Two levels of four-byte texels: level 0 needs 4 * 4 * 4 = 64 bytes and level 1, which is 2 by
  // 2, needs 16. The byte counts in the cases are measured against these two numbers.
  const char* prelude = "local t = GPUTexture.new({width = 4, height = 4, mipmaps = 2})\n";
  // A region without a width or height runs over the full mip, so x = 2 with width 3 is reported
  // as 3x4x1 and ends at column 5 of 4. An origin of x = 4 is the first column outside. A 2 by 1
  // region needs 8 bytes, and a row of four texels needs 16, which a bytesPerRow of 6 does not
  // cover.
  const PrintCase cases[] = {
      {"t:upload({data = buffer.create(64)}) or 'ok'", "ok"},
      {"t:upload({data = buffer.create(16), mipLevel = 1}) or 'ok'", "ok"},
      {"t:upload({data = buffer.create(8), x = 2, y = 3, width = 2, height = 1}) or 'ok'", "ok"},
      {"t:upload({})", "upload requires 'data' field of type buffer"},
      {"t:upload({data = 'pixels'})", "upload requires 'data' field of type buffer"},
      {"t:upload({data = buffer.create(0)})", "upload: data is empty"},
      {"t:upload({data = buffer.create(60)})", "upload: data is 60 bytes but the region needs 64"},
      {"t:upload({data = buffer.create(64), mipLevel = 2})", "upload: mipLevel 2 exceeds 2 levels"},
      {"t:upload({data = buffer.create(64), layer = 1})", "upload: layer 1 exceeds 1 layers"},
      {"t:upload({data = buffer.create(64), x = 4})", "upload: origin (4, 0, 0) outside mip 0 (4x4x1)"},
      {"t:upload({data = buffer.create(64), x = 2, width = 3})",
       "upload: region 3x4x1 at (2, 0, 0) exceeds mip 0 (4x4x1)"},
      {"t:upload({data = buffer.create(64), bytesPerRow = 6})",
       "upload: bytesPerRow 6 does not cover 4 texels of 4 bytes"},
      {"t:upload(5)", "invalid argument #2 (table expected, got number)"},
  };
  expectPrinted(prelude, std::begin(cases), std::end(cases), factory());
}

TEST_F(GpuScripts, SamplerDefaultsAndChecks) {
  // The NaN case goes through pcall and a plain-text find because how NaN is printed differs
  // between platforms; it checks the start of the message alone. NaN needs its own refusal, since
  // the comparison minLod > maxLod is false for it. An anisotropy of 3 fails as no power of two,
  // and 4 fails here because the filters were not all set to linear.
  const PrintCase cases[] = {
      {"type(GPUSampler.new())", "userdata"},
      {"type(GPUSampler.new({min = 'linear', mag = 'linear', mipmap = 'linear', maxAnisotropy = 16}))", "userdata"},
      {"type(GPUSampler.new({wrapU = 'repeat', wrapV = 'mirror-repeat', compare = 'less-equal'}))", "userdata"},
      {"GPUSampler.new({minLod = 5, maxLod = 1})", "GPUSampler.new: minLod (5) > maxLod (1)"},
      {"select(2, pcall(GPUSampler.new, {minLod = 0/0})):find('GPUSampler.new: minLod', 1, true) ~= nil", "true"},
      {"GPUSampler.new({maxAnisotropy = 3})",
       "GPUSampler.new: maxAnisotropy must be a power of two in [1, 16] (got 3)"},
      {"GPUSampler.new({maxAnisotropy = 0})",
       "GPUSampler.new: maxAnisotropy must be a power of two in [1, 16] (got 0)"},
      {"GPUSampler.new({maxAnisotropy = 4})",
       "GPUSampler.new: maxAnisotropy=4 needs linear min, mag and mipmap filters"},
      {"GPUSampler.new({min = 'cubic'})", "invalid Filter: cubic"},
      {"GPUSampler.new({wrapV = 'clamp'})", "invalid WrapMode: clamp"},
      {"GPUSampler.new({compare = 'lequal'})", "invalid CompareFunction: lequal"},
      {"GPUSampler.new({}).x", "attempt to index userdata with 'x'"},
  };
  expectPrinted("", std::begin(cases), std::end(cases), factory());
}

TEST_F(GpuScripts, FeaturesReportTheDeviceAndGrantRequests) {
  // The half-float cases show the order a script has to follow: the feature reads false, a render
  // target of that format is refused in the texture test, and after requestFeatures both the flag
  // and the texture are granted. A refused name is left out of the returned list and raises
  // nothing, so its length is 0.
  const PrintCase cases[] = {
      {"(function() local f = context:features() return tostring(f.computeShaders) .. ' ' .. tostring(f.bc) .. ' ' "
       ".. f.maxSamples .. ' ' .. f.maxTextureSize2D .. ' ' .. tostring(f.rayQueries) end)()",
       "false true 4 16384 false"},
      {"context:features().colorBufferHalfFloat", "false"},
      {"(function() local granted = context:requestFeatures({'colorBufferHalfFloat'}) return #granted .. ' ' .. "
       "granted[1] .. ' ' .. tostring(context:features().colorBufferHalfFloat) end)()",
       "1 colorBufferHalfFloat true"},
      {"(function() context:requestFeatures({'colorBufferHalfFloat'}) return GPUTexture.new({width = 4, height = "
       "4, format = 'rgba16float', renderTarget = true}).format end)()",
       "rgba16float"},
      {"#context:requestFeatures({'hdrTarget'})", "0"},
      {"(function() context:features().bc = false end)()", "attempt to modify a readonly table"},
      {"context:requestFeatures('hdrTarget')", "invalid argument #2 (table expected, got string)"},
  };
  expectPrintedWithContext(std::begin(cases), std::end(cases), factory());
}

TEST(GpuWithoutDevice, ConstructorsRefuseAndFeaturesAreFixed) {
  // With no factory the constructors refuse before they read their tables: an empty table for
  // GPUPipeline gives the context error here, where on a device it gives "'vertex' is required".
  // The features are still readable as a fixed set; rayQueries has no entry in it, so it prints
  // nil and not false.
  const PrintCase cases[] = {
      {"GPUBuffer.new({size = 4, usage = 'vertex'})", "GPU context not initialized"},
      {"GPUTexture.new({width = 4, height = 4})", "GPU context not initialized"},
      {"GPUSampler.new()", "GPU context not initialized"},
      {"GPUPipeline.new({})", "GPU context not initialized"},
      {"GPUBindGroup.new({})", "GPU context not initialized"},
      {"GPUComputePass.new()", "GPU context not initialized"},
      {"GPURayScene.new({})", "GPU context not initialized"},
      {"(function() local f = context:features() return f.maxTextureSize3D .. ' ' .. tostring(f.rayQueries) .. ' ' "
       ".. tostring(f.hdrTarget) .. ' ' .. f.minUniformBufferOffsetAlignment end)()",
       "256 nil false 256"},
      {"#context:requestFeatures({'colorBufferHalfFloat', 'hdrTarget'})", "0"},
  };
  expectPrintedWithContext(std::begin(cases), std::end(cases), nullptr);
}

TEST(GpuWithoutDevice, RefusedFeaturesAreReportedOncePerName) {
  ScriptHost host;
  TestScriptedObject object;
  lua_State* L = host.vm().state();
  // 'hdrTarget' is asked for twice in one call and 'warp' in two calls, yet each is reported once,
  // in the order first asked. So the memory of what was reported outlasts a call. The number 7 is
  // passed over without a message, and the call still ends with status 0: a refusal is not an
  // error.
  const std::string chunk = compileLuau(
      "return function(context) context:requestFeatures({'hdrTarget', 'warp', 'hdrTarget', 7}) "
      "context:requestFeatures({'warp'}) end");
  ASSERT_TRUE(host.vm().evaluateModule("test", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, "test"));
  lua::pushContext(L, &object);
  EXPECT_EQ(host.context().callScript(L, &object, 1, 0), 0);
  EXPECT_EQ(host.prints(), (std::vector<std::string>{
                               "requestFeatures: 'hdrTarget' not granted - this GPU backend cannot do it, or the "
                               "host has withheld it",
                               "requestFeatures: 'warp' not granted - not a feature this runtime knows"}));
}

TEST(GpuUnattachedDevice, FeatureMethodsWaitForTheDevice) {
  // Unlike a host without a factory, where features() returns a fixed set, a device that exists
  // but is not attached raises. Whatever it answered could turn out untrue once the real device
  // arrives.
  UnattachedFactory unattached;
  const PrintCase cases[] = {
      {"context:features()",
       "context.features is not available yet: this script is recording for a GPU device that has not been "
       "attached, so no capability can be reported without guessing at it. Read features from a method that "
       "runs after the first frame instead of at module scope"},
      {"context:requestFeatures({'hdrTarget'})",
       "context:requestFeatures is not available yet: this script is recording for a GPU device that has not "
       "been attached. Ask where features are read, after the first frame"},
      // Checks that need the features pass while they are unknown.
      {"GPUTexture.new({width = 4, height = 4, sampleCount = 16, format = 'rgba16float', renderTarget = true})"
       ".format",
       "rgba16float"},
  };
  expectPrintedWithContext(std::begin(cases), std::end(cases), &unattached);
}

TEST_F(GpuScripts, TheBudgetStopsAScriptThatHoardsGpuObjects) {
  // The first loop keeps its buffers in a table, so they cannot be collected, and call 65537 is
  // refused. The sizes agree with the message: 65536 buffers of 4 bytes are 262144 bytes, so the
  // object count runs out long before the bytes. The second loop makes 70000, more than the limit,
  // but drops each one, so it can finish just if unreachable buffers are given back to the budget.
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, 0, factory());
  // A million buffers kept alive: refused once the budget's objects are spent, and the VM goes on.
  EXPECT_FALSE(
      host.run("local kept = {}\n"
               "for i = 1, 1000000 do kept[i] = GPUBuffer.new({size = 4, usage = 'vertex'}) end\n"
               "return {}"));
  ASSERT_EQ(host.errors().size(), 1u);
  // Searched for and not compared whole, because the recorded error also carries the position of
  // the call in front of the message.
  EXPECT_NE(host.errors()[0].find("GPUBuffer.new: the scripts hold 65536 GPU objects of 262144 bytes, and may "
                                  "hold at most 65536 objects of 1073741824 bytes"),
            std::string::npos)
      << host.errors()[0];
  // What the failed chunk held is collected when the budget is next spent.
  EXPECT_TRUE(
      host.run("for i = 1, 70000 do GPUBuffer.new({size = 4, usage = 'vertex'}) end\n"
               "return {}"));
  // Bytes count as well: past them the device is never asked.
  ScriptHost bytes(ScriptingVM::kDefaultMemoryLimit, 0, factory());
  // The sizes pass the limit by a single byte: 16 + (2^30 - 15) is 2^30 + 1, and the limit is
  // 1073741824, which is 2^30. The message counts one object of 16 bytes although the first host
  // is still alive, so a budget belongs to a host and not to the device the two share.
  EXPECT_FALSE(
      bytes.run("local small = GPUBuffer.new({size = 16, usage = 'vertex'})\n"
                "return {small, GPUBuffer.new({size = 2^30 - 15, usage = 'vertex'})}"));
  ASSERT_EQ(bytes.errors().size(), 1u);
  EXPECT_NE(bytes.errors()[0].find("GPUBuffer.new: the scripts hold 1 GPU objects of 16 bytes"), std::string::npos)
      << bytes.errors()[0];
}
}  // namespace
}  // namespace rive::test

namespace rive::test {
namespace {
TEST_F(GpuScripts, GpuCanvasFieldsResizeAndViews) {
  // Zero in either direction makes the canvas 0 by 0 without image or view, so resize(3, 0) reads
  // back a width of 0. The budget is asked before the device: 16384 by 16384 at 8 bytes a texel is
  // 2^31 bytes, over the 2^30 allowed, although the device takes that side length. 20000 by 4 is
  // small in bytes and fails on the side length instead.
  const PrintCase cases[] = {
      {"(function() local c = context:gpuCanvas({width = 8, height = 4}) return c.width .. 'x' .. c.height .. ' ' "
       ".. c.format .. ' ' .. c.sampleCount .. ' ' .. c.view.format .. ' ' .. c.image.width .. 'x' .. c.image.height "
       "end)()",
       "8x4 rgba8unorm 1 rgba8unorm 8x4"},
      {"(function() local c = context:gpuCanvas({width = 8, height = 4}) c:resize(0, 4) return tostring(c.image) "
       "end)()",
       "nil"},
      {"(function() local c = context:gpuCanvas() return c.width .. ' ' .. tostring(c.view) end)()", "0 nil"},
      {"(function() local c = context:gpuCanvas({width = 8, height = 4}) c:resize(3, 0) return c.width .. ' ' .. "
       "tostring(c.view) end)()",
       "0 nil"},
      {"(function() local c = context:gpuCanvas({width = 8, height = 4}) c:resize(16, 2) return c.width .. 'x' .. "
       "c.height .. ' ' .. c:colorView().format end)()",
       "16x2 rgba8unorm"},
      {"context:gpuCanvas({width = 4, height = 4, format = 'rgba16unorm'}).format", "rgba16unorm"},
      {"context:gpuCanvas():colorView()",
       "GPUCanvas:colorView() called on a zero-sized canvas; call canvas:resize(w, h) first"},
      {"context:gpuCanvas({width = 4, height = 4, format = 'rgb8'})",
       "context:gpuCanvas(): format must be 'rgba8unorm', 'rgba16unorm' or 'rgba16float'"},
      {"context:gpuCanvas({width = 4, height = 4, format = 7})",
       "context:gpuCanvas(): format must be 'rgba8unorm', 'rgba16unorm' or 'rgba16float'"},
      {"context:gpuCanvas({width = 4, height = 4, format = 'rgba16float'})",
       "context:gpuCanvas(): 'rgba16float' needs the hdrTarget feature (context:requestFeatures)"},
      {"context:gpuCanvas({width = 16384, height = 16384, format = 'rgba16unorm'})",
       "context:gpuCanvas(): the scripts hold 0 GPU objects of 0 bytes, and may hold at most 65536 objects of "
       "1073741824 bytes"},
      {"context:gpuCanvas({width = 20000, height = 4})",
       "context:gpuCanvas() failed to create RenderCanvas: 20000x4 exceeds the device's largest texture (16384)"},
      {"(function() local c = context:gpuCanvas({width = 4, height = 4}) c:resize(4, 16385) end)()",
       "GPUCanvas:resize() failed to create RenderCanvas: 4x16385 exceeds the device's largest texture (16384)"},
      {"context:gpuCanvas(5)", "invalid argument #2 (table expected, got number)"},
      {"context:gpuCanvas({width = 4, height = 4}).depth", "'depth' is not a valid index of GPUCanvas"},
      {"context:gpuCanvas({width = 4, height = 4}):clear()", "clear is not a valid method of GPUCanvas"},
      {"context:gpuCanvas({width = 4, height = 4}):beginRenderPass({})",
       "GPUCanvas:beginRenderPass() requires the deferred recorder"},
      {"context:gpuTarget()", "nil"},
  };
  expectPrintedWithContext(std::begin(cases), std::end(cases), factory());
}

TEST(GpuWithoutDevice, CanvasesNeedARenderContext) {
  // A canvas of size zero needs no backing and can be made without a render context; a missing
  // height counts as zero. The render context is asked for before the format's feature, so
  // 'rgba16float' gives the same error here as the default format. The \xE2\x80\x94 is the UTF-8
  // dash of the message; the space after it ends the escape.
  const PrintCase cases[] = {
      {"context:gpuCanvas({width = 4, height = 4})",
       "context:gpuCanvas() requires a RenderContext \xE2\x80\x94 call setRenderContext() first"},
      {"context:gpuCanvas().width", "0"},
      {"context:gpuCanvas({width = 4, height = 4, format = 'rgba16float'}) and 'made'",
       "context:gpuCanvas() requires a RenderContext \xE2\x80\x94 call setRenderContext() first"},
      {"context:gpuCanvas():beginRenderPass({})", "GPUCanvas:beginRenderPass() requires a GPU context"},
      {"context:gpuTarget()", "nil"},
      {"context:canvas({width = 4, height = 4})",
       "context:canvas() requires a RenderContext \xE2\x80\x94 call setRenderContext() first"},
      {"context:canvas({width = 4}).height", "0"},
      {"context:canvas(4)", "invalid argument #2 (table expected, got number)"},
      {"context:canvas():beginFrame()", "Canvas: renderCtx not initialized"},
  };
  expectPrintedWithContext(std::begin(cases), std::end(cases), nullptr);
}

// A device that records as the deferred session's does, standing in for it by
// running every call at once on the Direct3D 11 context.
class ImmediateRecorder final : public ore::Context {
 public:
  // Borrows the device, which must be non-null and outlive the recorder. Its features are copied
  // once, at construction, so a feature granted on the device afterwards does not show up in this
  // copy.
  explicit ImmediateRecorder(ore::Context* device) : Context(nullptr), m_device(device) {
    m_features = device->features();
  }
  // The make calls go through forward, so that a refusal by the device can be read from the
  // recorder. Scripts see the recorder as their context and look for the reason there, not on the
  // device underneath.
  rcp<ore::Buffer> makeBuffer(const ore::BufferDesc& d) override { return forward(m_device->makeBuffer(d)); }
  rcp<ore::Texture> makeTexture(const ore::TextureDesc& d) override { return forward(m_device->makeTexture(d)); }
  rcp<ore::Sampler> makeSampler(const ore::SamplerDesc& d) override { return forward(m_device->makeSampler(d)); }
  rcp<ore::ShaderModule> makeShaderModule(const ore::ShaderModuleDesc& d) override {
    return forward(m_device->makeShaderModule(d));
  }
  rcp<ore::BindGroupLayout> makeBindGroupLayout(uint32_t g, const ore::BindGroupLayoutEntry* e, uint32_t n,
                                                const char* label) override {
    return forward(m_device->makeBindGroupLayout(g, e, n, label));
  }
  // Does not need forward: a refused pipeline hands its reason back through `error`, which the
  // device fills directly.
  rcp<ore::Pipeline> makePipeline(const ore::PipelineDesc& d, std::string* error) override {
    return m_device->makePipeline(d, error);
  }
  rcp<ore::BindGroup> makeBindGroup(const ore::BindGroupDesc& d) override {
    return forward(m_device->makeBindGroup(d));
  }
  rcp<ore::RenderPass> beginRenderPass(const ore::RenderPassDesc& d) override {
    return forward(m_device->beginRenderPass(d));
  }
  // Both frame calls are left empty. The calls made through this recorder have already run on the
  // device by then, so there is nothing to replay or submit when a frame begins or ends.
  void beginFrame(const ore::ExternalFrame*) override {}
  void endFrame() override {}
  // The two wrap calls pass the device's result through as it is. They skip forward, so an error
  // set while wrapping stays on the device and is not copied to the recorder.
  rcp<ore::TextureView> wrapCanvasTexture(gpu::RenderCanvas* c) override { return m_device->wrapCanvasTexture(c); }
  rcp<ore::TextureView> wrapRiveTexture(const gpu::Texture* t, uint32_t w, uint32_t h) override {
    return m_device->wrapRiveTexture(t, w, h);
  }
  uint8_t backendType() const override { return m_device->backendType(); }
  // This answer is what opens render passes and canvas frames to scripts. Over the bare device the
  // same calls fail with "requires the deferred recorder", which other tests check.
  bool isDeferred() const override { return true; }
  // A host's frame target, when `offersTarget`: `target`, none while it is null.
  rcp<ore::TextureView> recordTargetView() override { return offersTarget ? target : nullptr; }
  bool supportsTargetView() const override { return offersTarget; }
  // Off at the start, so context:gpuTarget() is nil until a test turns it on. With it on, a null
  // `target` is a state of its own: the script gets a target object that has no texture yet.
  bool offersTarget = false;
  rcp<ore::TextureView> target;

 protected:
  // Goes through the device's public makeTextureView, so the device runs its own checks on the
  // description and words its own errors, which forward then carries over.
  rcp<ore::TextureView> makeTextureViewBackend(const ore::TextureViewDesc& d) override {
    return forward(m_device->makeTextureView(d));
  }

 private:
  template <typename T>
  rcp<T> forward(rcp<T> made) {
    // The message is copied before it is cleared, as lastError belongs to the device. Passing it
    // through "%s" keeps a percent sign in it from being read as a format. The clearing below
    // happens on success too, so an old message cannot be taken for the reason of a later refusal.
    if (made == nullptr && !m_device->lastError().empty()) setLastError("%s", m_device->lastError().c_str());
    m_device->clearLastError();
    return made;
  }
  ore::Context* m_device;
};

class RecordingFactory : public Factory {
 public:
  // The recorder is built from the parameter and not from the member, so it does not depend on the
  // order in which the two members are initialized. The render context is borrowed and must
  // outlive the factory.
  explicit RecordingFactory(gpu::RenderContext* renderContext)
      : m_renderContext(renderContext), recorder(renderContext->oreContext()) {}
  // The factory answers with two different things: GPU objects are made through the recorder,
  // while canvases are backed on the real render context. Both end on the same Direct3D 11 device,
  // which is why a pass can draw into a canvas and a readback can see it.
  ore::Context* oreContext() override { return &recorder; }
  gpu::RenderContext* renderContext() override { return m_renderContext; }

 private:
  gpu::RenderContext* m_renderContext;

 public:
  ImmediateRecorder recorder;
};

TEST_F(GpuScripts, RenderPassAttachmentsAndMethods) {
  RecordingFactory recording(renderContext.get());
  const char* setup = "local c = context:gpuCanvas({width = 4, height = 4}) ";
  auto withCanvas = [&](const char* body) { return std::string("(function() ") + setup + body + " end)()"; };
  // Read together with `printed` below by index, so the two lists must stay the same length and in
  // the same order. The strings are built in full before the cases take pointers into them and
  // must live until the cases have run.
  const std::string texts[] = {
      withCanvas("local p = c:beginRenderPass({color = {{storeOp = 'store'}}}) p:setViewport(0, 0, 4, 4) "
                 "p:setScissorRect(0, 0, 2, 2) p:setStencilReference(1) p:setBlendColor(1, 1, 1, 1) p:finish() "
                 "return 'ok'"),
      withCanvas("local p = c:beginRenderPass({color = {{storeOp = 'store'}}}) p:finish() p:finish()"),
      withCanvas("local p = c:beginRenderPass({color = {{storeOp = 'store'}}}) local _, e = pcall(function() "
                 "p:draw(3) end) p:finish() return (e:gsub('^[^:]*:%d+: ', ''))"),
      withCanvas("local p = c:beginRenderPass({color = {{storeOp = 'store'}}}) pcall(function() p:setPipeline({}) end) "
                 "p:draw(3) p:finish() return 'skipped'"),
      withCanvas("local p = c:beginRenderPass({color = {{storeOp = 'store'}}}) "
                 "p:setVertexBuffer(8, GPUBuffer.new({size = 4, usage = 'vertex'}))"),
      withCanvas("local p = c:beginRenderPass({color = {{storeOp = 'store'}}}) p:spin()"),
      withCanvas("c:beginRenderPass({color = {{view = c.view}}})"),
      withCanvas("c:beginRenderPass({color = {{view = 5, storeOp = 'store'}}})"),
      withCanvas("c:beginRenderPass({})"),
      withCanvas("c:beginRenderPass({depthStencil = {}})"),
      withCanvas("c:beginRenderPass({depthStencil = {view = GPUTexture.new({width = 4, height = 4, format = "
                 "'depth32float'}):view()}})"),
      withCanvas("c:beginRenderPass({color = {{storeOp = 'store', resolveTarget = c.view}}})"),
      withCanvas("c:beginRenderPass({color = {{storeOp = 'store'}}, depthStencil = {view = GPUTexture.new({width = "
                 "4, height = 4, format = 'depth32float', sampleCount = 4}):view(), depthStoreOp = 'discard'}})"),
      "context:gpuCanvas():beginRenderPass({color = {{storeOp = 'store'}}})",
  };
  // The third and fourth texts mark a difference. A draw with no setPipeline at all raises. After
  // a setPipeline that was refused, the draw is skipped without an error, so the script runs on to
  // its return. Several of the raising cases leave their pass open, and the helper drops the extra
  // report about it.
  const char* printed[] = {
      "ok",
      "render pass expired: it was already finished",
      "setPipeline must be called before draw",
      "skipped",
      "setVertexBuffer: slot must be 0-7 (got 8)",
      "spin is not a valid method of GPURenderPass",
      "beginRenderPass: color[1].storeOp is required \xE2\x80\x94 use 'discard' for MSAA color (after resolve) or "
      "'store' to keep the rendered output",
      "invalid argument #-1 (GPUTextureView expected, got number)",
      "beginRenderPass: descriptor must include at least one color attachment or a depthStencil attachment",
      "beginRenderPass: depthStencil.view is required \xE2\x80\x94 pass GPUTexture:view()",
      "beginRenderPass: depthStencil.depthStoreOp is required \xE2\x80\x94 use 'discard' for transient/MSAA depth or "
      "'store' if you need to read it later",
      "beginRenderPass: color[1].resolveTarget is meaningless when the source `view` is single-sampled \xE2\x80\x94 "
      "drop it, or use an MSAA texture as `view`",
      "beginRenderPass: depthStencil sampleCount (4) does not match color[1] sampleCount (1). All render-pass "
      "attachments must share one sampleCount.",
      "beginRenderPass: color[1].view omitted but the receiving canvas has no backing texture (zero-sized). Call "
      "canvas:resize(w, h) before drawing, or pass an explicit view.",
  };
  std::vector<PrintCase> cases;
  // PrintCase holds plain character pointers. `texts` and `printed` outlive the call below, so the
  // pointers stay good; a temporary string built here would not.
  for (size_t i = 0; i < std::size(texts); ++i) cases.push_back({texts[i].c_str(), printed[i]});
  expectPrintedWithContext(cases.data(), cases.data() + cases.size(), &recording);
}

TEST_F(GpuScripts, APassClearsItsCanvasAndOneLeftOpenIsFinishedAtReturn) {
  RecordingFactory recording(renderContext.get());
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, &recording);
  host.context().renderContext = renderContext.get();
  TestScriptedObject object;
  lua_State* L = host.vm().state();
  // 0.2, 0.4 and 0.6 are 51, 102 and 153 of 255 exactly; the alpha of a three-element clear is 0.
  const std::string chunk = compileLuau(R"(
        return function(context)
            local canvas = context:gpuCanvas({width = 4, height = 2})
            local pass = canvas:beginRenderPass({color = {{storeOp = 'store', clearColor = {0.2, 0.4, 0.6}}}})
            return canvas, pass
        end)");
  ASSERT_TRUE(host.vm().evaluateModule("test", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, "test"));
  lua::pushContext(L, &object);
  // Returns 0 although an error is recorded next: a pass left open is finished and reported, but
  // the script's call itself has succeeded and its two results are on the stack, the canvas at 1
  // and the pass at 2.
  ASSERT_EQ(host.context().callScript(L, &object, 1, 2), 0);
  EXPECT_EQ(host.errors(), (std::vector<std::string>{"GPU render pass left open at script return. Call :finish() "
                                                     "on render passes before returning."}));
  // The pass that the scope finished is expired for the script.
  const std::string finish = compileLuau("return function(pass) pass:finish() end");
  ASSERT_TRUE(
      host.vm().evaluateModule("finish", {reinterpret_cast<const uint8_t*>(finish.data()), finish.size()}, "finish"));
  // The stack is now canvas, pass and the new function, so -2 is the pass. The copy goes on top as
  // the function's argument, and the original stays where it was.
  lua_pushvalue(L, -2);
  EXPECT_NE(host.context().callScript(L, &object, 1, 0), 0);
  EXPECT_NE(host.errors().back().find("render pass expired: it was already finished"), std::string::npos);
  // Cuts the stack back to the canvas, whatever the failed call left above it. The next step can
  // then name the canvas by the fixed index 1.
  lua_settop(L, 1);
  const std::string view = compileLuau("return function(c) return c.view end");
  ASSERT_TRUE(host.vm().evaluateModule("view", {reinterpret_cast<const uint8_t*>(view.data()), view.size()}, "view"));
  lua_pushvalue(L, 1);
  ASSERT_EQ(host.context().callScript(L, &object, 1, 1), 0);
  // A 4 by 2 canvas gives 8 texels. Nothing was drawn, so the colour can come from the clear
  // alone, and it shows that the pass finished by the scope still reached the device.
  expectViewTexels(L, 4u * 2, {51, 102, 153, 0});
  lua_settop(L, 0);
}

// Shader assets of a file: "fx" twice (the first wins), "blur" in the folder
// "effects" and "spirv" (a section for another backend kind only). Direct3D
// devices are kind 3: one module per entry, its source the entry's HLSL.
class ShaderOwner : public TestScriptedObject {
 public:
  // Borrows the file, so the import outcome that owns it must be declared before this object and
  // outlive it. A script's context:shader looks its names up in the file this object returns.
  explicit ShaderOwner(File* file) : m_file(file) {}
  File* file() const override { return m_file; }

 private:
  File* m_file;
};

// A fake device of a backend kind, refusing the module asked for in one place.
class FakeDeviceFactory : public Factory {
 public:
  // `refusedModule` counts from 1: 2 refuses the second module asked for, and 0 refuses none,
  // since the count never is 0 when a module is asked for. `backend` selects which section of a
  // shader bundle the device is given.
  FakeDeviceFactory(uint8_t backend, int refusedModule) {
    device.backend = backend;
    device.refusedModule = refusedModule;
  }
  ore::Context* oreContext() override { return &device; }
  // Returning a layer gives passes a place to note, for one frame, which pipelines were refused.
  // The test on refused pipelines reads that record back from `layer`.
  cmd::DeferredFrameLayer* deferredFrameLayer() override { return &layer; }
  ore::testing::FakeContext device;
  cmd::DeferredFrameLayer layer;
};

// These two sources are compiled by the real device in the shader test, so they must be valid
// HLSL. Their function names have to agree with the entry points that perEntryBundle writes into
// its table.
constexpr const char* kVS = "float4 vs_main(uint id : SV_VertexID) : SV_Position { return float4(0, 0, 0, 1); }";
constexpr const char* kFS = "float4 fs_main(float4 p : SV_Position) : SV_Target { return float4(1, 0, 0, 1); }";

std::vector<uint8_t> perEntryBundle(const char* vsName, const char* fsName) {
  // Each entry has a stage (0 vertex, 1 fragment), the name a script knows it by and the function
  // in its code. Each is followed by its own code call, which is what makes this a table with one
  // source per entry, as a device of kind 3 takes it.
  const std::vector<uint8_t> table =
      rivetest::EntryTable(2).entry(0, vsName, "vs_main").code(kVS).entry(1, fsName, "fs_main").code(kFS).bytes;
  return rivetest::Bundle(1, 0).entry(3, 0, uint32_t(table.size())).data(std::string(table.begin(), table.end())).bytes;
}

// A bundle whose one entry of key `kind` is the entry table `entries`, with
// a binding table section when `bindings` is not empty.
std::vector<uint8_t> bundleOf(uint8_t kind, const std::vector<uint8_t>& entries,
                              const std::vector<uint8_t>& bindings = {}) {
  // The second argument has to agree with what is added below: 1 when a binding table follows, 0
  // when there is none. The entry's size is that of the table in bytes, so the same bytes must be
  // given to data.
  rivetest::Bundle bundle(1, bindings.empty() ? 0 : 1);
  bundle.entry(kind, 0, uint32_t(entries.size()));
  if (!bindings.empty()) bundle.bindingTable(bindings);
  return bundle.data(std::string(entries.begin(), entries.end())).bytes;
}

// A shared-code bundle (backend kind 2) of the entry table.
std::vector<uint8_t> sharedBundle(const rivetest::EntryTable& table, const std::vector<uint8_t>& bindings = {}) {
  // The table is const, so the code is added to a copy. It is added once, after the entries, which
  // is what makes it shared by them; in the per-entry form each entry is followed by its own.
  return bundleOf(2, rivetest::EntryTable(table).code("SPIRV").bytes, bindings);
}

struct ShaderSpec {
  // The name is what a script asks for. With a folder, the path "folder/name" finds the shader as
  // well; a null folder writes no folder property at all.
  const char* name;
  const char* folder;
  std::vector<uint8_t> body;
};

// A file of shader assets, each decoded from its bundle.
rivetest::ImportOutcome importShaders(const std::vector<ShaderSpec>& shaders) {
  // Writes a small file in memory: the shader assets in the order given, each with its name and,
  // when it has one, its folder, and an artboard object after them. The order counts, because the
  // bodies are matched to the imported assets by position further down.
  rivwriter::Writer w;
  w.object(23).end();
  for (const ShaderSpec& s : shaders) {
    w.object(970).stringProp(203, s.name);
    if (s.folder != nullptr) w.stringProp(926, s.folder);
    w.end();
  }
  w.object(1).stringProp(4, "board").end();
  rivetest::ImportOutcome outcome = rivetest::importBytes(w.bytes());
  EXPECT_NE(outcome.file, nullptr) << outcome.errors;
  // A null file was already recorded as a failure above, with the importer's errors. The early
  // return keeps the code below from reading through it, and callers assert on the file again
  // before they use it.
  if (outcome.file == nullptr) return outcome;
  const std::vector<FileAsset*>& assets = outcome.file->assets();
  EXPECT_EQ(assets.size(), shaders.size());
  // Bounded by both lists, so a wrong number of assets, already reported by the line above, does
  // not index past the shorter one. The cast to ShaderAsset is unchecked and relies on the file
  // holding the shader assets written here and no other kind.
  for (size_t i = 0; i < assets.size() && i < shaders.size(); ++i) {
    const std::vector<uint8_t> contents = rivwriter::AssetSigner::contents(shaders[i].body);
    EXPECT_TRUE(static_cast<ShaderAsset*>(assets[i])->decode(Span<const uint8_t>(contents), nullptr)) << i;
  }
  return outcome;
}

TEST_F(GpuScripts, ShadersByNameWithAModulePerEntry) {
  // Two assets share the name "fx" but have different entry names, so the test can tell which one
  // was found. "spirv" has a section for kind 2 alone, which the Direct3D device cannot use.
  const rivetest::ImportOutcome outcome = importShaders(
      {{"fx", nullptr, perEntryBundle("a", "b")},
       {"fx", nullptr, perEntryBundle("c", "d")},
       {"blur", "effects", perEntryBundle("v", "f")},
       {"spirv", nullptr, sharedBundle(rivetest::EntryTable(2).entry(0, "vs", "vs_main").entry(2, "cs", "cs_main"))}});
  ASSERT_NE(outcome.file, nullptr);

  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, factory());
  ShaderOwner owner(outcome.file.get());
  lua_State* L = host.vm().state();
  const std::string chunk = compileLuau(R"(
        return function(context)
            return context:shader('fx'), context:shader('effects/blur'), context:shader('blur'),
                   context:shader('spirv'), context:shader('missing')
        end)");
  ASSERT_TRUE(host.vm().evaluateModule("test", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, "test"));
  lua::pushContext(L, &owner);
  ASSERT_EQ(host.context().callScript(L, &owner, 1, 5), 0) << (host.errors().empty() ? "" : host.errors()[0]);
  // Looks at a result by its fixed place: the stack was empty before the call, so the five results
  // are at 1 to 5 in the order the script returns them. A nil result gives a null pointer.
  auto shaderAt = [&](int index) {
    return static_cast<lua::ScriptedShader*>(lua_touserdatatagged(L, index, lua::kShader));
  };
  const lua::ScriptedShader* fx = shaderAt(1);
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->entries.size(), 2u);
  EXPECT_EQ(fx->entries[0].stage, 0);
  EXPECT_EQ(fx->entries[0].name, "a") << "the first of two equal matches";
  EXPECT_EQ(fx->entries[0].entryPoint, "vs_main");
  EXPECT_EQ(fx->entries[1].stage, 1);
  EXPECT_EQ(fx->entries[1].name, "b");
  ASSERT_NE(fx->entries[0].module, nullptr);
  ASSERT_NE(fx->entries[1].module, nullptr);
  EXPECT_NE(fx->entries[0].module.get(), fx->entries[1].module.get()) << "a module per entry";
  // Found by its folder's path and by its bare name; each call makes its own modules.
  ASSERT_NE(shaderAt(2), nullptr);
  ASSERT_NE(shaderAt(3), nullptr);
  EXPECT_EQ(shaderAt(2)->entries[0].name, "v");
  EXPECT_NE(shaderAt(2)->entries[0].module.get(), shaderAt(3)->entries[0].module.get());
  // No section for the device's kind, no asset: nil.
  EXPECT_TRUE(lua_isnil(L, 4));
  EXPECT_TRUE(lua_isnil(L, 5));
  lua_settop(L, 0);

  // On fake devices: the shader named, asked for by a script.
  auto shaderOn = [&](FakeDeviceFactory& factory, const char* name, auto check) {
    // A new host per fake device, but the same owner and file, so the same decoded assets are read
    // by devices of different kinds. The result stays on the stack while `check` runs, which keeps
    // the shader alive for it.
    ScriptHost fake(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, &factory);
    lua_State* F = fake.vm().state();
    const std::string ask = compileLuau("return function(context, name) return context:shader(name) end");
    ASSERT_TRUE(fake.vm().evaluateModule("ask", {reinterpret_cast<const uint8_t*>(ask.data()), ask.size()}, "ask"));
    lua::pushContext(F, &owner);
    lua_pushstring(F, name);
    ASSERT_EQ(fake.context().callScript(F, &owner, 2, 1), 0);
    check(static_cast<lua::ScriptedShader*>(lua_touserdatatagged(F, -1, lua::kShader)), lua_isnil(F, -1));
    lua_settop(F, 0);
  };
  // A shared-code kind: one module that every entry holds.
  FakeDeviceFactory spirv(2, 0);
  shaderOn(spirv, "spirv", [&](const lua::ScriptedShader* shader, bool) {
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(shader->entries.size(), 2u);
    EXPECT_EQ(shader->entries[1].stage, 2);
    EXPECT_EQ(shader->entries[1].entryPoint, "cs_main");
    EXPECT_EQ(shader->entries[0].module.get(), shader->entries[1].module.get());
    EXPECT_EQ(spirv.device.modulesAsked, 1);
  });
  // The second module refused: nil, not a partial shader; the device keeps the reason.
  FakeDeviceFactory refusing(3, 2);
  shaderOn(refusing, "fx", [&](const lua::ScriptedShader*, bool nil) {
    EXPECT_TRUE(nil);
    EXPECT_EQ(refusing.device.modulesAsked, 2) << "the walk stops at the refusal";
    EXPECT_EQ(refusing.device.lastError(), "makeShaderModule: refused");
  });
}

// Pipelines, layouts and bind groups over a fake device of the shared-code
// kind: "both" holds every stage and binds groups 0 and 2, "pair" two vertex
// entries and a fragment one, "vertex" one vertex entry.
class PipelineScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    using ore::testing::TableEntry;
    // The first two numbers of each entry are its group and binding, so group 0 has binding 0 and
    // group 2 has binding 1. Group 1 is left out on purpose of the cases: asking for its layout
    // must fail, while group 2 must still keep its index.
    const std::vector<uint8_t> bindings = ore::testing::bindingTableBlob({
        TableEntry{0, 0, uint8_t(ore::BindingKind::uniformBuffer), 3, 0, 0, 0xFFFF},
        TableEntry{2, 1, uint8_t(ore::BindingKind::uniformBuffer), 2, 0xFFFF, 1, 0xFFFF},
    });
    // "pair" has two vertex entries, so an unknown name can be answered with a list of more than
    // one, "a, b". "vertex" has no fragment entry, for the cases that need a stage to be absent.
    // These last two shaders bind nothing.
    outcome = importShaders({
        {"both", nullptr,
         sharedBundle(
             rivetest::EntryTable(3).entry(0, "vs", "vs_main").entry(1, "fs", "fs_main").entry(2, "cs", "cs_main"),
             bindings)},
        {"pair", nullptr,
         sharedBundle(rivetest::EntryTable(3).entry(0, "a", "a_main").entry(0, "b", "b_main").entry(1, "f", "f_main"))},
        {"vertex", nullptr, sharedBundle(rivetest::EntryTable(1).entry(0, "v", "v_main"))},
    });
    ASSERT_NE(outcome.file, nullptr);
    owner = std::make_unique<ShaderOwner>(outcome.file.get());
  }

  // One fake device serves the whole test, so its record of the last pipeline, pass or mesh comes
  // from the last case that got that far. Tests that read such a record run the expression alone
  // or as the last one.
  void expect(const std::vector<PrintCase>& cases) {
    expectPrintedWithContext(cases.data(), cases.data() + cases.size(), &fake, owner.get());
  }

  rivetest::ImportOutcome outcome;
  std::unique_ptr<ShaderOwner> owner;
  FakeDeviceFactory fake{2, 0};
};

// `p(t)` makes a pipeline of "both" with `t`'s fields added.
#define PIPELINE(extra) "GPUPipeline.new({vertex = context:shader('both'), vertexLayout = {}" extra "})"

TEST_F(PipelineScripts, PipelinesResolveTheirStagesAndCheckTheirTables) {
  expect({
      {PIPELINE("") " ~= nil", "true"},
      {"GPUPipeline.new({vertexLayout = {}})", "GPUPipeline.new: 'vertex' is required"},
      {"GPUPipeline.new({vertex = context:shader('both')})", "invalid argument #2 to 'new' (table expected, got nil)"},
      {"GPUPipeline.new({vertex = 'both', vertexLayout = {}})",
       "invalid argument #2 to 'new' (Shader expected, got string)"},
      {"GPUPipeline.new({vertex = {module = context:shader('pair'), entryPoint = 'main2'}, vertexLayout = {}})",
       "GPUPipeline.new: vertex entry point 'main2' not found (available: a, b)"},
      {"GPUPipeline.new({vertex = context:shader('vertex'), fragment = {module = context:shader('vertex'), "
       "entryPoint = 'x'}, vertexLayout = {}})",
       "GPUPipeline.new: fragment entry point 'x' not found (available: <none>)"},
      {"GPUPipeline.new({vertex = context:shader('vertex'), vertexLayout = {}, colorTargets = {{}}})",
       "GPUPipeline.new: fragment shader has no fragment entry point"},
      {PIPELINE(", colorTargets = {{writeMask = 'rgbx'}}"),
       "invalid ColorWriteMask: 'rgbx' (expected r/g/b/a chars or 'all'/'none')"},
      {PIPELINE(", colorTargets = {{}, {}, {}, {}, {}}"), "GPUPipeline.new: colorTargets count 5 exceeds maximum of 4"},
      {PIPELINE(", colorTargets = {{blend = {srcColor = 'half'}}}"), "invalid BlendFactor: half"},
      {PIPELINE(", cullMode = 'sideways'"), "invalid CullMode: sideways"},
      {"GPUPipeline.new({vertex = context:shader('both'), vertexLayout = {{}, {}, {}, {}, {}, {}, {}, {}, {}}})",
       "GPUPipeline.new: vertexLayout count 9 exceeds maximum of 8"},
      {"GPUPipeline.new({vertex = context:shader('both'), vertexLayout = {{attributes = {{slot = 16}}}}})",
       "GPUPipeline.new: attribute slot must be 0-15 (got 16)"},
      {"GPUPipeline.new({vertex = context:shader('both'), vertexLayout = {{attributes = {{format = 'float64'}}}}})",
       "invalid VertexFormat: float64"},
  });
  // What reaches the device: the fragment entry taken from the vertex shader,
  // the masks, blending and the counts.
  expect(
      {{PIPELINE(", colorTargets = {{writeMask = 'rgb'}, {writeMask = 'AR', blend = {dstColor = "
                 "'one-minus-src-alpha', alphaOp = 'max'}}}, topology = 'line-strip', sampleCount = 4, "
                 "depthStencil = {format = 'depth32float', compare = 'less', write = true, depthBias = -3}") " ~= nil",
        "true"}});
  // The write mask adds 1, 2, 4 and 8 for r, g, b and a. 'rgb' gives 1 + 2 + 4 = 7, and 'AR' gives
  // 8 + 1 = 9, so neither the case nor the order of the letters matters.
  const ore::PipelineDesc& d = fake.device.lastPipeline;
  EXPECT_EQ(d.colorTargetCount, 2u);
  EXPECT_EQ(d.colorTargets[0].writeMask, 7);
  EXPECT_EQ(d.colorTargets[0].blendEnabled, 0);
  EXPECT_EQ(d.colorTargets[1].writeMask, 9);
  // Giving a blend table is what turns blending on, even when it names a few of its fields; the
  // first target has none and stays unblended.
  EXPECT_EQ(d.colorTargets[1].blendEnabled, 1);
  EXPECT_EQ(d.colorTargets[1].dstColor, ore::BlendFactor::oneMinusSrcAlpha);
  EXPECT_EQ(d.colorTargets[1].alphaOp, ore::BlendOp::max);
  EXPECT_NE(d.fragmentModule, nullptr);
  EXPECT_EQ(d.topology, ore::PrimitiveTopology::lineStrip);
  EXPECT_EQ(d.sampleCount, 4u);
  EXPECT_EQ(d.depthStencilFormat, ore::TextureFormat::depth32float);
  EXPECT_EQ(d.depthCompare, ore::CompareFunction::less);
  EXPECT_EQ(d.depthWrite, 1);
  EXPECT_EQ(d.depthBias, -3);
  // The count reaches up to the highest group used: group 2 is the last, so there are 3 layouts,
  // although group 1 binds nothing. Layouts are found by index, so the gap has to be kept.
  EXPECT_EQ(d.bindGroupLayoutCount, 3u) << "groups 0 and 2 are bound";
  // No colour targets and no fragment option: a depth-only pipeline.
  expect(
      {{"GPUPipeline.new({vertex = context:shader('vertex'), vertexLayout = {{stride = 8, stepMode = 'instance', "
        "attributes = {{format = 'float32x2', slot = 1, offset = 4}}}}}) ~= nil",
        "true"}});
  // Read from the pipeline just made, whose shader has no fragment entry and no binding table, so
  // each of the three values is zero or null. The same shader with a colour target is refused in
  // the cases above.
  EXPECT_EQ(fake.device.lastPipeline.colorTargetCount, 0u);
  EXPECT_EQ(fake.device.lastPipeline.fragmentModule, nullptr);
  EXPECT_EQ(fake.device.lastPipeline.bindGroupLayoutCount, 0u);
  // Set at the end of the test, after the pipelines that have to succeed. The device's own words
  // reach the script behind the constructor's name.
  fake.device.pipelineRefusal = "the device said no";
  expect({{PIPELINE(""), "GPUPipeline.new: the device said no"}});
}

TEST_F(PipelineScripts, DerivedLayoutsServeBindGroups) {
  // The macro expands to string literals and joins with those around it, so the setup is a single
  // constant. It fetches the layouts of groups 0 and 2, the two that the bindings of "both" use;
  // `u` is the buffer the bind groups are filled with.
  const char* setup =
      "local p = " PIPELINE("") " local u = GPUBuffer.new({size = 256, usage = 'uniform'}) "
      "local l0, l2 = p:getBindGroupLayout(0), p:getBindGroupLayout(2) ";
  auto with = [&](const char* body) { return std::string("(function() ") + setup + body + " end)()"; };
  const std::vector<std::string> expressions = {
      with("return GPUBindGroup.new({layout = l2, ubos = {{slot = 1, buffer = u}}}) ~= nil"),
      with("return p:getBindGroupLayout(1)"),
      with("return p:getBindGroupLayout(4)"),
      with("return p:layouts()"),
      with("return GPUBindGroup.new({layout = l0, ubos = {{slot = 8, buffer = u}}})"),
      with("return GPUBindGroup.new({layout = l0, ubos = {{slot = 0, buffer = 'u'}}})"),
      with("return GPUBindGroup.new({ubos = {}})"),
      // Elements past the eighth are not read: the ninth's slot is never checked.
      with("local list = {} for i = 1, 8 do list[i] = {slot = 0, buffer = u} end list[9] = {slot = 9, buffer = u} "
           "return GPUBindGroup.new({layout = l0, ubos = list})"),
      with("return GPUBindGroup.new({layout = l0, storages = {{slot = 8, buffer = u}}})"),
      with("local e = GPUBindGroupLayout.new({shader = context:shader('both'), groupIndex = 2}) "
           "return GPUPipeline.new({vertex = context:shader('both'), vertexLayout = {}, bindGroupLayouts = {e, e, e}})"
           ":getBindGroupLayout(0)"),
      with("return GPUBindGroupLayout.new({shader = context:shader('both'), groupIndex = 4})"),
      with("return GPUBindGroupLayout.new({shader = context:shader('both'), fragment = context:shader('vertex')})"),
      with("return GPUBindGroupLayout.new({shader = 'both'})"),
      with("return GPUPipeline.new({vertex = context:shader('both'), vertexLayout = {}, bindGroupLayouts = "
           "{l0, l0, l0, l0, l0}})"),
  };
  // One result per expression, matched by index, so an expression added above needs its result at
  // the same place here. The bind group errors come from two sides: slot and type checks are
  // worded by the constructor, and those that say "makeBindGroup:" were passed on from the device.
  const std::vector<std::string> results = {
      "true",
      "getBindGroupLayout: group 1 is not bound by the pipeline's entry points",
      "getBindGroupLayout: group 4 is not bound by the pipeline's entry points",
      "GPUPipeline: unknown method 'layouts'",
      "GPUBindGroup.new: UBO slot must be 0-7 (got 8)",
      "invalid argument #4 to 'new' (GPUBuffer expected, got string)",
      "invalid argument #2 to 'new' (GPUBindGroupLayout expected, got nil)",
      "GPUBindGroup.new: makeBindGroup: @group(0) @binding(0): the bind group binds this uniform buffer more than once",
      // The storage slot reaches the device, which finds the layout's uniform unbound.
      "GPUBindGroup.new: makeBindGroup: @group(0) @binding(0): the bind group leaves this uniform buffer empty, and "
      "WebGPU requires every entry of the layout",
      "getBindGroupLayout: pipeline was built with explicit bindGroupLayouts; reuse the layout you supplied",
      "GPUBindGroupLayout.new: groupIndex must be in [0, 4)",
      "GPUBindGroupLayout.new: 'fragment' must be a Shader with a @fragment entry point",
      "invalid argument #2 to 'new' (Shader expected, got string)",
      "GPUPipeline.new: bindGroupLayouts count 5 exceeds maximum of 4",
  };
  std::vector<PrintCase> cases;
  // Both lists are complete and const by now, so the pointers taken here stay good until the cases
  // have run.
  for (size_t i = 0; i < expressions.size(); ++i) cases.push_back({expressions[i].c_str(), results[i].c_str()});
  expect(cases);
}

TEST_F(PipelineScripts, ComputePipelinesNeedComputeAndAComputeEntry) {
  const char* refused =
      "GPUComputePipeline.new: compute is not available here (ask context:features().computeShaders "
      "first)";
  expect({{"GPUComputePipeline.new({compute = context:shader('both')})", refused}});
  // Until this line the refusal comes from the feature being off. The cases after it get past that
  // check and reach the shader's entries, the number of layouts and at last the device. Five plain
  // numbers as layouts are refused for their count, before their type is looked at.
  fake.device.mutableFeatures().computeShaders = true;
  expect({
      {"GPUComputePipeline.new({compute = context:shader('vertex')})",
       "GPUComputePipeline.new: the shader has no compute entry"},
      {"GPUComputePipeline.new({compute = {module = context:shader('both'), entryPoint = 'zz'}})",
       "GPUComputePipeline.new: the shader has no compute entry named zz"},
      {"GPUComputePipeline.new({compute = context:shader('both'), bindGroupLayouts = {1, 2, 3, 4, 5}})",
       "GPUComputePipeline.new: too many bindGroupLayouts"},
      // The fake device has no compute of its own: its reason is passed on.
      {"GPUComputePipeline.new({compute = {module = context:shader('both'), entryPoint = 'cs'}})",
       "GPUComputePipeline.new: compute is not supported on this backend"},
  });
  // computeShaders is still on here, so this refusal comes from the features being unknown.
  // Compute treats unknown as not available, while the texture checks let a request pass in the
  // same state.
  fake.device.known = false;
  expect({{"GPUComputePipeline.new({compute = context:shader('both')})", refused}});
}

// Render and compute passes on a recording fake device: the calls that reach
// the device's passes are in its pass log.
class PassScripts : public PipelineScripts {
 protected:
  void SetUp() override {
    // SetUp is virtual and googletest calls the most derived one, so the base version has to be
    // called by hand; without it there would be no shaders and no owner.
    PipelineScripts::SetUp();
    fake.device.recording = true;
    fake.device.mutableFeatures().computeShaders = true;
  }
  // Runs `body` after a pass is begun on a texture and a pipeline of "both"
  // with bind groups for its groups 0 and 2 is made.
  void expectBodies(const std::vector<std::pair<std::string, std::string>>& bodies) {
    // The canvas has size zero and the pass is given an explicit view, so it can begin on a
    // factory that has no render context. `p` is open when a body starts, and a body that wants a
    // compute pass must finish it first. The uniform buffer has 512 bytes, so a binding of 256
    // still fits at a dynamic offset of 256.
    const std::string setup =
        "local t = GPUTexture.new({width = 4, height = 4, renderTarget = true}) "
        "local p = context:gpuCanvas():beginRenderPass({color = {{view = t:view(), storeOp = 'store'}}}) "
        "local pipe = " PIPELINE(", colorTargets = {{}}") " "
        "local u = GPUBuffer.new({size = 512, usage = 'uniform'}) "
        "local g0 = GPUBindGroup.new({layout = pipe:getBindGroupLayout(0), ubos = {{slot = 0, buffer = u}}}) "
        "local g2 = GPUBindGroup.new({layout = pipe:getBindGroupLayout(2), ubos = {{slot = 1, buffer = u}}}) ";
    // The strings are completed in a loop of their own before pointers to them are taken. With one
    // loop, a growing vector could move its strings and leave earlier cases with dangling
    // pointers.
    std::vector<std::string> expressions;
    for (const auto& [body, printed] : bodies) expressions.push_back("(function() " + setup + body + " end)()");
    std::vector<PrintCase> cases;
    for (size_t i = 0; i < bodies.size(); ++i) cases.push_back({expressions[i].c_str(), bodies[i].second.c_str()});
    // Cleared right before the run, so the log afterwards holds the calls of the bodies of this
    // one call together, and none from an earlier expectBodies.
    fake.device.passLog.clear();
    expect(cases);
  }
};

TEST_F(PassScripts, BindGroupsSetBeforeThePipelineReachThePassWithIt) {
  // The script sets group 2, then group 0, then the pipeline. A bind group cannot be checked
  // before there is a pipeline, so both are held back and handed over after it, in the order of
  // their groups: the log shows setPipeline, 0, 2. The group set once more after the draws goes
  // through at once.
  expectBodies(
      {{"p:setBindGroup(2, g2) p:setBindGroup(0, g0) p:setPipeline(pipe) p:draw(3) "
        "p:drawIndexed(6, 2, 1) p:setBindGroup(0, g0) p:finish() return 'ok'",
        "ok"}});
  EXPECT_EQ(fake.device.passLog,
            (std::vector<std::string>{"setPipeline", "setBindGroup 0 offsets 0", "setBindGroup 2 offsets 0",
                                      "draw 3 1 0 0", "drawIndexed 6 2 1 0 0", "setBindGroup 0 offsets 0"}));
  EXPECT_TRUE(fake.device.openPasses().empty());
}

TEST_F(PassScripts, RenderPassMethodsCheckWhatTheyAreGiven) {
  // Builds a bind group from a layout of its own, where binding 0 takes a dynamic offset. It is
  // complete and its range is valid, 256 + 256 = 512 bytes, so the mismatch with the pipeline's
  // layout is the one thing left to refuse. That is found at the draw, not at setBindGroup.
  const std::string dynamic =
      "local gd = GPUBindGroup.new({layout = GPUBindGroupLayout.new({shader = "
      "context:shader('both'), dynamicUBOs = {0}}), ubos = {{slot = 0, buffer = u, size = "
      "256}}}) p:setPipeline(pipe) p:setBindGroup(0, gd, {256}) p:setBindGroup(2, g2) ";
  expectBodies({
      {"p:setPipeline(g0)", "invalid argument #2 (GPUPipeline expected, got userdata)"},
      {"p:setPipeline(" PIPELINE(", colorTargets = {{}}, sampleCount = 4") ")",
       "pipeline sampleCount (4) does not match render pass sampleCount (1) \xE2\x80\x94 recreate the pipeline "
       "with matching sampleCount"},
      {"p:setPipeline(GPUComputePipeline.new({compute = context:shader('both')}))",
       "GPURenderPass:setPipeline: a compute pipeline; use GPUComputePass"},
      {"p:setBindGroup(0, g0, {0, 0, 0, 0, 0, 0, 0, 0, 0})",
       "setBindGroup: dynamicOffsets count 9 exceeds maximum of 8"},
      {"p:setPipeline(pipe) p:setBindGroup(0, g0) p:setBindGroup(2, g2) p:drawIndexed(3, 1, 0, 5)",
       "drawIndexed: baseVertex=5 requires the drawBaseInstance feature, which the active backend does not support"},
      {"p:setPipeline(pipe) p:setBindGroup(0, g0) p:setBindGroup(2, g2) p:draw(3, 1, 0, 2)",
       "draw: firstInstance=2 requires the drawBaseInstance feature, which the active backend does not support"},
      // A layout made apart, with a dynamic uniform the pipeline's lacks.
      {dynamic + "p:draw(3)",
       "@group(0): the bind group's layout does not match the pipeline's; build it from this pipeline's "
       "getBindGroupLayout, or share layouts explicitly"},
  });
  // The log covers all the bodies above. Searching from position 0 tests for a prefix, so it
  // catches "draw" and "drawIndexed" alike. Other calls, such as setPipeline, may be in the log.
  for (const std::string& call : fake.device.passLog)
    EXPECT_EQ(call.rfind("draw", 0), std::string::npos) << "a refused draw reached the pass: " << call;
  // With this feature on, a layout made apart is no longer refused for being another object; the
  // two are compared entry by entry. The draw is still refused, because the dynamic offset is on
  // one side, and the message now names the binding.
  fake.device.mutableFeatures().equivalentLayoutsAccepted = true;
  expectBodies({{dynamic + "p:draw(3)",
                 "@group(0) @binding(0): the bind group's layout does not serve the pipeline's (a dynamic offset on "
                 "one side only); build it from this pipeline's getBindGroupLayout, or share layouts explicitly"}});
  // A refused pipeline's draws are skipped, and the device says why.
  expectBodies({{"pcall(function() p:setPipeline(" PIPELINE(
                     ", colorTargets = {{}}, sampleCount = 4") ") end) "
                                                               "p:draw(3) p:finish() return 'skipped'",
                 "skipped"}});
  // Empty, so neither the refused pipeline nor its draw was passed on. The script itself saw no
  // error from the draw; the device's last error is where the reason can be found.
  EXPECT_EQ(fake.device.passLog, std::vector<std::string>{});
  EXPECT_EQ(fake.device.lastError(), "RenderPass::draw: no pipeline set; skipped");
}

TEST_F(PassScripts, DepthAndStencilStoreOperationsReachTheDevice) {
  // A format with both depth and stencil, so that the two store operations can differ and each can
  // be checked apart.
  const char* depth = "local d = GPUTexture.new({width = 4, height = 4, format = 'depth24plus-stencil8'}):view() ";
  const struct {
    const char* fields;
    ore::StoreOp depth, stencil;
  } cases[] = {
      {"depthStoreOp = 'store'", ore::StoreOp::store, ore::StoreOp::discard},  // stencil discards by default
      {"depthStoreOp = 'discard', stencilStoreOp = 'store'", ore::StoreOp::discard, ore::StoreOp::store},
      {"depthStoreOp = 'keep', stencilStoreOp = 'discard'", ore::StoreOp::store, ore::StoreOp::discard},
  };
  for (const auto& c : cases) {
    const std::string body = std::string("(function() ") + depth +
                             "context:gpuCanvas():beginRenderPass({depthStencil = {view = d, " + c.fields +
                             "}}):finish() return 'ok' end)()";
    // Reset before each case, so values left by the previous one cannot satisfy the checks. The
    // view is checked first for the same reason: a non-null view shows that this case's pass
    // reached the device.
    fake.device.lastDepth = {};
    expect({{body.c_str(), "ok"}});
    EXPECT_NE(fake.device.lastDepth.view, nullptr) << c.fields;
    EXPECT_EQ(fake.device.lastDepth.depthStoreOp, c.depth) << c.fields;
    EXPECT_EQ(fake.device.lastDepth.stencilStoreOp, c.stencil) << c.fields;
  }
}

TEST_F(PassScripts, ARefusedPipelineIsReportedOnceInAFrame) {
  // Two passes refuse one pipeline: the frame reports it once, a later refusal of another once more.
  const std::string again =
      "local q = context:gpuCanvas():beginRenderPass({color = {{view = t:view(), storeOp = "
      "'store'}}}) pcall(function() q:setPipeline(bad) end) q:draw(3) q:drawIndexed(3) q:finish() ";
  ::testing::internal::CaptureStderr();
  // Five draws are skipped in three passes, but there are two refused pipelines, so two lines are
  // expected. `first` keeps the first pipeline referenced while `bad` is given the second, so it
  // cannot be collected and the two stay distinct objects for the whole run.
  expectBodies(
      {{"local bad = " PIPELINE(
            ", colorTargets = {{}}, sampleCount = 4") " "
                                                      "pcall(function() p:setPipeline(bad) end) p:draw(3) p:finish() " +
            again + "local first = bad bad = " PIPELINE(", colorTargets = {{}}, sampleCount = 4") " " + again +
            "return 'ok'",
        "ok"}});
  // Ends the capture started above and returns what was written to stderr since. The comparison
  // below is with the whole text, so any other output from the run would fail it too.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "rive ore: RenderPass::draw: setPipeline was refused; this pass's draws are skipped until a pipeline is "
      "accepted (said once for this pipeline)\n";
  EXPECT_EQ(printed, line + line);
  // The layer counts refused pipelines and not refused calls: setPipeline was refused three times,
  // twice for the same object.
  EXPECT_EQ(fake.layer.refusedPipelines.count, 2u);
}

TEST_F(PassScripts, ComputePassesDispatchWithAComputePipeline) {
  // The first body opens a compute pass while `p` is still open and is refused, so it adds nothing
  // to the log. In the second, dispatch(4) leaves out two counts, which become 1.
  expectBodies({
      {"GPUComputePass.new()", "GPUComputePass.new: a render pass is open; finish it first"},
      {"p:finish() local c = GPUComputePass.new() c:setPipeline(GPUComputePipeline.new({compute = "
       "context:shader('both')})) c:setBindGroup(0, g0) c:dispatch(4) c:dispatch(2, 3, 5) c:finish() return 'ok'",
       "ok"},
  });
  EXPECT_EQ(fake.device.passLog, (std::vector<std::string>{"compute setPipeline", "compute setBindGroup 0",
                                                           "dispatch 4 1 1", "dispatch 2 3 5", "compute finish"}));
  // Each body finishes the render pass first; otherwise the answer would be the error about an
  // open pass and not the one being tested.
  expectBodies({
      {"p:finish() GPUComputePass.new():dispatch(1)", "GPUComputePass:dispatch: no pipeline set"},
      {"p:finish() GPUComputePass.new():setPipeline(pipe)", "GPUComputePass:setPipeline: not a compute pipeline"},
      {"p:finish() local c = GPUComputePass.new() c:finish() c:dispatch(1)",
       "GPUComputePass:dispatch: the pass is finished"},
      {"p:finish() GPUComputePass.new():spin()", "spin is not a valid method of GPUComputePass"},
  });
  // Turned off after the pipelines and passes above have been made. Starting a compute pass asks
  // for the feature again, so one that is gone stops new passes too.
  fake.device.mutableFeatures().computeShaders = false;
  expectBodies({{"p:finish() GPUComputePass.new()",
                 "GPUComputePass.new: compute is not available here (ask context:features().computeShaders first)"}});
}

TEST_F(PassScripts, RayMeshesAndScenesAreRefusedWithoutRayQueries) {
  const char* buffer = "GPUBuffer.new({size = 36, usage = 'vertex'})";
  auto with = [&](const char* body) { return std::string("(function() local v = ") + buffer + " " + body + " end)()"; };
  const std::string expressions[] = {
      with("return GPURayMesh.new({vertexBuffer = v, vertexStride = 12, vertexCount = 3})"),
      with("return GPURayScene.new({})"),
      with("return GPURayMesh.new({vertexBuffer = 'v'})"),
  };
  expect({
      {expressions[0].c_str(),
       "GPURayMesh.new: ray queries are not available (ask context:features().rayQueries first)"},
      {expressions[1].c_str(),
       "GPURayScene.new: ray queries are not available (ask context:features().rayQueries first)"},
      {expressions[2].c_str(), "invalid argument #2 to 'new' (GPUBuffer expected, got string)"},
  });
  // The mesh's description got as far as the device, so the refusal comes after the arguments have
  // been read. The last case, with a string for a buffer, fails in those checks and leaves this
  // record as it was.
  EXPECT_EQ(fake.device.lastRayMesh.vertexCount, 3u);
}

// Instance records: 64 bytes each, the mesh number (1-based, 0 for none) at byte 48.
TEST_F(PassScripts, RaySceneBuildsTheRecordsThatNameItsMeshes) {
  fake.device.rays = true;
  // Four records for a scene of two meshes, naming meshes 2, 0, 1 and 3. The float at byte 12 is
  // the fourth of the first row of the transform, the id at byte 52 is 10 + i and the mask at byte
  // 56 is 0xF0 + i, so each record can be recognized after some are left out.
  const char* setup =
      "local v = GPUBuffer.new({size = 36, usage = 'vertex'}) "
      "local a = GPURayMesh.new({vertexBuffer = v, vertexStride = 12, vertexCount = 3, indexFormat = 'uint32'}) "
      "local b = GPURayMesh.new({vertexBuffer = v, vertexStride = 12, vertexCount = 3, indexBuffer = v, indexCount "
      "= 6, indexFormat = 'uint32'}) "
      "local s = GPURayScene.new({meshes = {a, b}}) "
      "local records = buffer.create(4 * 64) "
      "for i, mesh in {2, 0, 1, 3} do buffer.writef32(records, (i - 1) * 64 + 12, i) "
      "buffer.writeu32(records, (i - 1) * 64 + 48, mesh) buffer.writeu32(records, (i - 1) * 64 + 52, 10 + i) "
      "buffer.writeu32(records, (i - 1) * 64 + 56, 0xF0 + i) end ";
  auto with = [&](const char* body) { return std::string("(function() ") + setup + body + " end)()"; };
  // In the first result, 2 instances are left of the 4 records, `a` has one triangle from its 3
  // vertices and `b` has two from its 6 indices. Three records need 3 * 64 = 192 bytes, which a
  // buffer of 128 cannot give. A nil scene is accepted by setRayScene, a mesh is not.
  const std::string expressions[] = {
      // `a` names an index format but no index buffer: it stays unindexed.
      with("s:build(records, 4) return s.instances .. ' ' .. a.triangles .. ' ' .. b.triangles .. ' ' .. a.bytes"),
      with("s:build(buffer.create(128), 3)"),
      with("return s.depth"),
      with("a:refit() a:spin()"),
      with("local t = GPUTexture.new({width = 4, height = 4, renderTarget = true}) local p = "
           "context:gpuCanvas():beginRenderPass({color = {{view = t:view(), storeOp = 'store'}}}) p:setRayScene(s) "
           "p:setRayScene(nil) p:setRayScene(a)"),
  };
  expect({
      {expressions[0].c_str(), "2 1 2 256"},
      {expressions[1].c_str(), "GPURayScene:build: 3 instances need 192 bytes, the buffer has 128"},
      {expressions[2].c_str(), "depth is not a valid field of GPURayScene"},
      {expressions[3].c_str(), "spin is not a valid method of GPURayMesh"},
      {expressions[4].c_str(), "invalid argument #2 (GPURayScene expected, got userdata)"},
  });
  // Every run makes its own scene: the build alone, to read what it built.
  expect({{expressions[0].c_str(), "2 1 2 256"}});
  const std::vector<ore::RayInstance>& built = fake.device.lastRayScene->built;
  ASSERT_EQ(built.size(), 2u) << "mesh 0 and a mesh past the end are left out";
  // The survivors are records 1 and 3, with their order kept: translations 1 and 3, ids 11 and 13,
  // and for the first the mask 0xF0 + 1. The ids come from the records and are not renumbered when
  // others are dropped.
  EXPECT_EQ(built[0].transform[0][3], 1.0f);
  EXPECT_EQ(built[0].instanceId, 11u);
  EXPECT_EQ(built[0].mask, 0xF1u);
  EXPECT_EQ(built[1].transform[0][3], 3.0f);
  EXPECT_EQ(built[1].instanceId, 13u);
  EXPECT_NE(built[0].mesh, built[1].mesh);
}

// Evaluates `source` (a function of the values on the stack) as a module and
// calls it with the `count` values on top of the stack; the call's status.
int callChunk(ScriptHost& host, ScriptedObject& object, const char* name, const std::string& source, int count,
              int results) {
  lua_State* L = host.vm().state();
  const std::string chunk = compileLuau(source);
  // A module that fails to evaluate gives -1, which callers see as a failure since they compare
  // with 0. The arguments are then still on the stack, because no call was made to consume them.
  if (!host.vm().evaluateModule(name, {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, name)) return -1;
  // The function was pushed last and has to lie below its arguments. With a count of 2 the stack
  // goes from a, b, function to function, a, b, as -(2 + 1) is the place of a.
  lua_insert(L, -(count + 1));
  return host.context().callScript(L, &object, count, results);
}

// A script's 2D canvas: on a recording device without a canvas host its
// frames are drawn on the render context and flushed into the canvas.
TEST_F(GpuScripts, CanvasFramesDrawIntoTheCanvas) {
  RecordingFactory recording(renderContext.get());
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, &recording);
  host.context().renderContext = renderContext.get();
  TestScriptedObject object;
  lua_State* L = host.vm().state();
  lua::pushContext(L, &object);
  // The clear colour is written as alpha, red, green, blue: 0xFF336699 is an opaque 33, 66, 99.
  // The image is returned twice so that the two reads of the field can be compared as Lua values.
  ASSERT_EQ(callChunk(host, object, "test", R"(
        return function(context)
            local canvas = context:canvas({width = 4, height = 2})
            canvas:beginFrame({clearColor = 0xFF336699})
            canvas:endFrame()
            return canvas.image, canvas.image
        end)",
                      1, 2),
            0)
      << (host.errors().empty() ? "" : host.errors()[0]);
  EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "one Image value per canvas";
  auto* image = static_cast<lua::ScriptedImage*>(lua_touserdatatagged(L, -1, lua::kImage));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->canvas, nullptr);
  // A checked cast, unlike those to ore types elsewhere in these tests: it gives null if the
  // canvas were backed by some other kind of texture, and the assertion says so.
  const auto* texture = dynamic_cast<const gpu::TextureD3DImpl*>(image->canvas->image()->texture());
  ASSERT_NE(texture, nullptr);
  const std::vector<gpu::testing::Rgba> pixels =
      gpu::testing::readTexels(device.Get(), immediate.Get(), texture->texture());
  ASSERT_EQ(pixels.size(), 4u * 2);
  for (const gpu::testing::Rgba& p : pixels)
    EXPECT_EQ((std::vector<uint8_t>{p.r, p.g, p.b, p.a}), (std::vector<uint8_t>{0x33, 0x66, 0x99, 0xFF}));
  lua_settop(L, 0);
}

TEST_F(GpuScripts, CanvasFrameRules) {
  RecordingFactory recording(renderContext.get());
  const char* setup = "local c = context:canvas({width = 4, height = 4}) ";
  auto with = [&](const char* body) { return std::string("(function() ") + setup + body + " end)()"; };
  // Matched by index with `printed` below. The first text and the one that resizes during a frame
  // raise while the frame is open, so a second error about the open frame follows, which the
  // helper removes. The renderer from beginFrame is tied to its frame: after endFrame a method
  // called on it raises.
  const std::string texts[] = {
      with("c:beginFrame() c:beginFrame()"),
      with("c:endFrame()"),
      with("c:resize(0, 4) return c.width .. 'x' .. c.height .. ' ' .. tostring(c.image)"),
      with("c:resize(0, 4) c:beginFrame()"),
      with("c:beginFrame() c:resize(8, 8)"),
      with("c:resize(8, 2) return c.width .. 'x' .. c.height .. ' ' .. c.image.width"),
      with("local r = c:beginFrame() c:endFrame() r:save()"),
      with("c:spin()"),
      with("return c.depth"),
      "context:canvas().width",
  };
  const char* printed[] = {
      "Canvas:beginFrame() called during an active frame",
      "Canvas:endFrame() called without beginFrame()",
      "0x0 nil",
      "Canvas:beginFrame() called on a zero-sized canvas; call canvas:resize(w, h) first",
      "Canvas:resize() called during an active frame",
      "8x2 8",
      "Renderer is no longer valid.",
      "spin is not a valid method of Canvas",
      "'depth' is not a valid index of Canvas",
      "0",
  };
  std::vector<PrintCase> cases;
  for (size_t i = 0; i < std::size(texts); ++i) cases.push_back({texts[i].c_str(), printed[i]});
  expectPrintedWithContext(cases.data(), cases.data() + cases.size(), &recording);
  // A device that does not record has no canvas frames.
  const PrintCase live[] = {
      {"context:canvas({width = 4, height = 4}):beginFrame()", "Canvas:beginFrame() requires the deferred recorder"}};
  expectPrintedWithContext(std::begin(live), std::end(live), factory());
}

TEST_F(GpuScripts, FramesLeftOpenAreEndedAtReturnOnce) {
  RecordingFactory recording(renderContext.get());
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, &recording);
  host.context().renderContext = renderContext.get();
  TestScriptedObject object;
  lua_State* L = host.vm().state();
  lua::pushContext(L, &object);
  ASSERT_EQ(callChunk(host, object, "test", R"(
        return function(context)
            local a, b = context:canvas({width = 2, height = 2}), context:canvas({width = 2, height = 2})
            a:beginFrame()
            b:beginFrame()
            return a, b
        end)",
                      1, 2),
            0);
  EXPECT_EQ(host.errors(), (std::vector<std::string>{"Canvas frame left open at script return. Call "
                                                     "canvas:endFrame() before returning."}));
  // The record of open frames is emptied along with the report, so the next call starts clean and
  // the same frames are not reported again.
  EXPECT_TRUE(host.context().openCanvasFrames.empty());
  // Both frames are over: a new frame begins on each.
  ASSERT_EQ(callChunk(host, object, "again",
                      "return function(a, b) a:beginFrame() a:endFrame() b:beginFrame() b:endFrame() end", 2, 0),
            0)
      << host.errors().back();
  // Still the one error from the first call. Two frames were open then but gave a single message,
  // and the properly closed ones of the second call added none.
  EXPECT_EQ(host.errors().size(), 1u);
  lua_settop(L, 0);
}

TEST_F(GpuScripts, AnImageKeepsOneViewOfItsTexture) {
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, factory());
  host.context().renderContext = renderContext.get();
  TestScriptedObject object;
  lua_State* L = host.vm().state();
  lua::pushContext(L, &object);
  ASSERT_EQ(callChunk(host, object, "test", R"(
        return function(context)
            local image = context:gpuCanvas({width = 4, height = 2}).image
            return image:view(), image:view()
        end)",
                      1, 2),
            0)
      << (host.errors().empty() ? "" : host.errors()[0]);
  auto* first = static_cast<lua::ScriptedGPUTextureView*>(lua_touserdatatagged(L, -2, lua::kGPUTextureView));
  auto* second = static_cast<lua::ScriptedGPUTextureView*>(lua_touserdatatagged(L, -1, lua::kGPUTextureView));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Each call to view() makes a new Lua value, but both hold the same view of the texture. The
  // canvas was never stored by the script, so the owner kept in the record is what keeps the
  // image, and with it the texture, alive for the view.
  EXPECT_NE(first, second);
  ASSERT_NE(first->view, nullptr);
  EXPECT_EQ(first->view.get(), second->view.get());
  EXPECT_NE(first->owner, nullptr) << "the view keeps its image";
  EXPECT_EQ(first->view->texture()->width(), 4u);
  lua_settop(L, 0);
  // On a recorder that cannot record the view.
  RecordingFactory recording(renderContext.get());
  const PrintCase recorded[] = {
      {"context:gpuCanvas({width = 4, height = 2}).image:view()", "Image:view() recording failed"}};
  expectPrintedWithContext(std::begin(recorded), std::end(recorded), &recording);
}

// A script's pipeline drawing on the Direct3D 11 device: a triangle that
// covers the canvas, over a blue clear, in the colour of the uniform buffer
// that a bind group set before the pipeline gives its fragment stage.
TEST_F(GpuScripts, AScriptsPipelineDrawsIntoItsCanvas) {
  // The fixture's own factory could not run this test, since passes need a recorder; the recording
  // factory forwards to the same device, so what the script draws is real and can be read back.
  const rivetest::ImportOutcome outcome = importShaders({{"fill", nullptr, rivetest::fillShaderBundle()}});
  ASSERT_NE(outcome.file, nullptr);
  ShaderOwner owner(outcome.file.get());
  RecordingFactory recording(renderContext.get());
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, &recording);
  host.context().renderContext = renderContext.get();
  lua_State* L = host.vm().state();
  lua::pushContext(L, &owner);
  // Floats at byte offsets 4 and 12 are the second and fourth components, so the fill is opaque
  // green. The pipeline takes its target format from the canvas, so the two agree. No vertex
  // buffer is set, hence the empty vertexLayout with draw(3).
  ASSERT_EQ(callChunk(host, owner, "test", R"(
        return function(context)
            local canvas = context:gpuCanvas({width = 4, height = 2})
            local pipeline = GPUPipeline.new({vertex = context:shader('fill'), vertexLayout = {},
                                              colorTargets = {{format = canvas.format}}})
            local color = buffer.create(16)
            buffer.writef32(color, 4, 1)
            buffer.writef32(color, 12, 1)
            local fill = GPUBuffer.new({size = 16, usage = 'uniform', data = color})
            local group = GPUBindGroup.new({layout = pipeline:getBindGroupLayout(0), ubos = {{slot = 0, buffer = fill}}})
            local pass = canvas:beginRenderPass({color = {{storeOp = 'store', clearColor = {0, 0, 1, 1}}}})
            pass:setBindGroup(0, group)
            pass:setPipeline(pipeline)
            pass:draw(3)
            pass:finish()
            return canvas.view
        end)",
                      1, 1),
            0)
      << (host.errors().empty() ? "" : host.errors()[0]);
  // A blue texel would mean that the triangle left part of the canvas bare, and black or
  // transparent that the bind group set before the pipeline was lost.
  expectViewTexels(L, 4u * 2, {0, 255, 0, 255});
  lua_settop(L, 0);
}
// The frame target of a recording device: none unless the device offers
// one; offered without a texture yet, its fields read their defaults and its
// passes are inert; with one, a pass draws into it.
TEST_F(GpuScripts, TheFrameTargetOfARecordingDevice) {
  RecordingFactory recording(renderContext.get());
  const PrintCase none[] = {{"context:gpuTarget()", "nil"}};
  expectPrintedWithContext(std::begin(none), std::end(none), &recording);
  // Turned on with `target` still null, the state in which a script may already hold the target
  // but there is nothing to draw into. The fields must be readable and the passes must accept
  // their calls, yet the argument checks and the rule that a pass is finished once still apply.
  recording.recorder.offersTarget = true;
  const PrintCase untextured[] = {
      {"(function() local t = context:gpuTarget() return t.width, t.height, t.view, t.format, t.sampleCount, "
       "rawequal(t, context:gpuTarget()) end)()",
       "0\t0\tnil\trgba8unorm\t1\ttrue"},
      {"(function() local p = context:gpuTarget():beginRenderPass({color = {{storeOp = 'store'}}}) p:draw(3) "
       "p:setViewport(0, 0, 1, 1) p:finish() return 'inert' end)()",
       "inert"},
      {"(function() local p = context:gpuTarget():beginRenderPass({color = {{storeOp = 'store'}}}) p:finish() "
       "p:finish() end)()",
       "render pass expired: it was already finished"},
      {"context:gpuTarget().depth", "'depth' is not a valid index of GPUTarget"},
      {"context:gpuTarget():clear()", "clear is not a valid method of GPUTarget"},
      {"context:gpuTarget():beginRenderPass({color = {{}}})",
       "beginRenderPass: color[1].storeOp is required \xE2\x80\x94 use 'discard' for MSAA color (after resolve) or "
       "'store' to keep the rendered output"},
  };
  expectPrintedWithContext(std::begin(untextured), std::end(untextured), &recording);

  ore::TextureDesc desc;
  desc.width = 4, desc.height = 2, desc.renderable = true;
  // Made on the real context and not through the recorder, as a host would supply its own target.
  // The recorder then holds a reference to the view, and the scripts that run afterwards find the
  // target with a size of 4 by 2.
  rcp<ore::Texture> texture = renderContext->oreContext()->makeTexture(desc);
  ASSERT_NE(texture, nullptr);
  ore::TextureViewDesc viewDesc;
  viewDesc.texture = texture.get();
  recording.recorder.target = renderContext->oreContext()->makeTextureView(viewDesc);
  ASSERT_NE(recording.recorder.target, nullptr);
  const PrintCase textured[] = {
      {"(function() local t = context:gpuTarget() return t.width, t.height, t.format, t.sampleCount, t.view ~= nil "
       "end)()",
       "4\t2\trgba8unorm\t1\ttrue"}};
  expectPrintedWithContext(std::begin(textured), std::end(textured), &recording);
  const rivetest::ImportOutcome outcome = importShaders({{"fill", nullptr, rivetest::fillShaderBundle()}});
  ASSERT_NE(outcome.file, nullptr);
  ShaderOwner owner(outcome.file.get());
  // A new host is made after the target has its texture, and with the shader owner behind its
  // Context, so that context:shader can find "fill".
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, kShaderTimeLimitMs, &recording);
  host.context().renderContext = renderContext.get();
  lua_State* L = host.vm().state();
  lua::pushContext(L, &owner);
  // A red fill over a blue clear: the fill covers the target.
  ASSERT_EQ(callChunk(host, owner, "test", R"(
        return function(context)
            local target = context:gpuTarget()
            local pipeline = GPUPipeline.new({vertex = context:shader('fill'), vertexLayout = {},
                                              colorTargets = {{format = target.format}}})
            local color = buffer.create(16)
            buffer.writef32(color, 0, 1)
            buffer.writef32(color, 12, 1)
            local fill = GPUBuffer.new({size = 16, usage = 'uniform', data = color})
            local group = GPUBindGroup.new({layout = pipeline:getBindGroupLayout(0), ubos = {{slot = 0, buffer = fill}}})
            local pass = target:beginRenderPass({color = {{storeOp = 'store', clearColor = {0, 0, 1, 1}}}})
            pass:setPipeline(pipeline)
            pass:setBindGroup(0, group)
            pass:draw(3)
            pass:finish()
            return target.view
        end)",
                      1, 1),
            0)
      << (host.errors().empty() ? "" : host.errors()[0]);
  // The buffer set the first and fourth floats, so the fill is opaque red. Here the pipeline is
  // set before the bind group, the opposite order to the canvas test, and the result must be just
  // as complete.
  expectViewTexels(L, 4u * 2, {255, 0, 0, 255});
  lua_settop(L, 0);
}

#undef PIPELINE
}  // namespace
}  // namespace rive::test
