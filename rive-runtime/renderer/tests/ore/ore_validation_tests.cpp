// The shared refusals of uploads, samplers, texture formats, bind groups and
// setBindGroup, each with its exact text, and what the device's allowances let through.
#include "ore_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace rive::ore::testing {
namespace {

// The meaning of d follows the type: slices for a d3 texture, layers for a d2Array. Cubes below
// pass 1 and still have six layers to upload to.
TextureDesc tex(uint32_t w, uint32_t h, uint32_t d, TextureFormat f, TextureType t, uint32_t mips = 1,
                uint32_t samples = 1) {
  TextureDesc desc;
  desc.width = w;
  desc.height = h;
  desc.depthOrArrayLayers = d;
  desc.format = f;
  desc.type = t;
  desc.mipLevelCount = mips;
  desc.sampleCount = samples;
  return desc;
}

// Each case changes one thing in an upload that has only its data set, so the fields left alone
// must be filled in by validateUpload before the region can be judged. Where the text shows a
// region, it shows the completed one: on the 5x5 texture, x = 2 with no width is reported as 3x5.
TEST(OreUpload, RefusalsAndCompletedFields) {
  const uint8_t bytes[1024] = {};
  // Three levels of 8x8, 4x4 and 2x2, so y = 2 is already outside mip 2, and mipLevel 3 is one
  // past the last.
  const TextureDesc rgba = tex(8, 8, 1, TextureFormat::rgba8unorm, TextureType::d2, 3);
  // One cube counts as 6 layers, so layer 5 is accepted and layer 6 refused although
  // depthOrArrayLayers is 1.
  const TextureDesc cube = tex(4, 4, 1, TextureFormat::rgba8unorm, TextureType::cube);
  const TextureDesc array = tex(4, 4, 3, TextureFormat::rgba8unorm, TextureType::d2Array);
  // 5x5 texels take 2x2 blocks of 8 bytes, so a full row needs 16 bytes and bytesPerRow 8 falls
  // short. A region may end inside a block only at the texture's edge: 1x1 at (4, 4) passes, while
  // 3x3 at (0, 0) does not.
  const TextureDesc bc1 = tex(5, 5, 1, TextureFormat::bc1RgbaUnorm, TextureType::d2);
  // Depth halves with the level as width and height do, so mip 1 is 4x4x4, and both z = 4 and
  // depth = 5 overrun it.
  const TextureDesc volume = tex(8, 8, 8, TextureFormat::r8unorm, TextureType::d3, 2);
  // A full rgba upload takes 8 texels of 4 bytes, or 32 bytes a row and 256 in all. Hence
  // bytesPerRow 28 and 30 are refused and a padded 36 passes, while dataSize 100 is refused and
  // 256 passes. A dataSize of 0 means the size is not given, and is not checked.
  struct Case {
    const TextureDesc* texture;
    std::function<void(TextureUploadDesc&)> set;
    const char* expected;  // "" accepts
  } cases[] = {
      {&rgba, [](auto& u) { u.data = nullptr; }, "upload: data is null"},
      {&rgba, [](auto& u) { u.mipLevel = 3; }, "upload: mipLevel 3 exceeds 3 levels"},
      {&rgba, [](auto& u) { u.layer = 1; }, "upload: layer 1 exceeds 1 layers"},
      {&cube, [](auto& u) { u.layer = 5; }, ""},
      {&cube, [](auto& u) { u.layer = 6; }, "upload: layer 6 exceeds 6 layers"},
      {&array, [](auto& u) { u.layer = 2; }, ""},
      {&array, [](auto& u) { u.layer = 3; }, "upload: layer 3 exceeds 3 layers"},
      {&rgba, [](auto& u) { u.x = 8; }, "upload: origin (8, 0, 0) outside mip 0 (8x8x1)"},
      {&rgba, [](auto& u) { u.mipLevel = 2, u.y = 2; }, "upload: origin (0, 2, 0) outside mip 2 (2x2x1)"},
      {&rgba, [](auto& u) { u.x = 4, u.width = 5, u.height = 1; },
       "upload: region 5x1x1 at (4, 0, 0) exceeds mip 0 (8x8x1)"},
      {&volume, [](auto& u) { u.mipLevel = 1, u.z = 4; }, "upload: origin (0, 0, 4) outside mip 1 (4x4x4)"},
      {&volume, [](auto& u) { u.mipLevel = 1, u.depth = 5; },
       "upload: region 4x4x5 at (0, 0, 0) exceeds mip 1 (4x4x4)"},
      {&bc1, [](auto& u) { u.width = 3, u.height = 3, u.bytesPerRow = 8; },
       "upload: region 3x3 at (0, 0) is not whole 4x4 blocks"},
      {&bc1, [](auto& u) { u.x = 2, u.bytesPerRow = 8; }, "upload: region 3x5 at (2, 0) is not whole 4x4 blocks"},
      {&bc1, [](auto& u) { u.x = 4, u.y = 4, u.width = 1, u.height = 1, u.bytesPerRow = 8; }, ""},
      {&bc1, [](auto& u) { u.x = 4, u.y = 4, u.width = 1, u.height = 1; },
       "upload: bytesPerRow is required for block compressed formats"},
      {&bc1, [](auto& u) { u.bytesPerRow = 8; }, "upload: bytesPerRow 8 does not cover 16 bytes of blocks"},
      {&bc1, [](auto& u) { u.bytesPerRow = 16, u.rowsPerImage = 1; },
       "upload: rowsPerImage 1 is less than the region's 2 block rows"},
      {&rgba, [](auto& u) { u.bytesPerRow = 30; }, "upload: bytesPerRow 30 does not cover 8 texels of 4 bytes"},
      {&rgba, [](auto& u) { u.bytesPerRow = 28; }, "upload: bytesPerRow 28 does not cover 8 texels of 4 bytes"},
      {&rgba, [](auto& u) { u.bytesPerRow = 36; }, ""},
      {&rgba, [](auto& u) { u.rowsPerImage = 4; }, "upload: rowsPerImage 4 is less than height 8"},
      {&rgba, [](auto& u) { u.dataSize = 100; }, "upload: data is 100 bytes but the region needs 256"},
      {&rgba, [](auto& u) { u.dataSize = 256; }, ""},
      {&rgba, [](auto& u) { u.dataSize = 0; }, ""},
  };
  for (const Case& c : cases) {
    // A new texture for each case starts the upload count afresh, which the last check of the loop
    // relies on.
    FakeTexture texture(*c.texture);
    TextureUploadDesc upload;
    // Set before the case's own change, so that the null data case can take it away again.
    upload.data = bytes;
    c.set(upload);
    std::string error;
    const bool ok = texture.validateUpload(upload, &error);
    EXPECT_EQ(error, c.expected);
    // An empty expected text has the terminator as its first character, so this reads as "accepted
    // exactly when no error is expected".
    EXPECT_EQ(ok, *c.expected == 0) << c.expected;
    // An accepted upload must reach the backend once, and a refused one must not reach it at all.
    EXPECT_EQ(texture.uploads, ok ? 1 : 0) << c.expected;
  }
}

// Looks at what the backend receives after completion. A zero extent becomes what is left of the
// mip level beyond the origin, and the row pitch follows from the completed width rather than from
// the width of the level.
TEST(OreUpload, ZeroFieldsAreCompletedFromTheMipLevel) {
  const uint8_t bytes[64] = {};
  // Mip 1 of this volume is 4x4x4, and x = 1 leaves 3 texels of width. At 8 bytes per rgba16float
  // texel the pitch becomes 24.
  FakeTexture volume(tex(8, 8, 8, TextureFormat::rgba16float, TextureType::d3, 2));
  TextureUploadDesc u;
  u.data = bytes;
  u.mipLevel = 1;
  u.x = 1;
  ASSERT_TRUE(volume.validateUpload(u, nullptr));
  EXPECT_EQ(volume.last.width, 3u);
  EXPECT_EQ(volume.last.height, 4u);
  EXPECT_EQ(volume.last.depth, 4u) << "a 3d texture's depth shrinks with the mip level";
  EXPECT_EQ(volume.last.bytesPerRow, 3u * 8);
  EXPECT_EQ(volume.last.rowsPerImage, 4u);
  // Six layers with layer 3 selected: the completed depth must not turn into the 3 layers that
  // remain, as it would for the slices of a volume.
  FakeTexture array(tex(4, 4, 6, TextureFormat::rgba8unorm, TextureType::d2Array));
  TextureUploadDesc a;
  a.data = bytes;
  a.layer = 3;
  ASSERT_TRUE(array.validateUpload(a, nullptr));
  EXPECT_EQ(array.last.depth, 1u) << "an array upload selects one layer";
}

// Runs the checks against four kinds of device: one with few features, one with the features in
// question, one whose features are not known, and none at all. Rules that hold on every device
// apply to all four, while limits of a device are enforced only when its features are known.
TEST(OreSamplers, SampleCountsFormatsAndSamplerDescriptors) {
  // The plain context keeps the fake's defaults, which the texts below depend on: at most 4
  // samples, no anisotropic filtering and no bc.
  FakeContext plain, aniso;
  aniso.mutableFeatures().anisotropicFiltering = true;
  aniso.mutableFeatures().bc = true;
  FakeContext unknown;
  // With known off, the feature values are not consulted, so 8 samples and a BC format pass here
  // although the plain context refuses both.
  unknown.known = false;
  // A count of 0 is accepted like 1. The power of two rule needs no device, so 6 is refused even
  // with a null context, while 8 is refused only where a maximum of 4 is known.
  struct SampleCase {
    const Context* context;
    uint32_t count;
    const char* expected;
  } counts[] = {
      {&plain, 0, ""},
      {&plain, 1, ""},
      {&plain, 3, "sampleCount must be a power of two (got 3)"},
      {&plain, 4, ""},
      {&plain, 8,
       "sampleCount 8 exceeds device maximum of 4; query features().maxSamples before creating MSAA textures"},
      {&unknown, 8, ""},
      {nullptr, 6, "sampleCount must be a power of two (got 6)"},
  };
  for (const SampleCase& c : counts) {
    std::string error;
    EXPECT_EQ(validateSampleCount(c.context, c.count, &error), *c.expected == 0) << c.count;
    EXPECT_EQ(error, c.expected);
  }

  // Anisotropy needs all three filters linear, so this sets them together. The descriptor is taken
  // by value, which leaves base unchanged for the cases that follow.
  auto linear = [](SamplerDesc d) {
    d.minFilter = d.magFilter = d.mipmapFilter = Filter::linear;
    return d;
  };
  // The defaults must themselves be valid, which one case checks. Their LOD range of 0 to 32 also
  // shows up in the texts of the two NaN cases.
  SamplerDesc base;
  // The order of the rules shows where a case breaks two of them: maxAnisotropy 4 with default
  // filters on the plain device reports the filters and not the absent feature. NaN needs its own
  // cases because every ordered comparison with it is false, so a bare test for minLod > maxLod
  // would let it through.
  struct SamplerCase {
    const Context* context;
    std::function<SamplerDesc()> make;
    const char* expected;
  } samplers[] = {
      {&plain,
       [&] {
         auto d = base;
         d.minLod = 2, d.maxLod = 1;
         return d;
       },
       "GPUSampler.new: minLod (2) > maxLod (1)"},
      {&plain,
       [&] {
         auto d = base;
         d.minLod = NAN;
         return d;
       },
       "GPUSampler.new: minLod (nan) > maxLod (32)"},
      {&plain,
       [&] {
         auto d = base;
         d.maxLod = NAN;
         return d;
       },
       "GPUSampler.new: minLod (0) > maxLod (nan)"},
      {&plain,
       [&] {
         auto d = base;
         d.maxAnisotropy = 0;
         return d;
       },
       "GPUSampler.new: maxAnisotropy must be a power of two in [1, 16] (got 0)"},
      {&plain,
       [&] {
         auto d = base;
         d.maxAnisotropy = 32;
         return d;
       },
       "GPUSampler.new: maxAnisotropy must be a power of two in [1, 16] (got 32)"},
      {&plain,
       [&] {
         auto d = base;
         d.maxAnisotropy = 3;
         return d;
       },
       "GPUSampler.new: maxAnisotropy must be a power of two in [1, 16] (got 3)"},
      {&plain, [&] { return base; }, ""},
      {&plain,
       [&] {
         auto d = base;
         d.maxAnisotropy = 4;
         return d;
       },
       "GPUSampler.new: maxAnisotropy=4 needs linear min, mag and mipmap filters"},
      {&plain,
       [&] {
         auto d = linear(base);
         d.maxAnisotropy = 4;
         return d;
       },
       "GPUSampler.new: maxAnisotropy=4 requires anisotropicFiltering feature, which the active backend does not "
       "support"},
      {&aniso,
       [&] {
         auto d = linear(base);
         d.maxAnisotropy = 16;
         return d;
       },
       ""},
      {nullptr,
       [&] {
         auto d = linear(base);
         d.maxAnisotropy = 2;
         return d;
       },
       ""},
  };
  // The descriptor is built only here, by calling make, so each case starts from an untouched copy
  // of base.
  for (const SamplerCase& c : samplers) {
    std::string error;
    EXPECT_EQ(validateSamplerDesc(c.context, c.make(), &error), *c.expected == 0) << c.expected;
    EXPECT_EQ(error, c.expected);
  }

  std::string error;
  // Only the BC formats depend on the bc feature: the etc2 format passes on the plain device, and
  // BC passes both where the feature is on and where the features are unknown.
  EXPECT_FALSE(validateTextureFormat(&plain, TextureFormat::bc7RgbaUnorm, &error));
  EXPECT_EQ(error, "GPUTexture.new: BC formats require the bc feature, which the active backend does not support");
  EXPECT_TRUE(validateTextureFormat(&aniso, TextureFormat::bc1RgbaUnorm, nullptr));
  EXPECT_TRUE(validateTextureFormat(&plain, TextureFormat::etc2Rgb8unorm, nullptr));
  EXPECT_TRUE(validateTextureFormat(&unknown, TextureFormat::bc3RgbaUnorm, nullptr));
}

// A layout of group 1 that names every kind the checks treat apart, and a
// descriptor that binds it completely.
class OreBindGroupCheck : public ::testing::Test {
 public:
  // The body runs after the member initialisers further down, so the buffers, views and samplers
  // that reset() points to already exist.
  OreBindGroupCheck() {
    auto entry = [](uint32_t binding, BindingKind kind) {
      BindGroupLayoutEntry e;
      e.binding = binding;
      e.kind = kind;
      e.visibility = kStageVertex | kStageFragment;
      return e;
    };
    // Each entry's index equals its binding number, so entries[5] below is @binding(5). Keep the
    // two in step when adding an entry, along with the count passed to the layout.
    BindGroupLayoutEntry entries[8] = {entry(0, BindingKind::uniformBuffer),   entry(1, BindingKind::sampledTexture),
                                       entry(2, BindingKind::sampler),         entry(3, BindingKind::comparisonSampler),
                                       entry(4, BindingKind::storageBufferRO), entry(5, BindingKind::sampledTexture),
                                       entry(6, BindingKind::sampler),         entry(7, BindingKind::sampledTexture)};
    // A binding must cover at least 64 bytes, so 32 bytes are refused, while offset 256 with size
    // 0 binds the remaining 256 and passes.
    entries[0].minBindingSize = 64;
    // Bindings 5, 6 and 7 differ from 1 and 2 only in these properties, so that a view or sampler
    // valid for one is refused by the other.
    entries[5].sampleType = SampleType::depth;
    entries[6].nonFiltering = true;
    entries[7].multisampled = true;
    // The 1 is the group index that every expected text of this fixture repeats as @group(1).
    layout = make_rcp<BindGroupLayout>(nullptr, 1, entries, 8);
    reset();
  }

  // The view takes the whole texture as its default. Depth and stencil formats hold two aspects,
  // so the depth binding needs a view made with an explicit aspect.
  rcp<TextureView> view(const TextureDesc& d, ViewDimension dim = ViewDimension::d2,
                        TextureAspect aspect = TextureAspect::all) {
    auto texture = context.makeTexture(d);
    TextureViewDesc v;
    v.texture = texture.get();
    v.dimension = dim;
    v.aspect = aspect;
    return context.makeTextureView(v);
  }
  // One linear filter is enough to make a sampler filtering, so setting minFilter alone gets it
  // refused at the non-filtering binding 6. With both arguments false the sampler stays nearest
  // and passes there.
  rcp<Sampler> sampler(bool linear, bool compare) {
    SamplerDesc d;
    if (linear) d.minFilter = Filter::linear;
    if (compare) d.compare = CompareFunction::less;
    return context.makeSampler(d);
  }

  // Restores a group that passes on a WebGPU device. The cases address these lists by position and
  // not by binding: textures[0], [1] and [2] are bindings 1, 5 and 7, and samplers[0], [1] and [2]
  // are bindings 2, 3 and 6. Changing the order here changes what the cases test.
  void reset() {
    ubos = {{0, ubo.get(), 0, 0}};
    textures = {{1, view2d.get()}, {5, depthOnly.get()}, {7, multisampled.get()}};
    samplers = {{2, linearSampler.get()}, {3, compareSampler.get()}, {6, nearestSampler.get()}};
    storage = {{4, ssbo.get(), 0, 0}};
  }

  // Returns the refusal, or an empty string when the group is accepted. The descriptor points
  // straight into the vectors, so it is built anew on each call, after the case has changed them.
  std::string check(const Features& allowances) {
    BindGroupDesc d;
    d.layout = layout.get();
    d.uniformBuffers = ubos.data();
    d.uniformBufferCount = uint32_t(ubos.size());
    d.textures = textures.data();
    d.textureCount = uint32_t(textures.size());
    d.samplers = samplers.data();
    d.samplerCount = uint32_t(samplers.size());
    d.storageBuffers = storage.data();
    d.storageBufferCount = uint32_t(storage.size());
    std::string error;
    const bool ok = checkBindGroupAgainstShader(d, allowances, &error);
    // Holds the result and the text together: a refusal without a reason, or an acceptance that
    // leaves one behind, fails whichever case is running.
    EXPECT_EQ(ok, error.empty()) << error;
    return error;
  }

  // Must stay the first member. Members are initialised in the order they are declared, and the
  // ones below call into the context to make themselves.
  FakeContext context;
  rcp<BindGroupLayout> layout;
  // At 512 bytes there are two valid aligned offsets, 0 and 256, so a case can move the binding
  // and still have room for the 64 bytes the layout asks for.
  rcp<Buffer> ubo = context.makeBuffer({BufferUsage::uniform, 512});
  rcp<Buffer> vbo = context.makeBuffer({BufferUsage::vertex, 512});
  rcp<Buffer> ssbo = context.makeBuffer({BufferUsage::storage, 256});
  rcp<TextureView> view2d = view(tex(4, 4, 1, TextureFormat::rgba8unorm, TextureType::d2));
  rcp<TextureView> cube = view(tex(4, 4, 1, TextureFormat::rgba8unorm, TextureType::cube), ViewDimension::cube);
  rcp<TextureView> multisampled = view(tex(4, 4, 1, TextureFormat::rgba8unorm, TextureType::d2, 1, 4));
  // WebGPU does not filter r32float by default, so a binding that asks for a filterable float
  // refuses this view until float32Filterable is on.
  rcp<TextureView> r32f = view(tex(4, 4, 1, TextureFormat::r32float, TextureType::d2));
  rcp<TextureView> bothAspects = view(tex(4, 4, 1, TextureFormat::depth24plusStencil8, TextureType::d2));
  rcp<TextureView> depthOnly = view(tex(4, 4, 1, TextureFormat::depth24plusStencil8, TextureType::d2),
                                    ViewDimension::d2, TextureAspect::depthOnly);
  rcp<TextureView> stencilOnly = view(tex(4, 4, 1, TextureFormat::depth24plusStencil8, TextureType::d2),
                                      ViewDimension::d2, TextureAspect::stencilOnly);
  rcp<Sampler> linearSampler = sampler(true, false);
  rcp<Sampler> nearestSampler = sampler(false, false);
  rcp<Sampler> compareSampler = sampler(false, true);
  // These lists hold raw pointers. The objects belong to the rcp members above, which is why a
  // case can drop or replace a binding without destroying anything.
  std::vector<BufferBinding> ubos, storage;
  std::vector<TextureBinding> textures;
  std::vector<SamplerBinding> samplers;
};

// Each case spoils one thing in the complete group and names the one text that must follow. The
// unchanged group comes first, which shows that the refusals stem from the changes and not from
// the fixture.
TEST_F(OreBindGroupCheck, EveryRefusalOnAWebGPUDevice) {
  // Default features have every allowance off, which amounts to the strict rules of WebGPU.
  const Features webgpu;
  struct Case {
    std::function<void(OreBindGroupCheck&)> change;
    const char* expected;
  } cases[] = {
      {[](auto&) {}, ""},
      {[](auto& t) {
         // The first binding 1 is still in the list, so this is a second texture for the same
         // entry rather than a replacement.
         t.textures.push_back({1, t.view2d.get()});
       },
       "@group(1) @binding(1): the bind group binds this texture more than once"},
      {[](auto& t) { t.samplers.erase(t.samplers.begin()); },
       "@group(1) @binding(2): the bind group leaves this sampler empty, and WebGPU requires every entry of the "
       "layout"},
      {[](auto& t) { t.samplers.erase(t.samplers.begin() + 1); },
       "@group(1) @binding(3): the bind group leaves this comparison sampler empty, and WebGPU requires every entry of "
       "the layout"},
      {[](auto& t) { t.storage.clear(); },
       "@group(1) @binding(4): the bind group leaves this storage buffer empty, and WebGPU requires every entry of the "
       "layout"},
      {[](auto& t) { t.ubos.clear(); },
       "@group(1) @binding(0): the bind group leaves this uniform buffer empty, and WebGPU requires every entry of the "
       "layout"},
      {[](auto& t) {
         // No entry of the layout has number 9, which is the case that undeclaredEntriesIgnored
         // can later forgive.
         t.ubos.push_back({9, t.ubo.get(), 0, 0});
       },
       "@group(1) @binding(9): the layout has no uniform buffer here"},
      {[](auto& t) {
         // Entry 1 exists but is a texture. The text is the same as for a number that is absent,
         // yet the allowance does not cover this case.
         t.ubos.push_back({1, t.ubo.get(), 0, 0});
       },
       "@group(1) @binding(1): the layout has no uniform buffer here"},
      {[](auto& t) { t.ubos[0].buffer = nullptr; }, "@group(1) @binding(0): binds no buffer"},
      {[](auto& t) { t.ubos[0].buffer = t.vbo.get(); },
       "@group(1) @binding(0): binds a buffer made without uniform usage"},
      {[](auto& t) { t.ubos[0].offset = 128; },
       "@group(1) @binding(0): offset 128 is not a multiple of 256, which WebGPU requires of uniform buffers"},
      {[](auto& t) { t.ubos[0].offset = 256, t.ubos[0].size = 512; },
       "@group(1) @binding(0): offset 256 + size 512 exceeds the 512 byte buffer"},
      {[](auto& t) { t.ubos[0].offset = 768; },
       "@group(1) @binding(0): offset 768 + size 0 exceeds the 512 byte buffer"},
      {[](auto& t) { t.ubos[0].offset = 256, t.ubos[0].size = 32; },
       "@group(1) @binding(0): binds 32 bytes but the shader's uniform block needs 64"},
      {[](auto& t) { t.ubos[0].offset = 256; }, ""},
      {[](auto& t) { t.textures[0].view = nullptr; }, "@group(1) @binding(1): binds no texture view"},
      {[](auto& t) {
         // Binding 2 is a sampler in the layout, so a texture finds no entry of its own kind
         // there.
         t.textures.push_back({2, t.view2d.get()});
       },
       "@group(1) @binding(2): the layout has no texture here"},
      {[](auto& t) {
         t.textures.push_back({12, t.view2d.get()});
       },
       "@group(1) @binding(12): the layout has no texture here"},
      {[](auto& t) { t.textures[0].view = t.cube.get(); },
       "@group(1) @binding(1): binds a cube view where the shader declares a 2d texture"},
      {[](auto& t) { t.textures[0].view = t.multisampled.get(); },
       "@group(1) @binding(1): binds a multisampled view where the shader declares a single sampled texture"},
      {[](auto& t) { t.textures[2].view = t.view2d.get(); },
       "@group(1) @binding(7): the shader declares a multisampled texture but the view has 1 sample"},
      {[](auto& t) { t.textures[1].view = t.bothAspects.get(); },
       "@group(1) @binding(5): the view selects both depth and stencil, and WebGPU binds one aspect; make it depth "
       "only"},
      {[](auto& t) { t.textures[1].view = t.stencilOnly.get(); },
       "@group(1) @binding(5): WebGPU cannot read a depth24plus-stencil8 view where the layout asks a depth texture"},
      {[](auto& t) { t.textures[0].view = t.r32f.get(); },
       "@group(1) @binding(1): WebGPU cannot read an r32float view where the layout asks a float texture"},
      {[](auto& t) { t.textures[0].view = t.depthOnly.get(); },
       "@group(1) @binding(1): WebGPU cannot read a depth24plus-stencil8 view where the layout asks a float texture"},
      {[](auto& t) { t.textures[1].view = t.view2d.get(); },
       "@group(1) @binding(5): WebGPU cannot read an rgba8unorm view where the layout asks a depth texture"},
      {[](auto& t) { t.storage[0].buffer = nullptr; }, "@group(1) @binding(4): binds no storage buffer"},
      {[](auto& t) { t.storage[0].buffer = t.ubo.get(); },
       "@group(1) @binding(4): binds a buffer made without storage usage"},
      {[](auto& t) { t.storage[0].size = 512; },
       "@group(1) @binding(4): offset 0 + size 512 exceeds the 256 byte storage buffer"},
      {[](auto& t) { t.storage[0].offset = 300; },
       "@group(1) @binding(4): offset 300 + size 0 exceeds the 256 byte storage buffer"},
      {[](auto& t) {
         // One past the last entry, since the layout's eight bindings run from 0 to 7.
         t.storage.push_back({8, t.ssbo.get(), 0, 0});
       },
       "@group(1) @binding(8): the layout has no storage buffer here"},
      {[](auto& t) { t.samplers[0].sampler = nullptr; }, "@group(1) @binding(2): binds no sampler"},
      {[](auto& t) {
         t.samplers.push_back({7, t.linearSampler.get()});
       },
       "@group(1) @binding(7): the layout has no sampler here"},
      {[](auto& t) { t.samplers[1].sampler = t.nearestSampler.get(); },
       "@group(1) @binding(3): the shader declares a sampler_comparison but the sampler has no compare function"},
      {[](auto& t) { t.samplers[0].sampler = t.compareSampler.get(); },
       "@group(1) @binding(2): binds a comparison sampler where the shader declares a plain sampler"},
      {[](auto& t) { t.samplers[2].sampler = t.linearSampler.get(); },
       "@group(1) @binding(6): this sampler only reads depth textures, so WebGPU needs it non-filtering; give it "
       "nearest "
       "filters"},
  };
  // The reset has to come before the change, or the damage done by one case would carry over into
  // the next.
  for (const Case& c : cases) {
    reset();
    c.change(*this);
    EXPECT_EQ(check(webgpu), c.expected);
  }
}

// Turns on one allowance at a time, with the others off, so a pass can be credited to that
// allowance alone. Not all of them lift the refusal: with equivalentLayoutsAccepted the stencil
// view stays refused, and only the text changes from naming WebGPU to "this device".
TEST_F(OreBindGroupCheck, AllowancesLetMoreThroughAndChangeTheWording) {
  struct Case {
    // A pointer to member lets the table name the flag to turn on, which the loop then sets
    // through f.*c.allowance.
    bool Features::*allowance;
    std::function<void(OreBindGroupCheck&)> change;
    const char* expected;
  } cases[] = {
      {&Features::float32Filterable, [](auto& t) { t.textures[0].view = t.r32f.get(); }, ""},
      {&Features::equivalentLayoutsAccepted, [](auto& t) { t.textures[1].view = t.stencilOnly.get(); },
       "@group(1) @binding(5): this device cannot read a depth24plus-stencil8 view where the layout asks a depth "
       "texture"},
      {&Features::emptyEntriesAllowed, [](auto& t) { t.samplers.clear(), t.storage.clear(); }, ""},
      {&Features::shortUniformBindingsAllowed, [](auto& t) { t.ubos[0].offset = 256, t.ubos[0].size = 32; }, ""},
      {&Features::depthSamplerFiltering, [](auto& t) { t.samplers[2].sampler = t.linearSampler.get(); }, ""},
      {&Features::undeclaredEntriesIgnored,
       [](auto& t) {
         t.ubos.push_back({9, t.ubo.get(), 0, 0});
       },
       ""},
      // Undeclared means no entry at all; an entry of another kind is still refused.
      {&Features::undeclaredEntriesIgnored,
       [](auto& t) {
         t.ubos.push_back({1, t.ubo.get(), 0, 0});
       },
       "@group(1) @binding(1): the layout has no uniform buffer here"},
  };
  for (const Case& c : cases) {
    reset();
    c.change(*this);
    Features f;
    f.*c.allowance = true;
    ::testing::internal::CaptureStderr();
    // Ignoring an undeclared entry prints a warning, so stderr is captured around the call to keep
    // it out of the test's output. The warning itself is checked in the next test.
    EXPECT_EQ(check(f), c.expected);
    ::testing::internal::GetCapturedStderr();
  }

  // Writable storage entries need their own allowance to stay empty.
  BindGroupLayoutEntry rw;
  rw.binding = 0;
  rw.kind = BindingKind::storageBufferRW;
  // A layout for group 0 with a single writable entry, so nothing else can cause the refusal when
  // the descriptor binds nothing.
  auto rwLayout = make_rcp<BindGroupLayout>(nullptr, 0, &rw, 1);
  BindGroupDesc empty;
  empty.layout = rwLayout.get();
  Features f;
  // This flag was enough for the read-only storage entry in the table above, but it does not
  // extend to a writable one.
  f.emptyEntriesAllowed = true;
  std::string error;
  EXPECT_FALSE(checkBindGroupAgainstShader(empty, f, &error));
  EXPECT_EQ(
      error,
      "@group(0) @binding(0): the bind group leaves this storage buffer empty, and WebGPU requires every entry of "
      "the layout")
      << "the wording names WebGPU's rule, whatever the device allows";
  // Added to the first flag and not put in its place, so what passes here is the two together.
  f.emptyStorageEntriesAllowed = true;
  EXPECT_TRUE(checkBindGroupAgainstShader(empty, f, &error));
}

// Offers two undeclared entries and checks the group twice, yet expects a single line: the first
// warning silences the later ones for that layout, whatever binding they concern. The fixture is
// built anew for each test, so warnings from other tests cannot have used up this layout's one.
TEST_F(OreBindGroupCheck, UndeclaredEntriesWarnOncePerLayout) {
  Features f;
  f.undeclaredEntriesIgnored = true;
  textures.push_back({10, view2d.get()});
  // The texture is reported and this sampler is not, so the check must come to textures before
  // samplers.
  samplers.push_back({11, nearestSampler.get()});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check(f), "");
  EXPECT_EQ(check(f), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "rive ore: @group(1) @binding(10): the bind group offers a texture the layout does not declare; ignored "
            "here, refused on WebGPU\n");
}

// Offsets are given by position among the dynamic buffers sorted by binding, not by the order in
// which they were bound. Each is added to the offset the binding already has, and the result must
// still fit the buffer.
TEST(OreSetBindGroup, DynamicOffsetsAgainstTheGroupsBuffers) {
  FakeContext context;
  // The kind is left at its default, and the uniform buffers bound below rely on that default
  // being a uniform buffer.
  BindGroupLayoutEntry e[3];
  for (uint32_t i = 0; i < 3; ++i) e[i].binding = i;
  // Binding 2 stays static, so the group has three buffers but takes only two dynamic offsets.
  e[0].hasDynamicOffset = e[1].hasDynamicOffset = true;
  auto layout = make_rcp<BindGroupLayout>(nullptr, 2, e, 3);
  auto buffer = context.makeBuffer({BufferUsage::uniform, 1024});
  // Listed as 1, 2, 0 so that the sorting is put to the test. Binding 1 starts at 256 with 256
  // bytes, while binding 0 takes all 1024 and so has no room to move.
  const BufferBinding ubos[] = {{1, buffer.get(), 256, 256}, {2, buffer.get(), 0, 0}, {0, buffer.get(), 0, 0}};
  BindGroupDesc d;
  d.layout = layout.get();
  d.uniformBuffers = ubos;
  d.uniformBufferCount = 3;
  rcp<BindGroup> group = context.makeBindGroup(d);
  ASSERT_NE(group, nullptr) << context.lastError();
  ASSERT_EQ(group->dynamicUniformBuffers().size(), 2u);
  EXPECT_EQ(group->dynamicUniformBuffers()[0].binding, 0u) << "sorted by binding";
  EXPECT_EQ(group->dynamicUniformBuffers()[0].size, 1024u) << "size 0 binds the rest of the buffer";
  EXPECT_EQ(group->dynamicUniformBuffers()[1].offset, 256u);

  // For binding 1, an offset of 512 ends at 256 + 512 + 256 = 1024 and just fits, while 768 would
  // end at 1280. Binding 0 already fills the buffer, so even 256 is too far. A null group is
  // accepted with no offsets, but the index and the maximum of 8 offsets are still checked.
  struct Case {
    uint32_t index;
    const BindGroup* group;
    std::vector<uint32_t> offsets;
    const char* expected;
  } cases[] = {
      {4, nullptr, {}, "setBindGroup: groupIndex must be in [0, 4) (got 4)"},
      {0, nullptr, std::vector<uint32_t>(9), "setBindGroup: dynamicOffsets count 9 exceeds maximum of 8"},
      {3, nullptr, {}, ""},
      {1, group.get(), {0, 0}, "setBindGroup: BindGroup was made for group 2, not 1"},
      {2,
       group.get(),
       {0},
       "setBindGroup: dynamicOffsets count 1 does not match the BindGroup's declared dynamic UBO count 2"},
      {2,
       group.get(),
       {0, 100},
       "setBindGroup: dynamicOffsets[1] = 100 is not a multiple of 256 (alignment requirement)"},
      {2,
       group.get(),
       {256, 0},
       "setBindGroup: dynamicOffsets[0] = 256 moves @binding(0) past the end of its 1024 byte buffer"},
      {2, group.get(), {0, 512}, ""},
      {2,
       group.get(),
       {0, 768},
       "setBindGroup: dynamicOffsets[1] = 768 moves @binding(1) past the end of its 1024 byte buffer"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The alignment is passed in as a number. The context still reports 256 at this point, which
    // is why an offset of 100 is refused.
    EXPECT_EQ(validateSetBindGroup(c.index, c.group, c.offsets.data(), uint32_t(c.offsets.size()),
                                   uniformOffsetAlignmentOf(&context), &error),
              *c.expected == 0);
    EXPECT_EQ(error, c.expected);
  }

  // Changed only after the loop, because the cases above count on an alignment of 256.
  context.mutableFeatures().minUniformBufferOffsetAlignment = 64;
  EXPECT_EQ(uniformOffsetAlignmentOf(&context), 64u);
  context.known = false;
  // The 64 is still stored but no longer believed: with unknown features, or no context, the
  // answer falls back to the stricter 256.
  EXPECT_EQ(uniformOffsetAlignmentOf(&context), 256u);
  EXPECT_EQ(uniformOffsetAlignmentOf(nullptr), 256u);
}

}  // namespace
}  // namespace rive::ore::testing
