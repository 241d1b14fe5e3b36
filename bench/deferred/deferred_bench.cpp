// One frame of 1,000 drawing commands (250 times save, transform, drawPath,
// restore over 100 paths and 10 paints): drawn directly through a
// RiveRenderer, recorded through a deferred session (and planned), and a
// recorded frame replayed into a sink over the same render context.
// Its ore half: one render pass of 1,000 pass commands (begin, pipeline,
// scissor, 498 times setBindGroup and a one-triangle draw, finish) into an 8 x 8 target, made
// directly on the Direct3D 11 ore context over the soft GPU, recorded through
// the recording ore context, and replayed onto Direct3D 11 (and onto a
// context that keeps nothing, for the interpreter's own cost).
#include <benchmark/benchmark.h>

#include "frame_plan.h"
#include "ore/ore_test_support.hpp"
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"

namespace {
using namespace rive;

// Each direct, record or replay benchmark spends one iteration on one frame of exactly 1,000
// commands, and the timings compare only while that holds: 250 groups of 4 here, and the pass of
// OreScene in the ore half. Resources are built before the timed loops. The replay benchmarks
// first play the stream that creates them into a lasting state object, then time only a steady
// frame that refers to them.
constexpr int kGroups = 250;  // four commands each
constexpr uint32_t kSize = 256;

gpu::PlatformFeatures features() {
  gpu::PlatformFeatures f;
  f.supportsRasterOrdering = true;
  f.supportsAtomics = true;
  f.maxTextureSize = 16384;
  return f;
}

// Works on whichever factory it is given. A render context makes real resources at once, while a
// deferred session records their creation, so the first frame planned after this constructor
// carries it.
struct Scene {
  std::vector<rcp<RenderPath>> paths;
  std::vector<rcp<RenderPaint>> paints;
  explicit Scene(Factory* factory) {
    for (int i = 0; i < 100; ++i) {
      RawPath raw;
      // Squares of 16 units stand 20 apart in a 10 by 10 grid: i = 37 gives x 140 to 156 and y 60
      // to 76. The far edge is 196, or 202 after the largest shift in draw(), so nothing leaves
      // the 256 pixel frame.
      raw.addRect({float(i % 10) * 20, float(i / 10) * 20, float(i % 10) * 20 + 16, float(i / 10) * 20 + 16});
      paths.push_back(factory->makeRenderPath(raw, FillRule::nonZero));
    }
    for (int i = 0; i < 10; ++i) {
      paints.push_back(factory->makeRenderPaint());
      // The largest step, 9 * 0x15 = 0xBD, still fits a byte, so no channel carries into its
      // neighbour or into the opaque alpha.
      paints.back()->color(0xFF000000 | (i * 0x151515));
    }
  }
  void draw(Renderer* renderer) const {
    for (int i = 0; i < kGroups; ++i) {
      // Without the save and restore pair the translations would add up from group to group and
      // push the squares out of the frame.
      renderer->save();
      renderer->transform(Mat2D::fromTranslate(float(i % 7), float(i % 5)));
      // Since 100 is a multiple of 10, a path meets the same paint each time it comes round. Paths
      // 0 to 49 are drawn three times, the others twice.
      renderer->drawPath(paths[i % 100].get(), paints[i % 10].get());
      renderer->restore();
    }
  }
};

class BenchSink final : public cmd::HostFrameSink {
 public:
  // The context is borrowed, so it must outlive the sink.
  explicit BenchSink(rivetest::RecordingContext* rc) : HostFrameSink(0), m_rc(rc), m_context(rc->context.get()) {
    acceptAnyTarget = true;
  }
  gpu::RenderContext* renderContext() override { return m_context; }
  const FrameTarget* frameTarget() override { return nullptr; }
  void setTargetMatches(bool) override {}
  RenderImage* filterImage(RenderImage* image) override { return image; }
  rcp<RenderImage> decodeImage(Span<const uint8_t> bytes, uint32_t, uint32_t) override {
    return m_context->decodeImage(bytes);
  }
  // Opens the frame at the same size as BM_Direct. The returned renderer stays owned by the sink
  // and is valid until endScreen() or the next call.
  Renderer* beginScreen(uint64_t, bool, ColorInt) override {
    m_rc->begin(kSize, kSize, {});
    m_screen = std::make_unique<RiveRenderer>(m_context);
    return m_screen.get();
  }
  OreFrameInfo oreFrameInfo() override { return {}; }
  gpu::RenderContext::FlushResources flushOptions() override { return {}; }
  CanvasFrameOptions canvasFrameOptions(gpu::RenderCanvas*) override { return {}; }
  // Called before rc.flush(), so the renderer is gone by then, as the inner braces ensure in
  // BM_Direct.
  void endScreen() { m_screen.reset(); }

 private:
  rivetest::RecordingContext* m_rc;
  gpu::RenderContext* m_context;
  std::unique_ptr<RiveRenderer> m_screen;
};

void perThousand(benchmark::State& state) {
  // The inverted rate comes out as seconds per iteration: 2,000 iterations in 0.5 s give 250 µs.
  // It is a figure per 1,000 commands only because an iteration issues that many.
  state.counters["per_1000_commands"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Direct(benchmark::State& state) {
  rivetest::RecordingContext rc(features());
  rc.backend->keepRecords = false;
  Scene scene(rc.context.get());
  for (auto _ : state) {
    rc.begin(kSize, kSize, {});
    {
      RiveRenderer renderer(rc.context.get());
      scene.draw(&renderer);
    }
    rc.flush();
  }
  perThousand(state);
}
BENCHMARK(BM_Direct);

void BM_Record(benchmark::State& state) {
  cmd::DeferredSession session;
  Scene scene(&session);
  cmd::DeferredFramePlan plan;
  for (auto _ : state) {
    std::unique_ptr<cmd::DeferredRenderer> recorder = session.makeScreenRenderer();
    scene.draw(recorder.get());
    // The plan is taken before resetFrame(), which clears the session for the next frame.
    cmd::planFrameReplay(plan, session);
    session.resetFrame();
    benchmark::DoNotOptimize(plan.commands.data());
  }
  // Read from the last plan, so after more than one iteration it is the size of a frame without
  // resource creation.
  state.counters["bytes_per_frame"] = double(plan.commands.size());
  perThousand(state);
}
BENCHMARK(BM_Record);

// The replay of a steady frame (draws only; the resources were made by the
// first frame's replay) into a render context, flushed as the direct frame is.
void BM_Replay(benchmark::State& state) {
  rivetest::RecordingContext rc(features());
  rc.backend->keepRecords = false;
  cmd::DeferredSession session;
  Scene scene(&session);
  // Shared by all replays below: it carries the resources made by the first one over to the steady
  // frames.
  cmd::DeferredReplayState replayState;
  cmd::DeferredFramePlan first, steady;
  auto record = [&](cmd::DeferredFramePlan& plan) {
    std::unique_ptr<cmd::DeferredRenderer> recorder = session.makeScreenRenderer();
    scene.draw(recorder.get());
    cmd::planFrameReplay(plan, session);
    session.resetFrame();
  };
  auto replay = [&](const cmd::DeferredFramePlan& plan) {
    BenchSink sink(&rc);
    cmd::replayFramePlan(replayState, plan, sink);
    sink.endScreen();
    rc.flush();
  };
  // Order matters: the scene's resources were recorded before this call, so they land in the first
  // plan and the steady one holds draws only.
  record(first);
  record(steady);
  replay(first);
  for (auto _ : state) replay(steady);
  perThousand(state);
}
BENCHMARK(BM_Replay);

// The ore scene: a target view, a pipeline and two bind groups, made once.
constexpr uint32_t kOreSize = 8;
// Needs no vertex buffer: ids 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3), one triangle that
// covers the whole target.
constexpr const char* kTriangleVS = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
})";
constexpr const char* kSolidPS = R"(float4 main() : SV_Target { return float4(0.2, 0.4, 0.6, 1.0); })";

struct OreScene {
  rcp<ore::Texture> target;
  rcp<ore::TextureView> view;
  rcp<ore::ShaderModule> vs, ps;
  rcp<ore::Pipeline> pipeline;
  rcp<ore::BindGroupLayout> layout;
  rcp<ore::BindGroup> groups[2];
  explicit OreScene(ore::Context* c) {
    ore::TextureDesc t;
    t.width = t.height = kOreSize;
    t.renderable = true;
    target = c->makeTexture(t);
    ore::TextureViewDesc v;
    v.texture = target.get();
    view = c->makeTextureView(v);
    ore::ShaderModuleDesc m;
    m.source = kTriangleVS;
    vs = c->makeShaderModule(m);
    // The descriptor is reused, so stage and source must both change before the second module is
    // made.
    m.stage = ore::ShaderStage::fragment;
    m.source = kSolidPS;
    ps = c->makeShaderModule(m);
    ore::PipelineDesc p;
    p.vertexModule = vs.get();
    p.fragmentModule = ps.get();
    p.vertexEntry = p.fragmentEntry = "main";
    p.colorTargets[0].format = ore::TextureFormat::rgba8unorm;
    std::string error;
    pipeline = c->makePipeline(p, &error);
    layout = c->makeBindGroupLayout(0, nullptr, 0, nullptr);
    ore::BindGroupDesc g;
    g.layout = layout.get();
    // Both groups are empty but distinct objects, which lets pass() alternate between them.
    for (rcp<ore::BindGroup>& group : groups) group = c->makeBindGroup(g);
  }
  void pass(ore::Context* c) const {
    ore::RenderPassDesc d;
    d.colorAttachments[0].view = view.get();
    d.colorAttachmentCount = 1;
    rcp<ore::RenderPass> pass = c->beginRenderPass(d);
    pass->setPipeline(pipeline.get());
    pass->setScissorRect(0, 0, kOreSize, kOreSize);
    // 498 * 2 = 996 commands, plus begin, pipeline, scissor and finish, make 1,000. The index i &
    // 1 switches the group each time, so no bind repeats the one before it.
    for (int i = 0; i < 498; ++i) {
      pass->setBindGroup(0, groups[i & 1].get(), nullptr, 0);
      pass->draw(3, 1, 0, 0);
    }
    pass->finish();
  }
};

struct D3D11Device {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> immediate;
  // Declared last, hence destroyed first, while the device and its immediate context still exist.
  std::unique_ptr<ore::ContextD3D11> ore;
  D3D11Device() {
    // The only level offered, so creation cannot settle for a lower one.
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr,
                      &immediate);
    ore = ore::ContextD3D11::makeOnDevice(device.Get(), immediate.Get());
  }
};

void BM_OreDirect(benchmark::State& state) {
  D3D11Device d3d;
  OreScene scene(d3d.ore.get());
  for (auto _ : state) {
    scene.pass(d3d.ore.get());
    // Hands the queued commands on without waiting for them to finish, so the figure is not the
    // full drawing time.
    d3d.immediate->Flush();
  }
  perThousand(state);
}
BENCHMARK(BM_OreDirect);

struct RecordedOre {
  ore::cmd::DeferredOreContext recording;
  // Must follow recording, whose address it uses: members are initialised in the order of
  // declaration.
  OreScene scene{&recording};
  std::vector<uint8_t> first, firstBlobs, steady, steadyBlobs;
  RecordedOre() {
    // At this point the stream holds only the creation of the scene. It is kept before the reset,
    // so the pass recorded next forms a separate steady stream.
    first = recording.stream().commands, firstBlobs = recording.stream().blobs;
    recording.resetFrame();
    scene.pass(&recording);
    steady = recording.stream().commands, steadyBlobs = recording.stream().blobs;
    recording.resetFrame();
  }
};

void BM_OreRecord(benchmark::State& state) {
  RecordedOre recorded;
  // Kept outside the loop so their storage can be reused. Taking the bytes out of the stream is
  // part of the timed work.
  std::vector<uint8_t> commands, blobs;
  for (auto _ : state) {
    recorded.scene.pass(&recorded.recording);
    commands = recorded.recording.stream().commands;
    blobs = recorded.recording.stream().blobs;
    recorded.recording.resetFrame();
  }
  state.counters["bytes_per_frame"] = double(commands.size());
  perThousand(state);
}
BENCHMARK(BM_OreRecord);

// A steady frame (the resources were made by the first frame's replay).
void BM_OreReplay(benchmark::State& state) {
  RecordedOre recorded;
  D3D11Device d3d;
  // Filled by the untimed first replay and needed by each steady one, whose commands name those
  // objects. Declared after the device, so it is destroyed before it.
  cmd::OreReplayTables tables;
  cmd::replayOreCommands(d3d.ore.get(), recorded.first, recorded.firstBlobs, tables, {});
  for (auto _ : state) {
    cmd::replayOreCommands(d3d.ore.get(), recorded.steady, recorded.steadyBlobs, tables, {});
    d3d.immediate->Flush();
  }
  perThousand(state);
}
BENCHMARK(BM_OreReplay);

// Plays the same streams as BM_OreReplay, so the gap between the two is roughly what Direct3D
// adds.
void BM_OreReplayNoDevice(benchmark::State& state) {
  RecordedOre recorded;
  ore::testing::FakeContext device;
  cmd::OreReplayTables tables;
  cmd::replayOreCommands(&device, recorded.first, recorded.firstBlobs, tables, {});
  for (auto _ : state) cmd::replayOreCommands(&device, recorded.steady, recorded.steadyBlobs, tables, {});
  perThousand(state);
}
BENCHMARK(BM_OreReplayNoDevice);

}  // namespace

BENCHMARK_MAIN();
