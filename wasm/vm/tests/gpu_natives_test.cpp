// "rive_gpu_v1" resources over a forwarding WAT module: the records read
// from module memory on a device-less ore context (its refusals, the
// enumeration and validator traps, the silent failures that add no handle),
// and buffers on the Direct3D 11 stand-in whose bytes are read back.
#include "host_module.h"

#include "gpu_natives.h"
#include "ore/d3d11/ore_d3d11_test_support.hpp"
#include "rive_test_renderer/recording_renderer.hpp"

using namespace vmtest;
using rive::HostHandleKind;

namespace {

const std::vector<HostImport> kImports = {
    {"gpu", "features", "ii", 'i'},
    {"gpu", "buffer_new", "iiiii", 'i'},
    {"gpu", "buffer_update", "iiii"},
    {"gpu", "buffer_release", "i"},
    {"gpu", "texture_new", "ii", 'i'},
    {"gpu", "texture_upload", "iiiii"},
    {"gpu", "texture_view_new", "iii", 'i'},
    {"gpu", "sampler_new", "ii", 'i'},
    {"gpu", "bind_group_layout_new", "iii", 'i'},
    {"gpu", "bind_group_new", "iiiiiii", 'i'},
    {"gpu", "pipeline_new", "iiii", 'i'},
    {"gpu", "shader_module_release", "i"},
    {"gpu", "texture_release", "i"},
};

constexpr uint32_t kRecord = 8192, kExtra = 12288, kData = 16384;

struct OreFactory : rivetest::RecordingFactory {
  rive::ore::Context* ore = nullptr;
  rive::ore::Context* oreContext() override { return ore; }
};

class GpuModule {
 public:
  explicit GpuModule(rive::Factory* factory) {
    s = startWat(forwardingModule(kImports));
    if (s->vm) s->vm->factory = factory;
  }
  WasmScriptingVM& vm() { return *s->vm; }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  // Returns 0 with no trap pending.
  void silent(const char* name, std::vector<uint32_t> args) {
    EXPECT_EQ(call(name, std::move(args)), 0u) << name;
    EXPECT_EQ(vm().hostErrorText, "") << name;
  }
  std::string trap(const char* name, std::vector<uint32_t> args) {
    EXPECT_EQ(s->code(name, std::move(args)), rive::kExportFailed) << name;
    std::string text = vm().lastTrapText;
    vm().hostErrorText.clear();
    return text;
  }
  uint32_t put(uint32_t offset, const std::vector<uint32_t>& cells) {
    vm().writeMemory(offset, cells.data(), uint32_t(cells.size() * 4));
    return offset;
  }
  std::unique_ptr<Started> s;
};

class GpuNatives : public testing::Test, public GpuModule {
 protected:
  GpuNatives() : GpuModule(&factory) {}
  void SetUp() override {
    ASSERT_TRUE(s->vm) << s->error;
    factory.ore = &ore;
  }
  uint32_t module() {
    return uint32_t(rive::addGpuHandle(vm().handles, HostHandleKind::shaderModule,
                                       ore.makeShaderModule(rive::ore::ShaderModuleDesc{})));
  }
  // A pipeline record with `vertex` and `fragment` modules, one colour target,
  // `layouts` vertex layouts of `perLayout` attributes each, `attributes`
  // attributes, and its second buffer at kExtra; `patch` changes a cell.
  std::vector<uint32_t> pipelineArgs(uint32_t vertex, uint32_t fragment, uint32_t layouts = 1, uint32_t perLayout = 1,
                                     uint32_t attributes = 1, std::pair<uint32_t, uint32_t> patch = {0, 0}) {
    std::vector<uint32_t> desc(29, 0);
    desc[0] = vertex, desc[1] = fragment, desc[4] = 1, desc[5] = layouts, desc[6] = attributes;
    desc[8] = 3, desc[12] = 2, desc[13] = 8, desc[18] = 8, desc[22] = 8, desc[26] = 0xFF, desc[27] = 0xFF, desc[28] = 1;
    if (patch.first) desc[patch.first / 4] = patch.second;
    std::vector<uint32_t> extra = {2, 0, 1, 0, 0, 1, 0, 0, 15};
    for (uint32_t i = 0; i < layouts; ++i) extra.insert(extra.end(), {16, 0, perLayout});
    for (uint32_t i = 0; i < attributes; ++i) extra.insert(extra.end(), {3, 0, i});
    put(kRecord, desc);
    put(kExtra, extra);
    return {kRecord, 116, kExtra, uint32_t(extra.size() * 4)};
  }

  OreFactory factory;
  rive::ore::testing::FakeContext ore;
};

TEST_F(GpuNatives, FeaturesWriteNineteenOrTwentyCells) {
  ore.mutableFeatures().maxSamples = 8;
  ore.mutableFeatures().colorBufferHalfFloatOffered = true;
  put(kData, std::vector<uint32_t>(21, 0xAB));
  EXPECT_EQ(call("gpu.features", {kData, 18}), 0u);
  EXPECT_EQ(s->u32At(kData), 0xABu);
  EXPECT_EQ(call("gpu.features", {kData, 19}), 19u);
  EXPECT_EQ(s->u32At(kData + 3 * 4), 4096u) << "maxTextureSize2D";
  EXPECT_EQ(s->u32At(kData + 10 * 4), 1u) << "half-float offered counts";
  EXPECT_EQ(s->u32At(kData + 18 * 4), 8u);
  EXPECT_EQ(s->u32At(kData + 19 * 4), 0xABu) << "a 20th cell is left alone";
  EXPECT_EQ(call("gpu.features", {kData, 21}), 20u);
  EXPECT_EQ(s->u32At(kData + 19 * 4), 256u);
  EXPECT_EQ(s->u32At(kData + 20 * 4), 0xABu);

  ore.known = false;
  put(kData, std::vector<uint32_t>(20, 0xCD));
  EXPECT_EQ(call("gpu.features", {kData, 20}), 0xFFFFFFFFu);
  EXPECT_EQ(s->u32At(kData), 0xCDu) << "nothing written before the device is known";
  factory.ore = nullptr;
  EXPECT_EQ(call("gpu.features", {kData, 20}), 0u);
}

TEST_F(GpuNatives, EnumerationsOutOfRangeTrapWithTheirName) {
  const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
  ASSERT_NE(texture, 0u);
  struct Case {
    const char* native;
    std::vector<uint32_t> record;
    const char* text;
  } cases[] = {
      {"gpu.texture_new", {4, 4, 1, 25, 0, 0, 1, 1}, "25 is not a valid TextureFormat"},
      {"gpu.texture_new", {4, 4, 1, 2, 4, 0, 1, 1}, "4 is not a valid TextureType"},
      {"gpu.sampler_new", {0, 2, 0, 0, 0, 0, 0, 0, 0, 1}, "2 is not a valid Filter"},
      {"gpu.sampler_new", {0, 0, 0, 0, 3, 0, 0, 0, 0, 1}, "3 is not a valid WrapMode"},
      {"gpu.sampler_new", {0, 0, 0, 0, 0, 0, 9, 0, 0, 1}, "9 is not a valid CompareFunction"},
      {"gpu.bind_group_layout_new", {0, 7, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "7 is not a valid BindingKind"},
      {"gpu.bind_group_layout_new", {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "8 is not a valid StageVisibility"},
      {"gpu.bind_group_layout_new", {0, 3, 3, 0, 0, 5, 0, 0, 0, 0, 0, 0}, "5 is not a valid SampleType"},
      {"gpu.texture_view_new", {5, 0, 0, 0, 0, 0}, "5 is not a valid TextureViewDimension"},
      {"gpu.texture_view_new", {0, 3, 0, 0, 0, 0}, "3 is not a valid TextureAspect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    const uint32_t bytes = uint32_t(c.record.size() * 4);
    put(kRecord, c.record);
    const std::string native = c.native;
    std::vector<uint32_t> args = native == "gpu.texture_view_new" ? std::vector<uint32_t>{texture, kRecord, bytes}
                                 : native == "gpu.bind_group_layout_new" ? std::vector<uint32_t>{0, kRecord, bytes}
                                                                         : std::vector<uint32_t>{kRecord, bytes};
    EXPECT_EQ(trap(c.native, args), c.text);
  }
  EXPECT_EQ(trap("gpu.buffer_new", {3, 16, 0, kData, 0}), "3 is not a valid BufferUsage");
  EXPECT_EQ(vm().handles.liveCount(), 1u) << "no refusal adds a handle";
  // Compare 0xFFFFFFFF is no comparison.
  EXPECT_NE(call("gpu.sampler_new", {put(kRecord, {0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 1}), 40}), 0u);
}

TEST_F(GpuNatives, ShortRecordsAndWrongHandlesMakeNothingSilently) {
  const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
  const uint32_t layout = call("gpu.bind_group_layout_new", {0, kRecord, 0});
  ASSERT_NE(layout, 0u) << "an empty entry list makes a layout";
  const size_t live = vm().handles.liveCount();
  silent("gpu.buffer_new", {0, 16, 0, kData, 8});  // data neither empty nor the size
  silent("gpu.buffer_new", {0, 0, 0, kData, 0});
  silent("gpu.texture_new", {kRecord, 31});
  silent("gpu.sampler_new", {kRecord, 39});
  silent("gpu.texture_view_new", {texture, kRecord, 23});
  silent("gpu.texture_view_new", {layout, kRecord, 24});
  silent("gpu.bind_group_layout_new", {0, kRecord, 47});
  silent("gpu.bind_group_new", {texture, kRecord, 0, kRecord, 0, kRecord, 0});
  silent("gpu.bind_group_new", {layout, kRecord, 15, kRecord, 0, kRecord, 0});
  // A texture handle where a texture view belongs.
  silent("gpu.bind_group_new", {layout, kRecord, 0, put(kRecord, {0, texture}), 8, kRecord, 0});
  EXPECT_EQ(vm().handles.liveCount(), live);
  factory.ore = nullptr;
  silent("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
}

TEST_F(GpuNatives, ValidatorAndDeviceRefusalsTrap) {
  // The sample-count check runs before the device is asked.
  EXPECT_EQ(trap("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 1, 1, 3}), 32}).rfind("sampleCount", 0), 0u);
  // minLod above maxLod.
  EXPECT_FALSE(trap("gpu.sampler_new", {put(kRecord, {0, 0, 0, 0, 0, 0, 0, bits(4), bits(1), 1}), 40}).empty());
  // A bind group with a binding its layout lacks: the device's text after the operation name.
  const uint32_t layout = call("gpu.bind_group_layout_new", {0, kRecord, 0});
  const uint32_t buffer = call("gpu.buffer_new", {2, 64, 0, kData, 0});
  const std::string text =
      trap("gpu.bind_group_new", {layout, put(kData + 256, {5, buffer, 0, 64}), 16, kRecord, 0, kRecord, 0});
  EXPECT_EQ(text.rfind("GPUBindGroup: makeBindGroup: ", 0), 0u) << text;
  // A refusal that leaves no text in the context.
  ore.pipelineRefusal = "refused";
  EXPECT_EQ(trap("gpu.pipeline_new", pipelineArgs(module(), 0)), "GPUPipeline: creation failed");
}

TEST_F(GpuNatives, TextureUploadsPassThroughTheSharedCheck) {
  const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
  auto* fake = static_cast<rive::ore::testing::FakeTexture*>(
      vm().handles.get<rive::ore::Texture>(texture, HostHandleKind::texture));
  // Zero fields are completed to the whole level, tightly packed.
  call("gpu.texture_upload", {texture, put(kRecord, std::vector<uint32_t>(10, 0)), 40, kData, 64});
  ASSERT_EQ(fake->uploads, 1);
  EXPECT_EQ(fake->last.width, 4u);
  EXPECT_EQ(fake->last.bytesPerRow, 16u);
  // Too short a record or no data: ignored; a region past the edge: trapped.
  call("gpu.texture_upload", {texture, kRecord, 39, kData, 64});
  call("gpu.texture_upload", {texture, kRecord, 40, kData, 0});
  EXPECT_EQ(trap("gpu.texture_upload", {texture, put(kRecord, {0, 0, 0, 0, 2, 0, 0, 4, 4, 1}), 40, kData, 64})
                .rfind("upload: ", 0),
            0u);
  EXPECT_EQ(fake->uploads, 1);
}

TEST_F(GpuNatives, PipelineRecordsBuildTheDescriptor) {
  const uint32_t vertex = module(), fragment = module();
  const uint32_t pipeline = call("gpu.pipeline_new", pipelineArgs(vertex, fragment, 2, 1, 2));
  ASSERT_NE(pipeline, 0u);
  const rive::ore::PipelineDesc& d = ore.lastPipeline;
  EXPECT_EQ(d.fragmentModule, vm().handles.get(fragment, HostHandleKind::shaderModule));
  EXPECT_STREQ(d.vertexEntry, "vs_main");
  EXPECT_EQ(d.topology, rive::ore::PrimitiveTopology::triangleList);
  EXPECT_EQ(d.vertexLayoutCount, 2u);
  EXPECT_EQ(d.colorTargets[0].format, rive::ore::TextureFormat::rgba8unorm);
  EXPECT_EQ(d.colorTargets[0].writeMask, 15);
  EXPECT_EQ(d.stencilReadMask, 0xFF);
  EXPECT_FALSE(d.hasDepthStencil());

  // Layouts that claim more attributes than the list holds: 0, no message.
  silent("gpu.pipeline_new", pipelineArgs(vertex, fragment, 2, 1, 1));
  std::vector<uint32_t> args = pipelineArgs(vertex, fragment);
  args[3] -= 1;  // one byte short of the second buffer
  silent("gpu.pipeline_new", args);
  EXPECT_EQ(trap("gpu.pipeline_new", pipelineArgs(0, fragment)), "GPUPipeline.new: 'vertex' is required");
  EXPECT_EQ(trap("gpu.pipeline_new", pipelineArgs(vertex, fragment, 1, 1, 1, {32, 5})),
            "5 is not a valid PrimitiveTopology");
  EXPECT_EQ(trap("gpu.pipeline_new", pipelineArgs(vertex, fragment, 1, 1, 1, {100, 8})), "8 is not a valid StencilOp");

  // A released fragment module means no fragment stage.
  call("gpu.shader_module_release", {fragment});
  ASSERT_NE(call("gpu.pipeline_new", pipelineArgs(vertex, fragment)), 0u);
  EXPECT_EQ(ore.lastPipeline.fragmentModule, nullptr);
}

TEST_F(GpuNatives, HandlesKeepTheirObjectsUntilReleased) {
  const int64_t before = rive::ore::Resource::liveCount();
  const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
  const uint32_t view = call("gpu.texture_view_new", {texture, put(kRecord, {0, 0, 0, 0, 0, 0}), 24});
  ASSERT_NE(view, 0u);
  call("gpu.texture_release", {texture});
  EXPECT_EQ(vm().handles.get(texture, HostHandleKind::texture), nullptr);
  auto* held = vm().handles.get<rive::ore::TextureView>(view, HostHandleKind::textureView);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->texture()->width(), 4u) << "the view keeps its texture";
  call("gpu.texture_release", {view});  // a handle of another kind is ignored
  EXPECT_NE(vm().handles.get(view, HostHandleKind::textureView), nullptr);
  s.reset();
  EXPECT_EQ(rive::ore::Resource::liveCount(), before) << "the VM's end drops every object";
}

// The Direct3D 11 stand-in's ore context behind a module.
class GpuNativesD3D11 : public rive::ore::testing::OreD3D11Fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OreD3D11Fixture::SetUp());
    factory.ore = ore.get();
    m = std::make_unique<GpuModule>(&factory);
    ASSERT_TRUE(m->s->vm) << m->s->error;
  }
  void TearDown() override {
    m.reset();
    OreD3D11Fixture::TearDown();
  }
  std::vector<uint32_t> bufferCells(uint32_t handle) {
    auto* record = m->vm().handles.get<rive::HostGpuBuffer>(handle, HostHandleKind::gpuBuffer);
    auto* native = static_cast<rive::ore::BufferD3D11*>(record->buffer.get())->native();
    std::vector<uint8_t> bytes = rive::gpu::testing::readBufferBytes(device.Get(), context.Get(), native);
    std::vector<uint32_t> cells(bytes.size() / 4);
    std::memcpy(cells.data(), bytes.data(), cells.size() * 4);
    return cells;
  }

  OreFactory factory;
  std::unique_ptr<GpuModule> m;
};

// Initial data and updates reach the device's buffer; updates an immutable
// buffer or a range past the end would take are ignored.
TEST_F(GpuNativesD3D11, BufferBytesReachTheDevice) {
  const std::vector<uint32_t> data = {1, 2, 3, 4};
  const uint32_t buffer = m->call("gpu.buffer_new", {0, 16, 0, m->put(kData, data), 16});
  ASSERT_NE(buffer, 0u);
  m->call("gpu.buffer_update", {buffer, 8, m->put(kData + 64, {0xAAAA, 0xBBBB}), 8});
  m->call("gpu.buffer_update", {buffer, 12, kData + 64, 8});
  const uint32_t frozen = m->call("gpu.buffer_new", {0, 16, 1, kData, 16});
  m->call("gpu.buffer_update", {frozen, 0, kData + 64, 8});
  EXPECT_EQ(bufferCells(buffer), (std::vector<uint32_t>{1, 2, 0xAAAA, 0xBBBB}));
  EXPECT_EQ(bufferCells(frozen), data);
}

}  // namespace
