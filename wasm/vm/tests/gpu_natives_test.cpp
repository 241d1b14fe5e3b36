// "rive_gpu_v1" resources over a forwarding WAT module: the records read
// from module memory on a device-less ore context (its refusals, the
// enumeration and validator traps, the silent failures that add no handle),
// and buffers on the Direct3D 11 stand-in whose bytes are read back.
#include "host_module.h"

#include "gpu_natives.h"
#include "ore/d3d11/ore_d3d11_test_support.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/asset_signer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "shader_bundle_support.hpp"

#include "rive/assets/shader_asset.hpp"
#include "rive/scripting/pass_bind_state.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/scripted_object.hpp"

#include <algorithm>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

// Drives the host's GPU functions as a module sees them. A test writes 32-bit cells into module
// memory with put(), calls a forwarder by name through GpuModule, and checks the returned handle,
// the trap text or the state of the device behind it. The fixtures differ in that device: a fake
// ore context, the same one recording passes or serving shader assets, or a Direct3D 11 device.
// The order of this table matters, because kPassExports calls rows by position ($f13 is
// pass_begin, the row at index 13), so a new row belongs at the end.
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
    {"gpu", "pass_begin", "iiii", 'i'},        // $f13
    {"gpu", "pass_set_pipeline", "ii"},        // $f14
    {"gpu", "pass_set_bind_group", "iiiii"},   // $f15
    {"gpu", "pass_draw", "iiiii"},             // $f16
    {"gpu", "pass_draw_indexed", "iiiiii"},    // $f17
    {"gpu", "pass_finish", "i"},               // $f18
    {"gpu", "pass_release", "i"},              // $f19
    {"gpu", "pass_set_scissor", "iiiii"},      // $f20
    {"gpu", "pass_set_index_buffer", "iiii"},  // $f21
    {"gpu", "shader_target", "", 'i'},
    {"gpu", "shader_asset_bytes", "iiiii", 'i'},
    {"gpu", "shader_asset_id", "iii", 'i'},
    {"gpu", "shader_module_from_asset", "iiii", 'i'},
    {"gpu", "bind_group_layout_from_shader", "iiii", 'i'},
    {"gpu", "bind_group_layout_from_entries", "iiiiiii", 'i'},
    {"gpu", "canvas_new", "ii", 'i'},
    {"gpu", "canvas_color_view", "iii", 'i'},
    {"gpu", "canvas_resize", "iiiii", 'i'},
    {"gpu", "canvas_image", "i", 'i'},
    {"gpu", "canvas_release", "i"},
    {"gpu", "target_view", "iii", 'i'},
    {"gpu", "image_view", "iii", 'i'},
};

// "render"(record, attachments, length, pipeline): one pass in one call that
// sets the pipeline, scissors to the left half of a 4 x 4 target, draws three
// vertices and finishes. "two_open"(record, attachments, length): begins two
// passes and returns with both open.
const char* kPassExports =
    R"( (func (export "render") (param $rec i32) (param $att i32) (param $len i32) (param $pipe i32)
   (result i32) (local $p i32)
   (local.set $p (call $f13 (local.get $rec) (i32.const 32) (local.get $att) (local.get $len)))
   (call $f14 (local.get $p) (local.get $pipe))
   (call $f20 (local.get $p) (i32.const 0) (i32.const 0) (i32.const 2) (i32.const 4))
   (call $f16 (local.get $p) (i32.const 3) (i32.const 1) (i32.const 0) (i32.const 0))
   (call $f18 (local.get $p))
   (local.get $p))
 (func (export "two_open") (param $rec i32) (param $att i32) (param $len i32)
   (drop (call $f13 (local.get $rec) (i32.const 32) (local.get $att) (local.get $len)))
   (drop (call $f13 (local.get $rec) (i32.const 32) (local.get $att) (local.get $len))))
)";

// Fixed places in module memory. The first two are 4096 bytes apart, so a record at kRecord and
// its second buffer at kExtra stay clear of each other and of the payload at kData. Cells stay
// until they are overwritten, and several tests rely on a record left by an earlier call.
constexpr uint32_t kRecord = 8192, kExtra = 12288, kData = 16384;

// Stands in for the device behind the natives. Tests change both pointers while the module runs: a
// null `ore` is the case of no GPU context, and a null `layer` makes the VM keep its own list of
// refused pipelines. The factory owns neither object.
struct OreFactory : rivetest::RecordingFactory {
  rive::ore::Context* ore = nullptr;
  rive::cmd::DeferredFrameLayer* layer = nullptr;  // set: frames are recorded
  rive::ore::Context* oreContext() override { return ore; }
  rive::cmd::DeferredFrameLayer* deferredFrameLayer() override { return layer; }
};

// One running module with the calls the tests share. It is a base class of GpuNatives, and a
// separately owned object where the device has to exist first and outlive the module.
class GpuModule {
 public:
  explicit GpuModule(rive::Factory* factory) {
    s = startWat(forwardingModule(kImports, kPassExports));
    // A module that fails to start leaves `vm` null and its reason in s->error, so the constructor
    // only skips the assignment. The fixtures assert on `vm` in SetUp, and vm() must not be called
    // before that.
    if (s->vm) s->vm->factory = factory;
  }
  WasmScriptingVM& vm() { return *s->vm; }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  // Returns 0 with no trap pending.
  void silent(const char* name, std::vector<uint32_t> args) {
    EXPECT_EQ(call(name, std::move(args)), 0u) << name;
    EXPECT_EQ(vm().hostErrorText, "") << name;
  }
  // Expects the call to fail and returns the trap's text. The host error is cleared afterwards so
  // that a later silent() in the same test, which requires an empty hostErrorText, does not see
  // this one.
  std::string trap(const char* name, std::vector<uint32_t> args) {
    EXPECT_EQ(s->code(name, std::move(args)), rive::kExportFailed) << name;
    std::string text = vm().lastTrapText;
    vm().hostErrorText.clear();
    return text;
  }
  // Returns the offset so that a record can be written inside an argument list. Braced lists are
  // evaluated left to right and before the call runs, so the cells are in memory when the native
  // reads them. Cells past the end of `cells` keep their old values.
  uint32_t put(uint32_t offset, const std::vector<uint32_t>& cells) {
    vm().writeMemory(offset, cells.data(), uint32_t(cells.size() * 4));
    return offset;
  }
  // A pipeline record with `vertex` and `fragment` modules, one colour target,
  // `layouts` vertex layouts of `perLayout` attributes each, `attributes`
  // attributes, and its second buffer at kExtra; `patch` changes a cell.
  std::vector<uint32_t> pipelineArgs(uint32_t vertex, uint32_t fragment, uint32_t layouts = 1, uint32_t perLayout = 1,
                                     uint32_t attributes = 1, std::pair<uint32_t, uint32_t> patch = {0, 0}) {
    // The record is 29 cells, the 116 bytes returned below. Cell 4 counts colour targets, cell 5
    // vertex layouts and cell 6 attributes; the lists they count are in the second buffer. Cell 8
    // is the topology, where 3 reads back as triangleList.
    std::vector<uint32_t> desc(29, 0);
    desc[0] = vertex, desc[1] = fragment, desc[4] = 1, desc[5] = layouts, desc[6] = attributes;
    desc[8] = 3, desc[12] = 2, desc[13] = 8, desc[18] = 8, desc[22] = 8, desc[26] = 0xFF, desc[27] = 0xFF, desc[28] = 1;
    // `patch.first` is a byte offset, not a cell index: {32, 5} puts 5 in cell 8 and {100, 8} puts
    // 8 in cell 25. Offset 0 means no patch, so the vertex module in cell 0 is changed through its
    // own parameter.
    if (patch.first) desc[patch.first / 4] = patch.second;
    // The second buffer holds the lists back to back: nine cells for the colour target (format 2
    // first, write mask 15 last), three per layout, then three per attribute. The defaults give 9
    // + 3 + 3 = 15 cells, or 60 bytes.
    std::vector<uint32_t> extra = {2, 0, 1, 0, 0, 1, 0, 0, 15};
    for (uint32_t i = 0; i < layouts; ++i) extra.insert(extra.end(), {16, 0, perLayout});
    for (uint32_t i = 0; i < attributes; ++i) extra.insert(extra.end(), {3, 0, i});
    put(kRecord, desc);
    put(kExtra, extra);
    return {kRecord, 116, kExtra, uint32_t(extra.size() * 4)};
  }

  std::unique_ptr<Started> s;
};

class GpuNatives : public testing::Test, public GpuModule {
 protected:
  // The base is built before `factory`, so GpuModule may only store this address, not use the
  // object. The device is attached later, in SetUp.
  GpuNatives() : GpuModule(&factory) {}
  void SetUp() override {
    ASSERT_TRUE(s->vm) << s->error;
    factory.ore = &ore;
  }
  // Adds a shader module straight to the handle table, for tests that need a live module handle
  // but no shader asset.
  uint32_t module() {
    return uint32_t(rive::addGpuHandle(vm().handles, HostHandleKind::shaderModule,
                                       ore.makeShaderModule(rive::ore::ShaderModuleDesc{})));
  }
  OreFactory factory;
  rive::ore::testing::FakeContext ore;
};

// The native returns how many cells it wrote. A capacity below 19 gives 0 and writes nothing, 19
// gives the shorter form, and 21 still gives 20. The sentinel value 0xAB shows where writing
// stopped.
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

  // An unknown device gives 0xFFFFFFFF, which a module can tell from the 0 it gets when there is
  // no context at all.
  ore.known = false;
  put(kData, std::vector<uint32_t>(20, 0xCD));
  EXPECT_EQ(call("gpu.features", {kData, 20}), 0xFFFFFFFFu);
  EXPECT_EQ(s->u32At(kData), 0xCDu) << "nothing written before the device is known";
  factory.ore = nullptr;
  EXPECT_EQ(call("gpu.features", {kData, 20}), 0u);
}

TEST_F(GpuNatives, EnumerationsOutOfRangeTrapWithTheirName) {
  // This texture is needed by the texture view cases, and it is the one live handle the count at
  // the end expects.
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
    // The three shapes of argument list: a view takes its texture first, a layout takes a leading
    // 0, and the others take just the record and its length.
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
  // The length is 0, so the texture record still at kRecord is not read as entries.
  const uint32_t layout = call("gpu.bind_group_layout_new", {0, kRecord, 0});
  ASSERT_NE(layout, 0u) << "an empty entry list makes a layout";
  // Two handles are live here, the texture and the layout. The count is compared after the
  // refusals, so a native that returned 0 but left a handle behind would be caught.
  const size_t live = vm().handles.liveCount();
  silent("gpu.buffer_new", {0, 16, 0, kData, 8});  // data neither empty nor the size
  silent("gpu.buffer_new", {0, 0, 0, kData, 0});
  // This length and those of the sampler, view and layout calls below are one byte short of a full
  // record: 31 of 32, 39 of 40, 23 of 24 and 47 of 48. kRecord still holds the texture record,
  // whose second cell is 4, out of range for a sampler's filter. That no trap comes shows that the
  // length is checked before the values.
  silent("gpu.texture_new", {kRecord, 31});
  silent("gpu.sampler_new", {kRecord, 39});
  silent("gpu.texture_view_new", {texture, kRecord, 23});
  silent("gpu.texture_view_new", {layout, kRecord, 24});
  silent("gpu.bind_group_layout_new", {0, kRecord, 47});
  silent("gpu.bind_group_new", {texture, kRecord, 0, kRecord, 0, kRecord, 0});
  // A buffer entry of a bind group takes 16 bytes, so 15 bytes are not a whole entry.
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
  // A data length of 0 is accepted and makes a buffer without initial contents; a length that is
  // neither 0 nor the buffer's size is refused.
  const uint32_t buffer = call("gpu.buffer_new", {2, 64, 0, kData, 0});
  const std::string text =
      trap("gpu.bind_group_new", {layout, put(kData + 256, {5, buffer, 0, 64}), 16, kRecord, 0, kRecord, 0});
  // rfind(prefix, 0) looks at position 0 only, so a result of 0 means that the text starts with
  // the prefix.
  EXPECT_EQ(text.rfind("GPUBindGroup: makeBindGroup: ", 0), 0u) << text;
  // A refusal that leaves no text in the context.
  ore.pipelineRefusal = "refused";
  // The device's own message is appended only when the context has one. Here it has none, so a
  // fixed text is used.
  EXPECT_EQ(trap("gpu.pipeline_new", pipelineArgs(module(), 0)), "GPUPipeline: creation failed");
}

TEST_F(GpuNatives, TextureUploadsPassThroughTheSharedCheck) {
  const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
  // The fake texture behind the handle counts the uploads that reach it and keeps the last one,
  // which separates an ignored upload from one that arrived.
  auto* fake = static_cast<rive::ore::testing::FakeTexture*>(
      vm().handles.get<rive::ore::Texture>(texture, HostHandleKind::texture));
  // Zero fields are completed to the whole level, tightly packed.
  call("gpu.texture_upload", {texture, put(kRecord, std::vector<uint32_t>(10, 0)), 40, kData, 64});
  ASSERT_EQ(fake->uploads, 1);
  EXPECT_EQ(fake->last.width, 4u);
  // Four pixels of four bytes make a 16-byte row, and four rows make the 64 bytes passed as data.
  EXPECT_EQ(fake->last.bytesPerRow, 16u);
  // Too short a record or no data: ignored; a region past the edge: trapped.
  call("gpu.texture_upload", {texture, kRecord, 39, kData, 64});
  call("gpu.texture_upload", {texture, kRecord, 40, kData, 0});
  // An offset of 2 plus an extent of 4 reaches 6 on a texture that is 4 wide and 4 high. The
  // shared check refuses this before the texture is touched, so the upload count stays at 1.
  EXPECT_EQ(trap("gpu.texture_upload", {texture, put(kRecord, {0, 0, 0, 0, 2, 0, 0, 4, 4, 1}), 40, kData, 64})
                .rfind("upload: ", 0),
            0u);
  EXPECT_EQ(fake->uploads, 1);
}

TEST_F(GpuNatives, PipelineRecordsBuildTheDescriptor) {
  const uint32_t vertex = module(), fragment = module();
  // Two layouts of one attribute each need two attributes, which is just what the list holds. The
  // silent call further down passes one attribute for the same two layouts and is refused.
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
  // The default second buffer is 60 bytes, so args[3] becomes 59 and the last attribute is cut
  // short. The memory itself is unchanged; the native has to go by the length it is given.
  std::vector<uint32_t> args = pipelineArgs(vertex, fragment);
  args[3] -= 1;  // one byte short of the second buffer
  silent("gpu.pipeline_new", args);
  // A missing vertex module traps, while a fragment handle that is no longer live is taken as no
  // fragment stage, as the end of this test shows.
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
  // The counter is shared by all resources in the process, so the test compares it with its value
  // before the first object instead of with zero.
  const int64_t before = rive::ore::Resource::liveCount();
  const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 0, 1, 1}), 32});
  const uint32_t view = call("gpu.texture_view_new", {texture, put(kRecord, {0, 0, 0, 0, 0, 0}), 24});
  ASSERT_NE(view, 0u);
  call("gpu.texture_release", {texture});
  EXPECT_EQ(vm().handles.get(texture, HostHandleKind::texture), nullptr);
  // The texture's own handle is already gone, so the view's reference is what keeps the texture
  // alive and makes reading its width below valid.
  auto* held = vm().handles.get<rive::ore::TextureView>(view, HostHandleKind::textureView);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->texture()->width(), 4u) << "the view keeps its texture";
  call("gpu.texture_release", {view});  // a handle of another kind is ignored
  EXPECT_NE(vm().handles.get(view, HostHandleKind::textureView), nullptr);
  // Ends the VM, so vm() and call() must not be used after this line.
  s.reset();
  EXPECT_EQ(rive::ore::Resource::liveCount(), before) << "the VM's end drops every object";
}

// Lies 1024 bytes into the data area, so writing a pass record or a pipeline record does not
// disturb the attachments.
constexpr uint32_t kAttachments = kData + 1024;

// Render passes on a recording context, whose passes note their calls.
class GpuPasses : public GpuNatives {
 protected:
  // Runs after the base SetUp, which attaches the fake context that the texture, view and pipeline
  // are made on. The pipeline has no vertex layouts, so draws need no vertex buffer.
  void SetUp() override {
    GpuNatives::SetUp();
    ore.recording = true;
    const uint32_t texture = call("gpu.texture_new", {put(kRecord, {4, 4, 1, 2, 0, 1, 1, 1}), 32});
    view = call("gpu.texture_view_new", {texture, put(kRecord, {0, 0, 0, 0, 0, 0}), 24});
    ASSERT_NE(view, 0u);
    pipeline = call("gpu.pipeline_new", pipelineArgs(module(), module(), 0, 0, 0));
    ASSERT_NE(pipeline, 0u);
  }
  // A pass of one colour attachment (load op `load`, store op `store`); the
  // record's depth and stencil ops as given.
  uint32_t begin(uint32_t load = 0, uint32_t store = 0, uint32_t stencilStore = 0) {
    // An attachment is eight cells, or 32 bytes: the view, a second cell left at 0, the load and
    // store ops, and a clear colour of four floats, here opaque red. In the pass record, cell 0 is
    // the number of attachments and cell 6 the stencil store op.
    put(kAttachments, {view, 0, load, store, bits(1), 0, 0, bits(1)});
    return call("gpu.pass_begin", {put(kRecord, {1, 0, 0, 0, bits(1), 0, stencilStore, 0}), 32, kAttachments, 32});
  }
  // Counts whole log entries, so `word` must be the full text with its arguments, such as "draw 3
  // 1 0 0".
  size_t count(const std::string& word) { return size_t(std::count(ore.passLog.begin(), ore.passLog.end(), word)); }

  uint32_t view = 0, pipeline = 0;
};

TEST_F(GpuPasses, PassRecordsAreCheckedBeforeThePassBegins) {
  put(kAttachments, std::vector<uint32_t>(8 * 5 + 4, 0));
  put(kAttachments, {view, 0, 0, 0, 0, 0, 0, 0});
  // Five attachments; a buffer one byte longer than 32N; a 32-byte record counts no label.
  silent("gpu.pass_begin", {put(kRecord, {5, 0, 0, 0, 0, 0, 0, 0}), 32, kAttachments, 160});
  // The attachment buffer has to be exactly 32 bytes per attachment plus the label. This record's
  // ninth cell gives a label of 0 bytes, so 32 is expected and 33 is refused. The next call passes
  // 33 with the same record cut to 32 bytes, which has no label cell at all.
  silent("gpu.pass_begin", {put(kRecord, {1, 0, 0, 0, 0, 0, 0, 0, 0}), 36, kAttachments, 33});
  silent("gpu.pass_begin", {kRecord, 32, kAttachments, 33});
  // Replaces just the first cell, so the attachment is as before except that a pipeline handle
  // stands where the view belongs.
  silent("gpu.pass_begin", {put(kRecord, {1, 0, 0, 0, 0, 0, 0, 0}), 32, put(kAttachments, {pipeline}), 32});
  EXPECT_EQ(trap("gpu.pass_begin",
                 {put(kRecord, {1, 0, 0, 0, 0, 0, 2, 0}), 32, put(kAttachments, {view, 0, 0, 0, 0, 0, 0, 0}), 32}),
            "2 is not a valid StoreOp")
      << "the stencil store op is checked without a depth-stencil view";
  EXPECT_EQ(trap("gpu.pass_begin",
                 {put(kRecord, {1, 0, 0, 0, 0, 0, 0, 0}), 32, put(kAttachments, {view, 0, 3, 0, 0, 0, 0, 0}), 32}),
            "3 is not a valid LoadOp");
  EXPECT_NE(begin(2, 1), 0u) << "load op 2 is passed on";
  // A label after the attachments.
  put(kAttachments, {view, 0, 0, 0, 0, 0, 0, 0});
  vm().writeMemory(kAttachments + 32, "lbl", 3);
  // One attachment and a three-byte label: 32 + 3 = 35 bytes.
  EXPECT_NE(call("gpu.pass_begin", {put(kRecord, {1, 0, 0, 0, 0, 0, 0, 0, 3}), 36, kAttachments, 35}), 0u);
}

TEST_F(GpuPasses, DrawsNeedAnAcceptedPipeline) {
  const uint32_t pass = begin();
  ASSERT_NE(pass, 0u);
  EXPECT_EQ(trap("gpu.pass_draw", {pass, 3, 1, 0, 0}), "setPipeline must be called before draw");
  // A pipeline handle that is not live refuses the pipeline: later draws are skipped without a trap.
  call("gpu.pass_set_pipeline", {pass, view});
  // Capturing starts after the pass has begun and its pipeline was refused, so the single line
  // counted below comes from the two draws: the first reports the refusal and the second is
  // skipped quietly.
  testing::internal::CaptureStderr();
  call("gpu.pass_draw", {pass, 3, 1, 0, 0});
  call("gpu.pass_draw", {pass, 3, 1, 0, 0});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ore.lastError(), "RenderPass::draw: no pipeline set; skipped");
  EXPECT_EQ(count("draw 3 1 0 0"), 0u);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // A group set before the pipeline reaches the pass when the pipeline is set.
  const uint32_t layout = call("gpu.bind_group_layout_new", {0, kRecord, 0});
  const uint32_t group = call("gpu.bind_group_new", {layout, kRecord, 0, kRecord, 0, kRecord, 0});
  ASSERT_NE(group, 0u);
  // The group is held back until a pipeline is accepted, so the log must not grow when it is set.
  // Setting the pipeline then adds two entries, the pipeline first and the waiting group after it.
  const size_t logged = ore.passLog.size();
  call("gpu.pass_set_bind_group", {pass, 0, group, kRecord, 0});
  EXPECT_EQ(ore.passLog.size(), logged);
  call("gpu.pass_set_pipeline", {pass, pipeline});
  ASSERT_EQ(ore.passLog.size(), logged + 2);
  EXPECT_EQ(ore.passLog[logged], "setPipeline");
  EXPECT_EQ(ore.passLog[logged + 1], "setBindGroup 0 offsets 0");
  // An accepted pipeline ends the refused state, so the draw that was skipped before now reaches
  // the pass.
  call("gpu.pass_draw", {pass, 3, 1, 0, 0});
  EXPECT_EQ(count("draw 3 1 0 0"), 1u);
  EXPECT_EQ(trap("gpu.pass_set_bind_group", {pass, 4, group, kRecord, 0}).rfind("setBindGroup: groupIndex", 0), 0u);
}

TEST_F(GpuPasses, ARecordedFrameReportsItsRefusedPipelinesAfresh) {
  // A pass whose pipeline is refused (a handle that is not live), drawn once.
  auto refusedDraw = [&] {
    const uint32_t pass = begin();
    call("gpu.pass_set_pipeline", {pass, view});
    call("gpu.pass_draw", {pass, 3, 1, 0, 0});
    call("gpu.pass_release", {pass});
  };
  // Counts occurrences of the phrase instead of lines, because the capture also covers begin(),
  // whose call returns with the pass open and can print a message about that. Moving `at` on by
  // one after a match keeps the search from finding the same place again.
  auto lines = [](const std::string& text) {
    int n = 0;
    for (size_t at = 0; (at = text.find("setPipeline was refused", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  rive::cmd::DeferredFrameLayer frame;
  // With a layer set, the list of reported pipelines lives in the frame and not in the VM.
  factory.layer = &frame;
  testing::internal::CaptureStderr();
  refusedDraw();
  refusedDraw();  // the same pipeline on the same frame: said once
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
  EXPECT_EQ(frame.refusedPipelines.count, 1u);
  // Empties the frame in place. factory.layer still points at the same object, now with no
  // pipelines reported, so the refusal is printed again.
  frame = {};  // the next recorded frame
  testing::internal::CaptureStderr();
  refusedDraw();
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
  EXPECT_EQ(vm().refusedPipelines, nullptr) << "the VM keeps no list of its own";
  // Without recorded frames the VM's own list says it once for its life.
  factory.layer = nullptr;
  testing::internal::CaptureStderr();
  refusedDraw();
  refusedDraw();
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
  ASSERT_NE(vm().refusedPipelines, nullptr);
  EXPECT_EQ(vm().refusedPipelines->count, 1u);
}

TEST_F(GpuPasses, BaseVertexAndFirstInstanceNeedTheirFeature) {
  const uint32_t pass = begin();
  call("gpu.pass_set_pipeline", {pass, pipeline});
  // The feature is read at each draw, so it can be changed while the same pass is in use. The
  // indexed draw below has both a base vertex of 5 and a first instance of 1, and the base vertex
  // is the one named in the trap.
  ore.mutableFeatures().drawBaseInstance = false;
  EXPECT_EQ(
      trap("gpu.pass_draw_indexed", {pass, 3, 1, 0, 5, 1}),
      "drawIndexed: baseVertex=5 requires the drawBaseInstance feature, which the active backend does not support");
  EXPECT_EQ(trap("gpu.pass_draw", {pass, 3, 1, 0, 2}),
            "draw: firstInstance=2 requires the drawBaseInstance feature, which the active backend does not support");
  ore.mutableFeatures().drawBaseInstance = true;
  call("gpu.pass_draw_indexed", {pass, 3, 1, 0, 5, 1});
  EXPECT_EQ(count("drawIndexed 3 1 0 5 1"), 1u);
}

TEST_F(GpuPasses, ACallThatReturnsWithOpenPassesFinishesThemAndSaysSoOnce) {
  put(kAttachments, {view, 0, 0, 0, 0, 0, 0, 0});
  put(kRecord, {1, 0, 0, 0, 0, 0, 0, 0});
  testing::internal::CaptureStderr();
  // Both passes are begun inside one module call, so this shows that the cleanup at return
  // finishes every open pass but prints its message a single time.
  call("two_open", {kRecord, kAttachments, 32});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ore.openPasses().empty());
  EXPECT_EQ(said, "GPU render pass left open at script return. Call finish() on render passes before returning.\n");
  const uint32_t pass = begin();  // a forwarder's call returns with it open too
  EXPECT_TRUE(ore.openPasses().empty());
  EXPECT_NE(vm().handles.get(pass, HostHandleKind::renderPass), nullptr) << "its handle stays valid";
  call("gpu.pass_release", {pass});
  EXPECT_EQ(vm().handles.get(pass, HostHandleKind::renderPass), nullptr);
}

// Three entries of one stage each, in a bundle whose entries carry their own
// code (key 3) and in one where they share it (key 2).
std::vector<uint8_t> threeEntryBundle(uint8_t key, const char* source) {
  // With key 3 the code of an entry is `source` followed by a function named after the entry
  // point, such as a_main returning f(0), so `source` has to define f. With key 2 the three
  // entries share one text that is not real shader code, which suits the fake context but not a
  // compiling device.
  rivetest::EntryTable table(3);
  const char* points[] = {"a_main", "b_main", "c_main"};
  for (uint8_t i = 0; i < 3; ++i) {
    table.entry(0, std::string(1, char('a' + i)), points[i]);
    if (key == 3)
      table.code(std::string(source) + " float4 " + points[i] + "() : SV_Position { return f(" + std::to_string(i) +
                 "); }");
  }
  if (key != 3) table.code("shared code");
  return rivetest::Bundle(1, 0)
      .entry(key, 0, uint32_t(table.bytes.size()))
      .data(std::string(table.bytes.begin(), table.bytes.end()))
      .bytes;
}

// The natives reach assets by way of a context handle: handle to object, object to file, file to
// asset by name. `scene` does not own the file, so the file must be kept alive beside the object.
struct ShaderObject : rive::ScriptedObject {
  rive::File* scene = nullptr;
  rive::File* file() const override { return scene; }
};

// A file of the shader assets "fx" (per-entry code), "shared" and "gated"
// (a per-entry bundle that waits for a signature it does not have).
rive::rcp<rive::File> shaderFile(const char* source) {
  rivwriter::Writer w;
  w.object(23).end();
  for (const char* name : {"fx", "shared", "gated"}) w.object(970).stringProp(203, name).end();
  w.object(1).stringProp(4, "board").end();
  // Static, so that the factory the file was imported with outlives the returned file.
  static rivetest::RecordingFactory factory;
  rive::rcp<rive::File> file =
      rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
  // The loop below pairs assets with bundles by position, so anything but three assets gives null,
  // which the callers assert on.
  if (!file || file->assets().size() != 3) return nullptr;
  const uint8_t keys[] = {3, 2, 3};
  for (size_t i = 0; i < 3; ++i) {
    auto* asset = static_cast<rive::ShaderAsset*>(file->assets()[i]);
    asset->assetId(uint32_t(40 + i));
    // Set before decode(), so that the missing signature is already held against "gated" when its
    // contents arrive. The other two take their contents directly.
    if (i == 2) asset->markReadFromFile(true);
    const std::vector<uint8_t> contents = rivwriter::AssetSigner::contents(threeEntryBundle(keys[i], source));
    asset->decode(rive::Span<const uint8_t>(contents.data(), contents.size()), nullptr);
  }
  return file;
}

class GpuShaders : public GpuNatives {
 protected:
  void SetUp() override {
    GpuNatives::SetUp();
    file = shaderFile("float4 f(float x) { return x; }");
    ASSERT_TRUE(file);
    object.scene = file.get();
    context = vm().handles.add(HostHandleKind::objectContext, &object);
  }
  // The handle holds a plain pointer to `object`, a member that is destroyed before the VM in the
  // base class, so the handle has to be removed first.
  void TearDown() override { vm().handles.remove(context, HostHandleKind::objectContext); }
  // Writes the text without a terminating zero, so callers pass the length themselves. The next
  // call overwrites it, so one name at a time is usable.
  uint32_t name(const char* text) {
    vm().writeMemory(kData, text, uint32_t(std::strlen(text)));
    return kData;
  }
  uint32_t fromAsset(const char* asset, uint32_t index) {
    return call("gpu.shader_module_from_asset", {context, name(asset), uint32_t(std::strlen(asset)), index});
  }

  rive::rcp<rive::File> file;
  ShaderObject object;
  uint32_t context = 0;
};

TEST_F(GpuShaders, AModulePerEntryOrOneSharedModule) {
  ore.backend = 3;
  EXPECT_EQ(call("gpu.shader_target"), 3u);
  std::vector<uint32_t> modules;
  for (uint32_t i = 0; i < 3; ++i) modules.push_back(fromAsset("fx", i));
  EXPECT_EQ(ore.modulesAsked, 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(vm().handles.get(modules[i], HostHandleKind::shaderModule), nullptr);
  EXPECT_NE(modules[0], modules[1]);
  // Valid indices are 0 to 2. A refused index makes no request to the device, which is why the
  // count of modules asked for is 6 later on: three for "fx" and three for "shared".
  EXPECT_EQ(fromAsset("fx", 3), 0u);
  EXPECT_EQ(fromAsset("shared", 0), 0u) << "no section for this backend";
  // A backend without per-entry code: one module for every valid index.
  ore.backend = 2;
  // Every call asks the device again and nothing is reused, even though the three entries share
  // their code.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(fromAsset("shared", i), 0u);
  EXPECT_EQ(fromAsset("shared", 3), 0u);
  EXPECT_EQ(ore.modulesAsked, 6);
  // The gated bundle, an unknown name and a dead context give nothing.
  ore.backend = 3;
  EXPECT_EQ(fromAsset("gated", 0), 0u);
  EXPECT_EQ(fromAsset("FX", 0), 0u);
  EXPECT_EQ(call("gpu.shader_module_from_asset", {0, name("fx"), 2, 0}), 0u);
  EXPECT_EQ(ore.modulesAsked, 6);
  // A module the device refuses traps.
  ore.refusedModule = ore.modulesAsked + 1;
  // refusedModule is the number of the request to refuse, here the seventh. A refusal by the
  // device traps, unlike a missing asset or entry, which gives 0.
  EXPECT_EQ(trap("gpu.shader_module_from_asset", {context, name("fx"), 2, 1}), "Shader: makeShaderModule: refused");
  factory.ore = nullptr;
  EXPECT_EQ(call("gpu.shader_target"), 0u);
}

TEST_F(GpuShaders, AssetBytesAndIds) {
  const auto* fx = static_cast<rive::ShaderAsset*>(file->assets()[0]);
  const uint32_t size = uint32_t(fx->body().size());
  ASSERT_GT(size, 0u);
  put(kExtra, {0xEEEEEEEE});
  // The full size is returned whatever the capacity, so a module can ask with 0 first and then
  // call again with enough room. A buffer one byte too small gets nothing instead of a cut-off
  // copy.
  EXPECT_EQ(call("gpu.shader_asset_bytes", {context, name("fx"), 2, kExtra, 0}), size);
  EXPECT_EQ(s->u32At(kExtra), 0xEEEEEEEEu) << "capacity 0 writes nothing";
  EXPECT_EQ(call("gpu.shader_asset_bytes", {context, name("fx"), 2, kExtra, size - 1}), size);
  EXPECT_EQ(s->u32At(kExtra), 0xEEEEEEEEu);
  EXPECT_EQ(call("gpu.shader_asset_bytes", {context, name("fx"), 2, kExtra, size}), size);
  EXPECT_EQ(std::memcmp(vm().memoryAt(kExtra, size), fx->body().data(), size), 0);
  EXPECT_EQ(call("gpu.shader_asset_bytes", {context, name("gated"), 5, kExtra, size}), 0u);
  EXPECT_EQ(call("gpu.shader_asset_id", {context, name("shared"), 6}), 41u);
  EXPECT_EQ(call("gpu.shader_asset_id", {context, name("none"), 4}), 0u);
}

TEST_F(GpuShaders, LayoutsFromModulesNeedLiveModulesAndAUsedGroup) {
  ore.backend = 3;
  const uint32_t vertex = fromAsset("fx", 0);
  ASSERT_NE(vertex, 0u);
  // The bundle declares no bindings: no entry point uses group 0.
  EXPECT_EQ(call("gpu.bind_group_layout_from_entries", {vertex, name("a_main"), 6, 0, kData, 0, 0}), 0u);
  // The second handle is not a live module, which gives 0 without a trap.
  EXPECT_EQ(call("gpu.bind_group_layout_from_entries", {vertex, kData, 6, vertex + 1, kData, 0, 0}), 0u);
  EXPECT_EQ(call("gpu.bind_group_layout_from_shader", {context, 0, kData, 0}), 0u);
}

// The Direct3D 11 stand-in's ore context behind a module.
class GpuNativesD3D11 : public rive::ore::testing::OreD3D11Fixture {
 protected:
  // The device has to exist before the module starts, so the fixture holds the module by pointer.
  // TearDown goes the other way: handles in the VM own device objects and must let go of them
  // before the device ends.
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
  // Reads the bytes back from the device's own buffer, not from a copy on the host side. `handle`
  // must be a live buffer handle, as the record is used without a check.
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

// A full-screen triangle in green over a red clear, scissored to the left
// half, drawn by a pass that a module call begins and finishes.
TEST_F(GpuNativesD3D11, APassFromAModuleGivesItsKnownPixels) {
  const uint32_t texture = m->call("gpu.texture_new", {m->put(kRecord, {4, 4, 1, 2, 0, 1, 1, 1}), 32});
  const uint32_t view = m->call("gpu.texture_view_new", {texture, m->put(kRecord, {0, 0, 0, 0, 0, 0}), 24});
  ASSERT_NE(view, 0u);
  // Makes the triangle from the vertex number alone, so the pipeline needs no vertex layouts.
  // Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), and so positions (-1,1), (3,1) and
  // (-1,-3), which cover the whole target.
  const char* vs = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
})";
  const uint32_t vertex = uint32_t(
      rive::addGpuHandle(m->vm().handles, HostHandleKind::shaderModule, module(rive::ore::ShaderStage::vertex, vs)));
  const uint32_t fragment = uint32_t(rive::addGpuHandle(
      m->vm().handles, HostHandleKind::shaderModule,
      module(rive::ore::ShaderStage::fragment, "float4 main() : SV_Target { return float4(0, 1, 0, 1); }")));
  const uint32_t pipeline = m->call("gpu.pipeline_new", m->pipelineArgs(vertex, fragment, 0, 0, 0));
  ASSERT_NE(pipeline, 0u) << ore->lastError();
  m->put(kRecord, {1, 0, 0, 0, bits(1), 0, 0, 0});
  m->put(kAttachments, {view, 0, 0, 0, bits(1), 0, 0, bits(1)});
  // The whole pass runs inside one module call, because a pass still open when a call returns is
  // finished there. Separate forwarder calls would end it before the draw.
  const uint32_t pass = m->call("render", {kRecord, kAttachments, 32, pipeline});
  ASSERT_NE(pass, 0u);
  EXPECT_EQ(m->vm().hostErrorText, "");
  EXPECT_TRUE(ore->openPasses().empty());
  auto* native =
      static_cast<rive::ore::TextureD3D11*>(m->vm().handles.get<rive::ore::Texture>(texture, HostHandleKind::texture))
          ->native();
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture2d;
  ASSERT_EQ(native->QueryInterface(IID_PPV_ARGS(&texture2d)), S_OK);
  const std::vector<rive::gpu::testing::Rgba> pixels = readBack(texture2d.Get());
  ASSERT_EQ(pixels.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    // Pixels come row by row, four to a row: pixel 5 is in column 1 and green, pixel 6 is in
    // column 2, outside the scissor, and keeps the red clear.
    const bool left = i % 4 < 2;
    EXPECT_EQ(std::vector<int>({pixels[i].r, pixels[i].g, pixels[i].b, pixels[i].a}),
              std::vector<int>({left ? 0 : 255, left ? 255 : 0, 0, 255}))
        << "pixel " << i;
  }
}

// Initial data and updates reach the device's buffer; updates an immutable
// buffer or a range past the end would take are ignored.
TEST_F(GpuNativesD3D11, BufferBytesReachTheDevice) {
  const std::vector<uint32_t> data = {1, 2, 3, 4};
  const uint32_t buffer = m->call("gpu.buffer_new", {0, 16, 0, m->put(kData, data), 16});
  ASSERT_NE(buffer, 0u);
  // Offset 8 is the third cell, so 3 and 4 become 0xAAAA and 0xBBBB. The next update would end at
  // 12 + 8 = 20 in a 16-byte buffer and is dropped whole, with no part of it written.
  m->call("gpu.buffer_update", {buffer, 8, m->put(kData + 64, {0xAAAA, 0xBBBB}), 8});
  m->call("gpu.buffer_update", {buffer, 12, kData + 64, 8});
  // The third argument, 1, makes the buffer immutable. kData still holds the first four cells,
  // since the update data was put 64 bytes further on.
  const uint32_t frozen = m->call("gpu.buffer_new", {0, 16, 1, kData, 16});
  m->call("gpu.buffer_update", {frozen, 0, kData + 64, 8});
  EXPECT_EQ(bufferCells(buffer), (std::vector<uint32_t>{1, 2, 0xAAAA, 0xBBBB}));
  EXPECT_EQ(bufferCells(frozen), data);
}

// Each entry's own HLSL compiles with its own entry point: a pipeline takes
// every one of the three modules as its vertex stage.
TEST_F(GpuNativesD3D11, EntriesWithTheirOwnCodeCompileWithTheirEntryPoints) {
  rive::rcp<rive::File> file = shaderFile("float4 f(float x) { return float4(x, 0, 0, 1); }");
  ASSERT_TRUE(file);
  ShaderObject object;
  object.scene = file.get();
  const uint32_t context = m->vm().handles.add(HostHandleKind::objectContext, &object);
  m->vm().writeMemory(kData, "fx", 2);
  const uint32_t fragment =
      uint32_t(rive::addGpuHandle(m->vm().handles, HostHandleKind::shaderModule,
                                  module(rive::ore::ShaderStage::fragment, "float4 main() : SV_Target { return 1; }")));
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t module = m->call("gpu.shader_module_from_asset", {context, kData, 2, i});
    ASSERT_NE(module, 0u) << i;
    // Uses code() instead of call(), so that a module the pipeline refuses is reported with its
    // trap text and the loop goes on to the next entry.
    EXPECT_EQ(m->s->code("gpu.pipeline_new", m->pipelineArgs(module, fragment, 0, 0, 0)), rive::kExportRan)
        << i << ": " << m->vm().lastTrapText;
  }
  EXPECT_EQ(m->call("gpu.shader_module_from_asset", {context, kData, 2, 3}), 0u);
  // `object` is local to this test while the VM lives until TearDown, so the handle to it is
  // removed here.
  m->vm().handles.remove(context, HostHandleKind::objectContext);
}

// GPU canvases on a render context over the Direct3D 11 stand-in.
class GpuCanvases : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                nullptr, &immediate),
              S_OK);
    renderContext = rive::gpu::RenderContextD3DImpl::makeContextOnDevice(device, immediate);
    ASSERT_NE(renderContext, nullptr);
    // The render context is itself the factory, so the natives get their ore context from it as
    // they would from a real renderer. It must outlive the module, which TearDown therefore drops
    // first.
    m = std::make_unique<GpuModule>(renderContext.get());
    ASSERT_TRUE(m->s->vm) << m->s->error;
  }
  void TearDown() override { m.reset(); }

  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> immediate;
  std::unique_ptr<rive::gpu::RenderContext> renderContext;
  std::unique_ptr<GpuModule> m;
};

TEST_F(GpuCanvases, CanvasesGiveViewsImagesAndNewBackingsOnResize) {
  constexpr uint32_t kInfo = kData + 512;
  // A canvas of zero size exists but has no view.
  const uint32_t empty = m->call("gpu.canvas_new", {0, 4});
  ASSERT_NE(empty, 0u);
  m->put(kInfo, {9, 9, 9, 9, 9});
  // The info cells are filled even though no view is returned. A canvas asked for as 0 x 4 reports
  // 0 for both width and height, and the fifth cell stays 9 because four cells are the whole
  // record.
  EXPECT_EQ(m->call("gpu.canvas_color_view", {empty, kInfo, 4}), 0u);
  EXPECT_EQ(m->s->u32At(kInfo), 0u);
  EXPECT_EQ(m->s->u32At(kInfo + 4), 0u);
  EXPECT_EQ(m->s->u32At(kInfo + 8), 2u);
  EXPECT_EQ(m->s->u32At(kInfo + 12), 1u);
  EXPECT_EQ(m->s->u32At(kInfo + 16), 9u);
  EXPECT_EQ(m->call("gpu.canvas_image", {empty}), 0u);

  const uint32_t canvas = m->call("gpu.canvas_new", {4, 4});
  ASSERT_NE(canvas, 0u);
  EXPECT_EQ(m->call("gpu.canvas_color_view", {canvas, kInfo, 3}), 0u) << "fewer than four cells";
  const uint32_t view = m->call("gpu.canvas_color_view", {canvas, kInfo, 4});
  ASSERT_NE(view, 0u);
  EXPECT_EQ(m->s->u32At(kInfo), 4u);
  EXPECT_NE(m->call("gpu.canvas_color_view", {canvas, kInfo, 4}), view) << "a new handle each call";
  const uint32_t image = m->call("gpu.canvas_image", {canvas});
  ASSERT_NE(image, 0u);
  EXPECT_NE(m->call("gpu.image_view", {image, 0, 0}), 0u);

  // Fills the same info cells as canvas_color_view and returns a view of the new backing. A size
  // with a zero in it gives 0 in place of a view.
  const uint32_t resized = m->call("gpu.canvas_resize", {canvas, 8, 6, kInfo, 4});
  ASSERT_NE(resized, 0u);
  EXPECT_EQ(m->s->u32At(kInfo), 8u);
  EXPECT_EQ(m->s->u32At(kInfo + 4), 6u);
  EXPECT_EQ(m->call("gpu.canvas_resize", {canvas, 0, 6, kInfo, 4}), 0u);
  // The view was taken when the canvas was 4 x 4, so a width of 4 after the resize to 8 x 6 shows
  // that it still refers to the first backing.
  auto* old = m->vm().handles.get<rive::ore::TextureView>(view, HostHandleKind::textureView);
  ASSERT_NE(old, nullptr) << "views handed out keep the old backing";
  EXPECT_EQ(old->texture()->width(), 4u);
  // A live context has no frame target view: cells untouched.
  m->put(kInfo, {7, 7, 7, 7});
  EXPECT_EQ(m->call("gpu.target_view", {0, kInfo, 4}), 0u);
  EXPECT_EQ(m->s->u32At(kInfo), 7u);
  m->call("gpu.canvas_release", {canvas});
  EXPECT_EQ(m->call("gpu.canvas_color_view", {canvas, kInfo, 4}), 0u);
}

}  // namespace
